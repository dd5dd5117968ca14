#!/bin/sh
# run.sh: install dependencies, build, and run the example client from the staged installation.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/install-deps.sh"
"$here/scripts/build.sh" "$here/build"
exec "$here/build/examples/tb_hello" "$@"
