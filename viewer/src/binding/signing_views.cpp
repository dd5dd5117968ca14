#include "binding/signing_views.h"

#include <dlfcn.h>
#include <link.h>

#include <QApplication>
#include <QBoxLayout>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextEdit>
#include <QThread>
#include <QTimer>

#include <openssl/crypto.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "page/document_wait.h"
#include "tamberly/cp_string.h"
#include "tamberly/legacy_errors.h"
#include "tamberly/legacy_util.h"
#include "platform/ui/courier.h"
#include "platform/ui/dialog_builder.h"
#include "platform/ui/message_box.h"
#include "viewerkit/bundle_dialogs.h"
#include "viewerkit/messages.h"

namespace tb::viewer {
namespace {

constexpr uint32_t kDialogViewer = 2000, kDialogChoose = 2015, kDialogAdvanced = 2020, kDialogIdentity = 13500;
// Controls of the viewer dialog.
constexpr int kLineFirst = 2005, kDetails = 2001, kSaveButton = 2024;
constexpr int kIdentityLabel = 1001, kIdentityEdit = 1000, kIdentityOk = 1002, kIdentityCancel = 1003;
// The password question is described here: no bundle has one.
constexpr const char *kPasswordDialog = "dialog 13600 \"Password\"\n"
                                        "control 1001 label \"The key is protected by a password.\"\n"
                                        "control 1000 password \"\"\n"
                                        "control 1 default-button \"OK\"\n"
                                        "control 2 button \"Cancel\"\n";
// Steps a scripted run of the viewer dialog takes at most before it counts as failed.
constexpr int kScriptedSteps = 64;

DialogRunner g_runner;

QWidget *window_of(uintptr_t window) { return reinterpret_cast<QWidget *>(window); }
QString qs(const std::u16string &s) { return QString::fromStdU16String(s); }

void set_control_text(ui::DescribedDialog &d, int id, const QString &text) {
    QWidget *w = d.control(id);
    if (auto *l = qobject_cast<QLabel *>(w)) l->setText(text);
    else if (auto *e = qobject_cast<QLineEdit *>(w)) e->setText(text);
    else if (auto *p = qobject_cast<QPlainTextEdit *>(w)) p->setPlainText(text);
    else if (auto *t = qobject_cast<QTextEdit *>(w)) t->setPlainText(text);
}

// A button's clicks go to `handler` in place of the dialog's own handling.
template <typename F> void take_button(ui::DescribedDialog &d, int id, F handler) {
    auto *b = qobject_cast<QAbstractButton *>(d.control(id));
    if (!b) return;
    QObject::disconnect(b, &QAbstractButton::clicked, &d, nullptr);
    QObject::connect(b, &QAbstractButton::clicked, &d, handler);
}

// The viewer dialog: every command goes to the ceremony; the state is shown again after
// each. A command or the dialog's start may wait for a list server with the event loop
// running (wait_for_answer): meanwhile the other buttons only beep, and the dialog's close
// (its OK, its window's close, Escape) hides it at once; the command then goes no further
// (the ceremony asks viewer_open) and the dialog ends when it returns.
struct ViewerRun {
    ui::DescribedDialog &d;
    sealstage::ViewerDialog &ceremony;
    QLabel *banner = nullptr;
    bool ended = false;
    int32_t outcome = 0;
    bool busy = false;   // a command or the start runs
    bool closed = false; // the person closed the dialog while one ran

    void start() {
        if (ended) return;
        busy = true;
        const int32_t r = ceremony.start();
        busy = false;
        if (closed) finish(0);
        else if (r != 0) finish(-1);
        else refresh();
    }

