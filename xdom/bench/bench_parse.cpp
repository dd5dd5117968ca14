// Reading a generated 10,000-item form (several MB) from memory: the system's DOM builder
// (DOMBuilder_ParsePool through the C functions, wrapping the document and keeping its
// layout white space) against a bare Xerces-C DOMLSParser parse of the same bytes. Each
// side parses once untimed (the first parse of a process pays for its heap and caches),
// then five timed parses, three times over; the ratio of the medians (CPU time) is
// printed after the runs.
#include <benchmark/benchmark.h>

#include <xercesc/dom/DOM.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/framework/Wrapper4InputSource.hpp>
#include <xercesc/util/PlatformUtils.hpp>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "DOMBuilder.h"
#include "DOMImplementation.h"
#include "DOMImplementationRegistry.h"
#include "DataPool.h"
#include "DataPoolManager.h"
#include "form_generator.h"
#include "tamberly/datapool_functions.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/vqs_startup.h"
#include "bench_ratio.h"

namespace {

constexpr int kItems = 10000;

const std::string &form() {
    static const std::string bytes = xdomtest::generate_form(kItems);
    return bytes;
}

__attribute__((noinline)) void bare_parse_once(xercesc::DOMLSParser *parser) {
    TB_BENCH_COUNT_CALL();
    const std::string &bytes = form();
    xercesc::MemBufInputSource source(reinterpret_cast<const XMLByte *>(bytes.data()), bytes.size(), u"form");
    xercesc::Wrapper4InputSource input(&source, false);
    xercesc::DOMDocument *document = parser->parse(&input);
    benchmark::DoNotOptimize(document);
    document->release();
}

void BM_BareDOMLSParser(benchmark::State &state) {
    xercesc::XMLPlatformUtils::Initialize();
    {
        xercesc::DOMImplementation *impl = xercesc::DOMImplementationRegistry::getDOMImplementation(u"LS");
        xercesc::DOMLSParser *parser = impl->createLSParser(xercesc::DOMImplementationLS::MODE_SYNCHRONOUS, nullptr);
        parser->getDomConfig()->setParameter(xercesc::XMLUni::fgXercesUserAdoptsDOMDocument, true);
        const std::string &bytes = form();
        bare_parse_once(parser); // warm-up, untimed
        for (auto _ : state) bare_parse_once(parser);
        parser->release();
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
    }
    xercesc::XMLPlatformUtils::Terminate();
}

// A builder of the system's DOM (the load-and-save factory's first method creates it).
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
    EPV *table = factory->vepv->levels[1];
    if (table && table->slotCount > 0 && table->slots[0])
        reinterpret_cast<CreateDOMBuilder>(table->slots[0])(factory, 1, nullptr, &builder);
    VQSObject_ReleaseRef(factory);
    return builder;
}

__attribute__((noinline)) bool builder_parse_once(VQSObject builder, VQSObject pool) {
    TB_BENCH_COUNT_CALL();
    DPSeek(pool, 0, 0);
    VQSObject document = nullptr;
    if (DOMBuilder_ParsePool(builder, pool, &document) != 0 || !document) return false;
    VQSObject_ReleaseRef(document);
    return true;
}

void BM_DOMBuilder_ParsePool(benchmark::State &state) {
    setenv("TAMBERLY_INI", TB_BENCH_INI, 0);
    // Started once for every repetition: the DOM modules register their classes once per
    // process, and the system ends with the process.
    static const bool started = VQSInitialize("tb_bench_parse", "6.5.0", "6.5") == 0;
    if (!started) {
        state.SkipWithError("the system did not start");
        return;
    }
    VQSObject builder = new_builder();
    VQSObject pool = nullptr;
    const std::string &bytes = form();
    if (builder && DPOpenTemporaryW(u"wb", &pool) == 0 && pool) {
        DPWrite(bytes.data(), 1, static_cast<int32_t>(bytes.size()), pool);
        DPChangeAccessModeW(pool, u"rb");
    }
    if (!builder || !pool) {
        state.SkipWithError("no builder or pool");
    } else if (!builder_parse_once(builder, pool)) { // warm-up, untimed
        state.SkipWithError("the parse failed");
    } else {
        for (auto _ : state) {
            if (!builder_parse_once(builder, pool)) {
                state.SkipWithError("the parse failed");
                break;
            }
        }
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
    }
    if (pool) DPClose(&pool);
    if (builder) VQSObject_ReleaseRef(builder);
}

} // namespace

BENCHMARK(BM_BareDOMLSParser)->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(3);
BENCHMARK(BM_DOMBuilder_ParsePool)->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(3);

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    benchsupport::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratio("BM_DOMBuilder_ParsePool / BM_BareDOMLSParser", "BM_DOMBuilder_ParsePool", "BM_BareDOMLSParser");
    benchmark::Shutdown();
    return 0;
}
