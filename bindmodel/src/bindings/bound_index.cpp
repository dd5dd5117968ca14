// The bindings of every form option that a binding is bound to, by the option's key: a
// number the DOM module keeps with the option's node (tamberly/format_tree.h, kind
// TB_FORMAT_BOUND_KEY), given the first time a binding is recorded with the node. The
// number lives with the node, not with its wrapper, so no reference on the node is held
// and the form ends when its application lets it go; a wrapper made again for the node
// finds the same key. Keys are never given twice in a process, and a node's number goes
// when Xerces-C releases the node, so memory that comes back as another node never
// carries an old key: a binding recorded under a key its node has lost is found by no
// look-up, and leaves the table when it is recorded again or ends.
#include "bindings/bound_index.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <unordered_map>

#include "internal/document_work_once.h"
#include "tamberly/format_tree.h"
#include "tamberly/legacy_objects.h"

#define BM_SOURCE u"src/bindmodel/bindings/bound_index"
#include "support/report.h"

namespace tb::bindmodel::bindings {
namespace {

constexpr int32_t kLocVerifyBound = 3708;

// Forms of several threads share the table; a form's bindings are recorded and asked on the
// form's own thread.
struct Index {
    std::mutex lock;
    std::unordered_map<intptr_t, std::vector<VQSObject>> byOption;
};

Index &index() {
    // Never destroyed: a binding may go while the process ends.
    static Index *const one = new Index;
    return *one;
}

// The DOM module's calls that keep numbers with its nodes, asked once per process.
tb::DocumentWorkOnce g_valueCalls{u"FormatValueRead"};

const TBFormatValueCalls *value_calls(VQSObject node) {
    return reinterpret_cast<const TBFormatValueCalls *>(g_valueCalls.answer(node));
}

// The keys given so far; 0 is no key.
std::atomic<intptr_t> g_lastKey{0};

// The key of `option`, 0 where it has none (a node that no binding was recorded with, or
// not one of the DOM module's nodes).
intptr_t key_of(VQSObject option) {
    const TBFormatValueCalls *calls = value_calls(option);
    intptr_t key = 0;
    if (!calls || calls->number_of(option, TB_FORMAT_BOUND_KEY, &key) != 1) return 0;
    return key;
}

// The key of `option`, given now where it has none. 0 with `*st` 0 for a node that is not
// one of the DOM module's nodes (it cannot be recorded; such a node is no form option), or
// 108 when memory ran out.
intptr_t key_made(VQSObject option, int32_t *st) {
    *st = 0;
    const TBFormatValueCalls *calls = value_calls(option);
    intptr_t key = 0;
    if (!calls || calls->number_of(option, TB_FORMAT_BOUND_KEY, &key) != 1) return 0;
    if (key != 0) return key;
    key = g_lastKey.fetch_add(1, std::memory_order_relaxed) + 1;
    switch (calls->set_number(option, TB_FORMAT_BOUND_KEY, key)) {
    case 1: return key;
    case -1: *st = 108; return 0;
    default: return 0;
    }
}

// Takes `binding` out of the list under `key`; the caller holds the lock.
void forget_locked(Index &ix, intptr_t key, VQSObject binding) {
    auto found = ix.byOption.find(key);
    if (found == ix.byOption.end()) return;
    std::vector<VQSObject> &list = found->second;
    auto at = std::find(list.begin(), list.end(), binding);
    if (at != list.end()) {
        *at = list.back();
        list.pop_back();
    }
    if (list.empty()) ix.byOption.erase(found);
}

} // namespace

int32_t index_bound(VQSObject binding, BindingRecord *rec, VQSObject option) {
    if (!option) return 0;
    int32_t st = 0;
    const intptr_t key = key_made(option, &st);
    if (st != 0) {
        BM_NO_MEMORY(kLocVerifyBound);
        return st;
    }
    if (key == 0 || rec->indexedKey == key) return 0;
    const intptr_t before = rec->indexedKey;
    Index &ix = index();
    {
        std::lock_guard<std::mutex> hold(ix.lock);
        try {
            ix.byOption[key].push_back(binding);
        } catch (...) {
            // Memory ran out: the binding stays recorded as it was.
            auto found = ix.byOption.find(key);
            if (found != ix.byOption.end() && found->second.empty()) ix.byOption.erase(found);
            BM_NO_MEMORY(kLocVerifyBound);
            return 108;
        }
        if (before) forget_locked(ix, before, binding);
    }
    rec->indexedKey = key;
    return 0;
}

void unindex_bound(VQSObject binding, BindingRecord *rec) {
    const intptr_t key = rec->indexedKey;
    if (!key) return;
    Index &ix = index();
    {
        std::lock_guard<std::mutex> hold(ix.lock);
        forget_locked(ix, key, binding);
    }
    rec->indexedKey = 0;
}

bool bound_to(VQSObject option, std::vector<VQSObject> *out) {
    out->clear();
    const intptr_t key = key_of(option);
    if (!key) return true;
    Index &ix = index();
    std::lock_guard<std::mutex> hold(ix.lock);
    auto found = ix.byOption.find(key);
    if (found == ix.byOption.end()) return true;
    try {
        *out = found->second;
    } catch (...) {
        return false;
    }
    return true;
}

} // namespace tb::bindmodel::bindings
