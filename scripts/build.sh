#!/bin/sh
# build.sh <build-dir> [cmake options...]: configure and build with Ninja. A new folder is
# always configured; a configured one again whenever options are given, so they are never
# silently ignored (configuring a configured folder takes a second or two). TB_CMAKE_OPTIONS
# adds options to every configure (CI's: lld and less debug information).
set -eu
dir=${1:-build}; shift || true
# shellcheck disable=SC2086
set -- "$@" ${TB_CMAKE_OPTIONS:-}
if [ ! -f "$dir/build.ninja" ] || [ $# -gt 0 ]; then
  cmake -S "$(dirname "$0")/.." -B "$dir" -G Ninja "$@"
fi
cmake --build "$dir"
