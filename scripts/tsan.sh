#!/bin/sh
# tsan.sh [build-dir] [ctest options...]: builds the whole suite under ThreadSanitizer
# (TB_SANITIZE_THREAD) and runs the tests labelled "threads" through ctest: a test labelled
# "nothreads" runs no program that can start a thread (scripts/check_test_labels.py checks
# the labels in every plain run; docs/ci.md), and a process with one thread cannot race.
# The folder is configured on every run, so a reused folder is always a ThreadSanitizer build.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-"$here/build-tsan"}; [ $# -gt 0 ] && shift
"$here/scripts/build.sh" "$dir" -DCMAKE_BUILD_TYPE=Debug -DTB_SANITIZE=OFF \
  -DTB_SANITIZE_THREAD=ON -DTB_BUILD_BENCHMARKS=OFF
TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$here/.ci/tsan.supp${TSAN_OPTIONS:+:$TSAN_OPTIONS}" \
  ctest --test-dir "$dir" --output-on-failure -j"$(nproc)" --timeout 600 -L '^threads$' "$@"
