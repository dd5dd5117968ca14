// Cost of a generated call: matching string kinds (no allocation) against a call that
// converts its text both ways.
#include <benchmark/benchmark.h>

#include <cstring>

#include "GenText_impl.h"
#include "frame/seam.h"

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

struct Object {
    struct {
        VQSInstanceRecord *instance;
        VEPV *vepv;
        uint16_t flags;
    } header{};
    struct {
        int32_t levelCount;
        char *className;
        EPV *levels[3];
    } set{};
    struct {
        int32_t **kindHolder;
        int32_t slotCount;
        uint32_t version;
        VQSProc slots[16];
    } tables[3]{};
    explicit Object(bool wide) {
        header.vepv = reinterpret_cast<VEPV *>(&set);
        header.flags = wide ? VQS_OBJ_ALL_WIDE : 0;
        set.levelCount = 3;
        const int32_t counts[] = {VQS_ROOT_SLOT_COUNT, 2, GenText_SlotCount};
        const uint32_t versions[] = {VQS_ROOT_VERSION, 0x01010300u, GenText_VERSION};
        for (int i = 0; i < 3; ++i) {
            tables[i].slotCount = counts[i];
            tables[i].version = versions[i];
            set.levels[i] = reinterpret_cast<EPV *>(&tables[i]);
        }
        tables[2].slots[GenText_Slot_Echo] = wide ? VQSProc(echoW) : VQSProc(echoA);
    }
    VQSObject obj() { return reinterpret_cast<VQSObject>(&header); }
};

void BM_MatchingKinds(benchmark::State &state) {
    Object o(false);
    char *copy = nullptr;
    for (auto _ : state) benchmark::DoNotOptimize(GenText_Echo(o.obj(), "a short text", &copy));
}
BENCHMARK(BM_MatchingKinds);

void BM_Converting(benchmark::State &state) {
    Object o(true);
    char *copy = nullptr;
    for (auto _ : state) benchmark::DoNotOptimize(GenText_Echo(o.obj(), "a short text", &copy));
}
BENCHMARK(BM_Converting);

} // namespace

BENCHMARK_MAIN();
