// Registering an engine's classes from a table. Every engine class sits on one of the
// security framework's default classes and fills some slots of the interface level (the
// root is level 0, the interface level 1, the default class level 2, the class's own,
// empty level 3); every other slot keeps the default class's method. Each row carries its
// own once-only marker, set only after every step of its registration succeeded, so a
// failed registration is tried again on the module's next start-up.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "modulekit/classes.h"
#include "tamberly/vqs_object.h"

namespace tb::sealkit {

// Version and flags common to the engines' classes.
inline constexpr uint32_t kMinClassVersion = 0x01000300u;
inline constexpr int32_t kEngineClassFlags = VQS_CLASS_COUNTED;
// The level whose word holds an engine class's own private record.
inline constexpr int32_t kOwnLevel = 3;

// One overridden slot of the interface level.
struct SlotFill {
    int32_t slot;
    VQSProc proc;
};
template <class F> SlotFill fill(int32_t slot, F proc) { return {slot, reinterpret_cast<VQSProc>(proc)}; }

// One row of a module's class table.
struct EngineClass {
    const char16_t *name = nullptr;
    uint32_t version = 0;
    const char16_t *base = nullptr; // the default class it derives from
    uint32_t baseVersion = 0;
    uint32_t interfaceVersion = 0;  // version of the interface table
    int32_t interfaceSlots = 0;     // slot count of the interface table
    const SlotFill *fills = nullptr;
    int32_t fillCount = 0;
    VQSDeleteListenerProc onCreation = nullptr;   // start-up listener (null: none)
    VQSDeleteListenerProc onDestruction = nullptr; // delete listener (null: none)
    int32_t location = 0;                          // the class's RegisterClass location
    const char16_t *source = nullptr;              // the unit its error records name
};

// Registers one class unless its marker is already set. A failure registers an error
// (kind 32, message 118, the class's location, the callee's status as cause) and returns
// the status (-1 when the callee gave none).
int32_t register_engine_class(const EngineClass &row, modulekit::ClassGuard &marker);

// Registers the rows in order with their markers (same length); stops at the first
// failure and returns its status.
int32_t register_engine_classes(const EngineClass *rows, modulekit::ClassGuard *markers, int32_t count);

// The private record of type R in the object's own level (null when the object is not an
// instance of `className` or has none).
void *own_record(VQSObject object, const char16_t *className);
template <class R> R *own_record_as(VQSObject object, const char16_t *className) {
    return static_cast<R *>(own_record(object, className));
}
// Sets or takes (and clears) the word of the object's own level.
void set_own_record(VQSObject object, void *record);
void *take_own_record(VQSObject object);

} // namespace tb::sealkit
