// Removals and replacements of items in a form of 1,000, 10,000 and 100,000 fields: a
// removal takes the removed nodes out of the document's change lists, and it must cost what
// it removes, not what the form holds.
//
// BM_Remove/<items>/<form>/<way>: the form of `items` fields, each with a value, made
// outside the time: built through ZFLCreateForm and ZFLCreateNode, never read (form 0: every
// value made is listed as a change), or read from a file (form 1: fields with a format and
// a value, read with computes on, so that each formatted item is checked once and listed).
// One iteration times 100 changes of items spread over the page, after two rounds outside the
// time (first_changes, below): ZFLDestroy of an item (way 0), Node_RemoveChild of an item's
// element and Node_InsertBefore putting it back in its place (way 1), or Node_ReplaceChild
// of an item's element by a new field (way 2). The counter `s_per_change` is the CPU time of
// one change; it must not grow with the form. `--toggle-collect='*changes_once*'` with
// TB_BENCH_CALLS=1 counts the 100 changes alone (`*first_changes*`: the first round's).
// Run with TAMBERLY_INI and LD_LIBRARY_PATH naming another tree's staged installation, it
// times that tree. The 100,000-field rows with TB_BENCH_LARGE=1.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "Document.h"
#include "Element.h"
#include "Node.h"
#include "OMUtils.h"
#include "XFDL.h"
#include "form_file.h"
#include "forms_form.h"
#include "tamberly/cp_string.h"
#include "tamberly/formnode_constants.h"
#include "tamberly/legacy_forms.h"

