// Reading a form whose every field is bound to an element of its data model's instance: n
// fields on pages of 100, each with a label and a value, an instance of one element each,
// and one `bind` element each (BM_Read_Bindings/<n>, n = 1,000, 10,000 and 100,000). The
// read builds the model and rebuilds every binding, each of which checks that no other
// binding holds its option. Run with TAMBERLY_INI and LD_LIBRARY_PATH naming another tree's
// staged installation, it times that tree's read.
#include <benchmark/benchmark.h>

#include <string>

#include "bench_ratio.h"
#include "bench_support.h"

namespace {

using benchsupport::form_pool;
using benchsupport::object_model_manager;

constexpr int kFieldsPerPage = 100;

std::string bound_form(int fields) {
    std::string instance, binds, pages;
    for (int i = 0; i < fields; ++i) {
        const std::string n = std::to_string(i);
        const std::string page = "P" + std::to_string(i / kFieldsPerPage);
        instance += "<f" + n + ">value " + n + "</f" + n + ">";
        binds += "<bind><instanceid>data</instanceid><ref>[0][null:f" + n + "]</ref><boundoption>" + page + ".F" + n +
                 ".value</boundoption></bind>\n";
        if (i % kFieldsPerPage == 0) {
            if (i) pages += "</page>\n";
            pages += "<page sid=\"" + page + "\"><global sid=\"global\"><label>Page " + page + "</label></global>\n";
        }
        pages += "<field sid=\"F" + n + "\"><label>Field " + n + "</label><value>value " + n + "</value></field>\n";
    }
    if (fields) pages += "</page>\n";
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<XFDL xmlns=\"http://www.tamberly.example/XFDL/6.5\" version=\"6.5\">\n"
           "<globalpage sid=\"global\"><global sid=\"global\"><bindmodel>\n"
           "<instances><instance id=\"data\"><data xmlns=\"\">" +
           instance + "</data></instance></instances>\n<bindings>\n" + binds +
           "</bindings>\n</bindmodel></global></globalpage>\n" + pages + "</XFDL>\n";
}

// One read of the form (read flags 0x2): the model built, every binding rebuilt.
__attribute__((noinline)) bool bound_read_once(VQSObject manager, VQSObject pool) {
    TB_BENCH_COUNT_CALL();
    VQSObject root = benchsupport::read_root(manager, pool, 0x2);
    if (!root) return false;
    VQSObject_ReleaseRef(root);
    return true;
}

void BM_Read_Bindings(benchmark::State &state) {
    VQSObject manager = object_model_manager("tb_bench_bindings");
    if (!manager) {
        state.SkipWithError("the system did not start");
        return;
    }
    VQSObject pool = form_pool(bound_form(static_cast<int>(state.range(0))));
    for (auto _ : state)
        if (!bound_read_once(manager, pool)) {
            state.SkipWithError("the read failed");
            break;
        }
    state.counters["bindings"] = static_cast<double>(state.range(0));
    if (pool) DPClose(&pool);
    VQSObject_ReleaseRef(manager);
}

} // namespace

BENCHMARK(BM_Read_Bindings)->Arg(1000)->Arg(3000)->Arg(10000)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
