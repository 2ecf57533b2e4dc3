#!/usr/bin/env bash
# Builds everything and runs the whole test suite: ./test.sh [ctest args]
set -eu
top=$(cd "$(dirname "$0")" && pwd)
build=${VELTA_BUILD:-$top/build}
"$top/scripts/build.sh"
cd "$build"
exec ctest --output-on-failure -j"$(nproc)" "$@"
