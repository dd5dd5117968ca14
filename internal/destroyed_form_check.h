#pragma once
// The form-node module's refusal of a node whose form was destroyed (ZFLDestroy), for the
// functions below the module that take a form node: the core's edit-check functions by node,
// FTLoadNode, its form-data functions, the lookup by child numbers and FLTCheckForm. They
// reach the node through the public form-node functions, which refuse such a node naming
// themselves; with this check the function the program called refuses it first, under its
// own name, as the form-node functions do (the core asks it through
// core/src/registry/destroyed_form.h).
//
// How it is reached: the form-node module stores the address of its one DestroyedFormCheck
// as the named data `kDestroyedFormCheckEntry` of the registry (the global VQX object) on
// every start. A caller reads it (VQSObject_GetData) until it is there, and then keeps it:
// the address lies in the form-node module, which stays loaded for as long as the process
// (a restarted system publishes the same address). It is the system's own seam between its
// libraries, not an interface of the system: no program is to use it.

#include <cstdint>

#include "tamberly/vqs_object.h"

namespace tb {

struct DestroyedFormCheck {
    // 1 when `node` is a form node of the module whose form was destroyed: the refusal is
    // recorded, message 107 under `location` with the text "<function>: the node's form was
    // destroyed (ZFLDestroy): ...", then 118 under `location`, where `function` is the C
    // function the program called. 0 for any other object, null included, with nothing
    // recorded.
    int32_t (*refuse_destroyed)(VQSObject node, const char *function, int32_t location);
};

inline constexpr const char16_t *kDestroyedFormCheckEntry = u"tamberly.destroyedFormCheck";

} // namespace tb
