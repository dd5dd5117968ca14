// The signing modules' dialogs as the viewer's Qt dialogs: the default ceremony's view
// (dialogs 2000, 2015 and 2020 of the bundles), the RozUr identity question (dialog 13500),
// a masked question for the password of a protected key, and the wait for a revocation
// list's server that keeps the window answering. The viewer installs them
// into the loaded modules through each module's one exported installation entry.
#pragma once

#include <QDialog>

#include <cstdint>
#include <functional>
#include <string>

#include "internal/signing_hooks.h"

namespace tb::viewer {

// The ceremony's view over the bundles' dialogs.
class QtCeremonyView : public sealstage::CeremonyView {
  public:
    int32_t run_viewer(uintptr_t window, sealstage::ViewerDialog &dialog) override;
    int32_t choose(uintptr_t window, const std::u16string &title, const std::vector<std::u16string> &lines) override;
    void inform(uintptr_t window, const std::u16string &text, const std::u16string &title) override;
    bool confirm(uintptr_t window, const std::u16string &text, const std::u16string &title) override;
    void beep() override;
    int32_t show_advanced(uintptr_t window, const std::u16string &demographics, const std::u16string &plainText) override;
    void busy_cursor(bool on) override;
    bool starts_dialogs() const override { return true; }
    bool viewer_open() const override;
};

// The waiter the viewer gives the signing modules (TbAnswerWaiter): on the UI thread it runs
// the event loop until the answer has come or its time is up, so that a list server waited
// for never keeps the window from repainting, answering or closing; the wait is one of the
// document's (page/document_wait.h), so the page's input waits for its end. Elsewhere it does
// not wait.
TbAnswerWaiter answer_waiter();
// `notice` runs on the UI thread when another thread (the one reading a form) begins to wait
// for a signer's list; null: nothing is told.
void on_signature_check_waiting(std::function<void()> notice);

// The identity question of dialog 13500 (the entry the RozUr engine calls).
int32_t ask_identity(void *window, const char *label, char *name, int32_t capacity);
// The masked password question (the entry the certificate store calls).
int32_t ask_password(const char *file, char *password, int32_t capacity);

// How the views run a modal dialog: by default a scripted or headless run goes through the
// window layer's script (ui::run_modal) and an interactive one through exec(). Tests put
// their own runner in (one that types and clicks with QTest); null restores the default.
using DialogRunner = std::function<int(QDialog &dialog)>;
void set_dialog_runner(DialogRunner runner);
int run_view_dialog(QDialog &dialog);

// While it lives, a signing ceremony runs on the UI thread: every verification it makes is
// one pass of the signing modules' (TbCeremonyPass), so that each revocation list is asked
// once a ceremony (the listing's answer serves the check after signing).
class CeremonyPass {
  public:
    CeremonyPass();
    ~CeremonyPass();
    CeremonyPass(const CeremonyPass &) = delete;
    CeremonyPass &operator=(const CeremonyPass &) = delete;
};

// Which entries were found in the loaded modules.
struct InstalledHooks {
    bool view = false, prompter = false, password = false, waiter = false;
};
// Installs the viewer's view, identity question and password question into every loaded
// module that exports their installation entries.
InstalledHooks install_signing_hooks();
// Takes them out again (before the view goes).
void uninstall_signing_hooks();

} // namespace tb::viewer
