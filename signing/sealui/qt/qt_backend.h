// The Qt 6 Widgets backend of the signing dialogs (libsealui_qt.so). The consent dialog is
// built here; the capture window registers its runner with `set_capture_runner` from its
// own unit of this library.
#pragma once

#include <QWidget>

#include "sealui/backend.h"

namespace tb::sealui::qt {

using CaptureRunner = int (*)(CaptureDialog &dialog, QWidget *owner);
void set_capture_runner(CaptureRunner runner);

// Runs the consent dialog modally over `owner` (may be null); 1 accepted, 2 rejected.
int run_consent_dialog(ConsentDialog &dialog, QWidget *owner);

} // namespace tb::sealui::qt

// The library's entry, found by name: the backend when the process has a QApplication,
// null otherwise.
extern "C" __attribute__((visibility("default"))) tb::sealui::Backend *tb_sealui_qt_backend();
