#!/bin/sh
# test.sh [build-dir] [cmake options...]: install dependencies, build and run the whole test suite
# (in build-tests/ unless a folder is given; scripts/run.sh keeps build/ for the programs alone):
# every test case in a process of its own, then a check that no test skipped unless the
# allow-list names it, then every test program once as a whole with its tests shuffled.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/install-deps.sh"
dir=${1:-"$here/build-tests"}; [ $# -gt 0 ] && shift
"$here/scripts/build.sh" "$dir" "$@"
dir=$(cd "$dir" && pwd)
ctest --test-dir "$dir" --output-on-failure -j"$(nproc)" --timeout 300 --output-junit "$dir/ctest-results.xml"
python3 "$here/scripts/check_skips.py" "$dir/ctest-results.xml" "$here/.ci/allowed-skips"
# TB_WHOLE_SHUFFLED=0 leaves the whole-program run out (CI runs it in its plain stage only).
# Its seed follows the commit (printed); TB_SHUFFLE_SEED replays another.
if [ "${TB_WHOLE_SHUFFLED:-1}" != 0 ]; then
  python3 "$here/scripts/run_whole_shuffled.py" "$dir"
fi
