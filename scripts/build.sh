#!/usr/bin/env bash
# Configures and builds vlt and the tests into build/ (or $VELTA_BUILD). The
# build directory is configured again when VELTA_CMAKE_FLAGS or
# VELTA_BUILD_TYPE differ from the ones it was configured with.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=${VELTA_BUILD:-$top/build}
"$top/scripts/setup.sh"
config="-DCMAKE_BUILD_TYPE=${VELTA_BUILD_TYPE:-Release} ${VELTA_CMAKE_FLAGS:-}"
if [ ! -f "$build/build.ninja" ] || [ "$(cat "$build/.velta-config" 2>/dev/null)" != "$config" ]; then
  # A flag left out must not live on in the cache; objects stay and are reused.
  rm -f "$build/CMakeCache.txt"
  # shellcheck disable=SC2086 # the flags are words
  cmake -S "$top" -B "$build" -G Ninja $config >&2
  printf '%s' "$config" >"$build/.velta-config"
fi
cmake --build "$build" "$@" >&2
