# Shared by fuzz.sh and fuzz-explore.sh (sourced): the build of the fuzz targets, their
# names, input sizes and the sanitizer settings they run with.

# Configured on every run (never a stale folder); only the fuzz programs are built, the
# shared objects do not link under the fuzzer's instrumentation.
fuzz_build() {
  "$here/scripts/install-deps.sh"
  cmake -S "$here" -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DTB_FUZZ=ON \
    -DTB_BUILD_TESTS=OFF -DTB_BUILD_BENCHMARKS=OFF
  cmake --build "$1" --target tb_fuzz
}

# The targets' names: fuzz/fuzz_<name>.cpp.
fuzz_targets() {
  (cd "$here/fuzz" && ls fuzz_*.cpp | sed 's/^fuzz_//; s/\.cpp$//')
}

# Inputs are at most 4,096 bytes, except for the readers of XML documents, whose inputs
# must be large and deep enough to reach the readers' limits on expanded text and nesting.
fuzz_max_len() {
  case "$1" in
    dom|instance_read|fragment_read|canonical|xml_dictionary|dialog_description) echo 262144 ;;
    *) echo 4096 ;;
  esac
}

# Leaks are checked with the library suppressions of .ci/lsan.supp, which name frames
# inside Xerces-C, so allocation stacks are unwound in full.
fuzz_env() {
  ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1:fast_unwind_on_malloc=0 \
  LSAN_OPTIONS=suppressions="$here/.ci/lsan.supp" UBSAN_OPTIONS=print_stacktrace=1 "$@"
}
