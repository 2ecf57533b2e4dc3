#!/usr/bin/env bash
# Builds vlt if needed and runs it: ./run.sh FILE.vlt [args]
set -eu
top=$(cd "$(dirname "$0")" && pwd)
"$top/scripts/build.sh" --target vlt
exec "${VELTA_BUILD:-$top/build}/vlt" "$@"
