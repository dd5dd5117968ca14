// Owners of what the module's calls hand over: one object reference, given back with
// VQSObject_ReleaseRef, and one wide string of the API library, freed with cp_freeW, each
// when its owner goes out of scope or takes another.
#pragma once

#include <string>
#include <string_view>

#include "tamberly/cp_string.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/vqs_object.h"

namespace tb::formmodel {

struct OwnedRef {
    VQSObject o = nullptr;

    OwnedRef() = default;
    explicit OwnedRef(VQSObject object) : o(object) {}
    OwnedRef(const OwnedRef &) = delete;
    OwnedRef &operator=(const OwnedRef &) = delete;
    OwnedRef(OwnedRef &&other) noexcept : o(other.release()) {}
    OwnedRef &operator=(OwnedRef &&other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    ~OwnedRef() { reset(); }

    // Gives back the reference held and holds `object` instead.
    void reset(VQSObject object = nullptr) {
        VQSObject old = o;
        o = object;
        if (old) VQSObject_ReleaseRef(old);
    }
    // The place for a callee's result: what was held is given back first.
    VQSObject *out() {
        reset();
        return &o;
    }
    VQSObject get() const { return o; }
    // Hands the reference to the caller.
    VQSObject release() {
        VQSObject r = o;
        o = nullptr;
        return r;
    }
    operator VQSObject() const { return o; }
    explicit operator bool() const { return o != nullptr; }
};

struct OwnedText {
    TBWChar *p = nullptr;

    OwnedText() = default;
    OwnedText(const OwnedText &) = delete;
    OwnedText &operator=(const OwnedText &) = delete;
    ~OwnedText() { cp_freeW(p); }

    // The place for a callee's result: what was held is freed first.
    TBWChar **out() {
        cp_freeW(p);
        p = nullptr;
        return &p;
    }
    const TBWChar *get() const { return p; }
    // Hands the string to the caller.
    TBWChar *release() {
        TBWChar *r = p;
        p = nullptr;
        return r;
    }
    bool empty() const { return !p || !p[0]; }
    bool filled() const { return !empty(); }
    std::u16string str() const { return p ? std::u16string(p) : std::u16string(); }
    std::u16string_view view() const { return p ? std::u16string_view(p) : std::u16string_view(); }
};

} // namespace tb::formmodel
