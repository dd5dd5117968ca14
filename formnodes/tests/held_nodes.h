// A counted DOM reference a test holds, and the DOM node of a form node as one; shared by
// the form-node test programs that walk DOM nodes.
#pragma once

#include <utility>

#include "OMUtils.h"
#include "tamberly/legacy_objects.h"

namespace nctest {
namespace {

// A counted DOM reference, released at the end.
struct Ref {
    VQSObject o = nullptr;
    Ref() = default;
    explicit Ref(VQSObject x) : o(x) {}
    Ref(const Ref &) = delete;
    Ref &operator=(const Ref &) = delete;
    Ref(Ref &&r) noexcept : o(std::exchange(r.o, nullptr)) {}
    Ref &operator=(Ref &&r) noexcept {
        if (this != &r) {
            if (o) VQSObject_ReleaseRef(o);
            o = std::exchange(r.o, nullptr);
        }
        return *this;
    }
    ~Ref() {
        if (o) VQSObject_ReleaseRef(o);
    }
    VQSObject *out() { return &o; }
    operator VQSObject() const { return o; }
};

// The DOM node of a form node, held.
inline Ref dom_of(VQSObject formNode) {
    Ref r;
    if (formNode) OMUtils_ConvertToNode(formNode, r.out());
    return r;
}

} // namespace
} // namespace nctest
