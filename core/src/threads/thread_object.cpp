// The thread object: one operating-system thread known to the process manager, with
// its id and the locale chosen for it; and the registration helper of this family.
#define TB_SOURCE "src/zelkutil/VQSThread"

#include <cerrno>
#include <cstdlib>
#include <new>

#include "core_report.h"
#include "locale/locale.h"
#include "objects/object_system.h"
#include "tamberly/cp_string.h"
#include "threads.h"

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

std::vector<std::u16string> method_names_in_slot_order(const TBMethodName *map, size_t count, int32_t limit) {
    std::vector<std::u16string> out(static_cast<size_t>(limit));
    for (size_t i = 0; i < count; ++i) {
        if (map[i].slot < 0 || map[i].slot >= limit) continue;
        std::u16string &name = out[static_cast<size_t>(map[i].slot)];
        for (const char *c = map[i].name; *c; ++c) name.push_back(static_cast<char16_t>(*c)); // ASCII names
    }
    return out;
}

int16_t register_thread_class(const ThreadClassDefinition &cls) {
    auto copy_table = [](const EPV *from, int32_t count) -> EPV * {
        auto *t = static_cast<EPV *>(std::calloc(1, sizeof(EPV) + sizeof(VQSProc) * static_cast<size_t>(count)));
        if (!t) return nullptr;
        t->slotCount = count;
        t->version = from->version;
        for (int32_t i = 0; i < count; ++i) t->slots[i] = from->slots[i];
        return t;
    };
    std::vector<std::u16string> names;
    std::vector<const char16_t *> namePtrs;
    try {
        names = method_names_in_slot_order(cls.names, cls.nameCount, cls.nameLimit);
        for (const auto &n : names) namePtrs.push_back(n.c_str());
    } catch (const std::bad_alloc &) {
        TB_CORE_NO_MEMORY(cls.location);
        return -1;
    }
    size_t levels = static_cast<size_t>(cls.level) + 1;
    auto *desc = static_cast<VQSClassDescriptor *>(std::calloc(1, sizeof(VQSClassDescriptor) + sizeof(EPV *) * levels));
    EPV *own = desc ? copy_table(cls.table, cls.table->slotCount) : nullptr;
    EPV *root = cls.rootSlots && own ? static_cast<EPV *>(std::calloc(1, sizeof(EPV) + sizeof(VQSProc) * VQS_ROOT_SLOT_COUNT))
                                      : nullptr;
    if (!desc || !own || (cls.rootSlots && !root)) {
        TB_CORE_NO_MEMORY(cls.location);
        std::free(root);
        std::free(own);
        std::free(desc);
        return -1;
    }
    if (root) {
        root->slotCount = VQS_ROOT_SLOT_COUNT;
        root->version = kObjectBaseVersion;
        for (int32_t i = 0; i < VQS_ROOT_SLOT_COUNT; ++i) root->slots[i] = cls.rootSlots[i];
    }
    desc->levelCount = static_cast<int32_t>(levels);
    desc->levels[cls.level] = own;
    if (root) desc->levels[0] = root;
    TBStatus st = VQSObject_RegisterClass(cls.name, cls.version, cls.minVersion, cls.base, cls.baseVersion,
                                          VQS_CLASS_COUNTED, desc);
    std::free(root);
    std::free(own);
    std::free(desc);
    if (st == 0 && !namePtrs.empty())
        st = VQSObject_RegisterFunctionMap(cls.name, cls.version, namePtrs.data(), static_cast<int32_t>(namePtrs.size()));
    if (st == 0 && cls.onCreation)
        st = VQSObject_RegisterClassStartupListener(cls.name, cls.version, cls.onCreation, 0);
    if (st == 0 && cls.onDestruction)
        st = VQSObject_RegisterClassDeleteListener(cls.name, cls.version, cls.onDestruction, 0);
    if (st != 0) {
        TB_CORE_CALL(cls.location, st);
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
    // The manager learns of the choice after the thread's lock is released: it takes its
    // own lock, and lookups read a thread's locale before taking it, so neither order
    // of the two locks ever waits on the other.
    if (VQSObject manager = localization_manager()) {
        st = VQS_LocalizationManager_NotifyLocaleChange(manager, locale);
        VQS_VQSObject_ReleaseRef(manager);
        if (st != 0) {
            TB_CORE_CALL(kLocSetLocale, st);
            return st;
        }
    }
    return 0;
}

int16_t VQS_VQSThread_RegisterClass() {
    if (g_registered == 0) return 0;
    VQSThread_EPV table{};
    VQSThread_InitTable(reinterpret_cast<EPV *>(&table), VQSThread_VERSION);
    table.GetThreadInfo = &VQS_VQSThread_GetThreadInfo;
    table.GetLocale = &VQS_VQSThread_GetLocale;
    table.SetLocale = &VQS_VQSThread_SetLocale;
    ThreadClassDefinition cls{kThreadClass, VQSThread_VERSION, VQSThread_MIN_VERSION, kRootClassName, kObjectBaseVersion, kThreadLevel,
                         reinterpret_cast<const EPV *>(&table), VQSThread_MethodNames,
                         sizeof VQSThread_MethodNames / sizeof VQSThread_MethodNames[0], VQSThread_SlotCount, &on_creation, &on_destruction, nullptr,
                         kLocRegister};
    int16_t st = register_thread_class(cls);
    if (st == 0) g_registered = 0;
    return st;
}

void reset_thread_class_registration() { g_registered = -1; }

} // namespace tb::core
