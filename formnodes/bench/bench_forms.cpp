// A form of 100 pages of 100 fields (10,000 items) read into form nodes with every item's
// value read (each item's option named "value", found among its options by identifier,
// and its literal), against a bare Xerces-C DOMLSParser parse of the same bytes and a
// walk that reads every item's value the same way (the child element named "value", found
// among the item's children by name, and its text). The ratio (form nodes over bare
// Xerces-C, CPU time) is printed after the runs. Writing is measured by
// nodecompat_bench_write, in a process of its own.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "OMUtils.h"
#include "forms_form.h"
#include "formNodeP.h"
#include "tamberly/cp_string.h"
#include "tamberly/formnode_functions.h"
#include "tamberly/legacy_forms.h"

namespace {

using namespace formsbench;
using benchsupport::form_pool;
using benchsupport::object_model_manager;
using benchsupport::RatioReporter;

// Every item's value: the text of the item's child element named "value".
__attribute__((noinline)) size_t bare_read_once(xercesc::DOMLSParser *parser) {
    TB_BENCH_COUNT_CALL();
    xercesc::DOMDocument *document = bare_parse(parser);
    const size_t total = formsbench::value_text_total(document);
    document->release();
    return total;
}

void BM_Read_BareXerces(benchmark::State &state) {
    Xerces xerces;
    xercesc::DOMLSParser *parser = bare_parser();
    size_t total = 0;
    for (auto _ : state) benchmark::DoNotOptimize(total = bare_read_once(parser));
    state.counters["value_units"] = static_cast<double>(total); // equal on both sides
    parser->release();
}

// One read and walk; 0 when the read or the walk failed.
__attribute__((noinline)) size_t node_read_once(VQSObject manager, VQSObject pool) {
    TB_BENCH_COUNT_CALL();
    VQSObject root = read_root(manager, pool);
    VQSObject node = nullptr;
    size_t total = 0;
    if (root && OMUtils_ConvertToFormNodeP(root, &node) == 0 && node) total = node_walk(node);
    if (root) VQSObject_ReleaseRef(root);
    return total;
}

void BM_Read_FormNodes(benchmark::State &state) {
    VQSObject manager = object_model_manager("tb_bench_forms");
    if (!manager) {
        state.SkipWithError("the system did not start");
        return;
    }
    VQSObject pool = form_pool(form());
    size_t total = 0;
    for (auto _ : state) {
        total = node_read_once(manager, pool);
        if (total == 0) {
            state.SkipWithError("the read failed or gave no values");
            break;
        }
        benchmark::DoNotOptimize(total);
    }
    state.counters["value_units"] = static_cast<double>(total);
    if (pool) DPClose(&pool);
    VQSObject_ReleaseRef(manager);
}

} // namespace

BENCHMARK(BM_Read_BareXerces)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Read_FormNodes)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratio("BM_Read_FormNodes / BM_Read_BareXerces", "BM_Read_FormNodes", "BM_Read_BareXerces");
    benchmark::Shutdown();
    return 0;
}
