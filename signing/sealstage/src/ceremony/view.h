// What the default signing ceremony shows goes through one view that the viewer supplies:
// the "Digital Signature Viewer" dialog with its banner, lines, details and buttons, the
// list to choose a certificate or identity from, messages, questions and the advanced
// information dialog. Without a view the ceremony cannot run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tb::sealstage {

// Commands of the viewer dialog.
enum Command : int32_t { kCmdOK = 2, kCmdSign = 2002, kCmdAdvanced = 2003, kCmdDelete = 2004 };

// Everything the viewer dialog shows at one moment.
struct ViewerState {
    int32_t displayState = 0;   // 1..6, 0 before the first fill
    std::u16string banner;      // the text of the display state
    std::u16string lines[4];    // the four lines under the banner
    std::u16string details;     // the multi-line box
    bool signEnabled = false, advancedEnabled = false, deleteEnabled = false;
    int32_t focus = 0; // the command whose button has the focus
};

// The ceremony's side of the viewer dialog: the view calls it for every command.
class ViewerDialog {
  public:
    virtual ~ViewerDialog() = default;
    // Handles a command: 0 the dialog stays, 1 the dialog ends normally, -1 the dialog ends
    // with an error (already reported).
    virtual int32_t command(int32_t id) = 0;
    // The state to show now (recomputed on each call, as on each repaint).
    virtual int32_t refresh(ViewerState *state) = 0;
};

class CeremonyView {
  public:
    virtual ~CeremonyView() = default;
    // Shows the viewer dialog modally over `window` until a command ends it; the result is
    // 0 for a normal end and -1 for an error.
    virtual int32_t run_viewer(uintptr_t window, ViewerDialog &dialog) = 0;
    // Lets the user choose one of the lines (the first one selected at the start); the
    // chosen index, or -1 when none was chosen.
    virtual int32_t choose(uintptr_t window, const std::u16string &title, const std::vector<std::u16string> &lines) = 0;
    // An informational message box.
    virtual void inform(uintptr_t window, const std::u16string &text, const std::u16string &title) = 0;
    // A yes/no question; true for yes.
    virtual bool confirm(uintptr_t window, const std::u16string &text, const std::u16string &title) = 0;
    // One warning beep.
    virtual void beep() = 0;
    // The advanced information dialog (demographic text and the signed text; saving the
    // signed text is the view's own); 0 when closed normally, -1 on failure.
    virtual int32_t show_advanced(uintptr_t window, const std::u16string &demographics,
                                  const std::u16string &plainText) = 0;
    // The wait cursor on or off.
    virtual void busy_cursor(bool) {}
};

// The view the ceremony uses (not owned); null: none.
void set_view(CeremonyView *view);
CeremonyView *current_view();

} // namespace tb::sealstage
