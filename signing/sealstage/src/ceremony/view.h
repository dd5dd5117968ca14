// What the default signing ceremony shows goes through one view that the viewer supplies:
// the "Digital Signature Viewer" dialog with its banner, lines, details and buttons, the
// list to choose a certificate or identity from, messages, questions and the advanced
// information dialog. Without a view the ceremony cannot run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "internal/signing_hooks.h"

namespace tb::sealstage {

// The view's classes (Command, ViewerState, ViewerDialog, CeremonyView) are shared with the
// programs that install a view: internal/signing_hooks.h.

// The view the ceremony uses (not owned); null: none.
void set_view(CeremonyView *view);
CeremonyView *current_view();

} // namespace tb::sealstage
