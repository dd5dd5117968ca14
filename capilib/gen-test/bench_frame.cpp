// Cost of a generated call: matching string kinds (no allocation) against a call that
// converts its text both ways.
#include <benchmark/benchmark.h>

#include <cstring>

#include "../tests/fake_object.h"
#include "GenText_impl.h"
#include "capiruntime/frame/seam.h"

namespace {

int32_t echoA(VQSObject, const char *text, char **copy) {
    *copy = nullptr;
    benchmark::DoNotOptimize(text);
    return 0;
}
int32_t echoW(VQSObject, const TBWChar *text, TBWChar **copy) {
    *copy = nullptr;
    benchmark::DoNotOptimize(text);
    return 0;
}

// Root, a base of two slots and GenText, its echo slot filled in the object's kind.
struct Object : frametest::FakeObject<3, 16> {
    explicit Object(bool wide)
        : FakeObject(3, {{VQS_ROOT_SLOT_COUNT, VQS_ROOT_VERSION}, {2, 0x01010300u}, {GenText_SlotCount, GenText_VERSION}},
                     wide ? VQS_OBJ_ALL_WIDE : 0) {
        tables[2].slots[GenText_Slot_Echo] = wide ? VQSProc(echoW) : VQSProc(echoA);
    }
};

void BM_MatchingKinds(benchmark::State &state) {
    Object o(false);
    char *copy = nullptr;
    for (auto _ : state) benchmark::DoNotOptimize(GenText_Echo(o.get(), "a short text", &copy));
}
BENCHMARK(BM_MatchingKinds);

void BM_Converting(benchmark::State &state) {
    Object o(true);
    char *copy = nullptr;
    for (auto _ : state) benchmark::DoNotOptimize(GenText_Echo(o.get(), "a short text", &copy));
}
BENCHMARK(BM_Converting);

} // namespace

BENCHMARK_MAIN();