namespace {

using benchsupport::manager_or_skip;

constexpr int kChanges = 100;
constexpr int kRounds = 3;
constexpr int kFirstRounds = 2; // before the timed ones (first_changes)

// The form and its page's items (form nodes kept by the form).
struct Built {
    VQSObject form = nullptr;
    std::vector<VQSObject> items;
    Built() = default;
    Built(const Built &) = delete;
    Built &operator=(const Built &) = delete;
    ~Built() {
        if (form) ZFLDestroy(form);
    }
};

VQSObject last_child(VQSObject node) {
    VQSObject last = nullptr;
    for (VQSObject c = ZFLGetChildren(node); c; c = ZFLGetNext(c)) last = c;
    return last;
}

bool build(Built &b, int items) {
    if (ZFLCreateForm("6.5", "PAGE1", &b.form) != 0 || !b.form) return false;
    VQSObject page = last_child(b.form);
    if (!page) return false;
    for (int i = 0; i < items; ++i) {
        VQSObject item = nullptr, value = nullptr;
        const std::string sid = "F" + std::to_string(i);
        if (ZFLCreateNode(page, PLACE_LAST_CHILD, "field", nullptr, nullptr, sid.c_str(), &item) != 0 || !item ||
            ZFLCreateNode(item, PLACE_LAST_CHILD, nullptr, "v", nullptr, "value", &value) != 0)
            return false;
        b.items.push_back(item);
    }
    return true;
}

std::string read_form_bytes(int items) {
    std::string out = "<?xml version=\"1.0\"?><XFDL xmlns=\"http://www.tamberly.example/XFDL/6.5\" version=\"6.5\">"
                      "<globalpage sid=\"global\"><global sid=\"global\"/></globalpage>"
                      "<page sid=\"PAGE1\"><global sid=\"global\"/>";
    for (int i = 0; i < items; ++i)
        out += "<field sid=\"F" + std::to_string(i) +
               "\"><format><datatype>integer</datatype></format><value>" + std::to_string(i) + "</value></field>";
    return out + "</page></XFDL>";
}

bool read(Built &b, const formsbench::FormFile &file) {
    b.form = ZFLReadForm(file.in().c_str(), 0);
    if (!b.form) return false;
    VQSObject page = last_child(b.form);
    if (!page) return false;
    for (VQSObject c = ZFLGetChildren(page); c; c = ZFLGetNext(c)) b.items.push_back(c);
    // The page's global item is no field.
    if (!b.items.empty()) b.items.erase(b.items.begin());
    return true;
}

VQSObject element_of(VQSObject item) {
    VQSObject element = nullptr;
    return OMUtils_ConvertToNode(item, &element) == 0 ? element : nullptr;
}

// A new field element of the form's namespace with a sid, not placed (a new reference).
VQSObject new_field(VQSObject like, int n) {
    VQSObject document = nullptr, made = nullptr;
    TBWChar *ns = nullptr;
    if (Node_GetOwnerDocument(like, &document) == 0 && document && Node_GetNamespaceURIW(like, &ns) == 0 &&
        Document_CreateElementNSW(document, ns, u"field", &made) == 0 && made) {
        const std::string sid = "R" + std::to_string(n);
        const std::u16string wide(sid.begin(), sid.end());
        if (Element_SetAttributeNSW(made, nullptr, u"sid", wide.c_str()) != 0) {
            VQSObject_ReleaseRef(made);
            made = nullptr;
        }
    }
    cp_freeW(ns);
    if (document) VQSObject_ReleaseRef(document);
    return made;
}

// The changes of one round: the items at `at` (form nodes), their elements and, for a
// replacement, the new fields, all made outside the time.
struct Round {
    std::vector<VQSObject> items, elements, parents, nexts, fresh; // references but `items`
    Round() = default;
    Round(const Round &) = delete;
    Round &operator=(const Round &) = delete;
    ~Round() {
        for (auto *list : {&elements, &parents, &nexts, &fresh})
            for (VQSObject o : *list)
                if (o) VQSObject_ReleaseRef(o);
    }
};

// The changes of a round, made.
bool apply(Round &r, int way) {
    bool ok = true;
    for (size_t k = 0; k < r.items.size() && ok; ++k) {
        VQSObject out = nullptr;
        if (way == 0) {
            ok = ZFLDestroy(r.items[k]) == 0;
        } else if (way == 1) {
            ok = Node_RemoveChild(r.parents[k], r.elements[k], &out) == 0;
            if (out) VQSObject_ReleaseRef(out);
            out = nullptr;
            ok = ok && Node_InsertBefore(r.parents[k], r.elements[k], r.nexts[k], &out) == 0;
        } else {
            ok = Node_ReplaceChild(r.parents[k], r.fresh[k], r.elements[k], &out) == 0;
        }
        if (out) VQSObject_ReleaseRef(out);
    }
    return ok;
}

__attribute__((noinline)) bool changes_once(Round &r, int way) {
    TB_BENCH_COUNT_CALL();
    return apply(r, way);
}

// The changes of round `round` made ready outside the time (false when one could not be).
bool prepare(const Built &b, int items, int way, int round, Round &r) {
    bool ok = true;
    for (int k = 0; k < kChanges && ok; ++k) {
        // Spread over the page; each item changed once in the rounds.
        const size_t at = static_cast<size_t>(k) * static_cast<size_t>(items / kChanges) + static_cast<size_t>(round);
        VQSObject item = b.items[at];
        r.items.push_back(item);
        if (way == 0) continue;
        VQSObject element = element_of(item), parent = nullptr, next = nullptr;
        ok = element && Node_GetParentNode(element, &parent) == 0 && parent && Node_GetNextSibling(element, &next) == 0;
        r.elements.push_back(element);
        r.parents.push_back(parent);
        r.nexts.push_back(next);
        if (way == 2) {
            r.fresh.push_back(new_field(element, round * kChanges + k));
            ok = ok && r.fresh.back();
        }
    }
    return ok;
}

// The first rounds, outside the time and the count: a read form's first changes index the
// page's items by sid once (the check of an arriving item's name; the search for the page's
// global item when the page's first item goes, which indexes on its second search), and
// the document then keeps the index child by child: that walk of the page is the
// document's, not a change's. (A built form made its index as its items arrived.) A
// function of its own, so that callgrind can count it apart.
__attribute__((noinline)) bool first_changes(Round &r, int way) {
    TB_BENCH_COUNT_CALL();
    return apply(r, way);
}

void BM_Remove(benchmark::State &state) {
    VQSObject manager = manager_or_skip(state, "tb_bench_remove");
    if (!manager) return;
    const int items = static_cast<int>(state.range(0));
    const bool built = state.range(1) == 0;
    const int way = static_cast<int>(state.range(2));
    Built b;
    formsbench::FormFile file(built ? std::string() : read_form_bytes(items));
    if (!(built ? build(b, items) : file.ok() && read(b, file)) || b.items.size() != static_cast<size_t>(items)) {
        state.SkipWithError("the form was not made");
        VQSObject_ReleaseRef(manager);
        return;
    }
    int round = 0;
    bool ok = true;
    for (int i = 0; i < kFirstRounds && ok; ++i) {
        Round first;
        ok = prepare(b, items, way, round++, first) && first_changes(first, way);
    }
    if (!ok) {
        state.SkipWithError("a change failed");
        VQSObject_ReleaseRef(manager);
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        Round r;
        ok = prepare(b, items, way, round++, r);
        state.ResumeTiming();
        ok = ok && changes_once(r, way);
        if (!ok) {
            state.SkipWithError("a change failed");
            break;
        }
    }
    // Seconds of CPU time a change.
    if (ok)
        state.counters["s_per_change"] = benchmark::Counter(
            kChanges, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    VQSObject_ReleaseRef(manager);
}

void sizes(benchmark::internal::Benchmark *b) {
    const bool large = std::getenv("TB_BENCH_LARGE") != nullptr;
    for (int n : {1000, 10000, 100000})
        if (n < 100000 || large)
            for (int form : {0, 1})
                for (int way : {0, 1, 2}) b->Args({n, form, way});
}

BENCHMARK(BM_Remove)->Apply(sizes)->ArgNames({"items", "form", "way"})->Iterations(kRounds)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
