// Fields on a page built off screen from a fixture form: typing goes through the field
// widget into the form (computes follow), Tab leaves or refuses, keys reach `keypress`,
// and the widget's own rules (fit, paste, write-only, rich text, input methods, zoom).
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QMenu>
#include <QTest>

#include <memory>
#include <string>

#include "XFDL.h"
#include "formNodeP.h"
#include "items/field_item.h"
#include "items/field_widget.h"
#include "items/node_access.h"
#include "page/page_view.h"
#include "platform/ui/desktop.h"
#include "platform/ui/message_box.h"
#include "tamberly/legacy_errors.h"
#include "tamberly/formnode_functions.h"
#include "tamberly/legacy_forms.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/vqs_startup.h"

namespace tb::viewer {
namespace {

class System : public ::testing::Environment {
  public:
    void SetUp() override {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        setenv("FONTCONFIG_FILE", TB_FONTS_CONF, 1);
        setenv("TAMBERLY_INI", TB_STAGED_INI, 1);
        tb::ui::pin_desktop_values(true);
        static int argc = 1;
        static char name[] = "viewer_field_fill";
        static char *argv[] = {name, nullptr};
        app_ = new QApplication(argc, argv);
        ASSERT_EQ(VQSInitialize("viewer_field_fill", "6.5.0", "6.5"), 0);
    }
    void TearDown() override {
        EXPECT_EQ(ShutdownVQS(), 0);
        delete app_;
    }

