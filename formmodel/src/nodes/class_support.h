// What the object-model classes of the nodes and requirements share: registering an
// implementation class with its listeners in one routine, taking an object's own lock,
// and the small reference helpers.
#pragma once

#include <cstdint>

#include "tamberly/legacy_objects.h"
#include "tamberly/vqs_object.h"

namespace tb::formmodel::nodes {

// Version of every class of this part of the module.
inline constexpr uint32_t kClassVersion = 0x01000300u;
// Wide-string procedures (0x400), reference-counted objects (0x2).
inline constexpr int32_t kClassFlags = 0x402;
inline constexpr int32_t kMaxLevels = 4;

// One inheritance level: the class's own method table (null: none at this level) and the
// class whose procedures and instance data serve the level (null: none).
struct Level {
    EPV *table;
    const char16_t *implementation;
};

// Everything an implementation class registers; listeners, data and the queryable
// interface are optional.
struct ClassDefinition {
    const char16_t *name;
    const char16_t *interfaceName;
    int32_t location;   // the class's RegisterClass location id
    int32_t levelCount; // levels from the root, at most kMaxLevels
    Level levels[kMaxLevels];
    VQSDeleteListenerProc onCreation = nullptr;
    VQSDeleteListenerProc onDestruction = nullptr;
    VQSInScopeListenerProc inScope = nullptr;
    VQSTokenListenerProc outOfScope = nullptr;
    int32_t dataSize = 0;       // an instance record reached by `*dataToken`, when not 0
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
// status, -1 when the callee gave none.
int32_t register_class(const ClassDefinition &def, ClassGuard &guard);

// Tests start the object system afresh for each case: every class of this part registers
// again and the state the conversions share is made again.
void forget_classes_for_tests();

// Registers a class that implements no interface, on `base`, with `levelCount` tables
// (root first, null for a level of no own procedures). The object system's status.
int32_t register_plain_class(const char16_t *name, const char16_t *base, uint32_t baseVersion, int32_t levelCount,
                             EPV *const *levels);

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

// The object's own read/write lock, taken with the default time limit; the release
// functions give back what the take functions took.
int32_t lock_read(VQSObject object);
int32_t lock_write(VQSObject object);
int32_t unlock_read(VQSObject object);
int32_t unlock_write(VQSObject object);

// 0 when the two objects are the same object (the object's base `Equals`), -1 otherwise;
// the status of a failing `Equals` is returned through `status`.
int32_t same_object(VQSObject a, VQSObject b, int32_t *status);

} // namespace tb::formmodel::nodes
