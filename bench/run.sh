#!/usr/bin/env bash
# Times the Velta benchmark programs (best of N runs, in milliseconds).
# Usage: bench/run.sh [runs]
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/build.sh" --target vlt >/dev/null
vlt="${VELTA_BUILD:-$top/build}/vlt"
runs=${1:-5}
best() {
  local best=""
  for _ in $(seq "$runs"); do
    local t0 t1
    t0=$(date +%s%N)
    "$@" >/dev/null 2>&1
    t1=$(date +%s%N)
    local ms=$(( (t1 - t0) / 1000000 ))
    if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
  done
  echo "$best"
}
printf '%-10s %8s\n' benchmark ms
for prog in "$top"/bench/programs/*.vlt; do
  printf '%-10s %8s\n' "$(basename "$prog" .vlt)" "$(best "$vlt" "$prog")"
done
