// Puts a method into its slot of the form-node table. The procedure must have the slot's
// wide prototype (checked at compile time: the table itself takes any procedure). The slot
// holds the method behind a guard that refuses a node of a destroyed form before the
// method runs, naming the C function the program called: a method that reaches the node
// through another method's steps would otherwise name the inner step.
#pragma once

#include <type_traits>

#include "formnode/node.h"
#include "formnode/slots.h"

namespace tb::nodecompat {

// Records the refusal of a node of a destroyed form by the method whose C functions have
// the id `function` (formNodeP_ID_*), under the method's own location.
void refuse_destroyed_call(int32_t function);

template <auto Method, int32_t Function> struct Guarded;
template <class R, class... A, R (*Method)(VQSObject, A...), int32_t Function>
struct Guarded<Method, Function> {
    static R call(VQSObject node, A... args) {
        if (form_was_destroyed(node)) {
            refuse_destroyed_call(Function);
            if constexpr (std::is_pointer_v<R>)
                return nullptr;
            else
                return static_cast<R>(-1);
        }
        return Method(node, args...);
    }
};

} // namespace tb::nodecompat

#define NC_SLOT(table, name, fn)                                                                                  \
    (table).set(formNodeP_Slot_##name,                                                                            \
                &::tb::nodecompat::Guarded<static_cast<formNodeP_##name##_SlotW>(&fn), formNodeP_ID_##name>::call)
