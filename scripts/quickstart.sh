#!/usr/bin/env bash
# Sets everything up on a Debian 12 machine (packages, configure, build), then either
# starts the program's window or runs the whole test suite:
#   scripts/quickstart.sh start
#   scripts/quickstart.sh test
# Safe to run again: it installs only what is missing and rebuilds only what changed.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build"
what=${1:-start}
[ $# -gt 0 ] && shift

packages=(
  g++ cmake ninja-build pkg-config
  libzip-dev libexpat1-dev libgsf-1-dev libdeflate-dev libisal-dev libsqlite3-dev libxlsxwriter-dev
  qt6-base-dev qt6-charts-dev qt6-svg-dev libqt6opengl6-dev fonts-liberation
  libgtest-dev
  scdoc desktop-file-utils appstream dpkg-dev file
  hyperfine time wamerican
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "quickstart: installing ${missing[*]}"
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
fi
ninja -C "$build" -j "$(nproc)"

case "$what" in
  start)
    exec "$build/bin/lexitally" "$@"
    ;;
  test)
    cd "$build"
    exec ctest --output-on-failure -j "$(nproc)"
    ;;
  *)
    echo "usage: $0 start|test" >&2
    exit 2
    ;;
esac
