// The configuration manager: the process's current configuration (the running program's
// preferences over the API's own), made on first use, and fresh configurations on
// request; and the start-up step that reads "mutexTimeout".
#define TB_SOURCE "src/config/config_manager"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <iterator>
#include <mutex>
#include <new>
#include <string>

#include "ConfigManager_impl.h"
#include "config/config.h"
#include "config/config_internal.h"
#include "config/config_text.h"
#include "core_report.h"
#include "util/process_values.h"
#include "objects/object_system.h"
#include "platform/places.h"
#include "platform/utf.h"
#include "generic/generic_interface.h"
#include "registry/registry.h"
#include "tamberly/cp_string.h"
#include "mutex/recursive_mutex.h"

namespace tb::core {
namespace {

constexpr int32_t kBase = ConfigManager_BASE_ID;
constexpr int32_t kLocRegister = kBase + 1;
constexpr int32_t kLocGenerate = impl_location(kBase, ConfigManager_Slot_GenerateConfig);
constexpr int32_t kLocGetCurrent = impl_location(kBase, ConfigManager_Slot_GetCurrentConfig);
constexpr int32_t kLocSetCurrent = impl_location(kBase, ConfigManager_Slot_SetCurrentConfig);
constexpr int32_t kLocGetFromCurrent = impl_location(kBase, ConfigManager_Slot_GetFromCurrentConfig);
constexpr int32_t kLocOnCreation = 1671;
constexpr int32_t kLocOnDestruction = 1672;
// The start-up step reports a missing manager where the C function that fetches the
// current configuration would.
constexpr int32_t kLocStartupCurrent = ConfigManager_ID_GetCurrentConfig;

constexpr const char16_t *kManagerClass = u"" ConfigManager_CLASS_NAME;
static_assert(same_name(kManagerClass, ConfigManager_CLASS_NAME));

// The API's own preferences, read before the running program's.
constexpr const char16_t *kApiProduct = u"API";
constexpr const char16_t *kApiVersion = u"6.5";

struct ManagerRecord {
    std::mutex lock;
    VQSObject current = nullptr; // one reference
};

ManagerRecord *record_of(VQSObject manager) {
    if (!manager || !manager->vepv || manager->vepv->levelCount <= ConfigManager_LEVEL) return nullptr;
    return reinterpret_cast<ManagerRecord *>(manager->levelWords[ConfigManager_LEVEL]);
}

TBStatus on_creation(VQSObject manager) {
    auto *r = new (std::nothrow) ManagerRecord;
    if (!r) {
        TB_CORE_NO_MEMORY(kLocOnCreation);
        return -1;
    }
    manager->levelWords[ConfigManager_LEVEL] = reinterpret_cast<uintptr_t>(r);
    return 0;
}

TBStatus on_destruction(VQSObject manager) {
    ManagerRecord *r = record_of(manager);
    if (!r) return 0;
    manager->levelWords[ConfigManager_LEVEL] = 0;
    if (r->current) VQS_VQSObject_ReleaseRef(r->current);
    delete r;
    (void)kLocOnDestruction;
    return 0;
}

std::u16string program_value(TBStatus (*get)(TBWChar **)) {
    TBWChar *text = nullptr;
    std::u16string out;
    if (get(&text) == 0 && text) out = text;
    cp_freeW(text);
    return out;
}

} // namespace

std::string config_all_users_base() {
    std::string all = platform::common_app_data_dir(), user = platform::app_data_dir();
    while (all.size() > 1 && all.back() == '/') all.pop_back();
    while (user.size() > 1 && user.back() == '/') user.pop_back();
    return all == user ? std::string() : all;
}

std::string config_program_user_folder() {
    std::u16string name = program_value(&ZUGetProgramName), version = program_value(&ZUGetProgramVersion);
    std::string base = platform::app_data_dir();
    if (name.empty() || base.empty()) return std::string();
    return config::prefs_folder(base, platform::utf16_to_utf8(name),
                                config::version_text(platform::utf16_to_utf8(version)));
}

int32_t VQS_ConfigManager_GenerateConfig(VQSObject manager, const TBWChar *product, const TBWChar *version,
                                         VQSObject *config) {
    if (!record_of(manager) || !config) {
        TB_CORE_INVALID(kLocGenerate);
        return -1;
    }
    *config = nullptr;
    VQSObject fresh = new_config();
    if (!fresh) {
        TB_CORE_CALL(kLocGenerate, -1);
        return -1;
    }
    if (product && version) {
        int32_t st = VQS_Config_LoadProductConfig(fresh, product, version);
        if (st != 0) {
            TB_CORE_CALL(kLocGenerate, st);
            VQS_VQSObject_ReleaseRef(fresh);
            return st;
        }
    }
    *config = fresh;
    return 0;
}

int32_t VQS_ConfigManager_GetCurrentConfig(VQSObject manager, VQSObject *config) try {
    ManagerRecord *r = record_of(manager);
    if (!r || !config) {
        TB_CORE_INVALID(kLocGetCurrent);
        return -1;
    }
    *config = nullptr;
    std::lock_guard<std::mutex> g(r->lock);
    if (!r->current) {
        VQSObject fresh = new_config();
        if (!fresh) {
            TB_CORE_CALL(kLocGetCurrent, -1);
            return -1;
        }
        std::u16string name = program_value(&ZUGetProgramName), version = program_value(&ZUGetProgramVersion);
        int32_t st = VQS_Config_LoadProductConfig(fresh, kApiProduct, kApiVersion);
        if (st == 0 && !name.empty()) st = VQS_Config_LoadProductConfig(fresh, name.c_str(), version.c_str());
        if (st != 0) {
            TB_CORE_CALL(kLocGetCurrent, st);
            VQS_VQSObject_ReleaseRef(fresh);
            return st;
        }
        r->current = fresh;
    }
    TBStatus st = VQS_VQSObject_AddRef(r->current);
    if (st != 0) {
        TB_CORE_CALL(kLocGetCurrent, st);
        return st;
    }
    *config = r->current;
    return 0;
} TB_CORE_C_BOUNDARY(kLocGetCurrent, -1)

int32_t VQS_ConfigManager_SetCurrentConfig(VQSObject manager, VQSObject config) {
    ManagerRecord *r = record_of(manager);
    if (!r || !config) {
        TB_CORE_INVALID(kLocSetCurrent);
        return -1;
    }
    TBStatus st = VQS_VQSObject_AddRef(config); // the new one is held before the old one goes
    if (st != 0) {
        TB_CORE_CALL(kLocSetCurrent, st);
        return st;
    }
    VQSObject old = nullptr;
    {
        std::lock_guard<std::mutex> g(r->lock);
        old = r->current;
        r->current = config;
    }
    if (old) VQS_VQSObject_ReleaseRef(old);
    return 0;
}

int32_t VQS_ConfigManager_GetFromCurrentConfig(VQSObject manager, const TBWChar *key, TBWChar **value) {
    if (!record_of(manager) || !key || !value) {
        TB_CORE_INVALID(kLocGetFromCurrent);
        return -1;
    }
    *value = nullptr;
    VQSObject current = nullptr;
    int32_t st = VQS_ConfigManager_GetCurrentConfig(manager, &current);
    if (st == 0) st = VQS_Config_Get(current, key, value);
    if (current) VQS_VQSObject_ReleaseRef(current);
    if (st != 0) TB_CORE_CALL(kLocGetFromCurrent, st);
    return st;
}

TBStatus register_config_manager_class() try {
    int16_t known = -1;
    if (VQSObject_IsClassRegistered(kManagerClass, ConfigManager_VERSION, &known) == 0 && known == 0) return 0;
    ConfigManager_EPV own{};
    ConfigManager_InitTable(as_epv(own), ConfigManager_VERSION);
    own.GenerateConfig = wide_slot<ConfigManager_GenerateConfig_SlotA, ConfigManager_GenerateConfig_SlotW>(
        &VQS_ConfigManager_GenerateConfig);
    own.GetCurrentConfig = &VQS_ConfigManager_GetCurrentConfig;
    own.SetCurrentConfig = &VQS_ConfigManager_SetCurrentConfig;
    own.GetFromCurrentConfig =
        wide_slot<ConfigManager_GetFromCurrentConfig_SlotA, ConfigManager_GetFromCurrentConfig_SlotW>(
            &VQS_ConfigManager_GetFromCurrentConfig);
    TBStatus st = register_generated_class(kManagerClass, ConfigManager_VERSION, ConfigManager_MIN_VERSION,
                                           kGenericInterfaceClass, kGenericInterfaceVersion,
                                           VQS_CLASS_OWN_WIDE | VQS_CLASS_COUNTED, {nullptr, nullptr, as_epv(own)},
                                           ConfigManager_MethodNames,
                                           static_cast<int32_t>(std::size(ConfigManager_MethodNames)));
    if (st == 0) st = VQSObject_RegisterClassStartupListener(kManagerClass, ConfigManager_VERSION, &on_creation, 0);
    if (st == 0)
        st = VQSObject_RegisterClassDeleteListener(kManagerClass, ConfigManager_VERSION, &on_destruction, 0);
    if (st != 0) {
        TB_CORE_CALL(kLocRegister, st);
        return st;
    }
    return 0;
} TB_CORE_C_BOUNDARY(kLocRegister, -1)

TBStatus config_manager_start(VQSObject registry) {
    VQSObject manager = VQSObject_AllocateObjectImpl(kManagerClass, ConfigManager_VERSION, 0, 0);
    if (!manager) return -1;
    TBStatus st = VQXRegisterInterface(registry, manager, kManagerClass, ConfigManager_VERSION,
                                       ConfigManager_VERSION, ConfigManager_VERSION, 0, nullptr, 0, nullptr);
    VQS_VQSObject_ReleaseRef(manager);
    return st;
}

bool config_current_value(const char16_t *key, std::string *value) {
    value->clear();
    VQSObject registry = VQXGetGlobalVQX();
    if (!registry || !key) return false;
    int16_t match = -1;
    VQSObject manager = nullptr;
    VQXLookupInterface(registry, kManagerClass, ConfigManager_VERSION, 0, nullptr, 0, &match, &manager);
    if (!manager) return false;
    TBWChar *text = nullptr;
    int32_t st = VQS_ConfigManager_GetFromCurrentConfig(manager, key, &text);
    VQS_VQSObject_ReleaseRef(manager);
    if (st != 0 || !text) return false;
    *value = platform::utf16_to_utf8(text);
    cp_freeW(text);
    return !value->empty();
}

TBStatus config_apply_mutex_timeout() {
    int16_t match = -1;
    VQSObject manager = nullptr;
    VQXLookupInterface(VQXGetGlobalVQX(), kManagerClass, ConfigManager_VERSION, 0, nullptr, 0, &match, &manager);
    if (!manager) {
        TB_CORE_INVALID(kLocStartupCurrent);
        return -1;
    }
    TBWChar *value = nullptr;
    int32_t st = VQS_ConfigManager_GetFromCurrentConfig(manager, u"mutexTimeout", &value);
    VQS_VQSObject_ReleaseRef(manager);
    if (st != 0) return st;
    if (!value) return 0;
    // Only a whole decimal number is taken: a text that reads as no number must not turn
    // every default wait into "do not wait".
    std::string text = platform::utf16_to_utf8(value);
    cp_freeW(value);
    char *end = nullptr;
    errno = 0;
    long ms = std::strtol(text.c_str(), &end, 10);
    while (end && (*end == ' ' || *end == '\t')) ++end;
    if (text.empty() || errno != 0 || !end || *end != '\0' || ms < INT32_MIN || ms > INT32_MAX) return 0;
    return ZUSetDefaultLockTimeout(static_cast<int32_t>(ms));
}

} // namespace tb::core
