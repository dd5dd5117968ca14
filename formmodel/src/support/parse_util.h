// Small helpers of the parser, translator and schema classes: owned references and
// texts, and the registration of an implementation class with its listeners.
#pragma once

#include <cstdint>
#include <string>

#include "tamberly/cp_string.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/vqs_object.h"

namespace tb::formmodel {

// One owned object reference, released at the end of its scope.
struct OwnedRef {
    VQSObject o = nullptr;
    OwnedRef() = default;
    explicit OwnedRef(VQSObject object) : o(object) {}
    OwnedRef(const OwnedRef &) = delete;
    OwnedRef &operator=(const OwnedRef &) = delete;
    ~OwnedRef() { reset(); }
    void reset() {
        if (o) VQSObject_ReleaseRef(o);
        o = nullptr;
    }
    VQSObject release() {
        VQSObject r = o;
        o = nullptr;
        return r;
    }
    VQSObject *out() { return &o; }
    operator VQSObject() const { return o; }
};

// One owned wide text of the API library, freed at the end of its scope.
struct OwnedText {
    TBWChar *p = nullptr;
    OwnedText() = default;
    OwnedText(const OwnedText &) = delete;
    OwnedText &operator=(const OwnedText &) = delete;
    ~OwnedText() {
        if (p) cp_freeW(p);
    }
    TBWChar **out() { return &p; }
    TBWChar *release() {
        TBWChar *r = p;
        p = nullptr;
        return r;
    }
    bool empty() const { return !p || !p[0]; }
};

// A new text of the API library holding `s` (null when out of memory).
TBWChar *new_text(const std::u16string &s);

// Everything an implementation class of the module registers. Level 0 is the root;
// level i takes `tables[i]` as its own table (null: none) and fills its empty slots
// from `bases[i]` (null: no class).
inline constexpr int kMaxLevels = 3;
struct ImplClass {
    const char16_t *name;
    uint32_t version;
    const char16_t *interfaceName;
    uint32_t interfaceVersion;
    int32_t flags;
    int32_t levelCount;
    EPV *tables[kMaxLevels];
    const char16_t *bases[kMaxLevels];
    uint32_t baseVersions[kMaxLevels];
    VQSDeleteListenerProc onCreation;
    VQSDeleteListenerProc onDestruction;
    int32_t location;
};

// Registers the class once (`guard` -1 until done, then 0); a failure is reported at the
// class's location (kind 32, message 118) and returned.
int32_t register_impl_class(const ImplClass &def, int32_t &guard);

// A voting member ("com.vexo.util.VotingMember") whose vote is `vote` (method id 2040)
// and whose electable object is `electable`; null after a reported failure.
VQSObject new_voting_member(VQSObject electable, VQSProc vote, int32_t location, int32_t *status);

// A typed value ("com.vexo.VQSUserData") holding a boolean or a text; null on failure.
VQSObject typed_boolean(bool value);
VQSObject typed_text(const TBWChar *value);

// A load-and-save builder (synchronous) of the registry's DOM implementation, a new
// reference; a failure is reported at `location` and returned.
int32_t new_dom_builder(int32_t location, VQSObject *builder);

} // namespace tb::formmodel
