// Strings a proxy slot keeps for its caller: the C functions of the getters whose text stays
// the implementation's (an edit-check record's template, message and output string, the
// manager's message and output string) hand the implementation's pointer on and never free
// it. Behind a proxy the implementation is the slot, so the slot keeps the handler's string
// on the proxy object, one per method: a newer string replaces (and frees) the older, and
// the object's ending frees what it still holds.
#include <mutex>
#include <string>
#include <unordered_map>

#include "hand/ctransl_hand.h"
#include "tamberly/legacy_objects.h"

namespace tb::ctransl::hand {
namespace {

struct Kept {
    std::mutex lock;
    std::unordered_map<VQSObject, std::unordered_map<std::string, char *>> texts;
};
Kept &kept() {
    static Kept *k = new Kept; // never destroyed: objects may end at exit
    return *k;
}

int16_t on_object_deleted(VQSObject object) {
    std::unordered_map<std::string, char *> gone;
    {
        Kept &k = kept();
        std::lock_guard<std::mutex> hold(k.lock);
        auto it = k.texts.find(object);
        if (it == k.texts.end()) return 0;
        gone = std::move(it->second);
        k.texts.erase(it);
    }
    for (auto &entry : gone) cp_freeA(entry.second);
    return 0;
}

} // namespace

char *keep_text(VQSObject object, const char *method, char *fresh) {
    Kept &k = kept();
    bool first;
    {
        std::lock_guard<std::mutex> hold(k.lock);
        first = k.texts.find(object) == k.texts.end();
    }
    // The listener is registered outside the lock, which it takes itself; two first uses at
    // once may both register it, and the second run finds nothing to free.
    if (first && VQSObject_RegisterDeleteListener(object, &on_object_deleted, 0, -32000) != 0) {
        cp_freeA(fresh);
        return nullptr;
    }
    char *old = nullptr;
    {
        std::lock_guard<std::mutex> hold(k.lock);
        char *&slot = k.texts[object][method];
        old = slot;
        slot = fresh;
    }
    if (old != fresh) cp_freeA(old);
    return fresh;
}

} // namespace tb::ctransl::hand
