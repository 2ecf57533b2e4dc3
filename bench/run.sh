#!/usr/bin/env bash
# Velta against its peer runtimes: Lua 5.4, LuaJIT (with and without its JIT),
# OCaml bytecode and Python 3, on the programs of bench/suite/; the compiler
# against luac5.4 -p and ocamlc -c on a generated 100 000-line source; start-up;
# and the Velta programs of bench/programs/.
#
# Usage: bench/run.sh [--cpu] [-n RUNS] [RUNS] [suite|compile|startup|programs|BENCHMARK]...
#   With no section named, runs them all. Naming a suite benchmark (fib, loop,
#   sieve, lists, trees, strings, nbody, interp, higher, forms, calls, matrix) runs only those.
#   Each program runs RUNS times (3 by default), alternating with its peers;
#   the best wall-clock time counts (with --cpu, the best user + system CPU
#   time, steadier on a shared machine). Prints Velta / peer time ratios, their
#   geometric mean per peer, and peak memory; exits 1 if a checksum disagrees.
#
# Installs what is missing from Debian (as root or with sudo), then builds vlt
# in Release into build-bench/ (or $VELTA_BENCH_BUILD).
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)

missing=()
{ command -v lua5.4 && command -v luac5.4; } >/dev/null 2>&1 || missing+=(lua5.4)
command -v luajit >/dev/null 2>&1 || missing+=(luajit)
{ command -v ocamlc && command -v ocamlrun; } >/dev/null 2>&1 || missing+=(ocaml-nox)
[ -x /usr/bin/python3 ] || missing+=(python3)
[ -x /usr/bin/time ] || missing+=(time)
command -v lscpu >/dev/null 2>&1 || missing+=(util-linux)
if [ ${#missing[@]} -gt 0 ]; then
  echo "bench: installing ${missing[*]}" >&2
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
fi

# The compiler and libraries vlt needs, then a Release build of vlt alone.
"$top/scripts/setup.sh"
build=${VELTA_BENCH_BUILD:-$top/build-bench}
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target vlt >&2

# Debian's Python is the peer (PATH may lead to another one); $PYTHON overrides it.
python=${PYTHON:-/usr/bin/python3}
exec "$python" "$top/bench/suite/driver.py" --vlt "$build/vlt" --work "$build/bench-work" \
  --python "$python" "$@"
