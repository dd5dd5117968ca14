// Speed of the formatted-output engine against the C library's snprintf on a mix of
// common formats. Compare the narrow and wide engine rows with the libc row.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "tamberly/cp_printf.h"
#include "tamberly/cp_string.h"

namespace {

// The mix: integers, strings, hexadecimal, padding, a floating value.
template <class Fn>
void mix(benchmark::State &state, Fn format) {
    int i = 0;
    for (auto _ : state) {
        int n = format(i++);
        benchmark::DoNotOptimize(n);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_Libc(benchmark::State &state) {
    char buf[256];
    mix(state, [&](int i) {
        int n = std::snprintf(buf, sizeof buf, "item %d of %s", i, "catalogue");
        n += std::snprintf(buf, sizeof buf, "[%-10s|%5d|0x%08x]", "name", i & 1023, static_cast<unsigned>(i) * 2654435761u);
        n += std::snprintf(buf, sizeof buf, "%s/%s.%03d", "/var/lib/forms", "draft", i % 1000);
        n += std::snprintf(buf, sizeof buf, "%ld-%ld %.2f", static_cast<long>(i), 42L, i * 0.5);
        benchmark::DoNotOptimize(buf);
        return n;
    });
}
BENCHMARK(BM_Libc);

void BM_NarrowBounded(benchmark::State &state) {
    char buf[256];
    mix(state, [&](int i) {
        int n = cp_snprintfA(buf, sizeof buf, "item %d of %s", i, "catalogue");
        n += cp_snprintfA(buf, sizeof buf, "[%-10s|%5d|0x%08x]", "name", i & 1023, static_cast<unsigned>(i) * 2654435761u);
        n += cp_snprintfA(buf, sizeof buf, "%s/%s.%03d", "/var/lib/forms", "draft", i % 1000);
        n += cp_snprintfA(buf, sizeof buf, "%ld-%ld %.2f", static_cast<long>(i), 42L, i * 0.5);
        benchmark::DoNotOptimize(buf);
        return n;
    });
}
BENCHMARK(BM_NarrowBounded);

void BM_WideBounded(benchmark::State &state) {
    TBWChar buf[256];
    mix(state, [&](int i) {
        int n = cp_snprintfW(buf, 256, u"item %d of %s", i, u"catalogue");
        n += cp_snprintfW(buf, 256, u"[%-10s|%5d|0x%08x]", u"name", i & 1023, static_cast<unsigned>(i) * 2654435761u);
        n += cp_snprintfW(buf, 256, u"%s/%s.%03d", u"/var/lib/forms", u"draft", i % 1000);
        n += cp_snprintfW(buf, 256, u"%ld-%ld %.2f", static_cast<long>(i), 42L, i * 0.5);
        benchmark::DoNotOptimize(buf);
        return n;
    });
}
BENCHMARK(BM_WideBounded);

void BM_NarrowNewString(benchmark::State &state) {
    mix(state, [&](int i) {
        char *s = cp_smprintfA("item %d of %s [%5d|0x%08x]", i, "catalogue", i & 1023, static_cast<unsigned>(i));
        benchmark::DoNotOptimize(s);
        cp_freeA(s);
        return 0;
    });
}
BENCHMARK(BM_NarrowNewString);

void BM_LibcNewString(benchmark::State &state) {
    mix(state, [&](int i) {
        char *s = nullptr;
        int n = asprintf(&s, "item %d of %s [%5d|0x%08x]", i, "catalogue", i & 1023, static_cast<unsigned>(i));
        benchmark::DoNotOptimize(s);
        free(s);
        return n;
    });
}
BENCHMARK(BM_LibcNewString);

void BM_Positional(benchmark::State &state) {
    char buf[256];
    mix(state, [&](int i) {
        int n = cp_snprintfA(buf, sizeof buf, "%2$s: %1$d of %3$s", i, "item", "catalogue");
        benchmark::DoNotOptimize(buf);
        return n;
    });
}
BENCHMARK(BM_Positional);

} // namespace

BENCHMARK_MAIN();
