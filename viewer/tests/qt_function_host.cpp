// The program's host of the form functions off screen: the caret of the focused line and
// text edits, no field focused, dialogs and the picker answering "cancelled" when nothing
// can be shown, the card folder and useMAPI from the configuration, a document that shows
// another form, and the embedding host's kind and parameters.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include <stdlib.h>

#include <string>

#include "embedding/protocol.h"
#include "function_host.h"
#include "platform/ui/pooled_threads.h"

namespace tb::viewer {
namespace {

// Checks ProgramFunctionHost against real Qt widgets and a made-up configuration. A global
// GoogleTest environment creates the one QApplication before the tests run and deletes it after
// them; the widgets shown here cannot exist without it. The tests get their hosts from make_host
// and compare the answers, with an empty optional or false standing for "nothing to give". The
// caret test also moves the real focus first, since that decides which widget the host acts on.
class App : public ::testing::Environment {
  public:
    void SetUp() override {
        // Qt picks its platform plugin while QApplication is constructed, so this must come first;
        // the 1 replaces a value already in the environment.
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        app_ = new QApplication(argc_, argv_);
    }
    void TearDown() override {
        delete app_;
        tb::ui::wait_for_pooled_threads();
    }

  private:
    // QApplication keeps a reference to argc and uses argv for its whole life, so both are members
    // and not locals of SetUp.
    int argc_ = 1;
    char name_[24] = "viewer_function_host";
    char *argv_[2] = {name_, nullptr};
    QApplication *app_ = nullptr;
};
::testing::Environment *const g_app = ::testing::AddGlobalTestEnvironment(new App);

ProgramFunctionHost make_host(std::string configured, std::string useMapi) {
    // The strings are captured by copy because the host calls the lambda after the parameters are
    // gone.
    return ProgramFunctionHost("/cards/default", [configured, useMapi](const char *key) -> std::string {
        if (std::string(key) == "addressBookFolder") return configured;
        if (std::string(key) == "useMAPI") return useMapi;
        return "";
    });
}

void focus(QWidget *w) {
    w->show();
    // Qt gives the focus only within an active window, and the pending events must run before
    // focusWidget() reports it.
    w->activateWindow();
    w->setFocus();
    QApplication::processEvents();
}

TEST(FunctionHost, CaretOfTheFocusedField) {
    ProgramFunctionHost host = make_host("", "");
    QLineEdit line(QStringLiteral("abcdefgh"));
    focus(&line);
    ASSERT_EQ(QApplication::focusWidget(), &line);
    struct Case {
        fn::CaretRange range;
        int cursor;
        QString selected;
    };
    // The text has 8 characters, so 32767 is cut to 8. The range {1, 4} leaves out its end:
    // characters 1 to 3, "bcd", with the cursor at 4.
    const Case cases[] = {{{32767, 32767}, 8, ""}, {{3, 3}, 3, ""}, {{1, 4}, 4, "bcd"}, {{5, 5}, 5, ""}};
    for (const Case &c : cases) {
        EXPECT_TRUE(host.set_caret(c.range));
        EXPECT_EQ(line.cursorPosition(), c.cursor) << c.range.start;
        EXPECT_EQ(line.selectedText(), c.selected) << c.range.start;
    }
    QPlainTextEdit text(QStringLiteral("one\ntwo"));
    focus(&text);
    ASSERT_EQ(QApplication::focusWidget(), &text);
    EXPECT_TRUE(host.set_caret({2, 5}));
    // Positions 2 to 5 cover "e", the line break and "t"; QTextCursor returns a line break as
    // U+2029, not "\n".
    EXPECT_EQ(text.textCursor().selectedText(), QStringLiteral("e\u2029t"));
    QPushButton button(QStringLiteral("not a field"));
    // Both text widgets still exist here, so the refusal depends on the focus alone.
    focus(&button);
    EXPECT_FALSE(host.set_caret({1, 1})) << "no field has the focus";
}

TEST(FunctionHost, NothingShownHeadlessAndNoDocument) {
    ProgramFunctionHost host = make_host("", "");
    EXPECT_FALSE(host.file_dialog({}).has_value());
    EXPECT_FALSE(host.folder_dialog("t").has_value());
    EXPECT_FALSE(host.pick_addresses({{"Ann", "a@x.org"}}, 1).has_value()) << "as cancelled: nothing written";
    EXPECT_FALSE(host.default_filename(nullptr).has_value());
    EXPECT_FALSE(host.set_default_filename(nullptr, "x.xfdl"));
    EXPECT_FALSE(host.help_mode(nullptr).has_value());
    EXPECT_FALSE(host.set_help_mode(nullptr, true));
    EXPECT_FALSE(host.item_box(nullptr, nullptr).has_value());
    EXPECT_FALSE(host.show_calendar(nullptr, nullptr, "", nullptr).has_value());
    EXPECT_EQ(host.host_mode_name(), "standalone");
}

// internalEnv names what the host is; the parameters are the host's, answered also while
// the document does not hold its form yet (its computes run as it is read).
TEST(FunctionHost, HostKindAndParametersFromTheEmbeddingHost) {
    struct Facts : HostFacts {
        int mode = 0;
        int host_mode() const override { return mode; }
        std::string param(const std::string &name) const override { return name == "colour" ? "blue" : ""; }
    } facts;
    ProgramFunctionHost host = make_host("", "");
    // The host reads facts through this pointer, so later changes of facts.mode show at once;
    // facts is declared first and outlives the host.
    host.set_host_facts(&facts);
    const char *names[] = {"standalone", "eclipse", "browser", "html-object"};
    // The mode indexes names directly, so the constants must stay within 0 to 3 and in that order.
    for (int mode = embed::kHostStandalone; mode <= embed::kHostHtmlObject; ++mode) {
        facts.mode = mode;
        EXPECT_EQ(host.host_mode_name(), names[mode]);
    }
    EXPECT_EQ(host.host_parameter(nullptr, "colour"), std::optional<std::string>("blue"));
    // An unknown parameter is an empty string, distinct from the empty optional given without a
    // host.
    EXPECT_EQ(host.host_parameter(nullptr, "size"), std::optional<std::string>(""));
    host.set_host_facts(nullptr);
    EXPECT_EQ(host.host_mode_name(), "standalone");
    EXPECT_FALSE(host.host_parameter(nullptr, "colour").has_value()) << "no host";
}

TEST(FunctionHost, CardFolderAndUseMapiFromTheConfiguration) {
    EXPECT_EQ(make_host("", "").address_folder(), "/cards/default");
    EXPECT_EQ(make_host("/srv/cards", "").address_folder(), "/srv/cards");
    EXPECT_EQ(make_host("", "").use_mapi(), "OFF");
    EXPECT_EQ(make_host("", "on").use_mapi(), "on");
}

} // namespace
} // namespace tb::viewer
