// One object reference held for the length of a scope and released at its end.
#pragma once

#include "tamberly/legacy_objects.h"
#include "tamberly/vqs_object.h"

namespace tb::bindmodel {

struct Held {
    VQSObject o = nullptr;
    Held() = default;
    explicit Held(VQSObject object) : o(object) {}
    Held(const Held &) = delete;
    Held &operator=(const Held &) = delete;
    ~Held() { reset(); }
    VQSObject *out() {
        reset();
        return &o;
    }
    void reset() {
        if (o) VQSObject_ReleaseRef(o);
        o = nullptr;
    }
    // Hands the reference over to the caller.
    VQSObject take() {
        VQSObject t = o;
        o = nullptr;
        return t;
    }
    explicit operator bool() const { return o != nullptr; }
};

} // namespace tb::bindmodel
