// Signing off screen with the viewer's dialogs installed into the loaded signing modules:
// a test PKI made by openssl whose signing key is sealed with a password; the ceremony's
// viewer dialog and the password question are driven with QTest (the password is asked
// once); the saved form reopens with a valid signature and its signed fields locked. A
// ceremony named but not registered is reported and signs nothing.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "binding/ceremony.h"
#include "binding/signing_views.h"
#include "XFDL.h"
#include "formNodeP.h"
#include "items/node_access.h"
#include "offscreen_system.h"
#include "platform/ui/dialog_builder.h"
#include "platform/ui/message_box.h"
#include "tamberly/legacy_errors.h"
#include "tamberly/legacy_forms.h"

namespace tb::viewer {
namespace {

constexpr const char *kPassword = "viewer-secret";

std::string g_root;

// The system with the user's stores in a private application data folder, filled by the
// PKI script before the start.
class System : public test::OffscreenSystem {
  public:
    System() : OffscreenSystem("viewer_signing") {}
    void SetUp() override {
        char tmpl[] = "/tmp/tb_viewer_signing_XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        g_root = tmpl;
        std::string cmd = "python3 '" TB_VIEWER_TESTS "/make_signing_pki.py' '" + g_root + "/work' '" + g_root +
                          "/appdata' '" + kPassword + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        ::mkdir((g_root + "/windows").c_str(), 0700);
        setenv("TAMBERLY_APPDATA_DIR", (g_root + "/appdata").c_str(), 1);
        setenv("TAMBERLY_WINDOWS_DIR", (g_root + "/windows").c_str(), 1);
        OffscreenSystem::SetUp();
    }
    void TearDown() override {
        OffscreenSystem::TearDown();
        std::filesystem::remove_all(g_root);
    }

  protected:
    void started() override { hooks = install_signing_hooks(); }
    void ending() override {
        uninstall_signing_hooks();
        set_dialog_runner(nullptr);
    }

  public:
    static InstalledHooks hooks;
};
InstalledHooks System::hooks;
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
            int id = nextPress < viewerPresses.size() ? viewerPresses[nextPress++] : 2;
            if (auto *b = qobject_cast<QPushButton *>(d->control(id))) QTest::mouseClick(b, Qt::LeftButton);
            return d->result();
        }
        case 13600: {
            auto *edit = qobject_cast<QLineEdit *>(d->control(1000));
            EXPECT_NE(edit, nullptr);
            if (edit) EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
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
    EXPECT_TRUE(System::hooks.view);
    EXPECT_TRUE(System::hooks.prompter);
    EXPECT_TRUE(System::hooks.password);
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

    std::string saved = g_root + "/signed.xfdl";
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

} // namespace
} // namespace tb::viewer
