// Small helpers of the parser, translator and schema classes: owned references and
// texts, and the registration of an implementation class with its listeners.
#pragma once

#include <cstdint>
#include <string>

#include "tamberly/cp_string.h"
#include "tamberly/legacy_objects.h"
#include "support/owned.h"
#include "tamberly/vqs_object.h"

namespace tb::formmodel {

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
