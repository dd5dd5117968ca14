#!/bin/sh
# run.sh: install dependencies, build, and run the main example client (the outline of a form,
# by default the sample form) from the staged installation.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/install-deps.sh"
"$here/scripts/build.sh" "$here/build"
exec "$here/build/examples/tb_formtree" "$@"
