// Signing off screen with the viewer's dialogs installed into the loaded signing modules:
// a test PKI made by openssl whose signing key is sealed with a password; the ceremony's
// viewer dialog and the password question are driven with QTest (the password is asked
// once); the saved form reopens with a valid signature and its signed fields locked. A
// ceremony named but not registered is reported and signs nothing. Signature buttons
// pressed through their task sign with RozUr (the name asked in dialog 13500, the capture
// by the stand-in library the engine's tests build, which the program's preferences name)
// and with a click-wrap consent given in its own Qt window; an abandoned name, capture or
// consent leaves the form as it was.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "binding/ceremony.h"
#include "binding/signing_views.h"
#include "Signature.h"
#include "VQSError.h"
#include "VQSErrorManager.h"
#include "VQSErrorSystem.h"
#include "XFDL.h"
#include "formNodeP.h"
#include "items/activated_event.h"
#include "items/field_item.h"
#include "items/node_access.h"
#include "offscreen_system.h"
#include "platform/ui/dialog_builder.h"
#include "platform/ui/message_box.h"
#include "tamberly/legacy_errors.h"
#include "tamberly/cp_string.h"
#include "tamberly/formnode_functions.h"
#include "tamberly/legacy_forms.h"
#include "page/page_view.h"
#include "signing_system.h"
#include "tasks/item_tasks.h"
#include "form_document.h"
#include "viewer_system.h"
#include "viewerkit/messages.h"

namespace tb::viewer {
namespace {

constexpr const char *kPassword = test::kSigningPassword;

// The program's preferences name the stand-in capture library, as a site names its RozUr
// library.
class System : public test::SigningSystem {
  public:
    System() : SigningSystem("viewer_signing", "/tmp/tb_viewer_signing_XXXXXX") {}

  protected:
    void prepare(const std::string &prefs) override {
        std::filesystem::create_directories(prefs);
        std::FILE *f = std::fopen((prefs + "/prefs.config").c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fprintf(f, "rozurLibrary = %s\n", TB_FAKEPEN_LIBRARY);
        std::fclose(f);
    }
};
::testing::Environment *const g_system = ::testing::AddGlobalTestEnvironment(new System);

// The "user": what each dialog (by its id) does when it opens, and what was shown.
struct User {
    std::map<int, int> opened;       // dialog id -> times
    std::vector<int> viewerPresses;  // buttons pressed in the viewer dialog, in turn
    size_t nextPress = 0;
    std::string password = kPassword;
    std::string identity = "Jane Roe";
    std::string identityLabel;
    bool cancelIdentity = false;
    bool cancelPassword = false;
    std::vector<bool> signEnabled;   // the Sign button's state at each turn
    std::vector<std::string> banners; // the banner at each turn

    User() {
        set_dialog_runner([this](QDialog &d) { return run(d); });
    }
    ~User() { set_dialog_runner(nullptr); }

