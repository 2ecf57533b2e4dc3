#!/usr/bin/env bash
# Installs the Debian packages needed to build and test Velta. Idempotent:
# only when something is missing does it run apt-get, once. What it found is
# stamped in the build folder: while this script (its package list) and dpkg's
# database are older than the stamp, the next run checks nothing, and neither
# does ./run.sh.
set -eu
packages=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev python3 python3-numpy
  zlib1g-dev libssl-dev libgmp-dev openssl
  libpng-dev libgif-dev libjpeg62-turbo-dev libpixman-1-dev
  python3-pil imagemagick gifsicle libjpeg-turbo-progs socat
  libvorbis-dev vorbis-tools
  libsdl2-dev
  admesh assimp-utils python3-stl libxml2-utils
  libx11-dev libxext-dev libxi-dev libxrandr-dev libxtst-dev xvfb xdotool xclip x11-utils
  libfreetype-dev libfontconfig-dev fonts-dejavu-core
  libdbus-1-dev dbus-daemon dbus-bin
  libgl-dev libglu1-mesa-dev libgl1-mesa-dri
)
case $0 in */*) top=${0%/*}/.. ;; *) top=.. ;; esac
stamp=${VELTA_BUILD:-$top/build}/.setup-checked
if [ -f "$stamp" ] && [ "$stamp" -nt /var/lib/dpkg/status ] && [ "$stamp" -nt "$0" ]; then
  exit 0
fi
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null 2>&1; then
      echo "setup: missing Debian packages: ${missing[*]}" >&2
      echo "setup: installing them needs root, and there is no sudo; as root, run:" >&2
      echo "apt-get update && apt-get install -y --no-install-recommends ${missing[*]}" >&2
      exit 1
    fi
    sudo="sudo"
  fi
  echo "setup: installing ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
fi
mkdir -p "$(dirname "$stamp")"
echo "${packages[*]}" > "$stamp"
