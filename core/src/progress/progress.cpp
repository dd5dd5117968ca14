// The progress manager singleton and the start-up's progress reports.
#define TB_SOURCE "src/vqx/ProgressManager"

#include "progress/progress.h"

#include <algorithm>
#include <climits>
#include <iterator>
#include <mutex>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include "ProgressManager.h"
#include "ProgressManager_impl.h"
#include "core_report.h"
#include "objects/object_record.h"
#include "objects/object_system.h"
#include "platform/utf.h"
#include "generic/generic_interface.h"
#include "registry/registry.h"
#include "tamberly/debuglog.h"
#include "tamberly/tb_messages.h"

namespace tb::core {

namespace {

constexpr int32_t kProgressBase = 129900;
constexpr int32_t kLocRegister = 129901;
constexpr int32_t kLocInScope = 6444;
constexpr int32_t kLocOutOfScope = 6445;
constexpr int32_t kLocUpdateStatus = impl_location(kProgressBase, 0);
constexpr int32_t kLocUpdateStatusByString = impl_location(kProgressBase, 1);
constexpr int32_t kLocStartNewLevel = impl_location(kProgressBase, 2);
constexpr int32_t kLocUpdateLevel = impl_location(kProgressBase, 3);
constexpr int32_t kLocEndLevel = impl_location(kProgressBase, 4);
constexpr int32_t kLocHide = impl_location(kProgressBase, 5);
constexpr int32_t kLocAllow = impl_location(kProgressBase, 6);
// The start-up's level and its first report.
constexpr int32_t kStartupSteps = 10;
// The product of the open levels' maxima is kept below this many bits; deeper nesting
// drops the lowest bits of both the product and the progress, which leaves the
// percentage as it was to within one part in 2^64.
constexpr int kScaleBits = 96;

static_assert(same_name(kProgressManagerClass, ProgressManager_CLASS_NAME) &&
              kProgressManagerVersion == ProgressManager_VERSION && kProgressBase == ProgressManager_BASE_ID);
static_assert(std::is_same_v<ProgressManager_UpdateStatus_SlotW, decltype(&VQS_ProgressManager_UpdateStatus)>);
static_assert(std::is_same_v<ProgressManager_UpdateStatusByString_SlotW,
                             decltype(&VQS_ProgressManager_UpdateStatusByString)>);
static_assert(std::is_same_v<ProgressManager_StartNewLevel_SlotW, decltype(&VQS_ProgressManager_StartNewLevel)>);
static_assert(std::is_same_v<ProgressManager_UpdateLevel_SlotW, decltype(&VQS_ProgressManager_UpdateLevel)>);
static_assert(std::is_same_v<ProgressManager_EndLevel_SlotW, decltype(&VQS_ProgressManager_EndLevel)>);
static_assert(std::is_same_v<ProgressManager_HideVisibleProgress_SlotW,
                             decltype(&VQS_ProgressManager_HideVisibleProgress)>);
static_assert(std::is_same_v<ProgressManager_AllowVisibleProgress_SlotW,
                             decltype(&VQS_ProgressManager_AllowVisibleProgress)>);

// The manager's record. The steps done and expected of each open level are kept, and
// the percentage is worked out from them when it is shown, so no open level's count is
// lost: a level without steps shows -1 only while it is open.
struct ProgressData {
    std::recursive_mutex lock; // methods run under it, the display procedure included
    VQSProgressCallback display = nullptr;
    std::vector<int32_t> done{0};
    std::vector<int32_t> maximum{1};
};

// The start-up's manager, kept (with a reference) until the core shuts down.
std::mutex g_startupLock;
VQSObject g_startupManager = nullptr;

ProgressData *data_of(VQSObject manager) { return object_record<ProgressData>(manager, kProgressManagerClass); }

int32_t in_scope(VQSObject object, uintptr_t, AMArgsMap *) {
    if (data_of(object)) return 0;
    return TB_ATTACH_RECORD(ProgressData, object, kProgressManagerClass, kLocInScope);
}

int32_t out_of_scope(VQSObject object, uintptr_t) {
    ProgressData *d = data_of(object);
    if (!d) return 0;
    delete d;
    return TB_DETACH_RECORD(object, kProgressManagerClass, kLocOutOfScope);
}

// progress × 100 / scale, where scale is the product of the open levels' maxima and
// progress counts the steps done in steps of the innermost level. Worked out in 128
// bits: three levels of 1000 steps already pass 32 bits.
int32_t percentage_locked(const ProgressData &d) {
    __int128 scale = 1, progress = 0;
    for (size_t i = 0; i < d.maximum.size(); ++i) {
        if (d.maximum[i] <= 0) return -1;
        scale *= d.maximum[i];
        progress = progress * d.maximum[i] + (d.done[i] > 0 ? d.done[i] : 0);
        if (scale >> kScaleBits) {
            scale >>= 32;
            progress >>= 32;
            if (scale == 0) scale = 1;
        }
    }
    __int128 pct = progress * 100 / scale;
    return pct > INT32_MAX ? INT32_MAX : static_cast<int32_t>(pct);
}

// The product of the maxima for the debug line, cut to a long.
long scale_for_log(const ProgressData &d) {
    __int128 scale = 1;
    for (int32_t m : d.maximum) {
        scale *= m;
        if (scale > LONG_MAX || scale < LONG_MIN) return scale > 0 ? LONG_MAX : LONG_MIN;
    }
    return static_cast<long>(scale);
}

int32_t levels_of(const ProgressData &d) { return static_cast<int32_t>(d.done.size()); }

// Checks a level argument: -1 or the innermost level.
bool level_ok(const ProgressData &d, int32_t level) { return level == -1 || level == levels_of(d); }

int32_t show_locked(ProgressData &d, const TBWChar *message, int32_t percentage, int32_t kind, int32_t level,
                    int32_t location) {
    if (!d.display) return 0;
    if (d.display(message, percentage, kind, level) != 0) {
        TB_CORE_CALL(location, 0);
        return -1;
    }
    return 0;
}

// The common start of every method: the record, or a failure registered at `location`.
ProgressData *record_or_fail(VQSObject manager, int32_t location) {
    if (!manager) {
        TB_CORE_INVALID(location);
        return nullptr;
    }
    ProgressData *d = data_of(manager);
    if (!d) TB_CORE_CALL(location, kStatusNoEntry);
    return d;
}

int32_t update_by_string(VQSObject manager, const TBWChar *message, int32_t level, int32_t steps,
                         int32_t location) try {
    ProgressData *d = record_or_fail(manager, location);
    if (!d) return -1;
    std::lock_guard<std::recursive_mutex> g(d->lock);
    if (!level_ok(*d, level)) {
        TB_CORE_INVALID(location);
        return -1;
    }
    int32_t innermost = levels_of(*d);
    if (steps > 0 && innermost > 0) {
        int32_t &done = d->done.back();
        int32_t &maximum = d->maximum.back();
        done = static_cast<int32_t>(std::min<int64_t>(int64_t{done} + steps, INT32_MAX));
        if (done > maximum) {
            maximum = done;
            std::string text = message ? platform::utf16_to_utf8(message) : std::string();
            ActualOnDebugStringf("Warning: Progress bar expanded to larger than max steps. Level: %ld New Max "
                                 "Steps: %ld Message: %s",
                                 static_cast<long>(innermost), scale_for_log(*d), text.c_str());
        }
    }
    int32_t st = show_locked(*d, message, percentage_locked(*d), kProgressStatus, innermost, location);
    if (message) ActualOnDebugStringf("%s", platform::utf16_to_utf8(message).c_str());
    return st;
} TB_CORE_C_BOUNDARY(location, -1)

int32_t hide_or_allow(VQSObject manager, int32_t kind, int32_t location) {
    ProgressData *d = record_or_fail(manager, location);
    if (!d) return -1;
    std::lock_guard<std::recursive_mutex> g(d->lock);
    return show_locked(*d, nullptr, -1, kind, -1, location);
}

} // namespace

TBStatus VQS_ProgressManager_RegisterClass() {
    int16_t known = -1;
    VQSObject_IsClassRegistered(kProgressManagerClass, kProgressManagerVersion, &known);
    if (known == 0) return 0;
    ProgressManager_EPV own{};
    ProgressManager_InitTable(as_epv(own), ProgressManager_VERSION);
    own.UpdateStatus = &VQS_ProgressManager_UpdateStatus;
    own.UpdateStatusByString =
        wide_slot<ProgressManager_UpdateStatusByString_SlotA>(&VQS_ProgressManager_UpdateStatusByString);
    own.StartNewLevel = &VQS_ProgressManager_StartNewLevel;
    own.UpdateLevel = &VQS_ProgressManager_UpdateLevel;
    own.EndLevel = &VQS_ProgressManager_EndLevel;
    own.HideVisibleProgress = &VQS_ProgressManager_HideVisibleProgress;
    own.AllowVisibleProgress = &VQS_ProgressManager_AllowVisibleProgress;
    TBStatus st = register_generated_class(
        kProgressManagerClass, ProgressManager_VERSION, ProgressManager_MIN_VERSION, kGenericInterfaceClass,
        kGenericInterfaceVersion, VQS_CLASS_COUNTED | VQS_CLASS_OWN_WIDE, {nullptr, nullptr, as_epv(own)},
        ProgressManager_MethodNames, static_cast<int32_t>(std::size(ProgressManager_MethodNames)));
    if (st == 0)
        st = VQSObject_RegisterClassInScopeListenerImpl(kProgressManagerClass, kProgressManagerVersion, &in_scope, 0);
    if (st == 0)
        st = VQSObject_RegisterClassOutOfScopeListenerImpl(kProgressManagerClass, kProgressManagerVersion,
                                                           &out_of_scope, 0);
    if (st != 0) TB_CORE_CALL(kLocRegister, st);
    return st;
}

TBStatus progress_manager_start(VQSProgressCallback display) {
    TBStatus st = VQS_ProgressManager_RegisterClass();
    if (st != 0) return st;
    VQSObject manager = VQSObject_AllocateObjectImpl(kProgressManagerClass, kProgressManagerVersion, 0, 0);
    ProgressData *d = data_of(manager);
    if (!manager || !d) {
        TB_CORE_CALL(kLocRegister, -1);
        if (manager) VQSObject_ReleaseRef(manager);
        return -1;
    }
    d->display = display;
    st = VQXRegisterInterface(VQXGetGlobalVQX(), manager, kProgressManagerClass, kProgressManagerVersion,
                              kProgressManagerVersion, kProgressManagerVersion, 0, nullptr, 0, nullptr);
    if (st != 0) {
        TB_CORE_CALL(kLocRegister, st);
        VQSObject_ReleaseRef(manager);
        return st;
    }
    {
        std::lock_guard<std::mutex> g(g_startupLock);
        if (g_startupManager) VQSObject_ReleaseRef(g_startupManager);
        g_startupManager = manager;
    }
    int32_t level = 0;
    st = static_cast<TBStatus>(VQS_ProgressManager_StartNewLevel(manager, kStartupSteps, &level));
    if (st == 0) st = progress_report(u"Registering classes");
    return st;
}

TBStatus progress_report(const char16_t *text) {
    VQSObject manager = nullptr;
    {
        std::lock_guard<std::mutex> g(g_startupLock);
        manager = g_startupManager;
        if (manager) VQSObject_AddRef(manager);
    }
    if (!manager) return 0;
    int32_t st = update_by_string(manager, text, -1, 1, kLocUpdateStatusByString);
    VQSObject_ReleaseRef(manager);
    return st == 0 ? 0 : -1;
}

TBStatus progress_end_startup() {
    VQSObject manager = nullptr;
    {
        std::lock_guard<std::mutex> g(g_startupLock);
        manager = g_startupManager;
        g_startupManager = nullptr;
    }
    if (!manager) return 0;
    int32_t st = VQS_ProgressManager_EndLevel(manager, -1);
    VQSObject_ReleaseRef(manager);
    return st == 0 ? 0 : -1;
}

void progress_shutdown() {
    VQSObject manager = nullptr;
    {
        std::lock_guard<std::mutex> g(g_startupLock);
        manager = g_startupManager;
        g_startupManager = nullptr;
    }
    if (manager) VQSObject_ReleaseRef(manager);
}

int32_t VQS_ProgressManager_UpdateStatusByString(VQSObject manager, const TBWChar *message, int32_t level,
                                                 int32_t steps) {
    return update_by_string(manager, message, level, steps, kLocUpdateStatusByString);
}

int32_t VQS_ProgressManager_UpdateStatus(VQSObject manager, uint32_t, int32_t level, int32_t steps) {
    // The text of a message id comes from the localisation manager; until it exists the
    // report carries no text.
    return update_by_string(manager, nullptr, level, steps, kLocUpdateStatus);
}

int32_t VQS_ProgressManager_StartNewLevel(VQSObject manager, int32_t steps, int32_t *level) try {
    if (level) *level = 0;
    ProgressData *d = record_or_fail(manager, kLocStartNewLevel);
    if (!d) return -1;
    std::lock_guard<std::recursive_mutex> g(d->lock);
    d->done.push_back(0);
    try {
        d->maximum.push_back(steps);
    } catch (const std::bad_alloc &) {
        d->done.pop_back();
        throw;
    }
    int32_t levels = levels_of(*d);
    int32_t st = show_locked(*d, nullptr, percentage_locked(*d), kProgressNewLevel, levels, kLocStartNewLevel);
    if (level) *level = levels;
    return st;
} TB_CORE_C_BOUNDARY(kLocStartNewLevel, -1)

int32_t VQS_ProgressManager_UpdateLevel(VQSObject manager, int32_t level, int32_t done, int32_t maximum) {
    ProgressData *d = record_or_fail(manager, kLocUpdateLevel);
    if (!d) return -1;
    std::lock_guard<std::recursive_mutex> g(d->lock);
    if (!level_ok(*d, level)) {
        TB_CORE_INVALID(kLocUpdateLevel);
        return -1;
    }
    int32_t n = levels_of(*d);
    if (n > 0) {
        if (done != -1) d->done.back() = done;
        if (maximum != -1) d->maximum.back() = maximum;
    }
    return show_locked(*d, nullptr, percentage_locked(*d), kProgressStatus, n, kLocUpdateLevel);
}

int32_t VQS_ProgressManager_EndLevel(VQSObject manager, int32_t level) {
    ProgressData *d = record_or_fail(manager, kLocEndLevel);
    if (!d) return -1;
    std::lock_guard<std::recursive_mutex> g(d->lock);
    if (!level_ok(*d, level)) {
        TB_CORE_INVALID(kLocEndLevel);
        return -1;
    }
    if (levels_of(*d) == 0) return 0;
    d->done.pop_back();
    d->maximum.pop_back();
    // The closed level counts as one step of the level around it.
    if (!d->done.empty() && d->done.back() < INT32_MAX) ++d->done.back();
    return show_locked(*d, nullptr, percentage_locked(*d), kProgressEndLevel, levels_of(*d), kLocEndLevel);
}

int32_t VQS_ProgressManager_HideVisibleProgress(VQSObject manager) {
    return hide_or_allow(manager, kProgressHide, kLocHide);
}

int32_t VQS_ProgressManager_AllowVisibleProgress(VQSObject manager) {
    return hide_or_allow(manager, kProgressAllow, kLocAllow);
}

int32_t progress_percentage(VQSObject manager) {
    ProgressData *d = data_of(manager);
    if (!d) return -1;
    std::lock_guard<std::recursive_mutex> g(d->lock);
    return percentage_locked(*d);
}

TBStatus progress_set_display(VQSObject manager, VQSProgressCallback display) {
    ProgressData *d = data_of(manager);
    if (!d) return -1;
    std::lock_guard<std::recursive_mutex> g(d->lock);
    d->display = display;
    return 0;
}

} // namespace tb::core
