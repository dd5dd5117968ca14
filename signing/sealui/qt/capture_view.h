// The capture window on screen (Qt 6 Widgets): a view of the capture model that lays out
// what the model reports present and forwards every edit, click and focus change to it.
#pragma once

#include "sealui/backend.h"
#include "sealui/capture.h"

class QWidget;

namespace tb::sealui {

// Runs the capture window modally over `owner` (a QWidget, or null for none); the result
// is kDialogAccepted, kDialogRejected or kDialogFailed (the pad failed).
int run_capture_view(CaptureDialog &dialog, QWidget *owner);

} // namespace tb::sealui
