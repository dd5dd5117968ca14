#!/bin/sh
# run.sh [form | tb_formfill arguments]: install dependencies, build what the programs need,
# and show the sample form. The build in build/ is optimised and holds the libraries,
# modules, programs, examples and the staged installation, without the tests, benchmarks
# and fuzz programs (scripts/test.sh builds those in build-tests/). With a display (DISPLAY
# or WAYLAND_DISPLAY set) the viewer opens the sample form (or the form given) in a window;
# without one the main example client fills it in through the C API (its pages and fields
# listed, one field set, the form written to a new file and read back).
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
step() { printf '==== %s (%s)\n' "$1" "$(date +%H:%M:%S)"; }
step "installing what the build needs"
"$here/scripts/install-deps.sh"
# The options only when the folder is new or was configured otherwise, so that a second
# run goes straight to the (then empty) build.
opts=""
cache="$here/build/CMakeCache.txt"
if [ ! -f "$cache" ] || ! grep -q '^TB_BUILD_TESTS:BOOL=OFF$' "$cache" \
   || ! grep -q '^CMAKE_BUILD_TYPE:STRING=Release$' "$cache"; then
  opts="-DCMAKE_BUILD_TYPE=Release -DTB_BUILD_TESTS=OFF -DTB_BUILD_BENCHMARKS=OFF -DTB_FUZZ=OFF"
fi
step "building the libraries, modules, programs and the staged installation in build/"
# shellcheck disable=SC2086
"$here/scripts/build.sh" "$here/build" $opts
step "starting"
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  if [ "$#" -eq 0 ]; then
    exec "$here/build/stage/bin/lumaview" "$here/examples/forms/sample.xfdl"
  fi
  exec "$here/build/stage/bin/lumaview" "$@"
fi
exec "$here/build/examples/tb_formfill" "$@"
