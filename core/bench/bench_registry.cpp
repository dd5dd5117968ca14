// Speed of a look-up in the interface registry, the path every singleton fetch that misses its
// cache and every package search takes: one registration under the name, and 0 or 2 interface
// listeners of the name asked beside it (each answering that it has nothing). Compare a row
// with the same row of the tree before (the benchmark built on it).
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "core_report.h"
#include "objects/object_system.h"
#include "registry/registry.h"
#include "values/typed_value.h"

namespace {

namespace core = tb::core;
constexpr const char16_t *kName = u"bench.registry.Service";
constexpr uint32_t kVersion = 0x01000300u;

void quiet(const core::ErrorRecordArgs &) {}

TBStatus ask_nothing(VQSObject, const char16_t *, uint32_t, uint32_t, const char16_t *const *, int32_t,
                     VQSObject *obj, uint32_t *version, uint32_t *score, int16_t *match) {
    *obj = nullptr;
    *version = 0;
    *score = 0;
    *match = 3;
    return 0;
}

struct System {
    VQSObject vqx = nullptr;
    VQSObject service = nullptr;
    System() {
        core::set_error_sink(&quiet);
        core::VQSObject_Initialize();
        core::register_registry_classes();
        core::VQXInitialize();
        vqx = core::VQXGetGlobalVQX();
        service = core::new_typed_value();
        core::VQXRegisterInterface(vqx, service, kName, kVersion, kVersion, kVersion, 0, nullptr, 0, nullptr);
    }
    // Interface listeners of the name, as many as asked for.
    void listeners(int n) {
        VQSObject *have = nullptr;
        int32_t count = 0;
        core::VQXGetInterfaceListeners(vqx, kName, &have, &count);
        for (int32_t i = 0; i < count; ++i) core::VQS_VQSObject_ReleaseRef(have[i]);
        std::free(have);
        for (; count < n; ++count) {
            VQSObject l = core::VQSObject_AllocateObjectImpl(u"com.vexo.vqx.VQXInterfaceListener", 0x01000300u, 0, 0);
            core::make_vepv_private(l);
            l->vepv->levels[2]->slots[0] = reinterpret_cast<VQSProc>(&ask_nothing);
            core::VQSObject_SetFunctionMultibyte(l, 2, 0, 0);
            core::VQXRegisterInterfaceListener(vqx, kName, 0, l);
            core::VQS_VQSObject_ReleaseRef(l);
        }
    }
};
System &system_once() {
    static System s;
    return s;
}

void BM_Lookup(benchmark::State &state) {
    System &s = system_once();
    s.listeners(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        int16_t match = 0;
        VQSObject out = nullptr;
        core::VQXLookupInterface(s.vqx, kName, kVersion, 0, nullptr, 0, &match, &out);
        if (out) core::VQS_VQSObject_ReleaseRef(out);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_Lookup)->Arg(0)->Arg(2);

} // namespace

BENCHMARK_MAIN();
