// Nodes kept past their forms' end: a program reads `forms` small forms one after another
// (ZFLReadFormFromString), keeps a DOM node of an item of each (OMUtils_ConvertToNode) past
// the form's ZFLDestroy, and releases the nodes when every form is read; beside it the same
// forms with no node kept, each destroyed at once. Everything of a form is freed when its
// last reference goes, so what the run leaves does not grow with the forms it kept.
//
// BM_KeptNodes/<forms>/<kept>: one run a process (run each row in a process of its own:
// the pools the first run fills serve the next). Counters: `left_per_form`, the heap in use
// (glibc's mallinfo2 after malloc_trim, its arenas' bytes in use and its mapped blocks)
// after the run less before it, over the forms; and
// the CPU time of a form (its read, its node taken, its destroy and its node's release).
// `--toggle-collect='*kept_run_once*'` counts the run's work alone (the forms' reads,
// destroys and releases), to be divided by the forms.
// Run with TAMBERLY_INI and LD_LIBRARY_PATH naming another tree's staged installation, it
// measures that tree.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "OMUtils.h"
#include "XFDL.h"
#include "bench_support.h"
#include "formNodeP.h"
#include "platform/instrumented.h"
#include "tamberly/formnode_constants.h"
#include "tamberly/legacy_objects.h"

namespace {

const std::string &form_text() {
    static const std::string text =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<XFDL xmlns=\"http://www.tamberly.example/XFDL/6.5\" xmlns:xfdl=\"http://www.tamberly.example/XFDL/6.5\">\n"
            "<globalpage sid=\"global\"><global sid=\"global\"><formid><title>Leave</title></formid></global>"
            "</globalpage>\n<page sid=\"PAGE1\"><global sid=\"global\"><label>Page 1</label></global>\n"
            "<label sid=\"TITLE\"><value>Request for leave</value></label>\n"
            "<field sid=\"NAME\"><value>Ada</value></field>\n"
            "<field sid=\"DAYS\"><value xfdl:compute=\"'1' + '2'\">3</value></field>\n"
            "<button sid=\"SUBMIT\"><type>submit</type><url>http://localhost/</url></button>\n"
            "</page></XFDL>\n";
    return text;
}

using tb::platform::heap_in_use;

// One form: read, a DOM node of its item taken (kept: returned, else released), destroyed.
[[gnu::noinline]] VQSObject kept_form_once(bool keep) {
    VQSObject root = ZFLReadFormFromString(form_text().c_str(), 0);
    if (!root) return nullptr;
    VQSObject node = nullptr;
    if (keep) OMUtils_ConvertToNode(ZFLDereference(root, "PAGE1.NAME", 0, ZFL_REFERENCE_ITEM), &node);
    ZFLDestroy(root);
    return node;
}

// The run: `forms` forms, their nodes kept (`keep`) and released once every form is read.
[[gnu::noinline]] void kept_run_once(int forms, bool keep, std::vector<VQSObject> &kept) {
    for (int i = 0; i < forms; ++i)
        if (VQSObject n = kept_form_once(keep)) kept.push_back(n);
    for (VQSObject n : kept) VQSObject_ReleaseRef(n);
}

void BM_KeptNodes(benchmark::State &state) {
    if (!benchsupport::system_started("tb_bench_kept")) {
        state.SkipWithError("the system did not start");
        return;
    }
    const int forms = static_cast<int>(state.range(0));
    const bool keep = state.range(1) != 0;
    for (int i = 0; i < 10; ++i)
        if (VQSObject n = kept_form_once(keep)) VQSObject_ReleaseRef(n);
    std::vector<VQSObject> kept;
    kept.reserve(static_cast<size_t>(forms));
    size_t before = 0, after = 0, keptCount = 0;
    for (auto _ : state) {
        before = heap_in_use();
        kept_run_once(forms, keep, kept);
        keptCount = kept.size();
        kept.clear();
        after = heap_in_use();
    }
    if (keep && keptCount != static_cast<size_t>(forms)) state.SkipWithError("a node was not kept");
    state.counters["left_per_form"] = (static_cast<double>(after) - static_cast<double>(before)) / forms;
    state.counters["s_per_form"] =
            benchmark::Counter(static_cast<double>(forms), benchmark::Counter::kIsIterationInvariantRate |
                                                                   benchmark::Counter::kInvert);
}

BENCHMARK(BM_KeptNodes)->Args({1000, 1})->Args({2000, 1})->Args({10000, 1})->Args({1000, 0})->Args({2000, 0})->Iterations(1)
        ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
