#!/bin/sh
# run.sh: install dependencies, build, and run the main example client (forms read through the
# object model and their pages, items and values; by default the sample forms) from the staged
# installation.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/install-deps.sh"
"$here/scripts/build.sh" "$here/build"
exec "$here/build/examples/tb_formread" "$@"
