// Preferences: configurations ("com.vexo.util.Config") loaded from "prefs.config" files,
// the configuration manager singleton ("com.vexo.util.ConfigManager") that keeps the
// process's current configuration, and the change-listener interface
// ("com.vexo.util.ConfigChangeListener").
//
// A configuration keeps its values and, for each key, the file it belongs to (its
// source), or "NO_MAPPED_CONFIG_FILE" for a key that belongs to no writable file yet.
// It remembers the files it read from the user's folders and reloads one that changed on
// disk, at most once a second, before a method reads or changes values. UpdateFiles
// writes changed values back: every rewritten file is written beside the original and
// renamed over it, so a failure never leaves a half-written file.
//
// Preference folders: "<base>/Tamberly/<product> <major>.<minor>/prefs", the base being
// the user's application-data folder or that of all users (platform/places.h). Files are
// UTF-8; lines read may end in LF, CRLF or CR; lines written end in LF.
//
// Locking: each configuration has one reader-writer lock; what may reload or change
// values takes it for writing, pure reads for reading. Listeners are called after the
// lock is let go, on the thread that changed the value, so a listener may read the
// configuration again. Strings are wide; the methods follow the status conventions of
// the generated interfaces (0 success, -1 or a callee's status on failure).
#pragma once

#include <cstdint>
#include <string>

#include "tamberly/vqs_object.h"

namespace tb::core {

inline constexpr const char16_t *kNoMappedConfigFile = u"NO_MAPPED_CONFIG_FILE";

// ---- Config ----
int32_t VQS_Config_UpdateFiles(VQSObject config);
// remember: 0 remembers the file and the source of each key read; any other value only
// reads the values.
int32_t VQS_Config_LoadFile(VQSObject config, const TBWChar *path, int32_t remember);
int32_t VQS_Config_LoadProductConfig(VQSObject config, const TBWChar *product, const TBWChar *version);
int32_t VQS_Config_Get(VQSObject config, const TBWChar *key, TBWChar **value);
int32_t VQS_Config_Set(VQSObject config, const TBWChar *key, const TBWChar *value);
int32_t VQS_Config_List(VQSObject config, const TBWChar *key, TBWChar ***items, int32_t *count);
int32_t VQS_Config_Append(VQSObject config, const TBWChar *key, const TBWChar *item);
int32_t VQS_Config_Remove(VQSObject config, const TBWChar *key, const TBWChar *item);
int32_t VQS_Config_GetSeed(VQSObject config, int32_t *seed);
// Preference forms: the values into a form and back, renamed by a map read from a pool.
int32_t VQS_Config_PopulateForm(VQSObject config, VQSObject form, VQSObject map);
int32_t VQS_Config_PopulateConfig(VQSObject config, VQSObject form, VQSObject map);
int32_t VQS_Config_StripPref(VQSObject config, const TBWChar *reference, TBWChar **key);
int32_t VQS_Config_AddConfigChangeListener(VQSObject config, VQSObject listener);
int32_t VQS_Config_RemoveConfigChangeListener(VQSObject config, VQSObject listener);

// The bare listener interface's own method: fails with 144.
int32_t VQS_ConfigChangeListener_configChanged(VQSObject listener, const TBWChar *key, const TBWChar *oldValue,
                                               const TBWChar *newValue);

// ---- ConfigManager ----
int32_t VQS_ConfigManager_GenerateConfig(VQSObject manager, const TBWChar *product, const TBWChar *version,
                                         VQSObject *config);
int32_t VQS_ConfigManager_GetCurrentConfig(VQSObject manager, VQSObject *config);
int32_t VQS_ConfigManager_SetCurrentConfig(VQSObject manager, VQSObject config);
int32_t VQS_ConfigManager_GetFromCurrentConfig(VQSObject manager, const TBWChar *key, TBWChar **value);

// Registers the three classes; registered classes are left as they are.
TBStatus register_config_classes();
// Start-up: allocates the configuration manager and registers it in the registry.
TBStatus config_manager_start(VQSObject registry);
// Start-up step: "mutexTimeout" of the current configuration, when present, becomes the
// default lock time-out. A missing manager reports 107.
TBStatus config_apply_mutex_timeout();
// The value of a key of the current configuration, in UTF-8: false (and an empty value)
// when no configuration manager is registered or the key has no value.
bool config_current_value(const char16_t *key, std::string *value);
// New empty configuration (one reference), or null.
VQSObject new_config();

} // namespace tb::core
