// The UI manager, with which one option-dialogs object is registered for the whole
// system, and the simple option dialogs that ask on the terminal.
#pragma once

#include <cstdio>

#include "tamberly/vqs_object.h"

namespace tb::core {

inline constexpr const char16_t *kUIManagerClass = u"com.Tamberly.UI.UIManager";
inline constexpr const char16_t *kSimpleOptionDialogsClass = u"com.Tamberly.UI.SimpleWindowsOptionDialogs";

TBStatus VQS_UIManager_RegisterClass();
TBStatus VQS_SimpleWindowsOptionDialogs_RegisterClass();
// Makes the UI manager singleton and registers it with the global interface registry.
TBStatus start_ui_manager(VQSObject vqx);

// The two methods of the UI manager (wide strings; the registered object may be null).
int32_t VQS_UIManager_RegisterOptionDialogs(VQSObject manager, VQSObject dialogs);
int32_t VQS_UIManager_GetOptionDialogs(VQSObject manager, VQSObject *out);

// The simple implementation of ShowOptionDialog: asks on the terminal.
int32_t VQS_SimpleWindowsOptionDialogs_ShowOptionDialog(VQSObject dialogs, VQSObject owner, const char16_t *message,
                                                        const char16_t *title, uint32_t type, uint32_t style,
                                                        const char16_t *const *labels, int32_t labelCount,
                                                        const char16_t *defaultLabel, int32_t *choice);

// Shows the title, the message and the buttons of `type` (1 yes/no/cancel, 2 yes/no,
// 4 OK/cancel, 16 OK) on `out` and reads answers from `in` until one names a button:
// 0 OK or yes, 1 no, 2 cancel. The end of the input closes the box: cancel where the box
// has it, OK for an OK box; a yes/no box cannot be closed, so that gives -1, as does an
// unknown type.
TBStatus ask_option_on_terminal(std::FILE *in, std::FILE *out, const char16_t *message, const char16_t *title,
                                uint32_t type, int32_t *choice);

// The streams the simple option dialogs use: stdin and stderr unless a test sets others
// (null restores them). A box is shown only when the input stream is a terminal.
void set_option_dialog_streams(std::FILE *in, std::FILE *out);

} // namespace tb::core
