// The bindings of every form option that a binding is bound to, by the option's node. A node
// has one wrapper while any reference on it lives, and each binding recorded here holds one
// on the node it is recorded with, so the wrapper's address names the node: two bindings of
// one option are found by one look-up instead of asking every binding of the model.
#include "bindings/bound_index.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>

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
    std::unordered_map<VQSObject, std::vector<VQSObject>> byOption;
};

Index &index() {
    // Never destroyed: a binding may go while the process ends.
    static Index *const one = new Index;
    return *one;
}

// Takes `binding` out of the list of `option`; the caller holds the lock.
void forget_locked(Index &ix, VQSObject option, VQSObject binding) {
    auto found = ix.byOption.find(option);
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
    if (!option || rec->indexedOption == option) return 0;
    if (int32_t st = VQSObject_AddRef(option); st != 0) {
        BM_CALL(kLocVerifyBound, st);
        return st;
    }
    VQSObject before = rec->indexedOption;
    Index &ix = index();
    {
        std::lock_guard<std::mutex> hold(ix.lock);
        try {
            ix.byOption[option].push_back(binding);
        } catch (...) {
            // Memory ran out: the binding stays recorded as it was.
            auto found = ix.byOption.find(option);
            if (found != ix.byOption.end() && found->second.empty()) ix.byOption.erase(found);
            VQSObject_ReleaseRef(option);
            BM_NO_MEMORY(kLocVerifyBound);
            return 108;
        }
        if (before) forget_locked(ix, before, binding);
    }
    rec->indexedOption = option;
    if (before) VQSObject_ReleaseRef(before);
    return 0;
}

void unindex_bound(VQSObject binding, BindingRecord *rec) {
    VQSObject option = rec->indexedOption;
    if (!option) return;
    Index &ix = index();
    {
        std::lock_guard<std::mutex> hold(ix.lock);
        forget_locked(ix, option, binding);
    }
    rec->indexedOption = nullptr;
    VQSObject_ReleaseRef(option);
}

bool bound_to(VQSObject option, std::vector<VQSObject> *out) {
    out->clear();
    Index &ix = index();
    std::lock_guard<std::mutex> hold(ix.lock);
    auto found = ix.byOption.find(option);
    if (found == ix.byOption.end()) return true;
    try {
        *out = found->second;
    } catch (...) {
        return false;
    }
    return true;
}

} // namespace tb::bindmodel::bindings
