#!/bin/sh
# test.sh [build-dir] [cmake options...]: install dependencies, build and run the whole test suite.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/install-deps.sh"
dir=${1:-"$here/build"}; [ $# -gt 0 ] && shift
"$here/scripts/build.sh" "$dir" "$@"
ctest --test-dir "$dir" --output-on-failure -j"$(nproc)" --timeout 300