    int run(QDialog &dialog) {
        auto *d = dynamic_cast<ui::DescribedDialog *>(&dialog);
        if (!d) return 2;
        ++opened[d->dialogId()];
        switch (d->dialogId()) {
        case 2000: {
            auto *sign = qobject_cast<QPushButton *>(d->control(2002));
            signEnabled.push_back(sign && sign->isEnabled());
            auto *banner = d->findChild<QLabel *>(QStringLiteral("banner"));
            banners.push_back(banner ? banner->text().toStdString() : std::string());
            int id = nextPress < viewerPresses.size() ? viewerPresses[nextPress++] : 2;
            if (auto *b = qobject_cast<QPushButton *>(d->control(id))) QTest::mouseClick(b, Qt::LeftButton);
            return d->result();
        }
        case 13600: {
            auto *edit = qobject_cast<QLineEdit *>(d->control(1000));
            EXPECT_NE(edit, nullptr);
            if (edit) {
                EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
            }
            if (cancelPassword) {
                QTest::mouseClick(qobject_cast<QPushButton *>(d->control(2)), Qt::LeftButton);
                return d->result();
            }
            if (edit) QTest::keyClicks(edit, QString::fromStdString(password));
            QTest::mouseClick(qobject_cast<QPushButton *>(d->control(1)), Qt::LeftButton);
            return d->result();
        }
        case 13500: {
            auto *label = qobject_cast<QLabel *>(d->control(1001));
            if (label) identityLabel = label->text().toStdString();
            auto *edit = qobject_cast<QLineEdit *>(d->control(1000));
            // QTest types ASCII only; other characters arrive as an input method would put them.
            QString typed = QString::fromStdString(identity);
            bool ascii = std::all_of(identity.begin(), identity.end(), [](char ch) { return (ch & 0x80) == 0; });
            if (edit && ascii) QTest::keyClicks(edit, typed);
            else if (edit) edit->insert(typed);
            QTest::mouseClick(qobject_cast<QPushButton *>(d->control(cancelIdentity ? 1003 : 1002)), Qt::LeftButton);
            return d->result();
        }
        default: return ui::run_modal(dialog);
        }
    }
};

struct Form {
    VQSObject node;
    explicit Form(const std::string &path = TB_VIEWER_FORMS "/signing.xfdl")
        : node(ZFLReadForm(path.c_str(), 0x300000)) {}
    ~Form() {
        if (node) ZFLDestroy(node);
    }
    VQSObject item(const char *ref) const { return ZFLDereference(node, ref, 0, 0x20000); }
};

struct Host {
    QWidget window;
    int modified = 0;
    std::vector<uint32_t> messages;
    CeremonyHost host;
    Host() {
        host.window = &window;
        host.markModified = [this] { ++modified; };
        host.reportErrors = [] { ZEClearError(0); };
        host.reportMessage = [this](uint32_t id, const std::string &) { messages.push_back(id); };
    }
};

int32_t locked(VQSObject node) {
    int32_t l = 0;
    if (ZFLIsWriteable(node, 0, &l) != 0) return -1;
    return l;
}

TEST(ViewerSigning, TheViewerDialogsAreInstalledInEveryModule) {
    EXPECT_TRUE(test::SigningSystem::hooks().view);
    EXPECT_TRUE(test::SigningSystem::hooks().prompter);
    EXPECT_TRUE(test::SigningSystem::hooks().password);
}

TEST(ViewerSigning, AProtectedKeySignsWithThePasswordAskedOnceAndTheSavedFormVerifies) {
    Form form;
    ASSERT_NE(form.node, nullptr);
    VQSObject button = form.item("PAGE1.SIGNX509");
    ASSERT_NE(button, nullptr);
    Host h;
    User user;
    user.viewerPresses = {2002, 2};
    EXPECT_EQ(run_signing_ceremony(h.host, button), 0);
    EXPECT_EQ(h.modified, 1);
    EXPECT_EQ(user.opened[2000], 2);
    EXPECT_EQ(user.opened[13600], 1) << "the password is asked once";
    ASSERT_EQ(user.signEnabled.size(), 2u);
    EXPECT_TRUE(user.signEnabled[0]);
    EXPECT_FALSE(user.signEnabled[1]) << "signed: Sign is off";
    ASSERT_NE(form.item("PAGE1.SIGX509"), nullptr);

    std::string saved = test::SigningSystem::root() + "/signed.xfdl";
    ASSERT_EQ(ZFLWriteForm(form.node, saved.c_str(), nullptr, 0), 0);
    Form again(saved);
    ASSERT_NE(again.node, nullptr);
    int16_t status = -1;
    EXPECT_EQ(ZFLVerifyAllSignatures(again.node, 0, &status), 0);
    EXPECT_EQ(status, 0) << "the signature verifies";
    VQSObject name = option_node(ZFLDereference(again.node, "PAGE1.NAME", 0, 0x20000), "value");
    ASSERT_NE(name, nullptr);
    EXPECT_NE(locked(name), 0) << "the signed field is locked";
}

TEST(ViewerSigning, ACancelledPasswordSignsNothingAndLeavesTheFormUnmodified) {
    Form form;
    VQSObject button = form.item("PAGE1.SIGNX509");
    ASSERT_NE(button, nullptr);
    Host h;
    User user;
    user.cancelPassword = true;
    user.viewerPresses = {2002, 2};
    EXPECT_EQ(run_signing_ceremony(h.host, button), -1);
    EXPECT_EQ(h.modified, 0);
    EXPECT_EQ(user.opened[13600], 1);
    EXPECT_EQ(form.item("PAGE1.SIGX509"), nullptr);
    ZEClearError(0);
}

// The identity question the RozUr module is given: dialog 13500 with the engine's label
// (or the bundle's own), the typed name written into the engine's buffer, Cancel answering 0.
TEST(ViewerSigning, TheIdentityQuestionIsDialog13500) {
    QWidget window;
    struct Case {
        const char *label;
        const char *typed;
        bool cancel;
        int32_t answer;
        const char *name;
        const char *shownLabel;
    } cases[] = {
        {nullptr, "Jane Roe", false, 1, "Jane Roe", "Enter your name:"},
        {"Who are you?", "Ada", false, 1, "Ada", "Who are you?"},
        {nullptr, "Jane", true, 0, "", "Enter your name:"},
        {nullptr, "Zoë Quill", false, 1, "Zoë Q", "Enter your name:"}, // cut to the buffer at a character
    };
    for (const Case &c : cases) {
        User user;
        user.identity = c.typed;
        user.cancelIdentity = c.cancel;
        char name[16] = "x";
        int32_t capacity = std::string(c.typed) == "Zoë Quill" ? 7 : 16;
        EXPECT_EQ(ask_identity(&window, c.label, name, capacity), c.answer) << c.typed;
        EXPECT_STREQ(name, c.name);
        EXPECT_EQ(user.opened[13500], 1);
        EXPECT_EQ(user.identityLabel, c.shownLabel);
    }
}

TEST(ViewerSigning, ANamedCeremonyThatIsMissingIsReportedWithoutFallingBack) {
    Form form;
    VQSObject button = form.item("PAGE1.SIGNNAMED");
    ASSERT_NE(button, nullptr);
    Host h;
    User user;
    EXPECT_EQ(run_signing_ceremony(h.host, button), -1);
    EXPECT_EQ(h.messages, std::vector<uint32_t>{7503});
    EXPECT_TRUE(user.opened.empty());
}


// ---- engines with windows of their own: the RozUr capture and the click-wrap consent

constexpr int32_t kFormDataWindow = 12050;

// The form names the window of its view, as the page view does (form data 12050): the
// engines' own windows belong to it.
void give_window(const Form &form, Host &h) {
    ASSERT_EQ(ZFLSetFormData(form.node, kFormDataWindow, &h.window), 0);
}

// What the stand-in capture library answers next: 0 a capture, 1 the signer cancelled.
void capture_answers(int32_t capture) {
    void *lib = dlopen(TB_FAKEPEN_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(lib, nullptr) << "the RozUr module loaded the capture library the preferences name";
    auto set = reinterpret_cast<void (*)(int32_t, int32_t)>(dlsym(lib, "fakepen_set_results"));
    ASSERT_NE(set, nullptr);
    set(capture, 0);
    dlclose(lib);
}

// Presses a signature button as the viewer's window does: the button's task (the check,
// `activated` on, the signing through the ceremony over the host, off again). The answer
// is the ceremony's: 0 signed, -1 not, -2 never run.
int32_t press_signature_button(Host &h, const Form &form, VQSObject button) {
    int32_t answer = -2;
    TaskContext t;
    t.form = [&form] { return form.node; };
    t.signingCeremony = [&h, &answer](VQSObject item) { return answer = run_signing_ceremony(h.host, item); };
    ItemTasks(std::move(t)).run(button, task_type::kSignature);
    return answer;
}

// Saves the form; the file's path.
std::string saved(const Form &form, const char *name) {
    std::string path = test::SigningSystem::root() + "/" + name;
    EXPECT_EQ(ZFLWriteForm(form.node, path.c_str(), nullptr, 0), 0);
    return path;
}

// The verdict over all signatures of a form file: 0 valid, -3 verified but not
// authenticated, -1 a signature is invalid.
int16_t verdict(const Form &form) {
    int16_t status = 1;
    EXPECT_EQ(ZFLVerifyAllSignatures(form.node, 0, &status), 0);
    ZEClearError(0);
    return status;
}

// The saved file with one signed value changed behind the form's back.
std::string tampered(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t at = text.find("Ada Lovelace");
    EXPECT_NE(at, std::string::npos);
    if (at != std::string::npos) text.replace(at, 12, "Ada Lovelacf");
    std::string out = path + ".tampered.xfdl";
    std::ofstream(out, std::ios::binary) << text;
    return out;
}

std::string literal(VQSObject node, const char *option) {
    char *kept = nullptr; // kept by the node
    if (!node || ZFLGetLiteralByRef(node, option, 0, &kept) != 0 || !kept) return {};
    return kept;
}

// The banner the viewer dialog shows for the button of a form, opened and closed with OK.
std::string banner_of(const Form &form, const char *button) {
    Host h;
    User user;
    user.viewerPresses = {2};
    EXPECT_EQ(run_signing_ceremony(h.host, form.item(button)), -1) << "closed without a change";
    return user.banners.empty() ? std::string() : user.banners[0];
}

// Signed from its button on a shown page, a field the signature locks refuses typing on
// screen: select all and 99 leave its 3 on screen and in the form, and leaving it writes
// nothing.
TEST(ViewerSigning, ASignedFieldOnThePageRefusesTyping) {
    Form form;
    ASSERT_NE(form.node, nullptr);
    PageContext ctx;
    ctx.form = [&form] { return form.node; };
    ctx.apiCallInProgress = [] { return true; }; // the page timer stays idle
    PageViewWidget view(nullptr, ctx);
    ASSERT_TRUE(view.build_page("PAGE1"));
    view.show();
    QApplication::processEvents();
    auto *days = dynamic_cast<FieldItem *>(view.find_item_by_reference("DAYS"));
    ASSERT_TRUE(days && days->field_widget());
    FieldWidget *w = days->field_widget();
    EXPECT_FALSE(w->isReadOnly());

    Host h;
    User user;
    user.viewerPresses = {2002, 2};
    TaskContext t;
    t.form = [&form] { return form.node; };
    t.pageView = [&view] { return &view; };
    t.signingCeremony = [&h](VQSObject item) { return run_signing_ceremony(h.host, item); };
    ItemTasks(std::move(t)).run(form.item("PAGE1.SIGNX509"), task_type::kSignature);
    ASSERT_NE(form.item("PAGE1.SIGX509"), nullptr) << "signed";
    ASSERT_NE(locked(option_node(form.item("PAGE1.DAYS"), "value")), 0);

    EXPECT_TRUE(w->isReadOnly()) << "the lock reaches the widget";
    w->setFocus();
    QTest::keyClick(w, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(w, "99");
    EXPECT_EQ(w->plain_text(), QString("3")) << "what the user sees is what the form holds";
    view.commit_typed_input();
    EXPECT_EQ(literal(form.item("PAGE1.DAYS"), "value"), "3");
    ZEClearError(0);
}

// A RozUr signature from its button, over the stand-in capture library that the engine's
// tests build: the ceremony takes the engine's one identity without a list, the name
// question (13500, with the label the button's format gives) asks who signs, the capture
// gives the signature. Saved and reopened, the signature verifies (a typed name proves
// nothing: verified, not authenticated), names the signer and locks the signed field. A
// cancelled name or capture signs nothing and leaves the form unmodified.
TEST(ViewerSigning, ARozUrSignatureAsksTheNameCapturesAndVerifiesAfterReopening) {
    struct Case {
        const char *what;
        bool cancelName;
        int32_t capture;
        int32_t answer;
    } cases[] = {
        {"signed", false, 0, 0},
        {"name cancelled", true, 0, -1},
        {"capture cancelled", false, 1, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        capture_answers(c.capture);
        Form form;
        VQSObject button = form.item("PAGE1.SIGNROZUR");
        ASSERT_NE(button, nullptr);
        Host h;
        give_window(form, h);
        User user;
        user.identity = "Jane Roe";
        user.cancelIdentity = c.cancelName;
        user.viewerPresses = {2002, 2};
        EXPECT_EQ(press_signature_button(h, form, button), c.answer);
        capture_answers(0);
        EXPECT_EQ(user.opened[13500], 1) << "the name is asked once";
        EXPECT_EQ(user.identityLabel, "Who signs this form?");
        EXPECT_EQ(user.opened[2015], 0) << "one identity: no list to choose from";
        EXPECT_EQ(user.opened[13600], 0);
        EXPECT_TRUE(h.messages.empty());
        ASSERT_EQ(user.signEnabled.size(), 2u);
        EXPECT_TRUE(user.signEnabled[0]);
        if (c.answer != 0) {
            EXPECT_EQ(h.modified, 0);
            EXPECT_TRUE(user.signEnabled[1]) << "nothing signed: Sign stays on";
            EXPECT_EQ(form.item("PAGE1.SIGROZUR"), nullptr);
            EXPECT_EQ(literal(button, "signer"), "");
            ZEClearError(0);
            continue;
        }
        EXPECT_EQ(h.modified, 1);
        EXPECT_EQ(literal(button, "activated"), "off") << "the button's task is over";
        EXPECT_FALSE(user.signEnabled[1]) << "signed: Sign is off";
        EXPECT_EQ(user.banners[1], "Verified, Not Authenticated");

        const std::string path = saved(form, "rozur.xfdl");
        Form again(path);
        ASSERT_NE(again.node, nullptr);
        EXPECT_EQ(verdict(again), -3) << "the signed bytes verify; the typed name is not authenticated";
        EXPECT_EQ(literal(again.item("PAGE1.SIGROZUR"), "signer"), "Jane Roe");
        EXPECT_EQ(banner_of(again, "PAGE1.SIGNROZUR"), "Verified, Not Authenticated");
        EXPECT_EQ(verdict(Form(tampered(path))), -1) << "a changed signed value is found";
        VQSObject name = option_node(again.item("PAGE1.NAME"), "value");
        ASSERT_NE(name, nullptr);
        EXPECT_NE(locked(name), 0) << "the signed field is locked";
    }
}

// The engine signs only when the button's format names the signature type "Sign" (its one
// kind of signature): a button that names the engine alone has its identities refused
// ("The function is currently unimplemented.", 144), reported, and nothing is asked or
// signed.
TEST(ViewerSigning, ARozUrButtonThatDoesNotNameTheSignatureTypeIsRefusedAndSignsNothing) {
    Form form;
    VQSObject button = form.item("PAGE1.SIGNROZURUNTYPED");
    ASSERT_NE(button, nullptr);
    Host h;
    give_window(form, h);
    std::vector<int32_t> reported;
    h.host.reportErrors = [&reported] {
        reported = test::pending_error_messages();
        ZEClearError(0);
    };
    User user;
    user.viewerPresses = {2002, 2};
    EXPECT_EQ(press_signature_button(h, form, button), -1);
    EXPECT_NE(std::find(reported.begin(), reported.end(), 144), reported.end());
    EXPECT_EQ(user.opened[13500], 0);
    EXPECT_EQ(h.modified, 0);
    EXPECT_EQ(form.item("PAGE1.SIGROZURUNTYPED"), nullptr);
}

// The click-wrap engine's consent window (the signing dialogs' Qt window, shown over the
// form's window) answered with QTest when it opens: the answer typed, then Accept or
// Reject pressed.
struct ConsentUser {
    std::string answer;
    bool accept = true;
    int shown = 0;
    bool acceptAtFirst = true; // the Accept button's state before anything was typed
    std::string mainText;
    bool answering = false;
    QTimer timer;

    ConsentUser() {
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, [this] { answer_window(); });
        timer.start();
    }
    void answer_window() {
        auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        auto *acceptButton = dialog ? dialog->findChild<QPushButton *>(QStringLiteral("accept")) : nullptr;
        if (!acceptButton || !dialog->isVisible() || answering) return;
        if (shown++ > 0) {
            // Still open after the answer: closed, so that the test goes on to fail.
            if (auto *reject = dialog->findChild<QPushButton *>(QStringLiteral("reject"))) reject->click();
            return;
        }
        answering = true;
        acceptAtFirst = acceptButton->isEnabled();
        if (auto *text = dialog->findChild<QPlainTextEdit *>(QStringLiteral("mainText")))
            mainText = text->toPlainText().toStdString();
        if (auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("answer1")))
            QTest::keyClicks(edit, QString::fromStdString(answer));
        QPushButton *press =
            accept ? acceptButton : dialog->findChild<QPushButton *>(QStringLiteral("reject"));
        if (press) QTest::mouseClick(press, Qt::LeftButton);
        answering = false;
    }
};

// A click-wrap signature from its button: the consent window shows the button's texts,
// Accept waits for the answer, and the accepted consent signs; saved and reopened, the
// signature is valid and carries the answer. Rejecting signs nothing.
TEST(ViewerSigning, AClickWrapConsentGivenInItsWindowSignsAndVerifiesAfterReopening) {
    for (bool accept : {true, false}) {
        SCOPED_TRACE(accept ? "accepted" : "rejected");
        Form form;
        VQSObject button = form.item("PAGE1.SIGNCLICK");
        ASSERT_NE(button, nullptr);
        Host h;
        give_window(form, h);
        User user;
        user.viewerPresses = {2002, 2};
        ConsentUser consent;
        consent.answer = "Ann Lee";
        consent.accept = accept;
        EXPECT_EQ(press_signature_button(h, form, button), accept ? 0 : -1);
        EXPECT_EQ(consent.shown, 1);
        EXPECT_FALSE(consent.acceptAtFirst) << "a question waits for its answer";
        EXPECT_EQ(consent.mainText, "Terms of use.");
        EXPECT_EQ(h.modified, accept ? 1 : 0);
        if (!accept) {
            EXPECT_EQ(form.item("PAGE1.SIGCLICK"), nullptr);
            ZEClearError(0);
            continue;
        }
        EXPECT_EQ(user.banners[1], "Signature Is Valid");

        const std::string path = saved(form, "clickwrap.xfdl");
        Form again(path);
        ASSERT_NE(again.node, nullptr);
        EXPECT_EQ(verdict(again), 0) << "the signature is valid";
        EXPECT_EQ(banner_of(again, "PAGE1.SIGNCLICK"), "Signature Is Valid");
        EXPECT_EQ(verdict(Form(tampered(path))), -1) << "a changed signed value is found";
        VQSObject signature = nullptr;
        ASSERT_EQ(ZFLGetSignature(again.item("PAGE1.SIGNCLICK"), &signature), 0);
        ASSERT_NE(signature, nullptr);
        TBWChar *recorded = nullptr;
        int32_t flag = 0;
        Signature_GetDataByPathW(signature, u"Answer1Text", -1, &flag, &recorded);
        EXPECT_EQ(std::u16string(recorded ? recorded : u""), u"Ann Lee");
        cp_freeW(recorded);
        VQSObject_ReleaseRef(signature);
        VQSObject name = option_node(again.item("PAGE1.NAME"), "value");
        ASSERT_NE(name, nullptr);
        EXPECT_NE(locked(name), 0) << "the signed field is locked";
    }
}

// A signed form whose signed value was changed after signing: the viewer's document takes
// it (the form stays shown), and its signature check gives the error form "One or more
// digital signatures are invalid" (8072), once.
TEST(ViewerSigning, AChangedSignedValueIsReportedAndTheFormIsKept) {
    capture_answers(0);
    std::string path;
    {
        Form form;
        VQSObject button = form.item("PAGE1.SIGNROZUR");
        ASSERT_NE(button, nullptr);
        Host h;
        give_window(form, h);
        User user;
        user.identity = "Jane Roe";
        user.viewerPresses = {2002, 2};
        ASSERT_EQ(press_signature_button(h, form, button), 0);
        path = tampered(saved(form, "rozur-changed.xfdl"));
    }
    ViewerSystem sys;
    FormDocument doc(sys);
    ASSERT_EQ(doc.open_file(path, 0), 0) << "the changed form is taken";
    std::string label;
    int launches = 0;
    set_errors_as_error_form(true);
    set_error_form_launcher([&] {
        ++launches;
        intptr_t value = 0;
        if (FEGetErrorForm(0, &value) != 0 || !value) return false;
        VQSObject errorForm = reinterpret_cast<VQSObject>(value);
        char *t = nullptr;
        if (ZFLGetLiteralByRefEx(errorForm, nullptr, "page1.ERROR_LABEL.value", 0, nullptr, nullptr, &t) == 0 && t)
            label = t;
        cp_freeA(t);
        ZFLDestroy(errorForm);
        return true;
    });
    EXPECT_TRUE(doc.report_signature_check(nullptr));
    EXPECT_FALSE(doc.report_signature_check(nullptr)) << "once";
    set_error_form_launcher(nullptr);
    set_errors_as_error_form(false);
    EXPECT_EQ(launches, 1);
    std::string one; // the label is wrapped at 50 columns
    for (char c : label) {
        const bool blank = c == ' ' || c == '\r' || c == '\n';
        if (!(blank && (one.empty() || one.back() == ' '))) one += blank ? ' ' : c;
    }
    EXPECT_NE(one.find("One or more digital signatures are invalid"), std::string::npos) << label;
    EXPECT_TRUE(doc.has_form());
}

} // namespace
} // namespace tb::viewer
