// The toolkit-neutral side of the signing dialogs: a backend runs a dialog model modally
// on the calling thread and reports how it ended. Two backends exist: the scripted one
// (tests and programs, scripted.h) and the Qt 6 Widgets one in libsealui_qt.so, which is
// loaded only into a process that already has a QApplication.
#pragma once

#include <cstdint>
#include <string>

namespace tb::sealui {

// A window that owns a dialog: a pointer-sized handle, 0 for none (for the Qt backend a
// QWidget pointer).
using WindowHandle = uintptr_t;

// How a dialog ended: 1 after Accept, 2 after Reject, the close box or Escape; 0 or less
// when it could not run (-5 a failure inside the dialog).
inline constexpr int kDialogAccepted = 1;
inline constexpr int kDialogRejected = 2;
inline constexpr int kDialogFailed = -5;

class ConsentDialog; // consent.h
class CaptureDialog; // the signature-pad capture window's model

class Backend {
  public:
    virtual ~Backend() = default;
    // The process's active window, 0 when there is none.
    virtual WindowHandle active_window() = 0;
    // Runs the dialog modally, owned by `owner`; the result as above.
    virtual int run_consent(ConsentDialog &dialog, WindowHandle owner) = 0;
    virtual int run_capture(CaptureDialog &dialog, WindowHandle owner) = 0;
};

// The backend of the process: the one set by `set_backend`, otherwise the Qt backend when
// the process has a QApplication (libsealui_qt.so loaded on first use), otherwise none.
Backend *backend();
// Sets the backend (null: back to the search above). The caller keeps ownership and
// keeps the backend alive while it is set.
void set_backend(Backend *backend);

} // namespace tb::sealui
