#!/bin/sh
# tsan.sh [build-dir]: builds the concurrency tests listed in .ci/tsan-tests under
# ThreadSanitizer and runs them.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-"$here/build-tsan"}
tests=$(grep -v '^#' "$here/.ci/tsan-tests" | tr '\n' ' ')
flags=-fsanitize=thread
[ -f "$dir/build.ninja" ] || cmake -S "$here" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_FLAGS=$flags -DCMAKE_CXX_FLAGS=$flags -DCMAKE_EXE_LINKER_FLAGS=$flags \
  -DCMAKE_SHARED_LINKER_FLAGS=$flags -DCMAKE_MODULE_LINKER_FLAGS=$flags -DTB_BUILD_BENCHMARKS=OFF
cmake --build "$dir" --target $tests
for t in $tests; do
  bin=$(find "$dir" -type f -name "$t" -perm -u+x | head -n 1)
  echo "== $t (ThreadSanitizer)"
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 "$bin" --gtest_brief=1
done
