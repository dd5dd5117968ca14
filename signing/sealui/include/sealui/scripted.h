// A backend that runs the dialogs from a script instead of a screen: for tests and for
// programs that sign without a user. Every step is what a user would do; the dialog ends
// on Accept (when the model lets it), Reject or Close, and a script that runs out closes
// the dialog. Notices the model asks to show are collected.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "sealui/backend.h"
#include "sealui/consent.h"

namespace tb::sealui {

struct ConsentStep {
    enum Kind { Type, LeaveEcho, FocusReject, ClickAccept, ClickReject, Close } kind;
    Field field = Field::Answer;
    int index = 0;
    std::string text = {};
};

class ScriptedBackend : public Backend {
  public:
    WindowHandle activeWindow = 1; // what active_window answers (0: none)
    std::vector<ConsentStep> consentScript;
    // The capture window's script, set by its tests (null: the capture fails, -5).
    std::function<int(CaptureDialog &, WindowHandle)> captureScript;

    // What happened: owners passed, notices shown, dialogs run.
    std::vector<WindowHandle> owners;
    std::vector<std::string> notices;
    int consentRuns = 0;
    bool acceptWasEnabled = false; // Accept enabled when the last ClickAccept came

    WindowHandle active_window() override { return activeWindow; }
    int run_consent(ConsentDialog &dialog, WindowHandle owner) override;
    int run_capture(CaptureDialog &dialog, WindowHandle owner) override;
};

} // namespace tb::sealui
