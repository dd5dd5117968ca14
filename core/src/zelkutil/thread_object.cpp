// The thread object: one operating-system thread known to the process manager, with
// its id and the locale chosen for it; and the registration helper of this family.
#define TB_SOURCE "src/zelkutil/VQSThread"

#include <cerrno>
#include <cstdlib>
#include <new>

#include "core_report.h"
#include "tamberly/cp_string.h"
#include "threads.h"
#include "vqx/vqs_object_core.h"

namespace tb::core {

namespace {

constexpr int32_t kBase = 103070;
constexpr int32_t kLocRegister = kBase + 1;
constexpr int32_t kLocGetThreadInfo = kBase + 10;
constexpr int32_t kLocGetLocale = kBase + 13;
constexpr int32_t kLocSetLocale = kBase + 16;
constexpr int32_t kLocOnCreation = 173;
constexpr int32_t kLocOnDestruction = 174;

struct ThreadRecord {
    uint32_t id = 0;
    char *locale = nullptr;
};

ThreadRecord *record_of(VQSObject thread) {
    return reinterpret_cast<ThreadRecord *>(thread->levelWords[kThreadLevel]);
}

TBStatus on_creation(VQSObject thread) {
    auto *r = new (std::nothrow) ThreadRecord;
    if (!r) {
        TB_CORE_NO_MEMORY(kLocOnCreation);
        return -1;
    }
    thread->levelWords[kThreadLevel] = reinterpret_cast<uintptr_t>(r);
    return 0;
}

TBStatus on_destruction(VQSObject thread) {
    ThreadRecord *r = record_of(thread);
    if (!r) return 0;
    cp_freeA(r->locale);
    delete r;
    thread->levelWords[kThreadLevel] = 0;
    (void)kLocOnDestruction;
    return 0;
}

int16_t g_registered = -1;

} // namespace

VQSProc thread_class_slot(VQSObject object, int32_t level, int32_t slot) {
    if (!object || !object->vepv || object->vepv->levelCount <= level) return nullptr;
    EPV *table = object->vepv->levels[level];
    if (!table || table->slotCount <= slot) return nullptr;
    return table->slots[slot];
}

int16_t register_thread_class(const ThreadClassSpec &spec) {
    auto make_table = [](int32_t count, uint32_t version, const VQSProc *slots) -> EPV * {
        auto *t = static_cast<EPV *>(std::calloc(1, sizeof(EPV) + sizeof(VQSProc) * static_cast<size_t>(count)));
        if (!t) return nullptr;
        t->slotCount = count;
        t->version = version;
        for (int32_t i = 0; i < count; ++i) t->slots[i] = slots[i];
        return t;
    };
    size_t levels = static_cast<size_t>(spec.level) + 1;
    auto *desc = static_cast<VQSClassDescriptor *>(std::calloc(1, sizeof(VQSClassDescriptor) + sizeof(EPV *) * levels));
    EPV *own = desc ? make_table(spec.slotCount, spec.version, spec.slots) : nullptr;
    EPV *root = spec.rootSlots && own ? make_table(VQS_ROOT_SLOT_COUNT, kObjectBaseVersion, spec.rootSlots) : nullptr;
    if (!desc || !own || (spec.rootSlots && !root)) {
        TB_CORE_NO_MEMORY(spec.location);
        std::free(root);
        std::free(own);
        std::free(desc);
        return -1;
    }
    desc->levelCount = static_cast<int32_t>(levels);
    desc->levels[spec.level] = own;
    if (root) desc->levels[0] = root;
    TBStatus st = VQSObject_RegisterClass(spec.name, spec.version, spec.minVersion, spec.base, spec.baseVersion,
                                          VQS_CLASS_COUNTED, desc);
    std::free(root);
    std::free(own);
    std::free(desc);
    if (st == 0 && spec.methodNameCount > 0)
        st = VQSObject_RegisterFunctionMap(spec.name, spec.version, spec.methodNames, spec.methodNameCount);
    if (st == 0 && spec.onCreation)
        st = VQSObject_RegisterClassStartupListener(spec.name, spec.version, spec.onCreation, 0);
    if (st == 0 && spec.onDestruction)
        st = VQSObject_RegisterClassDeleteListener(spec.name, spec.version, spec.onDestruction, 0);
    if (st != 0) {
        TB_CORE_CALL(spec.location, st);
        return st;
    }
    return 0;
}

int32_t thread_object_set_id(VQSObject thread, uint32_t threadId) {
    if (!thread || !record_of(thread)) return -1;
    record_of(thread)->id = threadId;
    return 0;
}

int32_t VQS_VQSThread_GetThreadInfo(VQSObject thread, uint32_t *threadId) {
    if (!thread || !threadId || !record_of(thread)) {
        TB_CORE_INVALID(kLocGetThreadInfo);
        return -1;
    }
    *threadId = 0;
    TBStatus st = VQS_VQSObject_LockForRead(thread, VQS_TIMEOUT_DEFAULT);
    if (st != 0) {
        TB_CORE_CALL(kLocGetThreadInfo, st);
        return st;
    }
    uint32_t id = record_of(thread)->id;
    st = VQS_VQSObject_ReleaseReadLock(thread);
    if (st != 0) {
        TB_CORE_CALL(kLocGetThreadInfo, st);
        return st;
    }
    *threadId = id;
    return 0;
}

int32_t VQS_VQSThread_GetLocale(VQSObject thread, char **locale) {
    if (!thread || !locale || !record_of(thread)) {
        TB_CORE_INVALID(kLocGetLocale);
        return -1;
    }
    *locale = nullptr;
    TBStatus st = VQS_VQSObject_LockForRead(thread, VQS_TIMEOUT_DEFAULT);
    if (st != 0) {
        TB_CORE_CALL(kLocGetLocale, st);
        return st;
    }
    char *copy = nullptr;
    const char *current = record_of(thread)->locale;
    bool failed = current && !(copy = cp_strdupA(current));
    if (failed) TB_CORE_NO_MEMORY(kLocGetLocale);
    st = VQS_VQSObject_ReleaseReadLock(thread);
    if (st != 0) {
        cp_freeA(copy);
        TB_CORE_CALL(kLocGetLocale, st);
        return st;
    }
    if (failed) return -1;
    *locale = copy;
    return 0;
}

int32_t VQS_VQSThread_SetLocale(VQSObject thread, const char *locale) {
    if (!thread || !record_of(thread)) {
        TB_CORE_INVALID(kLocSetLocale);
        return -1;
    }
    if (!locale) return 0; // nothing chosen: everything stays as it is
    TBStatus st = VQS_VQSObject_LockForWrite(thread, VQS_TIMEOUT_DEFAULT);
    if (st != 0) {
        TB_CORE_CALL(kLocSetLocale, st);
        return st;
    }
    int32_t replaced = cp_replaceA(&record_of(thread)->locale, locale);
    st = VQS_VQSObject_ReleaseWriteLock(thread);
    if (replaced != 0) {
        TB_CORE_CALL(kLocSetLocale, replaced);
        return replaced;
    }
    if (st != 0) {
        TB_CORE_CALL(kLocSetLocale, st);
        return st;
    }
    return 0;
}

int16_t VQS_VQSThread_RegisterClass() {
    if (g_registered == 0) return 0;
    static const VQSProc slots[kThreadSlotCount] = {
        reinterpret_cast<VQSProc>(&VQS_VQSThread_GetThreadInfo),
        reinterpret_cast<VQSProc>(&VQS_VQSThread_GetLocale),
        reinterpret_cast<VQSProc>(&VQS_VQSThread_SetLocale),
    };
    static const char16_t *const names[kThreadSlotCount] = {u"GetThreadInfo", u"GetLocale", u"SetLocale"};
    ThreadClassSpec spec{kThreadClass, kThreadClassVersion, kThreadClassVersion, kRootClassName, kObjectBaseVersion,
                         kThreadLevel, slots, kThreadSlotCount, names, kThreadSlotCount, &on_creation,
                         &on_destruction, nullptr, kLocRegister};
    int16_t st = register_thread_class(spec);
    if (st == 0) g_registered = 0;
    return st;
}

void reset_thread_class_registration() { g_registered = -1; }

} // namespace tb::core
