// The locale services of the core: the localization manager, the locale-bundle base
// class, the module resource tables that bundles read, the calendar and formatter
// classes, and the strings manager with its callback table.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tamberly/locale_resources.h"
#include "tamberly/vqs_object.h"

namespace tb::core {

inline constexpr const char16_t *kLocalizationManagerClass = u"com.vexo.i18n.LocalizationManager";
inline constexpr const char16_t *kLocaleBundleClass = u"com.vexo.i18n.LocaleBundle";
inline constexpr uint32_t kLocaleVersion = 0x01000300u;

// ---- class registrations and start-up (each registration runs once per process) ----
int16_t VQS_LocaleBundle_RegisterClass();
int16_t VQS_LocalizationManager_RegisterClass();
int16_t VQS_Calendar_RegisterClass();
int16_t VQS_Formatter_RegisterClass();
int16_t VQS_DateFormatter_RegisterClass();
int16_t VQS_NumberFormatter_RegisterClass();
int16_t VQS_MessageFormatter_RegisterClass();
int16_t VQS_VQSStringsCallback_RegisterClass();
int16_t VQS_VQSStringsManager_RegisterClass();
// All of the above, in their order (one call from the start-up's class registrations).
int16_t register_locale_classes();
// Allocates the localization manager and the strings manager and registers them as the
// implementations of their interfaces; the registry keeps the only references.
TBStatus locale_start(VQSObject registry);
// Takes both singletons out of the registry again, so their delete listeners run and a
// later start-up finds new ones; the strings manager's callbacks are released.
void locale_shutdown(VQSObject registry);
// Makes the locale that the program passed to the initialisation the default (nothing
// for null or an empty name).
TBStatus locale_set_initial_default(const char16_t *locale);
// Forgets the registrations (tests that start the object system again).
void reset_locale_classes();

// ---- the manager ----
// The registered manager with one reference for the caller (null when there is none).
VQSObject localization_manager();
// The thread class tells the manager that a thread chose a locale (after releasing the
// thread's lock; the manager takes only its own).
int32_t VQS_LocalizationManager_NotifyLocaleChange(VQSObject manager, const char *locale);

// ---- module resource tables (kept by the API library, shared with the modules) ----
using ResourceEntry = TBResourceEntry;
using ResourceTable = TBResourceTable;
inline uint32_t resource_register_module(const ResourceTable *table) { return VQSRegisterResourceTable(table); }
inline const ResourceEntry *resource_find(uint32_t handle, uint32_t type, uint32_t id) {
    return VQSFindResource(handle, type, id);
}
// The bytes GetResource hands out for a stored resource: type 0 strips the byte-count
// prefix, type 2 builds a bitmap file. 0 with a zt_malloc block (or none for other types);
// 118 (reported at `location`) when the stored bytes do not hold what their header says.
int32_t resource_bytes(const ResourceEntry &entry, uint8_t **data, int32_t *size, int32_t location);

} // namespace tb::core
