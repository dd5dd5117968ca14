// Reading a form of 100 pages of 100 fields each from memory: ObjectModelManager_ReadDOMForm
// (vote, parse, set-up of the document) against a bare Xerces-C DOMLSParser parse of the
// same bytes, side by side; the ratio (CPU time) is printed after the runs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <iterator>

#include <xercesc/dom/DOM.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/framework/Wrapper4InputSource.hpp>
#include <xercesc/util/PlatformUtils.hpp>

#include <cstdlib>
#include <string>

#include "DOMBuilder.h"
#include "DOMImplementation.h"
#include "DOMImplementationRegistry.h"
#include "DataPool.h"
#include "DataPoolManager.h"
#include "ObjectModelManager.h"
#include "VQSUserData.h"
#include "tamberly/datapool_functions.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/vqs_startup.h"
#include "bench_support.h"

namespace {

using benchsupport::form_pool;
using benchsupport::read_root;

// Built on the first call and kept for the life of the process, so the benchmarks share the same
// bytes and the returned reference stays valid. The loops make 100 x 100 = 10,000 fields; F0 to
// F99 repeat on each page, so a field's sid is unique only within its page.
const std::string &form() {
    static const std::string bytes = [] {
        std::string f = "<?xml version='1.0'?><XFDL xmlns='http://www.tamberly.example/XFDL/6.5'>"
                        "<globalpage sid='global'><global sid='global'/></globalpage>";
        for (int p = 0; p < 100; ++p) {
            f += "<page sid='P" + std::to_string(p) + "'><global sid='global'/>";
            for (int i = 0; i < 100; ++i)
                f += "<field sid='F" + std::to_string(i) + "'><value>v" + std::to_string(i) + "</value></field>";
            f += "</page>";
        }
        return f + "</XFDL>";
    }();
    return bytes;
}

__attribute__((noinline)) void bare_parse_once(xercesc::DOMLSParser *parser) {
    TB_BENCH_COUNT_CALL();
    const std::string &bytes = form();
    // The source reads the static string in place and does not adopt the buffer, so nothing is
    // copied or freed here.
    xercesc::MemBufInputSource source(reinterpret_cast<const XMLByte *>(bytes.data()), bytes.size(), u"form");
    // false keeps the wrapper from adopting `source`, which lives on the stack and must not be
    // deleted.
    xercesc::Wrapper4InputSource input(&source, false);
    xercesc::DOMDocument *document = parser->parse(&input);
    benchmark::DoNotOptimize(document);
    // The caller owns the document, so it is released in each call; otherwise five iterations
    // would keep five trees. The release is part of the measured time.
    document->release();
}

void BM_BareDOMLSParser(benchmark::State &state) {
    xercesc::XMLPlatformUtils::Initialize();
    {
        xercesc::DOMImplementation *impl = xercesc::DOMImplementationRegistry::getDOMImplementation(u"LS");
        xercesc::DOMLSParser *parser = impl->createLSParser(xercesc::DOMImplementationLS::MODE_SYNCHRONOUS, nullptr);
        // Makes the parser give up ownership of each parsed document, which the release in
        // bare_parse_once relies on.
        parser->getDomConfig()->setParameter(xercesc::XMLUni::fgXercesUserAdoptsDOMDocument, true);
        // Fetched ahead of the loop so that building the form on first use is not timed.
        const std::string &bytes = form();
        for (auto _ : state) bare_parse_once(parser);
        // The parser has to go before Terminate, which takes down the library state it depends on.
        parser->release();
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
    }
    xercesc::XMLPlatformUtils::Terminate();
}

// Walks from registry to implementation to factory to builder, giving back each reference once the
// next step has been tried. The caller owns the result; null means some step failed.
VQSObject new_builder() {
    VQSObject registry = nullptr, implementation = nullptr, factory = nullptr, builder = nullptr;
    if (DOMImplementationRegistry_GetSingleton(&registry) != 0 || !registry) return nullptr;
    DOMImplementationRegistry_GetDOMImplementationW(registry, u"LS", &implementation);
    VQSObject_ReleaseRef(registry);
    if (!implementation) return nullptr;
    DOMImplementation_GetFeatureW(implementation, u"LS-Load", u"3.0", &factory);
    VQSObject_ReleaseRef(implementation);
    if (!factory) return nullptr;
    using CreateDOMBuilder = int32_t (*)(VQSObject, uint16_t, const TBWChar *, VQSObject *);
    // The factory's method is called straight through its table, so the table, its slot count and
    // the slot are checked first. The call's status is not looked at: a failure shows as `builder`
    // still being null.
    EPV *table = factory->vepv->levels[1];
    if (table && table->slotCount > 0 && table->slots[0])
        reinterpret_cast<CreateDOMBuilder>(table->slots[0])(factory, 1, nullptr, &builder);
    VQSObject_ReleaseRef(factory);
    return builder;
}

// The system's DOM builder alone (the parse that the standard form parser runs, without
// the set-up), to show where a read's time goes.
void BM_SystemDOMBuilder(benchmark::State &state) {
    // Start-up and builder creation happen once per process, outside the timed loop; a null result
    // is kept too, so a later call would skip again.
    static VQSObject builder = benchsupport::system_started("tb_bench_read") ? new_builder() : nullptr;
    if (!builder) {
        state.SkipWithError("the system did not start");
        return;
    }
    const std::string &bytes = form();
    VQSObject pool = form_pool(bytes);
    for (auto _ : state) {
        // Each parse consumes the pool, so it is set back to the start before the next one.
        DPSeek(pool, 0, 0);
        VQSObject document = nullptr;
        if (DOMBuilder_ParsePool(builder, pool, &document) != 0 || !document) {
            state.SkipWithError("the parse failed");
            // Leaves only the loop, so the pool is still closed below.
            break;
        }
        VQSObject_ReleaseRef(document);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
    if (pool) DPClose(&pool);
}

// One read; false when it failed.
__attribute__((noinline)) bool om_read_once(VQSObject manager, VQSObject pool, uint32_t flags) {
    TB_BENCH_COUNT_CALL();
    VQSObject root = read_root(manager, pool, flags);
    if (!root) return false;
    // Given back within the measured call, as bare_parse_once does with its document.
    VQSObject_ReleaseRef(root);
    return true;
}

void BM_ObjectModelManager_ReadDOMForm(benchmark::State &state) {
    VQSObject manager = benchsupport::object_model_manager("tb_bench_read");
    if (!manager) {
        state.SkipWithError("the system did not start");
        return;
    }
    const std::string &bytes = form();
    VQSObject pool = form_pool(bytes);
    for (auto _ : state) {
        // Read flag 0x2: the compute engine is not part of what is measured; with 0x8 as
        // well, the read makes no controlled options.
        if (!om_read_once(manager, pool, static_cast<uint32_t>(state.range(0)))) {
            state.SkipWithError("the read failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
    if (pool) DPClose(&pool);
    VQSObject_ReleaseRef(manager);
}

} // namespace

BENCHMARK(BM_BareDOMLSParser)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SystemDOMBuilder)->Unit(benchmark::kMillisecond)->Iterations(5);
// 0xA is 0x2 | 0x8, so the second run differs from the first only by flag 0x8.
BENCHMARK(BM_ObjectModelManager_ReadDOMForm)->Arg(0x2)->Arg(0xA)->Unit(benchmark::kMillisecond)->Iterations(5);

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    benchsupport::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Runs are looked up by name, with the argument in decimal: Arg(0x2) gives "/2". Renaming a
    // benchmark or changing that argument means changing these strings; the 0xA run does not enter
    // the ratio.
    reporter.print_ratio("BM_ObjectModelManager_ReadDOMForm/2 / BM_BareDOMLSParser", "BM_ObjectModelManager_ReadDOMForm/2",
                         "BM_BareDOMLSParser");
    benchmark::Shutdown();
    return 0;
}
