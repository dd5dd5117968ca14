#!/bin/sh
# asan.sh [build-dir]: the sanitizer stage. Builds everything with clang, AddressSanitizer,
# UndefinedBehaviorSanitizer and the fuzzer's coverage instrumentation (the options of
# scripts/fuzz-common.sh), runs the whole suite under the sanitizers (scripts/test.sh,
# without the whole-program run), then every fuzz target's reproducible run in the same
# build (scripts/fuzz.sh): one build for both. TB_CMAKE_OPTIONS adds configure options.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-"$here/build-asan"}
. "$here/scripts/fuzz-common.sh"
# The leak checker's options (TB_LEAK_ASAN_OPTIONS, TB_LSAN_OPTIONS) are the fuzz runs' own.
# shellcheck disable=SC2086
TB_WHOLE_SHUFFLED=0 ASAN_OPTIONS="$TB_LEAK_ASAN_OPTIONS:abort_on_error=1" \
  LSAN_OPTIONS="$TB_LSAN_OPTIONS" UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  "$here/scripts/test.sh" "$dir" $TB_ASAN_FUZZ_OPTIONS
"$here/scripts/fuzz.sh" "$dir"
