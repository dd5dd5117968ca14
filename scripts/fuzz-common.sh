# Shared by fuzz.sh and fuzz-explore.sh (sourced): the build of the fuzz targets, their
# names, input sizes and the sanitizer settings they run with.

# The clang build with AddressSanitizer, UndefinedBehaviorSanitizer and the fuzzer's
# coverage instrumentation (TB_SANITIZE, TB_FUZZ): the sanitizer suite (scripts/asan.sh)
# and the fuzz programs are built in it, so that one build serves both.
TB_ASAN_FUZZ_OPTIONS="-DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
  -DTB_SANITIZE=ON -DTB_FUZZ=ON -DTB_BUILD_BENCHMARKS=OFF"

# Configured on every run (never a stale folder; the same options as the sanitizer suite's,
# so that a folder the suite has built needs nothing more); only the fuzz programs are built.
fuzz_build() {
  "$here/scripts/install-deps.sh"
  # shellcheck disable=SC2086
  cmake -S "$here" -B "$1" -G Ninja $TB_ASAN_FUZZ_OPTIONS ${TB_CMAKE_OPTIONS:-}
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
    form_read|form_read_dom) echo 65536 ;;
    bundle_format) echo 8192 ;;
    vcard) echo 65536 ;;
    url_gate) echo 70000 ;; # past the URL rule's bound on a URL (65,536 bytes)
    mime_magic) echo 65536 ;; # room for the bounds on sections and work
    *) echo 4096 ;;
  esac
}

# The target's dictionary of its format's words (fuzz/dict/<name>.dict), when it has one.
fuzz_dict() {
  if [ -f "$here/fuzz/dict/$1.dict" ]; then echo "-dict=$here/fuzz/dict/$1.dict"; fi
}

# The leak checker's options, for the sanitizer suite and every fuzz run alike: leak checks
# on (TB_LEAK_ASAN_OPTIONS, with ASAN_OPTIONS), known leaks of libraries suppressed
# (TB_LSAN_OPTIONS: .ci/lsan.supp). The sanitizer does not follow the calls that find a
# module's thread-local block (intercept_tls_get_addr=0): this clang's runtime guesses the
# extent of a dynamic thread-local block of a module loaded with dlopen from the 16 bytes
# before it whenever the block happens to start 16 bytes past a page boundary, where the
# allocator keeps its own header, and a leak check then scans from that garbage address and
# crashes ("Tracer caught signal 11"), depending only on where the allocator put the block.
# The blocks are still scanned as the heap blocks they are, reached from the thread's
# static thread-local area, which is scanned.
TB_LEAK_ASAN_OPTIONS="detect_leaks=1:intercept_tls_get_addr=0"
TB_LSAN_OPTIONS="suppressions=$here/.ci/lsan.supp"

# The suppressions name frames inside Xerces-C, so allocation stacks are unwound in full.
fuzz_env() {
  ASAN_OPTIONS="$TB_LEAK_ASAN_OPTIONS:allocator_may_return_null=1:fast_unwind_on_malloc=0" \
  LSAN_OPTIONS="$TB_LSAN_OPTIONS" UBSAN_OPTIONS=print_stacktrace=1 "$@"
}
