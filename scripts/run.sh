#!/bin/sh
# run.sh: install dependencies, build, and show the sample form. With a display (DISPLAY or
# WAYLAND_DISPLAY set) the viewer opens it (or the form given) in a window; without one the
# main example client fills it in through the form nodes (its pages and fields listed, one
# field set, the form written to a new file and read back) from the staged installation.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/install-deps.sh"
"$here/scripts/build.sh" "$here/build"
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  if [ "$#" -eq 0 ]; then
    exec "$here/build/stage/bin/lumaview" "$here/examples/forms/sample.xfdl"
  fi
  exec "$here/build/stage/bin/lumaview" "$@"
fi
exec "$here/build/examples/tb_formfill" "$@"
