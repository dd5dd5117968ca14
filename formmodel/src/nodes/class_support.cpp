// The registration routine of the object-model classes and their small helpers.
#include "nodes/class_support.h"

#include <cstdlib>
#include <mutex>
#include <vector>

#include "support/report.h"

#define FM_SOURCE u"src/formmodel/nodes/class_support"

namespace tb::formmodel::nodes {
namespace {

enum Step : int32_t {
    kImplementation,
    kCreation,
    kDestruction,
    kInScope,
    kOutOfScope,
    kData,
    kQueryable,
    kStepCount
};

int32_t register_implementation(const ClassDefinition &d) {
    size_t size = sizeof(VQSClassDescriptor) + sizeof(EPV *) * static_cast<size_t>(d.levelCount);
    auto *desc = static_cast<VQSClassDescriptor *>(std::calloc(1, size));
    if (!desc) {
        FM_NO_MEMORY(d.location);
        return -1;
    }
    desc->levelCount = d.levelCount;
    VQSClassEntryW entries[kMaxLevels] = {};
    for (int32_t i = 0; i < d.levelCount; ++i) {
        desc->levels[i] = d.levels[i].table;
        if (d.levels[i].implementation) entries[i] = {d.levels[i].implementation, kClassVersion, 0};
    }
    int32_t st = VQSObject_RegisterImplementationW(d.name, kClassVersion, d.interfaceName, kClassVersion, kClassFlags,
                                                   desc, entries, d.levelCount);
    std::free(desc);
    return st;
}

int32_t declare_data(const ClassDefinition &d) {
    VQSClassToken token = nullptr;
    int32_t st = VQSObject_GetClassTokenW(d.name, kClassVersion, &token);
    if (st != 0) return st;
    if (!token) return -1;
    return VQSObject_GetDataTokenW(token, d.name, d.dataSize, 0, d.dataToken);
}

int32_t run_step(const ClassDefinition &d, int32_t step) {
    switch (step) {
    case kImplementation:
        return register_implementation(d);
    case kCreation:
        return d.onCreation ? VQSObject_RegisterClassStartupListenerW(d.name, kClassVersion, d.onCreation, 0) : 0;
    case kDestruction:
        return d.onDestruction ? VQSObject_RegisterClassDeleteListenerW(d.name, kClassVersion, d.onDestruction, 0)
                               : 0;
    case kInScope:
        return d.inScope ? VQSObject_RegisterClassInScopeListenerW(d.name, kClassVersion, d.inScope, 0) : 0;
    case kOutOfScope:
        return d.outOfScope ? VQSObject_RegisterClassOutOfScopeListenerW(d.name, kClassVersion, d.outOfScope, 0)
                            : 0;
    case kData:
        return d.dataSize > 0 && d.dataToken ? declare_data(d) : 0;
    case kQueryable:
        return d.queryProc ? VQSObject_RegisterQueryableInterfaceW(d.queryClass, d.queryInterface, d.queryProc) : 0;
    default:
        return 0;
    }
}

std::mutex g_guardsLock;
std::vector<ClassGuard *> g_guards;

void remember(ClassGuard &guard) {
    std::lock_guard<std::mutex> hold(g_guardsLock);
    for (ClassGuard *g : g_guards)
        if (g == &guard) return;
    g_guards.push_back(&guard);
}

} // namespace

void forget_guards_for_tests() {
    std::lock_guard<std::mutex> hold(g_guardsLock);
    for (ClassGuard *g : g_guards) *g = ClassGuard{};
}

int32_t register_class(const ClassDefinition &def, ClassGuard &guard) {
    if (guard.done != -1) return 0;
    remember(guard);
    if (!def.name || !def.interfaceName || def.levelCount < 1 || def.levelCount > kMaxLevels) {
        FM_INVALID(def.location);
        return -1;
    }
    while (guard.steps < kStepCount) {
        int32_t st = run_step(def, guard.steps);
        if (st != 0) {
            FM_CALL(def.location, st);
            return st;
        }
        ++guard.steps;
    }
    guard.done = 0;
    return 0;
}

int32_t register_plain_class(const char16_t *name, const char16_t *base, uint32_t baseVersion, int32_t levelCount,
                             EPV *const *levels) {
    size_t size = sizeof(VQSClassDescriptor) + sizeof(EPV *) * static_cast<size_t>(levelCount);
    auto *desc = static_cast<VQSClassDescriptor *>(std::calloc(1, size));
    if (!desc) return -1;
    desc->levelCount = levelCount;
    for (int32_t i = 0; i < levelCount; ++i) desc->levels[i] = levels[i];
    int32_t st = VQSObject_RegisterClassW(name, kClassVersion, kClassVersion, base, baseVersion, kClassFlags, desc);
    std::free(desc);
    return st;
}

int32_t add_ref(VQSObject object) { return object ? VQSObject_AddRef(object) : 0; }
int32_t release(VQSObject object) { return object ? VQSObject_ReleaseRef(object) : 0; }

int32_t lock_read(VQSObject object) { return VQSObject_LockForRead(object, VQS_TIMEOUT_DEFAULT); }
int32_t lock_write(VQSObject object) { return VQSObject_LockForWrite(object, VQS_TIMEOUT_DEFAULT); }
int32_t unlock_read(VQSObject object) { return VQSObject_ReleaseReadLock(object); }
int32_t unlock_write(VQSObject object) { return VQSObject_ReleaseWriteLock(object); }

int32_t same_object(VQSObject a, VQSObject b, int32_t *status) {
    int32_t answer = -1;
    *status = VQSObject_Equals(a, b, &answer);
    return *status == 0 ? answer : -1;
}

} // namespace tb::formmodel::nodes