    void refresh() {
        sealstage::ViewerState s;
        if (ceremony.refresh(&s) != 0) {
            finish(-1);
            return;
        }
        banner->setText(qs(s.banner));
        for (int i = 0; i < 4; ++i) set_control_text(d, kLineFirst + i, qs(s.lines[i]));
        set_control_text(d, kDetails, qs(s.details));
        if (auto *p = qobject_cast<QPlainTextEdit *>(d.control(kDetails))) p->moveCursor(QTextCursor::Start);
        const std::pair<int, bool> enabled[] = {
            {sealstage::kCmdSign, s.signEnabled}, {sealstage::kCmdAdvanced, s.advancedEnabled},
            {sealstage::kCmdDelete, s.deleteEnabled}};
        for (const auto &e : enabled)
            if (QWidget *w = d.control(e.first)) w->setEnabled(e.second);
        if (QWidget *w = d.control(s.focus ? s.focus : sealstage::kCmdOK)) w->setFocus();
    }
    void finish(int32_t result) {
        ended = true;
        outcome = result;
        d.done(result < 0 ? 3 : 1);
    }
    void command(int32_t id) {
        if (ended) return;
        if (busy) {
            if (id == sealstage::kCmdOK) close_now();
            else ui::beep();
            return;
        }
        busy = true;
        int32_t r = ceremony.command(id);
        busy = false;
        if (closed) finish(r < 0 ? -1 : 0);
        else if (r != 0) finish(r < 0 ? -1 : 0);
        else refresh();
    }
    // The person closes the dialog while a command runs: it goes at once.
    void close_now() {
        closed = true;
        d.hide();
    }
};

ViewerRun *g_run = nullptr; // the viewer dialog shown now

// Waits, on the UI thread, with its event loop running: the window repaints, answers its
// window manager and takes a close while the answer is waited for. The wait is one of the
// document's (page/document_wait.h): what the person does to the viewer's window meanwhile is
// held and delivered in order once it is over, whether a dialog is up, was closed during the
// wait or never showed; a modal dialog (the viewer dialog) takes its own input meanwhile.
// Another thread (the one reading a form) waits on its own; the window is told that the
// form's signatures are being checked.
std::mutex g_noticeLock;
std::function<void()> g_checkNotice; // under g_noticeLock

int32_t wait_for_answer(int32_t (*answered)(void *), void *context, int32_t milliseconds) {
    if (!qApp) return 0;
    if (QThread::currentThread() != qApp->thread()) {
        std::function<void()> notice;
        {
            std::lock_guard<std::mutex> g(g_noticeLock);
            notice = g_checkNotice;
        }
        if (notice && !answered(context)) (void)ui::post_to_ui(std::move(notice));
        return 0;
    }
    if (answered(context)) return 1;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    const DocumentWait wait(WaitKind::Check);
    QEventLoop loop;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        if (answered(context) || std::chrono::steady_clock::now() >= until) loop.quit();
    });
    tick.start(10);
    loop.exec();
    return 1;
}

std::unique_ptr<ui::DescribedDialog> dialog_for(uint32_t id, uintptr_t window) {
    std::string why;
    std::unique_ptr<ui::DescribedDialog> d = bundle_dialog(id, window_of(window), &why);
    if (!d) report_app_msg(nullptr, why.c_str(), msg::kError, 0, 0, window_of(window));
    return d;
}

// Writes a text into a caller's buffer: at most capacity - 1 bytes, cut at a character
// boundary, and a terminator.
void copy_out(const QString &text, char *out, int32_t capacity) {
    QByteArray bytes = text.toUtf8();
    size_t n = std::min(static_cast<size_t>(bytes.size()), static_cast<size_t>(capacity - 1));
    while (n > 0 && n < static_cast<size_t>(bytes.size()) && (static_cast<unsigned char>(bytes[n]) & 0xC0) == 0x80)
        --n;
    std::memcpy(out, bytes.constData(), n);
    out[n] = '\0';
    OPENSSL_cleanse(bytes.data(), static_cast<size_t>(bytes.size()));
}

} // namespace

void set_dialog_runner(DialogRunner runner) { g_runner = std::move(runner); }

int run_view_dialog(QDialog &dialog) {
    if (g_runner) return g_runner(dialog);
    ApiCallScope busy;
    return ui::run_modal(dialog);
}

int32_t QtCeremonyView::run_viewer(uintptr_t window, sealstage::ViewerDialog &dialog) {
    std::unique_ptr<ui::DescribedDialog> d = dialog_for(kDialogViewer, window);
    if (!d) return -1;
    ViewerRun run{*d, dialog};
    run.banner = new QLabel(d.get());
    run.banner->setObjectName(QStringLiteral("banner"));
    run.banner->setAlignment(Qt::AlignCenter);
    QFont f(QStringLiteral("Arial"));
    f.setPixelSize(23);
    run.banner->setFont(f);
    if (auto *box = qobject_cast<QBoxLayout *>(d->layout())) box->insertWidget(0, run.banner);
    for (int id : {int(sealstage::kCmdOK), int(sealstage::kCmdSign), int(sealstage::kCmdAdvanced),
                   int(sealstage::kCmdDelete)})
        take_button(*d, id, [&run, id] { run.command(id); });
    // Closed by its window or Escape while a command or the start runs: the dialog goes now,
    // the command sees it.
    QObject::connect(d.get(), &QDialog::finished, d.get(), [&run] {
        if (run.busy) run.closed = true;
    });
    struct Current {
        ViewerRun *before;
        explicit Current(ViewerRun *run) : before(std::exchange(g_run, run)) {}
        ~Current() { g_run = before; }
    } current(&run);
    run.refresh();
    if (run.ended) return run.outcome;
    // The dialog is up before the signature is checked: it says the signer is being checked
    // and fills in when the check is done.
    if (g_runner || ui::dialogs_scripted()) {
        run.start();
        if (run.ended) return run.outcome;
    } else {
        QTimer::singleShot(0, d.get(), [&run] { run.start(); });
    }
    // A scripted run presses one button per turn; the dialog stays until a command ends it.
    for (int step = 0; !run.ended && step < kScriptedSteps; ++step) {
        run_view_dialog(*d);
        // The person closed the window (its close, Escape), or the run ends under it: as
        // its OK, the dialog ends and nothing changed. It is no failure to report.
        if (!run.ended && !g_runner && !ui::headless()) return 0;
    }
    if (!run.ended) return -1;
    return run.outcome;
}

