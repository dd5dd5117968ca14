// Speed of the form types' template matching and date reading: the matcher's work grows
// with template length times value length, whatever the run wildcards.
#include <benchmark/benchmark.h>

#include <string>

#include "formtypes/calendar.h"
#include "formtypes/check_record.h"

using namespace tb::core::ftypes;

static void BM_MatchRunWildcards(benchmark::State &state) {
    std::u16string tmpl;
    for (int64_t i = 0; i < state.range(0); ++i) tmpl += u"*a";
    tmpl += u"b";
    std::u16string value(static_cast<size_t>(state.range(1)), u'a');
    for (auto _ : state) benchmark::DoNotOptimize(match_wildcards(tmpl, value, false));
    state.SetComplexityN(state.range(0) * state.range(1));
}
BENCHMARK(BM_MatchRunWildcards)->ArgsProduct({{4, 16, 64}, {64, 256, 1024}})->Complexity(benchmark::oN);

static void BM_ReadDate(benchmark::State &state) {
    std::u16string out;
    for (auto _ : state)
        benchmark::DoNotOptimize(format_date(u"April 15, 2004", out, kFormatLong, kPrefMonthDayYear, kDateWords,
                                             nullptr, false));
}
BENCHMARK(BM_ReadDate);
BENCHMARK_MAIN();
