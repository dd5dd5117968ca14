// Converted strings kept on an object under a name: a getter that converts the string its
// implementation returns hands the caller a copy that the object keeps, so the caller never
// frees it. One lock per object covers the read, the comparison and the replacement; the new
// copy is stored before the old one is freed, and a failed store keeps the old one. The first
// store registers a delete listener on the object, which frees its copies when it dies.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "frame/seam.h"
#include "tamberly/cp_string.h"

namespace tb::stubs {

namespace detail {
struct KeptEntries {
    std::mutex lock;
    std::map<std::u16string, void *> texts;
    bool listening = false; // the delete listener is registered on the object
};
struct KeptStore {
    std::mutex lock;
    std::map<VQSObject, std::shared_ptr<KeptEntries>> objects;
};
inline KeptStore &kept_store() {
    static KeptStore *store = new KeptStore; // outlives every object that keeps a string
    return *store;
}
inline std::shared_ptr<KeptEntries> kept_entries(VQSObject object) {
    KeptStore &s = kept_store();
    std::lock_guard<std::mutex> hold(s.lock);
    std::shared_ptr<KeptEntries> &e = s.objects[object];
    if (!e) e = std::make_shared<KeptEntries>();
    return e;
}
inline int32_t kept_compare(const char *a, const char *b) { return cp_strcmpA(a, b); }
inline int32_t kept_compare(const char16_t *a, const char16_t *b) { return cp_strcmpW(a, b); }
} // namespace detail

inline void forget_kept_texts(VQSObject object);

// The delete listener of an object that keeps strings.
inline int16_t kept_texts_deleted(VQSObject object) {
    forget_kept_texts(object);
    return 0;
}

// Keeps `fresh` (a new string of the caller's kind, or null) under `key` on `object` and
// returns the kept string: the one kept before when the texts are equal (null and empty
// count as equal; `fresh` is then freed), else `fresh`, which replaces and frees the old
// one. A failed store frees `fresh`, keeps the old one, sets `*status` and gives null.
template <class C> C *keep_text(VQSObject object, const char16_t *key, C *fresh, int32_t *status) {
    *status = 0;
    std::shared_ptr<detail::KeptEntries> entries;
    try {
        entries = detail::kept_entries(object);
    } catch (const std::bad_alloc &) {
        tb::frame::free_text(fresh);
        *status = -1;
        return nullptr;
    }
    std::lock_guard<std::mutex> hold(entries->lock);
    auto it = entries->texts.find(key);
    C *old = it == entries->texts.end() ? nullptr : static_cast<C *>(it->second);
    if (detail::kept_compare(old, fresh) == 0) {
        tb::frame::free_text(fresh);
        return old;
    }
    if (!entries->listening) {
        int16_t st = tb::frame::register_delete_listener(object, &kept_texts_deleted);
        if (st != 0) {
            tb::frame::free_text(fresh);
            *status = st;
            return nullptr;
        }
        entries->listening = true;
    }
    try {
        entries->texts[key] = fresh;
    } catch (const std::bad_alloc &) {
        tb::frame::free_text(fresh);
        *status = -1;
        return nullptr;
    }
    tb::frame::free_text(old);
    return fresh;
}

// Frees every string kept on `object` (the object is gone).
inline void forget_kept_texts(VQSObject object) {
    detail::KeptStore &s = detail::kept_store();
    std::shared_ptr<detail::KeptEntries> entries;
    {
        std::lock_guard<std::mutex> hold(s.lock);
        auto it = s.objects.find(object);
        if (it == s.objects.end()) return;
        entries = it->second;
        s.objects.erase(it);
    }
    std::lock_guard<std::mutex> hold(entries->lock);
    for (auto &[key, text] : entries->texts) {
        if (!key.empty() && key.back() == u'W') cp_freeW(static_cast<TBWChar *>(text));
        else cp_freeA(static_cast<char *>(text));
    }
    entries->texts.clear();
}

} // namespace tb::stubs
