// Registering an extension module's classes: one routine for every class, whether it implements an
// interface or only sits on a base with tables of its own, with its function map,
// listeners, instance data and queryable interface.
#pragma once

#include <cstdint>

#include "tamberly/legacy_objects.h"
#include "tamberly/vqs_object.h"

namespace tb::modulekit {

// Version of the classes that name no version of their own.
inline constexpr uint32_t kClassVersion = 0x01000300u;
// Wide-string procedures (0x400), reference-counted objects (0x2).
inline constexpr int32_t kClassFlags = VQS_CLASS_OWN_WIDE | VQS_CLASS_COUNTED;
inline constexpr int32_t kMaxClassLevels = 4;

// One inheritance level: the class's own method table (null: none at this level) and the
// class whose procedures and instance data serve the level (null: none) at
// `implementationVersion` (0: the class's own version).
struct ClassLevel {
    EPV *table = nullptr;
    const char16_t *implementation = nullptr;
    uint32_t implementationVersion = 0;
};

// Everything a class registers. With `interfaceName` it is an implementation of that
// interface; without, a class on `base`. Everything after the levels is optional.
struct ClassDefinition {
    const char16_t *name = nullptr;
    uint32_t version = kClassVersion;
    uint32_t minVersion = 0; // the oldest version the class still answers for (0: `version`)
    const char16_t *interfaceName = nullptr;
    uint32_t interfaceVersion = 0; // 0: the class's own version
    const char16_t *base = nullptr;
    uint32_t baseVersion = 0;
    int32_t flags = kClassFlags;
    int32_t location = 0;              // the class's RegisterClass location id
    const char16_t *source = nullptr;  // the unit its error records name (null: this one)
    int32_t levelCount = 0;            // levels from the root, at most kMaxClassLevels
    ClassLevel levels[kMaxClassLevels];
    const char16_t *const *functionNames = nullptr; // the function map, in slot order
    int32_t functionCount = 0;
    VQSDeleteListenerProc onCreation = nullptr;
    VQSDeleteListenerProc onDestruction = nullptr;
    VQSInScopeListenerProc inScope = nullptr;
    VQSTokenListenerProc outOfScope = nullptr;
    int32_t dataSize = 0; // an instance record reached by `*dataToken`, when not 0
    int32_t *dataToken = nullptr;
    const char16_t *queryClass = nullptr; // the class whose objects answer `queryInterface`
    const char16_t *queryInterface = nullptr;
    VQSQueryableInterfaceProc queryProc = nullptr;
};

// What a class has registered so far: `done` is -1 until every step succeeded, then 0;
// `steps` counts the finished steps so that a retry goes on from the failed one.
struct ClassGuard {
    int32_t done = -1;
    int32_t steps = 0;
};

// Registers the class once (0 at once when the guard is set). A failing step registers an
// error (kind 32, cause its status, the class's location, message 118) and returns the
// status, -1 when the callee gave none. The guard must live as long as the module.
int32_t register_class(const ClassDefinition &def, ClassGuard &guard);

// Registers the class now, every step, without a guard and without an error record: for
// callers that keep their own once-logic and report themselves, and for test classes.
int32_t register_class_now(const ClassDefinition &def);

// The object system ended (every class record deleted): every guard handed to
// `register_class` is set back, so that its class registers again at a later start, and
// every procedure given to `on_object_system_end` runs. The core calls it through the
// module's `C_ExtensionEnd`; test programs that start the object system afresh for each
// case call it themselves.
void object_system_ended();

// `forget` runs when the object system ends: it drops what the module keeps that names
// the ended system's records (a class token, a cached class record). Added once per
// procedure; the procedure must live as long as the module.
void on_object_system_end(void (*forget)());

// The name tests have used for `object_system_ended`.
void forget_class_guards_for_tests();

// A method table with room for `Slots` procedures, laid out as the object system reads it.
template <int32_t Slots> struct Table {
    int32_t **kindHolder = nullptr;
    int32_t slotCount = Slots;
    uint32_t version = kClassVersion;
    VQSProc slots[Slots] = {};
    EPV *epv() { return reinterpret_cast<EPV *>(this); }
    template <class F> void set(int32_t slot, F proc) { slots[slot] = reinterpret_cast<VQSProc>(proc); }
};

// References: null objects are ignored.
int32_t add_ref(VQSObject object);
int32_t release(VQSObject object);

} // namespace tb::modulekit
