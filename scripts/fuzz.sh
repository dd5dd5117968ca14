#!/bin/sh
# fuzz.sh [build-dir] [seconds]: builds the libFuzzer targets of fuzz/ with clang,
# AddressSanitizer and UndefinedBehaviorSanitizer (TB_FUZZ) and runs each for a bounded
# time (default 20 s) on its seed corpus fuzz/corpus/<name>. Inputs are at most 4,096
# bytes, except for the readers of XML documents, whose inputs must be large and deep
# enough to reach the readers' limits on expanded text and nesting. New inputs go to
# <build-dir>/corpus/<name>, findings to <build-dir>/artifacts/<name>-*. Fails when a
# target crashes, leaks (known leaks of libraries: .ci/lsan.supp, which names frames inside
# Xerces-C, so allocation stacks are unwound in full), runs out of memory or takes longer
# than 10 s on one input.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-"$here/build-fuzz"}
seconds=${2:-20}
"$here/scripts/install-deps.sh"
# Configured on every run (never a stale folder); only the fuzz programs are built, the
# shared objects do not link under the fuzzer's instrumentation.
cmake -S "$here" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DTB_FUZZ=ON \
  -DTB_BUILD_TESTS=OFF -DTB_BUILD_BENCHMARKS=OFF
cmake --build "$dir" --target tb_fuzz
dir=$(cd "$dir" && pwd)

# All targets run at once: each is bounded by its own time, so the stage takes about
# `seconds` whatever the number of cores.
targets=$(cd "$here/fuzz" && ls fuzz_*.cpp | sed 's/\.cpp$//')
max_len() {
  case "$1" in
    dom|instance_read|fragment_read|canonical|xml_dictionary) echo 262144 ;;
    *) echo 4096 ;;
  esac
}
mkdir -p "$dir/artifacts" "$dir/logs"
for t in $targets; do
  name=${t#fuzz_}
  mkdir -p "$dir/corpus/$name"
  ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1:fast_unwind_on_malloc=0 LSAN_OPTIONS=suppressions="$here/.ci/lsan.supp" \
    UBSAN_OPTIONS=print_stacktrace=1 \
    "$dir/fuzz/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len="$(max_len "$name")" \
      -print_final_stats=1 -artifact_prefix="$dir/artifacts/$name-" \
      "$dir/corpus/$name" "$here/fuzz/corpus/$name" >"$dir/logs/$name.log" 2>&1 &
  echo "$!" >"$dir/logs/$name.pid"
done
failed=""
for t in $targets; do
  name=${t#fuzz_}
  if wait "$(cat "$dir/logs/$name.pid")"; then
    echo "== $t: $(grep -m1 'stat::number_of_executed_units' "$dir/logs/$name.log" | sed 's/.*: *//') runs, no finding"
  else
    echo "== $t: FAILED (log: $dir/logs/$name.log)"
    tail -n 60 "$dir/logs/$name.log"
    failed="$failed $t"
  fi
done
if [ -n "$failed" ]; then
  echo "fuzzing found faults in:$failed"
  exit 1
fi
