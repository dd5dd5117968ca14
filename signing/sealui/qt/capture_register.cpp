// Hands the capture window's view to the Qt backend when the library is loaded.
#include "capture_view.h"
#include "qt_backend.h"

namespace {

struct RegisterCaptureView {
    RegisterCaptureView() { tb::sealui::qt::set_capture_runner(&tb::sealui::run_capture_view); }
} g_registerCaptureView;

} // namespace
