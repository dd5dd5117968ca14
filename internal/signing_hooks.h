// What a program gives the signing modules so that they can show their dialogs: the
// default ceremony's view, the RozUr identity question and the question for the password
// of a protected key. Each module keeps its hook to itself and exports one installation
// entry, which the program finds with dlsym in the loaded module. Windows are
// pointer-sized handles (for a Qt program, the QWidget's address); 0 is none.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tb::sealstage {

// Commands of the ceremony's viewer dialog.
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
    // What the dialog has to find out once it shows (a view whose dialogs start so calls it
    // once the dialog is up, then refresh): the signature's check. Same results as command.
    virtual int32_t start() { return 0; }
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
    // True when the view shows the viewer dialog at once and calls its start() once it is up
    // (a view that keeps its window answering while the signature is checked); false: the
    // ceremony finds out what the dialog shows before it runs it.
    virtual bool starts_dialogs() const { return false; }
    // False once the person closed the viewer dialog while a command of it still runs (its
    // check waited for): the command then goes no further (nothing more is asked or signed).
    virtual bool viewer_open() const { return true; }
};

} // namespace tb::sealstage

extern "C" {
// The RozUr identity question: shows `label` (or the standard "Enter your name:" for null)
// over `window` and writes up to `capacity` - 1 bytes of UTF-8 and a terminator into
// `name`; 1 for OK, 0 for Cancel.
typedef int32_t (*TbIdentityPrompter)(void *window, const char *label, char *name, int32_t capacity);
// The password of a protected key file (`file` names it): writes up to `capacity` - 1
// bytes and a terminator into `password`; 1 when given, 0 when cancelled or nobody can
// be asked.
typedef int32_t (*TbPasswordQuestion)(const char *file, char *password, int32_t capacity);

// The wait for an answer from the network that a module's work needs (a revocation list's
// server): the request runs on a thread of its own, and the waiter is called on the thread
// that needs its answer. It returns when `answered(context)` is nonzero or `milliseconds`
// have passed: 1 when it waited so, 0 when it did not wait at all (the module then waits on
// its own, as it does without a waiter). A program with a window gives one that keeps the
// window's event loop running while its UI thread waits, and that does not wait elsewhere.
// `answered` may be called on the waiting thread only.
typedef int32_t (*TbAnswerWaiter)(int32_t (*answered)(void *context), void *context, int32_t milliseconds);

// The installation entries (null uninstalls). sealstage.vqx:
typedef void (*TbInstallCeremonyView)(tb::sealstage::CeremonyView *view);
// penseal.vqx:
typedef void (*TbInstallIdentityPrompter)(TbIdentityPrompter prompter);
// winseal.vqx:
typedef void (*TbInstallPasswordQuestion)(TbPasswordQuestion question);
typedef void (*TbInstallAnswerWaiter)(TbAnswerWaiter waiter);
// A signing ceremony on the calling thread begins (1) or ends (0): from its beginning to its
// end every verification the thread makes is one pass of the certificate engine's, so that
// the listing's answer from a revocation list's server serves the check after signing and
// one ceremony asks each list once. Ceremonies may nest; each end closes the latest.
typedef void (*TbCeremonyPass)(int32_t begins);
}

#define TB_ENTRY_INSTALL_CEREMONY_VIEW "tb_sealstage_install_view"
#define TB_ENTRY_INSTALL_IDENTITY_PROMPTER "tb_penseal_install_prompter"
#define TB_ENTRY_INSTALL_PASSWORD_QUESTION "tb_winseal_install_password_question"
#define TB_ENTRY_INSTALL_ANSWER_WAITER "tb_winseal_install_answer_waiter"
#define TB_ENTRY_CEREMONY_PASS "tb_winseal_ceremony_pass"
