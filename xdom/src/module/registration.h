// The class-registration convention of the DOM module: every class registers through one
// routine that validates and registers its implementation, then its listeners and
// queryable interface, each step once.
#pragma once

#include <cstdint>

#include "tamberly/legacy_objects.h"
#include "tamberly/vqs_object.h"

namespace tb::xdom {

// Version of every class of the module, and the interface version most classes implement.
inline constexpr uint32_t kClassVersion = 0x01000300u;
inline constexpr uint32_t kInterfaceVersion = 0x01000300u;
// Class flags: most classes; the node and event classes that carry no lock of their own;
// the document.
inline constexpr int32_t kClassFlags = 0x402;
inline constexpr int32_t kClassFlagsUnlocked = 0x4C02;
inline constexpr int32_t kClassFlagsDocument = 0x4402;
// The most inheritance levels a class of the module has (root, Node, CharacterData,
// Text, CDATASection).
inline constexpr int32_t kMaxClassLevels = 5;

// One inheritance level: the class's own method table (null: the level is taken whole
// from `base`) and the class whose procedures fill its empty slots (null: none).
struct ClassLevel {
    EPV *table;
    const char16_t *base;
};

// Everything a class registers. Listeners and the queryable interface are optional.
struct ClassDefinition {
    const char16_t *name;
    const char16_t *interfaceName;
    uint32_t interfaceVersion;
    int32_t flags;
    int32_t location; // the class's RegisterClass location id
    int32_t levelCount;
    ClassLevel levels[kMaxClassLevels];
    VQSDeleteListenerProc onCreation;
    VQSDeleteListenerProc onDestruction;
    VQSTokenListenerProc onPassivation;
    VQSQueryableInterfaceProc queryInterface;
    const char16_t *queryableInterface;
};

// What a class has registered so far. `guard` is -1 until every step succeeded, then 0;
// `steps` counts the steps already done, so that a retry after a failure goes on from
// the failed step and never registers a finished one twice.
// `generation` names the object system the steps were done in: once that system has
// ended, the guard counts as unset and the class registers anew.
struct ClassGuard {
    int32_t guard = -1;
    int32_t steps = 0;
    uint32_t generation = 0;
};

// True when the guard's class is registered in the running object system.
bool registered(const ClassGuard &guard);

// Sets the guard back when its steps were done in an ended object system. For what a
// class registers beside `register_class` (an activation listener, queryable names),
// counted in a guard of its own: `guard` 0 once all of it is done, `steps` as it goes.
void renew(ClassGuard &guard);

// The object system ended, and every class record with it: every guard of the module
// counts as unset from now on, so that a later start registers the classes again.
void forget_registrations();

// Registers the class of `def` once: nothing (0) when the guard is set. A failing step
// registers an error (kind 32, cause its status, the class's location, message 118) and
// returns the status; the steps done before it stay done. Argument errors: 107, -1.
TBStatus register_class(const ClassDefinition &def, ClassGuard &guard);

// The common case: a class with one level of its own over the root level it inherits,
// implementing `interfaceName` at 0x01000300 with the usual flags, and its creation and
// deletion listeners.
TBStatus register_one_level_class(const char16_t *name, const char16_t *interfaceName, EPV *table, int32_t location,
                                  VQSDeleteListenerProc onCreation, VQSDeleteListenerProc onDestruction,
                                  ClassGuard &guard);

// A class derived from another: `levelCount` levels, the root level as `root` says, the
// levels in between taken whole from `base`, the last one the class's own `table`.
TBStatus register_derived_class(ClassGuard &guard, const char16_t *name, const char16_t *interfaceName,
                                uint32_t interfaceVersion, int32_t flags, int32_t location, int32_t levelCount,
                                ClassLevel root, const char16_t *base, EPV *table,
                                VQSDeleteListenerProc onCreation = nullptr,
                                VQSDeleteListenerProc onDestruction = nullptr);

} // namespace tb::xdom