int32_t QtCeremonyView::choose(uintptr_t window, const std::u16string &title, const std::vector<std::u16string> &lines) {
    std::unique_ptr<ui::DescribedDialog> d = dialog_for(kDialogChoose, window);
    if (!d) return -1;
    if (!title.empty()) d->setWindowTitle(qs(title));
    auto *list = qobject_cast<QListWidget *>(d->control(2016));
    if (!list) return -1;
    for (const std::u16string &l : lines) list->addItem(qs(l));
    if (!lines.empty()) list->setCurrentRow(0);
    if (run_view_dialog(*d) != 1) return -1;
    return list->currentRow();
}

void QtCeremonyView::inform(uintptr_t window, const std::u16string &text, const std::u16string &title) {
    ApiCallScope busy;
    ui::message_box(window_of(window), qs(text).toStdString(), qs(title).toStdString(),
                    ui::box::kOk | ui::box::kIconInformation);
}

bool QtCeremonyView::confirm(uintptr_t window, const std::u16string &text, const std::u16string &title) {
    ApiCallScope busy;
    return ui::message_box(window_of(window), qs(text).toStdString(), qs(title).toStdString(),
                           ui::box::kYesNo | ui::box::kIconQuestion) == ui::answer::kYes;
}

void QtCeremonyView::beep() { ui::beep(); }

int32_t QtCeremonyView::show_advanced(uintptr_t window, const std::u16string &demographics,
                                      const std::u16string &plainText) {
    std::unique_ptr<ui::DescribedDialog> d = dialog_for(kDialogAdvanced, window);
    if (!d) return -1;
    set_control_text(*d, 2022, qs(demographics));
    set_control_text(*d, 2023, qs(plainText));
    ui::DescribedDialog *dialog = d.get();
    take_button(*d, kSaveButton, [dialog, plainText] {
        if (ui::headless()) return;
        QString path = QFileDialog::getSaveFileName(dialog, dialog->windowTitle());
        if (path.isEmpty()) return;
        // Saved as every file of the system is (ZUSaveFile: a new file that takes the chosen
        // file's place, keeping its owner, group and mode; a device or a FIFO is refused).
        const QByteArray bytes = qs(plainText).toUtf8();
        const QByteArray name = QFile::encodeName(path);
        if (ZUSaveFile(name.constData(), bytes.constData(), static_cast<int32_t>(bytes.size()), nullptr) != 0) {
            char *why = nullptr;
            ZERetrieveError(0, nullptr, nullptr, nullptr, nullptr, nullptr, &why);
            const std::string text = why && *why ? why : path.toStdString();
            cp_freeA(why);
            ZEClearError(0);
            ui::message_box(dialog, "The text was not saved: " + text, dialog->windowTitle().toStdString(),
                            ui::box::kOk | ui::box::kIconWarning);
        }
    });
    run_view_dialog(*d);
    return 0;
}

bool QtCeremonyView::viewer_open() const { return !g_run || !g_run->closed; }

void on_signature_check_waiting(std::function<void()> notice) {
    std::lock_guard<std::mutex> g(g_noticeLock);
    g_checkNotice = std::move(notice);
}

TbAnswerWaiter answer_waiter() { return &wait_for_answer; }

void QtCeremonyView::busy_cursor(bool on) {
    if (!qApp) return;
    if (on) QApplication::setOverrideCursor(Qt::WaitCursor);
    else if (QApplication::overrideCursor()) QApplication::restoreOverrideCursor();
}

int32_t ask_identity(void *window, const char *label, char *name, int32_t capacity) {
    if (!name || capacity <= 0 || !qApp) return 0;
    name[0] = '\0';
    std::unique_ptr<ui::DescribedDialog> d = dialog_for(kDialogIdentity, reinterpret_cast<uintptr_t>(window));
    if (!d) return 0;
    if (label) set_control_text(*d, kIdentityLabel, QString::fromUtf8(label));
    ui::DescribedDialog *dialog = d.get();
    take_button(*d, kIdentityOk, [dialog] { dialog->done(1); });
    take_button(*d, kIdentityCancel, [dialog] { dialog->done(2); });
    auto *edit = qobject_cast<QLineEdit *>(d->control(kIdentityEdit));
    if (!edit) return 0;
    edit->setMaxLength(capacity - 1);
    edit->setFocus();
    if (run_view_dialog(*d) != 1) return 0;
    copy_out(edit->text(), name, capacity);
    return 1;
}

