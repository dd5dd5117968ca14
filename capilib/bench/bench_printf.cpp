// Speed of the formatted-output engine against the C library on the same formats and
// arguments, side by side: the bounded narrow form against snprintf, the bounded wide
// form against the same snprintf (the C library has no UTF-16 peer), the new-string form
// against asprintf. Each side's work for one iteration is one function (named *_once),
// so that an instruction count (valgrind --tool=callgrind --toggle-collect=<function>)
// divided by its calls gives the instructions of one iteration; scripts/bench.sh does
// that. The CPU-time ratios are printed after the runs.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

#include "bench_ratio.h"
#include "tamberly/cp_printf.h"
#include "tamberly/cp_string.h"

namespace {

// The mix: integers, strings, hexadecimal, padding, a floating value.
__attribute__((noinline)) int libc_bounded_once(int i) {
    TB_BENCH_COUNT_CALL();
    char buf[256];
    int n = std::snprintf(buf, sizeof buf, "item %d of %s", i, "catalogue");
    n += std::snprintf(buf, sizeof buf, "[%-10s|%5d|0x%08x]", "name", i & 1023, static_cast<unsigned>(i) * 2654435761u);
    n += std::snprintf(buf, sizeof buf, "%s/%s.%03d", "/var/lib/forms", "draft", i % 1000);
    n += std::snprintf(buf, sizeof buf, "%ld-%ld %.2f", static_cast<long>(i), 42L, i * 0.5);
    benchmark::DoNotOptimize(buf);
    return n;
}

__attribute__((noinline)) int narrow_bounded_once(int i) {
    TB_BENCH_COUNT_CALL();
    char buf[256];
    int n = cp_snprintfA(buf, sizeof buf, "item %d of %s", i, "catalogue");
    n += cp_snprintfA(buf, sizeof buf, "[%-10s|%5d|0x%08x]", "name", i & 1023, static_cast<unsigned>(i) * 2654435761u);
    n += cp_snprintfA(buf, sizeof buf, "%s/%s.%03d", "/var/lib/forms", "draft", i % 1000);
    n += cp_snprintfA(buf, sizeof buf, "%ld-%ld %.2f", static_cast<long>(i), 42L, i * 0.5);
    benchmark::DoNotOptimize(buf);
    return n;
}

__attribute__((noinline)) int wide_bounded_once(int i) {
    TB_BENCH_COUNT_CALL();
    TBWChar buf[256];
    int n = cp_snprintfW(buf, 256, u"item %d of %s", i, u"catalogue");
    n += cp_snprintfW(buf, 256, u"[%-10s|%5d|0x%08x]", u"name", i & 1023, static_cast<unsigned>(i) * 2654435761u);
    n += cp_snprintfW(buf, 256, u"%s/%s.%03d", u"/var/lib/forms", u"draft", i % 1000);
    n += cp_snprintfW(buf, 256, u"%ld-%ld %.2f", static_cast<long>(i), 42L, i * 0.5);
    benchmark::DoNotOptimize(buf);
    return n;
}

__attribute__((noinline)) int narrow_new_once(int i) {
    TB_BENCH_COUNT_CALL();
    char *s = cp_smprintfA("item %d of %s [%5d|0x%08x]", i, "catalogue", i & 1023, static_cast<unsigned>(i));
    benchmark::DoNotOptimize(s);
    cp_freeA(s);
    return 0;
}

__attribute__((noinline)) int libc_new_once(int i) {
    TB_BENCH_COUNT_CALL();
    char *s = nullptr;
    int n = asprintf(&s, "item %d of %s [%5d|0x%08x]", i, "catalogue", i & 1023, static_cast<unsigned>(i));
    benchmark::DoNotOptimize(s);
    free(s);
    return n;
}

__attribute__((noinline)) int positional_once(int i) {
    TB_BENCH_COUNT_CALL();
    char buf[256];
    int n = cp_snprintfA(buf, sizeof buf, "%2$s: %1$d of %3$s", i, "item", "catalogue");
    benchmark::DoNotOptimize(buf);
    return n;
}

template <int (*Once)(int)>
void mix(benchmark::State &state) {
    int i = 0;
    for (auto _ : state) {
        int n = Once(i++);
        benchmark::DoNotOptimize(n);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_Libc(benchmark::State &state) { mix<libc_bounded_once>(state); }
void BM_NarrowBounded(benchmark::State &state) { mix<narrow_bounded_once>(state); }
void BM_WideBounded(benchmark::State &state) { mix<wide_bounded_once>(state); }
void BM_NarrowNewString(benchmark::State &state) { mix<narrow_new_once>(state); }
void BM_LibcNewString(benchmark::State &state) { mix<libc_new_once>(state); }
void BM_Positional(benchmark::State &state) { mix<positional_once>(state); }

BENCHMARK(BM_Libc);
BENCHMARK(BM_NarrowBounded);
BENCHMARK(BM_WideBounded);
BENCHMARK(BM_NarrowNewString);
BENCHMARK(BM_LibcNewString);
BENCHMARK(BM_Positional);

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    benchsupport::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratio("narrow bounded / snprintf", "BM_NarrowBounded", "BM_Libc");
    reporter.print_ratio("wide bounded / snprintf", "BM_WideBounded", "BM_Libc");
    reporter.print_ratio("wide bounded / narrow bounded", "BM_WideBounded", "BM_NarrowBounded");
    reporter.print_ratio("new string / asprintf", "BM_NarrowNewString", "BM_LibcNewString");
    benchmark::Shutdown();
    return 0;
}
