// The one registration routine behind every class of the DOM module.
#define XDOM_SOURCE "xdom/module/registration"
#include "module/registration.h"

#include <atomic>
#include <cstdlib>

#include "support/report.h"

namespace tb::xdom {
namespace {

// The steps of a registration, in order; `ClassGuard::steps` counts the ones done.
enum Step : int32_t { kImplementation, kCreation, kDestruction, kPassivation, kQueryable, kStepCount };

// Registers a class with the object system as a fixed run of steps, counting the finished ones in
// the caller's ClassGuard. The two helpers at the end fill a ClassDefinition and pass it to
// register_class, which checks it and runs the remaining steps. A failing step ends the run with
// its status. A global generation number ties each guard to the current object system, so raising
// it makes older guards count as unregistered.
bool definition_valid(const ClassDefinition &s) {
    if (!s.name || !s.interfaceName || !s.interfaceVersion || s.levelCount < 1 || s.levelCount > kMaxClassLevels)
        return false;
    // A query procedure needs its interface name because the kQueryable step passes both; a name
    // without a procedure is accepted and that step does nothing.
    if (s.queryInterface && !s.queryableInterface) return false;
    return true;
}

TBStatus register_implementation(const ClassDefinition &s) {
    // Descriptor: level count, a name word, then one table per level from the root.
    size_t size = sizeof(VQSClassDescriptor) + sizeof(EPV *) * static_cast<size_t>(s.levelCount);
    // Zeroed memory matters: only the level count and the tables are filled in below.
    auto *desc = static_cast<VQSClassDescriptor *>(std::calloc(1, size));
    if (!desc) {
        XDOM_NO_MEMORY(s.location);
        return -1;
    }
    desc->levelCount = s.levelCount;
    VQSClassEntryW bases[kMaxClassLevels] = {};
    for (int32_t i = 0; i < s.levelCount; ++i) {
        desc->levels[i] = s.levels[i].table;
        // A level without a base keeps its zeroed entry. The index stays inside the array because
        // definition_valid has already limited levelCount.
        if (s.levels[i].base) bases[i] = {s.levels[i].base, kClassVersion, 0};
    }
    TBStatus st = VQSObject_RegisterImplementationW(s.name, kClassVersion, s.interfaceName, s.interfaceVersion,
                                                    s.flags, desc, bases, s.levelCount);
    std::free(desc);
    return st;
}

TBStatus run_step(const ClassDefinition &s, int32_t step) {
    switch (step) {
    case kImplementation:
        return register_implementation(s);
    case kCreation:
        // An absent callback yields 0, so the step counts as done and the run moves on.
        return s.onCreation ? VQSObject_RegisterClassStartupListenerW(s.name, kClassVersion, s.onCreation, 0) : 0;
    case kDestruction:
        return s.onDestruction ? VQSObject_RegisterClassDeleteListenerW(s.name, kClassVersion, s.onDestruction, 0)
                               : 0;
    case kPassivation:
        return s.onPassivation
                   ? VQSObject_RegisterClassPassivateListenerW(s.name, kClassVersion, s.onPassivation, 0)
                   : 0;
    case kQueryable:
        return s.queryInterface
                   ? VQSObject_RegisterQueryableInterfaceW(s.name, s.queryableInterface, s.queryInterface)
                   : 0;
    default:
        return 0;
    }
}

} // namespace

namespace {
// The object system's generation: each end of the object system starts a new one.
std::atomic<uint32_t> g_generation{0};
} // namespace

bool registered(const ClassGuard &guard) {
    // A guard finished in generation 4 no longer counts once the generation is 5, though its own
    // field still says finished.
    return guard.guard != -1 && guard.generation == g_generation.load(std::memory_order_acquire);
}

void renew(ClassGuard &guard) {
    // Within the same generation the guard is left alone, which preserves the progress of a partly
    // failed registration.
    if (const uint32_t now = g_generation.load(std::memory_order_acquire); guard.generation != now)
        guard = ClassGuard{-1, 0, now};
}

// No guard is touched here; each one is found stale when it is next compared.
void forget_registrations() { g_generation.fetch_add(1, std::memory_order_acq_rel); }

TBStatus register_class(const ClassDefinition &def, ClassGuard &guard) {
    if (registered(guard)) return 0;
    renew(guard); // steps done in an ended object system are gone with its records
    if (!definition_valid(def)) {
        XDOM_INVALID(def.location);
        return -1;
    }
    // If kDestruction (step 2) fails, steps stays at 2, and the next call in the same generation
    // starts there without repeating the implementation and creation steps.
    while (guard.steps < kStepCount) {
        TBStatus st = run_step(def, guard.steps);
        if (st != 0) {
            XDOM_CALL(def.location, st);
            return st;
        }
        ++guard.steps;
    }
    // Set only after the last step, since registered() takes any value but -1 as complete.
    guard.guard = 0;
    return 0;
}

TBStatus register_one_level_class(const char16_t *name, const char16_t *interfaceName, EPV *table, int32_t location,
                                  VQSDeleteListenerProc onCreation, VQSDeleteListenerProc onDestruction,
                                  ClassGuard &guard) {
    ClassDefinition def{};
    def.name = name;
    def.interfaceName = interfaceName;
    def.interfaceVersion = kInterfaceVersion;
    def.flags = kClassFlags;
    def.location = location;
    def.levelCount = 2;
    def.levels[0] = {nullptr, nullptr};
    def.levels[1] = {table, nullptr};
    def.onCreation = onCreation;
    def.onDestruction = onDestruction;
    return register_class(def, guard);
}

TBStatus register_derived_class(ClassGuard &guard, const char16_t *name, const char16_t *interfaceName,
                                uint32_t interfaceVersion, int32_t flags, int32_t location, int32_t levelCount,
                                ClassLevel root, const char16_t *base, EPV *table, VQSDeleteListenerProc onCreation,
                                VQSDeleteListenerProc onDestruction) {
    // Checked ahead of definition_valid because the levels are written before register_class runs;
    // a count of 1 would put the class's table over the root.
    if (levelCount < 2 || levelCount > kMaxClassLevels) {
        XDOM_INVALID(location);
        return -1;
    }
    ClassDefinition def{};
    def.name = name;
    def.interfaceName = interfaceName;
    def.interfaceVersion = interfaceVersion;
    def.flags = flags;
    def.location = location;
    def.levelCount = levelCount;
    def.levels[0] = root;
    // For levelCount 4 the root is level 0, the base fills levels 1 and 2, and the table goes to
    // level 3. For levelCount 2 the loop does not run and base is unused.
    for (int32_t i = 1; i + 1 < levelCount; ++i) def.levels[i] = {nullptr, base};
    def.levels[levelCount - 1] = {table, nullptr};
    def.onCreation = onCreation;
    def.onDestruction = onDestruction;
    return register_class(def, guard);
}

} // namespace tb::xdom
