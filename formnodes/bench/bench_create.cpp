// A page of 1,000, 10,000 and 100,000 items built one by one through ZFLCreateNode, as a
// program builds a form: each new field appended as the page's last child under a sid of its
// own. Each new item's sid is checked against the page's items (by the form nodes, and by
// the rule of names where the element is placed), so the cost of one insertion is the cost
// of those checks; the build of the whole page grows with the items only as fast as they do.
// The form is read from a pool and given its page before each build, and ended after it,
// outside the time.
#include <benchmark/benchmark.h>

#include <string>

#include "OMUtils.h"
#include "bench_support.h"
#include "formNodeP.h"
#include "tamberly/formnode_constants.h"
#include "tamberly/xfdl_namespace.h"

namespace {

using benchsupport::form_pool;
using benchsupport::object_model_manager;

const std::string kForm = "<?xml version=\"1.0\"?><XFDL xmlns=\"" TB_NAMESPACE_BASE_URI
                          "/XFDL/6.5\" version=\"6.5\"><globalpage sid=\"global\"><global sid=\"global\"/>"
                          "</globalpage></XFDL>";

// A new page "PAGE1" of the form (kept by the form), or null.
VQSObject page_of(VQSObject formNode) {
    VQSObject page = nullptr;
    if (ZFLCreateNodeW(formNode, PLACE_LAST_CHILD, u"page", nullptr, nullptr, u"PAGE1", &page) != 0) return nullptr;
    return page;
}

void BM_CreateItems(benchmark::State &state) {
    VQSObject manager = object_model_manager("tb_bench_create");
    if (!manager) {
        state.SkipWithError("the system did not start");
        return;
    }
    VQSObject pool = form_pool(kForm);
    const int items = static_cast<int>(state.range(0));
    std::u16string sid;
    for (auto _ : state) {
        state.PauseTiming();
        VQSObject root = benchsupport::read_root(manager, pool, 0x2);
        VQSObject formNode = nullptr;
        if (root) OMUtils_ConvertToFormNodeP(root, &formNode);
        VQSObject page = formNode ? page_of(formNode) : nullptr;
        if (!page) {
            state.SkipWithError("the form was not read");
            if (root) VQSObject_ReleaseRef(root);
            break;
        }
        state.ResumeTiming();
        bool made = true;
        for (int i = 0; i < items && made; ++i) {
            const std::string number = std::to_string(i);
            sid.assign(u"FIELD").append(number.begin(), number.end());
            VQSObject item = nullptr;
            made = ZFLCreateNodeW(page, PLACE_LAST_CHILD, u"field", nullptr, nullptr, sid.c_str(), &item) == 0 && item;
        }
        state.PauseTiming();
        VQSObject_ReleaseRef(root);
        state.ResumeTiming();
        if (!made) {
            state.SkipWithError("an item was not made");
            break;
        }
    }
    state.SetComplexityN(state.range(0));
    if (pool) DPClose(&pool);
    VQSObject_ReleaseRef(manager);
}

} // namespace

BENCHMARK(BM_CreateItems)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Complexity();
BENCHMARK_MAIN();
