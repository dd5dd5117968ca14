// The registration routine of the module's classes.
#include "modulekit/classes.h"

#include <cstdlib>
#include <mutex>
#include <new>
#include <vector>

#include "modulekit/direct_calls.h"
#include "modulekit/report.h"

namespace tb::modulekit {
namespace {

constexpr const char16_t *kSource = u"src/vqxkit/classes";

enum Step : int32_t {
    kClass,
    kFunctions,
    kCreation,
    kDestruction,
    kInScope,
    kOutOfScope,
    kData,
    kQueryable,
    kStepCount
};

// `*noMemory` tells a descriptor that could not be made from a failing callee.
int32_t register_levels(const ClassDefinition &d, bool *noMemory) {
    size_t size = sizeof(VQSClassDescriptor) + sizeof(EPV *) * static_cast<size_t>(d.levelCount);
    auto *desc = static_cast<VQSClassDescriptor *>(std::calloc(1, size));
    if (!desc) {
        *noMemory = true;
        return -1;
    }
    desc->levelCount = d.levelCount;
    VQSClassEntryW entries[kMaxClassLevels] = {};
    for (int32_t i = 0; i < d.levelCount; ++i) {
        desc->levels[i] = d.levels[i].table;
        if (d.levels[i].implementation)
            entries[i] = {d.levels[i].implementation,
                          d.levels[i].implementationVersion ? d.levels[i].implementationVersion : d.version, 0};
    }
    int32_t st;
    if (d.interfaceName)
        st = VQSObject_RegisterImplementationW(d.name, d.version, d.interfaceName,
                                               d.interfaceVersion ? d.interfaceVersion : d.version, d.flags, desc,
                                               entries, d.levelCount);
    else
        st = VQSObject_RegisterClassW(d.name, d.version, d.minVersion ? d.minVersion : d.version, d.base, d.baseVersion, d.flags, desc);
    std::free(desc);
    return st;
}

int32_t declare_data(const ClassDefinition &d) {
    VQSClassToken token = nullptr;
    int32_t st = VQSObject_GetClassTokenW(d.name, d.version, &token);
    if (st != 0) return st;
    if (!token) return -1;
    return VQSObject_GetDataTokenW(token, d.name, d.dataSize, 0, d.dataToken);
}

int32_t run_step(const ClassDefinition &d, int32_t step, bool *noMemory) {
    switch (step) {
    case kClass:
        return register_levels(d, noMemory);
    case kFunctions:
        return d.functionNames && d.functionCount > 0
                   ? VQSObject_RegisterFunctionMapW(d.name, d.version, d.functionNames, d.functionCount)
                   : 0;
    case kCreation:
        return d.onCreation ? VQSObject_RegisterClassStartupListenerW(d.name, d.version, d.onCreation, 0) : 0;
    case kDestruction:
        return d.onDestruction ? VQSObject_RegisterClassDeleteListenerW(d.name, d.version, d.onDestruction, 0) : 0;
    case kInScope:
        return d.inScope ? VQSObject_RegisterClassInScopeListenerW(d.name, d.version, d.inScope, 0) : 0;
    case kOutOfScope:
        return d.outOfScope ? VQSObject_RegisterClassOutOfScopeListenerW(d.name, d.version, d.outOfScope, 0) : 0;
    case kData:
        return d.dataSize > 0 && d.dataToken ? declare_data(d) : 0;
    case kQueryable:
        return d.queryProc ? VQSObject_RegisterQueryableInterfaceW(d.queryClass, d.queryInterface, d.queryProc) : 0;
    default:
        return 0;
    }
}

bool well_formed(const ClassDefinition &d) {
    return d.name && d.levelCount >= 1 && d.levelCount <= kMaxClassLevels;
}

// The guards handed to `register_class` and the procedures run when the object system
// ends. Never destroyed: the core's automatic shutdown at the program's exit may end the
// object system after the module's static objects are gone.
std::mutex g_guardsLock;
std::vector<ClassGuard *> &guards() {
    static auto *list = new std::vector<ClassGuard *>;
    return *list;
}
std::vector<void (*)()> &forgets() {
    static auto *list = new std::vector<void (*)()>;
    return *list;
}

void remember(ClassGuard &guard) {
    std::lock_guard<std::mutex> hold(g_guardsLock);
    for (ClassGuard *g : guards())
        if (g == &guard) return;
    guards().push_back(&guard);
}

} // namespace

void on_object_system_end(void (*forget)()) {
    if (!forget) return;
    std::lock_guard<std::mutex> hold(g_guardsLock);
    for (auto *f : forgets())
        if (f == forget) return;
    try {
        forgets().push_back(forget);
    } catch (const std::bad_alloc &) {
        // Without room the module keeps what it knew: only a later start in this process
        // would find it stale.
    }
}

void object_system_ended() {
    std::vector<void (*)()> list;
    {
        std::lock_guard<std::mutex> hold(g_guardsLock);
        for (ClassGuard *g : guards()) *g = ClassGuard{};
        try {
            list = forgets();
        } catch (const std::bad_alloc &) {
            list.clear();
        }
    }
    for (auto *f : list) f();
}

void forget_class_guards_for_tests() { object_system_ended(); }

int32_t register_class(const ClassDefinition &def, ClassGuard &guard) {
    if (guard.done != -1) return 0;
    remember(guard);
    const char16_t *source = def.source ? def.source : kSource;
    if (!well_formed(def)) {
        report(source, __LINE__, TB_ERRKIND_NEW, 0, def.location, TB_MSG_INVALID_PARAMETERS);
        return -1;
    }
    while (guard.steps < kStepCount) {
        bool noMemory = false;
        int32_t st = run_step(def, guard.steps, &noMemory);
        if (noMemory) {
            report(source, __LINE__, TB_ERRKIND_NEW, 0, def.location, TB_MSG_OUT_OF_MEMORY);
            return -1;
        }
        if (st != 0) {
            report(source, __LINE__, TB_ERRKIND_CALL, st, def.location, TB_MSG_CALL_FAILED);
            return st;
        }
        ++guard.steps;
    }
    guard.done = 0;
    return 0;
}

int32_t register_class_now(const ClassDefinition &def) {
    if (!well_formed(def)) return -1;
    for (int32_t step = 0; step < kStepCount; ++step) {
        bool noMemory = false;
        if (int32_t st = run_step(def, step, &noMemory); st != 0) return st;
    }
    return 0;
}

namespace {

// A module's own counts are taken and given back as the API library's AddRef and ReleaseRef
// (VQSObject_AddRef, VQSObject_ReleaseRef) take them, without their frames, whatever the
// slot holds (a count method replaced on the object or its class runs as before); an
// object without tables or with an older root table answers 0 without a call, as there.
constexpr FrameMethod kAddRef{u"src/stubs/VQSObject_stub", 0, VQS_ROOT_ADD_REF, kRootMethodVersion, VQS_ID_ADD_REF,
                              false};
constexpr FrameMethod kReleaseRef{u"src/stubs/VQSObject_stub", 0, VQS_ROOT_RELEASE_REF, kRootMethodVersion,
                                  VQS_ID_RELEASE_REF, false};

// One copy for each method, so that its slot and version are constants of the call.
template <const FrameMethod &m> int32_t call_count_slot(VQSObject object) {
    EPV *root = detail::root_table(object);
    if (!root || root->version < m.version) return 0;
    return call_root_slot<m, VQSRefProc>(root, object);
}

} // namespace

int32_t add_ref(VQSObject object) { return object ? call_count_slot<kAddRef>(object) : 0; }
int32_t release(VQSObject object) { return object ? call_count_slot<kReleaseRef>(object) : 0; }

} // namespace tb::modulekit

// The module's end procedure, which the core finds in every module it loads and runs when
// the object system ends.
extern "C" TB_API void C_ExtensionEnd() { tb::modulekit::object_system_ended(); }