int32_t ask_password(const char *file, char *password, int32_t capacity) {
    if (!password || capacity <= 0 || !qApp) return 0;
    password[0] = '\0';
    const std::string key = file ? file : "";
    std::string why;
    std::unique_ptr<ui::DescribedDialog> d =
        ui::build_dialog(kPasswordDialog, 13600, QApplication::activeWindow(), bundle_pictures(), &why);
    if (!d) return 0;
    if (!key.empty()) d->setWindowTitle(QString::fromStdString(key));
    auto *edit = qobject_cast<QLineEdit *>(d->control(1000));
    if (!edit) return 0;
    edit->setFocus();
    int answer = run_view_dialog(*d);
    QString typed = edit->text();
    edit->clear();
    if (answer != 1) return 0;
    copy_out(typed, password, capacity);
    OPENSSL_cleanse(typed.data(), static_cast<size_t>(typed.size()) * sizeof(QChar));
    return 1;
}

namespace {

struct Entries {
    std::vector<TbInstallCeremonyView> views;
    std::vector<TbInstallIdentityPrompter> prompters;
    std::vector<TbInstallPasswordQuestion> questions;
    std::vector<TbInstallAnswerWaiter> waiters;
    std::vector<TbCeremonyPass> passes;
};

// Every loaded object that exports an installation entry (the modules are loaded with
// local symbols, so each is asked by its own handle).
Entries find_entries() {
    std::vector<std::string> names;
    dl_iterate_phdr(
        [](dl_phdr_info *info, size_t, void *data) {
            if (info->dlpi_name && info->dlpi_name[0])
                static_cast<std::vector<std::string> *>(data)->push_back(info->dlpi_name);
            return 0;
        },
        &names);
    Entries e;
    for (const std::string &name : names) {
        void *h = dlopen(name.c_str(), RTLD_LAZY | RTLD_NOLOAD);
        if (!h) continue;
        if (void *p = dlsym(h, TB_ENTRY_INSTALL_CEREMONY_VIEW))
            e.views.push_back(reinterpret_cast<TbInstallCeremonyView>(p));
        if (void *p = dlsym(h, TB_ENTRY_INSTALL_IDENTITY_PROMPTER))
            e.prompters.push_back(reinterpret_cast<TbInstallIdentityPrompter>(p));
        if (void *p = dlsym(h, TB_ENTRY_INSTALL_PASSWORD_QUESTION))
            e.questions.push_back(reinterpret_cast<TbInstallPasswordQuestion>(p));
        if (void *p = dlsym(h, TB_ENTRY_INSTALL_ANSWER_WAITER))
            e.waiters.push_back(reinterpret_cast<TbInstallAnswerWaiter>(p));
        if (void *p = dlsym(h, TB_ENTRY_CEREMONY_PASS)) e.passes.push_back(reinterpret_cast<TbCeremonyPass>(p));
        dlclose(h); // the module stays loaded: it was loaded before
    }
    return e;
}

QtCeremonyView g_view;
std::vector<TbCeremonyPass> g_passes; // the modules' ceremony passes, while the hooks are in

} // namespace

CeremonyPass::CeremonyPass() {
    for (TbCeremonyPass f : g_passes) f(1);
}

CeremonyPass::~CeremonyPass() {
    for (TbCeremonyPass f : g_passes) f(0);
}

InstalledHooks install_signing_hooks() {
    Entries e = find_entries();
    for (TbInstallCeremonyView f : e.views) f(&g_view);
    for (TbInstallIdentityPrompter f : e.prompters) f(&ask_identity);
    for (TbInstallPasswordQuestion f : e.questions) f(&ask_password);
    for (TbInstallAnswerWaiter f : e.waiters) f(&wait_for_answer);
    g_passes = e.passes;
    return {!e.views.empty(), !e.prompters.empty(), !e.questions.empty(), !e.waiters.empty()};
}

void uninstall_signing_hooks() {
    Entries e = find_entries();
    for (TbInstallCeremonyView f : e.views) f(nullptr);
    for (TbInstallIdentityPrompter f : e.prompters) f(nullptr);
    for (TbInstallPasswordQuestion f : e.questions) f(nullptr);
    for (TbInstallAnswerWaiter f : e.waiters) f(nullptr);
    g_passes.clear();
}

} // namespace tb::viewer
