#!/bin/sh
# build.sh <build-dir> [cmake options...]: configure (once) and build with Ninja.
set -eu
dir=${1:-build}; shift || true
[ -f "$dir/build.ninja" ] || cmake -S "$(dirname "$0")/.." -B "$dir" -G Ninja "$@"
cmake --build "$dir"