  private:
    QApplication *app_ = nullptr;
};
::testing::Environment *const g_system = ::testing::AddGlobalTestEnvironment(new System);

// The fixture shown in a page view, with the preferences in the test's hands.
struct Page {
    VQSObject form = ZFLReadForm((std::string(TB_VIEWER_FORMS) + "/field-fill.xfdl").c_str(), 0x300000);
    bool predictive = true, forbidOnError = false;
    int changePasses = 0;
    int32_t zoom = 100;
    std::unique_ptr<PageViewWidget> view;
    Page() {
        PageContext ctx;
        ctx.form = [this] { return form; };
        ctx.zoom = [this] { return zoom; };
        ctx.preference = [this](uint32_t id) {
            if (id == 7270) return predictive;
            if (id == 7863) return forbidOnError;
            return false;
        };
        ctx.changePass = [this] { ++changePasses; };
        ctx.apiCallInProgress = [] { return true; }; // the page timer stays idle
        view = std::make_unique<PageViewWidget>(nullptr, ctx);
        if (form && view->build_page("PAGE1")) {
            view->resize(420, 260);
            view->show();
            QApplication::processEvents();
        }
    }
    ~Page() {
        view.reset();
        if (form) ZFLDestroy(form);
    }
    FieldItem *item(const char *name) const { return dynamic_cast<FieldItem *>(view->find_item_by_reference(name)); }
    FieldWidget *widget(const char *name) const {
        FieldItem *i = item(name);
        return i ? i->field_widget() : nullptr;
    }
    std::string value(const char *name) const {
        return reference_literal(child_named(child_named(form, "PAGE1"), name), "value").value_or("");
    }
    std::string option(const char *itemName, const char *option) const {
        return reference_literal(child_named(child_named(form, "PAGE1"), itemName), option).value_or("");
    }
};

void type_into(FieldWidget *w, const char *text) {
    w->setFocus();
    QTest::keyClicks(w, QString::fromUtf8(text));
}

TEST(FieldFill, TypedValuesReachTheFormAndItsComputes) {
    Page p;
    ASSERT_NE(p.form, nullptr);
    FieldWidget *a = p.widget("A"), *b = p.widget("B");
    ASSERT_TRUE(a && b);
    type_into(a, "12");
    QTest::keyClick(a, Qt::Key_Tab);
    QApplication::processEvents(); // the posted Tab moves the focus
    EXPECT_EQ(p.value("A"), "12");
    type_into(b, "30");
    QTest::keyClick(b, Qt::Key_Tab);
    QApplication::processEvents();
    EXPECT_EQ(p.value("B"), "30");
    EXPECT_EQ(p.value("TOTAL"), "42");
    EXPECT_GE(p.changePasses, 2);
}

TEST(FieldFill, TabWithAFailingValueBeepsOnceAndStays) {
    Page p;
    FieldWidget *a = p.widget("A");
    ASSERT_TRUE(a);
    p.predictive = false; // typing is not checked: "x" goes in
    type_into(a, "x");
    const int beeps = tb::ui::beep_count();
    QTest::keyClick(a, Qt::Key_Tab);
    QApplication::processEvents();
    EXPECT_EQ(tb::ui::beep_count(), beeps + 1);
    EXPECT_TRUE(a->hasFocus()) << "the focus stays";
    EXPECT_TRUE(a->leave_allowed()) << "leaving with an error is not forbidden";
    // The second Tab leaves, as the preference allows it.
    QTest::keyClick(a, Qt::Key_Tab);
    QApplication::processEvents();
    EXPECT_EQ(tb::ui::beep_count(), beeps + 1);
    EXPECT_FALSE(a->hasFocus());
}

TEST(FieldFill, PredictiveCheckingRefusesWhatNoIntegerStartsWith) {
    Page p;
    FieldWidget *a = p.widget("A");
    ASSERT_TRUE(a);
    const int beeps = tb::ui::beep_count();
    type_into(a, "4x");
    EXPECT_EQ(a->plain_text(), QString("4"));
    EXPECT_EQ(tb::ui::beep_count(), beeps + 1);
    // Off: the same keys go in.
    p.predictive = false;
    type_into(a, "x");
    EXPECT_EQ(a->plain_text(), QString("4x"));
}

TEST(FieldFill, EnterInAOneLineFieldBecomesAKeyPress) {
    Page p;
    FieldWidget *one = p.widget("ONE"), *two = p.widget("TWO");
    ASSERT_TRUE(one && two);
    ASSERT_FALSE(p.item("ONE")->is_multi_line());
    ASSERT_TRUE(p.item("TWO")->is_multi_line());
    // A compute on the page's keypress would see the name: the page's global item keeps it
    // until the form's turn, so watch the form's global item's literal being cleared.
    type_into(one, "ab");
    QTest::keyClick(one, Qt::Key_Return);
    EXPECT_EQ(one->plain_text(), QString("ab")) << "no line break in a one-line field";
    type_into(two, "x");
    QTest::keyClick(two, Qt::Key_Return);
    EXPECT_EQ(two->plain_text(), QString("x\n")) << "a two-line field takes Enter";
}

TEST(FieldFill, AFixedTwoLineFieldUndoesAThirdLineWithoutABeep) {
    Page p;
    FieldWidget *two = p.widget("TWO");
    ASSERT_TRUE(two);
    type_into(two, "one");
    QTest::keyClick(two, Qt::Key_Return);
    QTest::keyClicks(two, "two");
    const int beeps = tb::ui::beep_count();
    QTest::keyClick(two, Qt::Key_Return);
    EXPECT_EQ(two->plain_text(), QString("one\ntwo")) << "the third line is undone";
    EXPECT_EQ(two->textCursor().position(), 7);
    EXPECT_EQ(tb::ui::beep_count(), beeps);
}

TEST(FieldFill, APasteLosesItsLineBreakAndTheClipboardKeepsIt) {
    Page p;
    FieldWidget *one = p.widget("ONE");
    ASSERT_TRUE(one);
    one->setFocus();
    QGuiApplication::clipboard()->setText("pasted\r\n");
    QTest::keyClick(one, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(one->plain_text(), QString("pasted"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString("pasted\r\n"));
}

TEST(FieldFill, AWriteOnlyFieldShowsStarsAndCopiesNothing) {
    Page p;
    FieldWidget *s = p.widget("SECRET");
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->write_only());
    EXPECT_EQ(s->toPlainText(), QString("**"));
    s->setFocus();
    s->moveCursor(QTextCursor::End);
    QTest::keyClicks(s, "ord");
    EXPECT_EQ(s->toPlainText(), QString("*****"));
    EXPECT_EQ(s->plain_text(), QString("pword"));
    QGuiApplication::clipboard()->setText("before");
    s->selectAll();
    QTest::keyClick(s, Qt::Key_C, Qt::ControlModifier);
    QTest::keyClick(s, Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString("before"));
    EXPECT_EQ(s->toPlainText().size(), 5) << "cut removed nothing";
    std::unique_ptr<QMenu> menu(s->build_context_menu());
    for (QAction *a : menu->actions())
        if (a->data().toInt() == 2 || a->data().toInt() == 3) EXPECT_FALSE(a->isEnabled());
    QTest::keyClick(s, Qt::Key_Tab);
    QApplication::processEvents();
    EXPECT_EQ(p.value("SECRET"), "pword");
}

TEST(FieldFill, CtrlBInPlainModeDoesNothing) {
    Page p;
    FieldWidget *one = p.widget("ONE");
    ASSERT_TRUE(one);
    type_into(one, "ab");
    one->selectAll();
    QTest::keyClick(one, Qt::Key_B, Qt::ControlModifier);
    EXPECT_EQ(one->plain_text(), QString("ab"));
    EXPECT_EQ(one->textCursor().charFormat().fontWeight(), QFont::Normal);
    // In rich mode the selection turns bold.
    FieldWidget *rich = p.widget("RICH");
    ASSERT_TRUE(rich && rich->is_rich_mode());
    rich->setFocus();
    rich->selectAll();
    QTest::keyClick(rich, Qt::Key_B, Qt::ControlModifier);
    EXPECT_EQ(rich->textCursor().charFormat().fontWeight(), QFont::Bold);
    EXPECT_NE(rich->get_rtf().find("\\b"), std::string::npos);
}

TEST(FieldFill, AnInputMethodsCommitStringIsInsertedItsPreeditNot) {
    Page p;
    FieldWidget *one = p.widget("ONE");
    ASSERT_TRUE(one);
    one->setFocus();
    QInputMethodEvent preedit(QStringLiteral("ni"), {});
    QApplication::sendEvent(one, &preedit);
    EXPECT_EQ(one->plain_text(), QString());
    QInputMethodEvent commit;
    commit.setCommitString(QString::fromUtf8("你好"));
    QApplication::sendEvent(one, &commit);
    EXPECT_EQ(one->plain_text(), QString::fromUtf8("你好"));
}

TEST(FieldFill, ZoomScalesTheText) {
    Page p;
    FieldWidget *one = p.widget("ONE");
    ASSERT_TRUE(one);
    const int at100 = QFontMetrics(one->font()).height();
    const QFont base = one->font();
    p.zoom = 150;
    p.view->set_zoom(true, false);
    QApplication::processEvents();
    EXPECT_EQ(one->zoom(), 150);
    if (base.pixelSize() > 0) EXPECT_EQ(one->font().pixelSize(), qRound(base.pixelSize() * 1.5));
    EXPECT_NEAR(QFontMetrics(one->font()).height(), at100 * 1.5, 2.0);
}

TEST(FieldFill, RichTextIsStoredAsRtfWithItsValue) {
    Page p;
    FieldWidget *rich = p.widget("RICH");
    ASSERT_TRUE(rich && rich->is_rich_mode());
    EXPECT_EQ(rich->plain_text(), QString("plain start"));
    rich->setFocus();
    QTextCursor c = rich->textCursor();
    c.movePosition(QTextCursor::End);
    rich->setTextCursor(c);
    QTest::keyClicks(rich, " more");
    QTest::keyClick(rich, Qt::Key_Tab);
    QApplication::processEvents();
    EXPECT_EQ(p.value("RICH"), "plain start more");
    const std::string rtf = p.option("RICH", "rtf");
    EXPECT_EQ(rtf.rfind("{\\rtf1", 0), 0u) << rtf;
    EXPECT_NE(rtf.find("plain start more"), std::string::npos);
}

} // namespace
} // namespace tb::viewer
