#!/bin/sh
# run.sh: install dependencies, build, and run the main example client (the sample form filled
# in through the form nodes: its pages and fields listed, one field set, the form written to a
# new file and read back) from the staged installation.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/install-deps.sh"
"$here/scripts/build.sh" "$here/build"
exec "$here/build/examples/tb_formfill" "$@"
