// The signing ceremony of a signature button: the ceremony the button's `signformat`
// names (its "ceremony" parameter, else one registered under its "engine" parameter, else
// the one for forms without an engine), or the default ceremony, found in the interface
// registry and run over the form.
#pragma once

#include <QWidget>

#include <cstdint>
#include <functional>
#include <string>

#include "tamberly/vqs_object.h"

namespace tb::viewer {

// What the ceremony asks of the document and the window around it.
struct CeremonyHost {
    QWidget *window = nullptr;                       // owner of the ceremony's dialogs (the page view's window)
    std::function<bool()> modifiable;                // the document's values may change (true when unset)
    std::function<void()> markModified;              // the ceremony changed the form
    std::function<std::string()> identityFilter;     // the preference "certIdentityFilter" ("" when unset)
    std::function<void(bool)> apiCallInProgress;     // a modal call pumps messages (on, then off)
    std::function<void()> reportErrors;              // pending errors are shown (a box when unset)
    std::function<void(uint32_t, const std::string &)> reportMessage; // a viewer message (id, its argument), title 7020
};

// Runs the ceremony for the signature button node. The answer is the document's signing
// state afterwards: 0 when the ceremony completed and changed the form (the form was then
// marked modified), -1 when it was cancelled, failed or could not be started.
int32_t run_signing_ceremony(const CeremonyHost &host, VQSObject buttonNode);

} // namespace tb::viewer
