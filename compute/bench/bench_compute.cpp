// Computes of generated forms: groups of six fields, the first a plain value and the other
// five computed from it as a chain with a diamond (B = A '1', C = B '1', D = B '1',
// E = C D, F = E '1', texts joined), twenty groups to a page. The edited field is the first group's
// A, whose dependents are the same five computes at every size:
//  - one edit of that field in a form of 10,000 computes against one in a form of 1,000
//    (the cost of an edit should not grow with the form);
//  - reading the 10,000-compute form with its computes set up and first evaluated against
//    reading it with computes off (read flag 0x2).
// Both ratios are printed after the runs.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "DataPool.h"
#include "DataPoolManager.h"
#include "Element.h"
#include "ObjectModelManager.h"
#include "tamberly/cp_string.h"
#include "tamberly/datapool_functions.h"
#include "tamberly/legacy_forms.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/vqs_startup.h"
#include "bench_support.h"

namespace {

using benchsupport::form_pool;
using benchsupport::object_model_manager;
using benchsupport::RatioReporter;
using benchsupport::read_root;

constexpr int kComputesPerGroup = 5;
constexpr int kGroupsPerPage = 20;

std::string group(int g) {
    const std::string p = "G" + std::to_string(g);
    auto field = [&](const char *name, const std::string &compute) {
        std::string f = "<field sid=\"" + p + name + "\"><value";
        if (!compute.empty()) f += " xfdl:compute=\"" + compute + "\"";
        return f + ">" + (compute.empty() ? "1" : "") + "</value></field>\n";
    };
    return field("A", "") + field("B", p + "A.value +. '1'") + field("C", p + "B.value +. '1'") +
           field("D", p + "B.value +. '1'") + field("E", p + "C.value +. " + p + "D.value") +
           field("F", p + "E.value +. '1'");
}

// The form with `computes` computes.
const std::string &form(int computes) {
    static std::map<int, std::string> made;
    std::string &f = made[computes];
    if (!f.empty()) return f;
    const int groups = computes / kComputesPerGroup;
    f = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<XFDL xmlns=\"http://www.tamberly.example/XFDL/6.5\" xmlns:xfdl=\"http://www.tamberly.example/XFDL/6.5\">\n"
        "<globalpage sid=\"global\"><global sid=\"global\"/></globalpage>\n";
    for (int g = 0; g < groups; ++g) {
        if (g % kGroupsPerPage == 0) {
            if (g > 0) f += "</page>\n";
            f += "<page sid=\"P" + std::to_string(g / kGroupsPerPage) + "\"><global sid=\"global\"/>\n";
        }
        f += group(g);
    }
    return f += "</page>\n</XFDL>\n";
}

// The value element of an item (a reference the caller releases), or null.
VQSObject value_of(VQSObject root, const char16_t *page, const char16_t *item) {
    VQSObject p = nullptr, i = nullptr, v = nullptr;
    if (Element_GetElementBySIDW(root, page, &p) == 0 && p && Element_GetElementBySIDW(p, item, &i) == 0 && i)
        Element_GetSingleByReferenceW(i, u"xfdl", u"value", 0, i, &v);
    if (i) VQSObject_ReleaseRef(i);
    if (p) VQSObject_ReleaseRef(p);
    return v;
}

std::string text_of(VQSObject value) {
    TBWChar *text = nullptr;
    std::string out;
    if (Element_GetXFDLValueW(value, &text) == 0 && text)
        for (const TBWChar *c = text; *c; ++c) out += static_cast<char>(*c);
    cp_freeW(text);
    return out;
}

// One edit of the first group's A, which its five dependents follow.
void BM_Edit(benchmark::State &state) {
    VQSObject manager = object_model_manager("tb_bench_compute");
    if (!manager) {
        state.SkipWithError("the system did not start");
        return;
    }
    VQSObject pool = form_pool(form(static_cast<int>(state.range(0))));
    VQSObject root = pool ? read_root(manager, pool, 0) : nullptr;
    VQSObject edited = root ? value_of(root, u"P0", u"G0A") : nullptr;
    VQSObject last = root ? value_of(root, u"P0", u"G0F") : nullptr;
    if (!edited || !last || text_of(last) != "1111111") {
        state.SkipWithError("the form's computes did not run");
    } else {
        int round = 0;
        for (auto _ : state) {
            ++round;
            if (Element_SetXFDLValueW(edited, round % 2 ? u"2" : u"1") != 0) {
                state.SkipWithError("the edit failed");
                break;
            }
        }
        // The last dependent followed the last edit.
        if (text_of(last) != (round % 2 ? "2112111" : "1111111"))
            state.SkipWithError("the dependents did not follow the edit");
    }
    if (edited) VQSObject_ReleaseRef(edited);
    if (last) VQSObject_ReleaseRef(last);
    if (root) VQSObject_ReleaseRef(root);
    if (pool) DPClose(&pool);
    VQSObject_ReleaseRef(manager);
}

// The release of the read form, a function of its own so that a count can be collected
// inside it alone (callgrind's --toggle-collect='*release_root(*').
__attribute__((noinline)) void release_root(VQSObject root) { VQSObject_ReleaseRef(root); }

// One read of the form with the read flags; false when it failed.
__attribute__((noinline)) bool read_once(VQSObject manager, VQSObject pool, uint32_t flags) {
    TB_BENCH_COUNT_CALL();
    VQSObject root = read_root(manager, pool, flags);
    if (!root) return false;
    release_root(root);
    return true;
}

// Reading the form: computes set up and first evaluated (flags 0), or off (0x2).
void BM_Read(benchmark::State &state) {
    VQSObject manager = object_model_manager("tb_bench_compute");
    if (!manager) {
        state.SkipWithError("the system did not start");
        return;
    }
    VQSObject pool = form_pool(form(10000));
    const auto flags = static_cast<uint32_t>(state.range(0));
    for (auto _ : state) {
        if (!read_once(manager, pool, flags)) {
            state.SkipWithError("the read failed");
            break;
        }
    }
    if (pool) DPClose(&pool);
    VQSObject_ReleaseRef(manager);
}

} // namespace

BENCHMARK(BM_Edit)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Read)->Arg(0)->Arg(0x2)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratio("one edit, 10,000 computes / 1,000 computes", "BM_Edit/10000", "BM_Edit/1000");
    reporter.print_ratio("read of 10,000 computes, computes on / off", "BM_Read/0", "BM_Read/2");
    benchmark::Shutdown();
    return 0;
}
