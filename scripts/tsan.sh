#!/bin/sh
# tsan.sh [build-dir] [ctest options...]: builds under ThreadSanitizer (TB_SANITIZE_THREAD)
# what the tests labelled "threads" need (the target tb_tests_threads: their programs, the
# other programs, libraries and modules, not the GoogleTest programs labelled "nothreads")
# and runs those tests through ctest: a test labelled "nothreads" runs no program that can
# start a thread (scripts/check_test_labels.py checks the labels in every plain run;
# docs/ci.md), and a process with one thread cannot race. The folder is configured on every run, so a reused
# folder is always a ThreadSanitizer build; TB_CMAKE_OPTIONS adds configure options (CI's).
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-"$here/build-tsan"}; [ $# -gt 0 ] && shift
# shellcheck disable=SC2086
cmake -S "$here" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTB_SANITIZE=OFF \
  -DTB_SANITIZE_THREAD=ON -DTB_BUILD_BENCHMARKS=OFF ${TB_CMAKE_OPTIONS:-}
cmake --build "$dir" --target tb_tests_threads
dir=$(cd "$dir" && pwd)
TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$here/.ci/tsan.supp${TSAN_OPTIONS:+:$TSAN_OPTIONS}"
export TSAN_OPTIONS
# A test whose process the runtime itself could not set up (it failed to map its shadow
# memory before the test's own code ran: the runtime's lines alone, its own exit status) has
# not run: it runs once more, and every other failure stands, a test left "Not Run" among
# them. The run is recorded the dashboard's way (-T Test), whose Test.xml says how each
# process ended (scripts/rerun_tool_failures.py; docs/ci.md).
set -- --test-dir "$dir" --output-on-failure -j"$(nproc)" --timeout 600 -L '^threads$' "$@"
ctest -T Test --no-compress-output "$@" ||
  python3 "$here/scripts/rerun_tool_failures.py" "$dir" ctest "$@"
