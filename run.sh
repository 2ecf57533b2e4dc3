#!/usr/bin/env bash
# Builds vlt if needed and runs it: ./run.sh FILE.vlt [args]
# When the packages were checked since dpkg's database and setup.sh last
# changed, and no source of vlt is newer than it, vlt starts at once and
# nothing else is printed (no process is started for the checks but find).
set -eu
case $0 in */*) top=${0%/*} ;; *) top=. ;; esac
build=${VELTA_BUILD:-$top/build}
vlt=$build/vlt
stamp=$build/.setup-checked

# The first of vlt's sources (and build files) changed since vlt was linked.
changed() {
  find "$top" \( -name 'build*' -o -name '.?*' -o -path "$top/tests" -o -path "$top/bench" -o -path "$top/examples" \) \
    -prune -o \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' -o -name CMakeLists.txt -o -name '*.cmake' \) \
    -newer "$vlt" -print -quit
}

if [ ! -f "$stamp" ] || [ ! "$stamp" -nt /var/lib/dpkg/status ] || [ ! "$stamp" -nt "$top/scripts/setup.sh" ] ||
   [ ! -x "$vlt" ] || [ ! -f "$build/build.ninja" ] || [ -n "$(changed)" ]; then
  # A build shows its progress; a check that finds nothing to do says nothing.
  set +e
  "$top/scripts/build.sh" --target vlt 2>&1 |
    grep --line-buffered -v -e '^ninja: no work to do\.$' -e 'Re-checking globbed directories' >&2
  status=${PIPESTATUS[0]}
  set -e
  [ "$status" -eq 0 ] || exit "$status"
fi
exec "$vlt" "$@"
