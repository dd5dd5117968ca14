// The progress manager: nested levels of steps turned into one percentage that a display
// procedure of the hosting program receives with a status message.
#pragma once

#include <cstdint>

#include "tamberly/vqs_object.h"
#include "tamberly/vqs_startup.h"

namespace tb::core {

inline constexpr const char16_t *kProgressManagerClass = u"com.Tamberly.UI.ProgressManager";
inline constexpr uint32_t kProgressManagerVersion = 0x01000300u;

// What a display procedure is told (its third argument).
enum : int32_t {
    kProgressStatus = 0,
    kProgressNewLevel = 1,
    kProgressEndLevel = 2,
    kProgressHide = 4,
    kProgressAllow = 8
};

// Registers "com.Tamberly.UI.ProgressManager" (once per object system).
TBStatus VQS_ProgressManager_RegisterClass();
// The start-up's steps: the class, one manager whose display procedure is `display`
// (none allowed) registered under its class name, a level of ten steps and the report
// "Registering classes".
TBStatus progress_manager_start(VQSProgressCallback display);
// The start-up's reports: `steps` steps with a status text on the innermost level, and
// the end of the level opened at start-up.
TBStatus progress_report(const char16_t *text);
TBStatus progress_end_startup();
// Drops the start-up's hold on its manager (core shutdown).
void progress_shutdown();

// The methods (wide).
int32_t VQS_ProgressManager_UpdateStatus(VQSObject manager, uint32_t messageId, int32_t level, int32_t steps);
int32_t VQS_ProgressManager_UpdateStatusByString(VQSObject manager, const TBWChar *message, int32_t level,
                                                 int32_t steps);
int32_t VQS_ProgressManager_StartNewLevel(VQSObject manager, int32_t steps, int32_t *level);
int32_t VQS_ProgressManager_UpdateLevel(VQSObject manager, int32_t level, int32_t done, int32_t maximum);
int32_t VQS_ProgressManager_EndLevel(VQSObject manager, int32_t level);
int32_t VQS_ProgressManager_HideVisibleProgress(VQSObject manager);
int32_t VQS_ProgressManager_AllowVisibleProgress(VQSObject manager);

// The percentage a manager shows now (-1 while a level without steps is open).
int32_t progress_percentage(VQSObject manager);
// Replaces a manager's display procedure (none allowed).
TBStatus progress_set_display(VQSObject manager, VQSProgressCallback display);

} // namespace tb::core
