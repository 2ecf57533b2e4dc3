#!/usr/bin/env bash
# Configures (once) and builds vlt and the tests into build/ (or $VELTA_BUILD).
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=${VELTA_BUILD:-$top/build}
"$top/scripts/setup.sh"
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=${VELTA_BUILD_TYPE:-Release} ${VELTA_CMAKE_FLAGS:-} >&2
fi
cmake --build "$build" "$@" >&2
