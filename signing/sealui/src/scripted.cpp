// The scripted backend.
#include "sealui/scripted.h"

#include <ctime>

namespace tb::sealui {

// Plays the steps in order until one closes the dialog. A refused Accept only records its notice,
// so later steps can correct the entry and try again.
int ScriptedBackend::run_consent(ConsentDialog &dialog, WindowHandle owner) {
    ++consentRuns;
    owners.push_back(owner);
    for (const ConsentStep &step : consentScript) {
        switch (step.kind) {
        case ConsentStep::Type:
            dialog.set_text(step.field, step.index, step.text);
            break;
        case ConsentStep::LeaveEcho:
            dialog.echo_left();
            break;
        case ConsentStep::FocusReject:
            if (std::string notice = dialog.reject_focused(); !notice.empty()) notices.push_back(notice);
            break;
        case ConsentStep::ClickAccept: {
            // Holds the state at the latest Accept click, so a test can tell a disabled button
            // from a refused one.
            acceptWasEnabled = dialog.accept_enabled();
            if (!acceptWasEnabled) break; // a disabled button does nothing
            int focus = -1;
            std::string notice;
            if (dialog.accept(std::time(nullptr), &focus, &notice)) return kDialogAccepted;
            if (!notice.empty()) notices.push_back(notice);
            break;
        }
        case ConsentStep::ClickReject:
        case ConsentStep::Close:
            dialog.reject();
            return kDialogRejected;
        }
    }
    // A script that runs out without closing the dialog counts as a rejection, so the request
    // still gets an outcome.
    dialog.reject();
    return kDialogRejected;
}

int ScriptedBackend::run_capture(CaptureDialog &dialog, WindowHandle owner) {
    owners.push_back(owner);
    // With no captureScript set the run reports failure; the owner has been recorded by then.
    return captureScript ? captureScript(dialog, owner) : kDialogFailed;
}

} // namespace tb::sealui
