// Kept converted strings on objects (see kept.h).
#include "capiruntime/frame/kept.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "capiruntime/frame/seam.h"
#include "tamberly/cp_string.h"

namespace tb::frame {
namespace {

// The kept entries of one object: the lock of its read-compare-replace and the names
// under which it keeps copies, with their kinds, for freeing them when it dies.
struct KeptRecord {
    std::mutex lock;
    std::vector<std::pair<std::u16string, bool>> keys; // name, wide
};

// Lock order: the table's lock, then a record's; never the other way round.
struct KeptTable {
    std::mutex lock;
    std::unordered_map<VQSObject, std::shared_ptr<KeptRecord>> records;
};
KeptTable &table() {
    static KeptTable *t = new KeptTable; // never destroyed: objects may die at exit
    return *t;
}

int16_t on_object_deleted(VQSObject object) { return release_kept_strings(object); }

// The object's record, made (and its delete listener registered) on first use. The
// listener is registered outside the table's lock, which the listener itself takes; two
// first uses at once may both register it, and the second run finds nothing to free.
int32_t record_of(VQSObject object, std::shared_ptr<KeptRecord> &out) {
    KeptTable &t = table();
    {
        std::lock_guard<std::mutex> hold(t.lock);
        auto it = t.records.find(object);
        if (it != t.records.end()) {
            out = it->second;
            return 0;
        }
    }
    auto fresh = std::make_shared<KeptRecord>();
    int16_t st = register_delete_listener(object, &on_object_deleted);
    if (st != 0) return st;
    std::lock_guard<std::mutex> hold(t.lock);
    out = t.records.emplace(object, std::move(fresh)).first->second;
    return 0;
}

int32_t text_compare(const char *a, const char *b) { return cp_strcmpA(a, b); }
int32_t text_compare(const char16_t *a, const char16_t *b) { return cp_strcmpW(a, b); }
void free_kept(void *p, bool wide) {
    if (wide) cp_freeW(p);
    else cp_freeA(p);
}

template <class C> int32_t keep(VQSObject object, const char16_t *key, C *fresh, C **out) try {
    std::shared_ptr<KeptRecord> rec;
    int32_t st = object && key && out ? record_of(object, rec) : -1;
    if (st != 0) {
        free_text(fresh);
        return st;
    }
    std::lock_guard<std::mutex> hold(rec->lock);
    void *kept = nullptr;
    st = get_data(object, key, &kept);
    if (st == 150) {
        kept = nullptr;
    } else if (st != 0) {
        free_text(fresh);
        return st;
    }
    C *old = static_cast<C *>(kept);
    if (text_compare(old, fresh) == 0) {
        free_text(fresh);
        *out = old;
        return 0;
    }
    // Remember the name before anything is stored under it, so that a stored copy is
    // always found again when the object dies.
    constexpr bool wide = sizeof(C) == 2;
    auto known = std::find(rec->keys.begin(), rec->keys.end(), std::make_pair(std::u16string(key), wide));
    if (known == rec->keys.end()) rec->keys.emplace_back(key, wide);
    st = set_data(object, key, fresh);
    if (st != 0) {
        free_text(fresh);
        return st;
    }
    free_text(old);
    *out = fresh;
    return 0;
} catch (const std::bad_alloc &) {
    free_text(fresh);
    return TB_MSG_OUT_OF_MEMORY;
}

} // namespace

int32_t keep_converted(VQSObject object, const char16_t *key, char *fresh, char **out) {
    return keep(object, key, fresh, out);
}
int32_t keep_converted(VQSObject object, const char16_t *key, char16_t *fresh, char16_t **out) {
    return keep(object, key, fresh, out);
}

int16_t release_kept_strings(VQSObject object) {
    std::shared_ptr<KeptRecord> rec;
    {
        KeptTable &t = table();
        std::lock_guard<std::mutex> hold(t.lock);
        auto it = t.records.find(object);
        if (it == t.records.end()) return 0;
        rec = std::move(it->second);
        t.records.erase(it);
    }
    std::lock_guard<std::mutex> hold(rec->lock);
    for (const auto &[name, wide] : rec->keys) {
        void *kept = nullptr;
        if (get_data(object, name.c_str(), &kept) == 0 && kept) {
            set_data(object, name.c_str(), nullptr);
            free_kept(kept, wide);
        }
    }
    rec->keys.clear();
    return 0;
}

int32_t kept_string_objects() {
    KeptTable &t = table();
    std::lock_guard<std::mutex> hold(t.lock);
    return static_cast<int32_t>(t.records.size());
}

} // namespace tb::frame
