// Fields on a page built off screen from a fixture form: typing goes through the field
// widget into the form (computes follow), Tab leaves or refuses, keys reach `keypress`,
// and the widget's own rules (fit, paste, write-only, rich text, input methods, zoom).
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QMenu>
#include <QPushButton>
#include <QAbstractTextDocumentLayout>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "offscreen_system.h"
#include "drawing/scaling_dc.h"
#include "XFDL.h"
#include "formNodeP.h"
#include "items/field_item.h"
#include "items/edit_mask.h"
#include "items/field_widget.h"
#include "open_field_host.h"
#include "items/key_protocol.h"
#include "items/paragraph_dialog.h"
#include "items/rich_field_cache.h"
#include "platform/ui/dialog_builder.h"
#include "platform/ui/text_lines.h"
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

// The program's shared rich edits live as long as the application.
class System : public test::OffscreenSystem {
  public:
    System() : OffscreenSystem("viewer_field_fill") {}

  protected:
    void started() override { cache_ = new RichFieldCache; }
    void ending() override {
        delete cache_;
        cache_ = nullptr;
    }

  private:
    RichFieldCache *cache_ = nullptr;
};
::testing::Environment *const g_system = ::testing::AddGlobalTestEnvironment(new System);

// The fixture shown in a page view, with the preferences in the test's hands.
struct Page {
    VQSObject form;
    bool predictive = true, forbidOnError = false;
    int changePasses = 0;
    int32_t zoom = 100;
    std::unique_ptr<PageViewWidget> view;
    explicit Page(const char *file = "field-fill.xfdl")
        : form(ZFLReadForm((file[0] == '/' ? std::string(file) : std::string(TB_VIEWER_FORMS) + "/" + file).c_str(),
                           0x300000)) {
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

// Typed text goes into the form whichever way the user leaves the field: a click into
// another field, the page built again (a page flip), or a command that reads the form.
// Until then it stays in the widget only.
TEST(FieldFill, LeavingByMouseOrPageOrCommandTakesTheTypedText) {
    Page p;
    FieldWidget *a = p.widget("A"), *b = p.widget("B");
    ASSERT_TRUE(a && b);
    p.view->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(p.view.get()));
    type_into(a, "12");
    EXPECT_EQ(p.value("A"), "") << "not taken while the field has the focus";
    QTest::mouseClick(b->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(60, 10));
    ASSERT_TRUE(b->hasFocus());
    EXPECT_EQ(p.value("A"), "12") << "the click into B took A's text";
    QTest::keyClicks(b, "30");
    // The page goes and comes again (as a flip and back does): B's text is in the form and
    // in B's new widget.
    ASSERT_TRUE(p.view->build_page("PAGE1"));
    QApplication::processEvents();
    EXPECT_EQ(p.value("B"), "30");
    EXPECT_EQ(p.value("TOTAL"), "42");
    ASSERT_NE(p.widget("B"), nullptr);
    EXPECT_EQ(p.widget("B")->plain_text(), QString("30"));
    // A command that reads the form takes the focused field's text first.
    p.widget("A")->setFocus();
    QTest::keyClick(p.widget("A"), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(p.widget("A"), "5");
    p.view->commit_typed_input();
    EXPECT_EQ(p.value("A"), "5");
    EXPECT_EQ(p.value("TOTAL"), "35");
    EXPECT_FALSE(p.widget("A")->has_typed_input());
}

// The two ways a mouse click takes typed text, each alone: focus lost to the mouse (a click
// onto a widget of the window that is no page item, where the page's focus stays), and the
// page's focus moving to another item (a click into another field after the keyboard focus
// left by a key, which took nothing); and a form's own focus move while the user types,
// which takes nothing (the keyboard focus stays), so a click afterwards takes the text.
TEST(FieldFill, EachWayAClickTakesTheTypedTextAlone) {
    Page p;
    FieldWidget *a = p.widget("A"), *b = p.widget("B"), *one = p.widget("ONE");
    ASSERT_TRUE(a && b && one);
    QPushButton outside(QStringLiteral("Not an item"), p.view.get());
    outside.setGeometry(330, 220, 80, 30);
    outside.show();
    outside.raise();
    p.view->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(p.view.get()));

    // Focus lost to the mouse: the page's focus does not move.
    type_into(a, "12");
    ASSERT_EQ(p.view->focus_item(), p.item("A"));
    QTest::mouseClick(&outside, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    ASSERT_TRUE(outside.hasFocus());
    EXPECT_EQ(p.view->focus_item(), p.item("A")) << "no page item was clicked";
    EXPECT_EQ(p.value("A"), "12") << "the click onto the window's button took A's text";

    // The page's focus moving: B's keyboard focus goes by a key, which takes nothing, then
    // a click into ONE moves the page's focus from B.
    type_into(b, "30");
    ASSERT_EQ(p.view->focus_item(), p.item("B"));
    outside.setFocus(Qt::ShortcutFocusReason);
    ASSERT_TRUE(outside.hasFocus());
    EXPECT_EQ(p.value("B"), "") << "focus lost to a key keeps the text in the field";
    QTest::mouseClick(one->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(20, 10));
    ASSERT_TRUE(one->hasFocus());
    EXPECT_EQ(p.view->focus_item(), p.item("ONE"));
    EXPECT_EQ(p.value("B"), "30") << "the click into ONE took B's text";

    // The form moves its focus while the user types in ONE: nothing is taken; the click
    // into A afterwards takes it.
    QTest::keyClicks(one, "typed");
    p.view->set_focus_item(p.item("B"));
    ASSERT_TRUE(one->hasFocus());
    EXPECT_EQ(p.value("ONE"), "") << "the user is still typing";
    QTest::keyClicks(one, " on");
    QTest::mouseClick(p.widget("A")->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(60, 10));
    ASSERT_TRUE(p.widget("A")->hasFocus());
    EXPECT_EQ(p.value("ONE"), "typed on") << "the click into A took ONE's text";
}

// A field shows its label above it and its border around it, as the printed page does; a
// field whose borderwidth is 0 has none and sits 2 pixels in from its box. The border keeps
// 2 pixels at every zoom.
TEST(FieldLook, LabelAboveBorderAroundAtTwoZooms) {
    for (int32_t zoom : {100, 150}) {
        SCOPED_TRACE(zoom);
        Page p("fill-mouse.xfdl");
        ASSERT_NE(p.form, nullptr);
        p.zoom = zoom;
        p.view->set_zoom(true, false);
        p.view->resize(600, 500);
        QApplication::processEvents();
        auto zoomed = [zoom](const Box &b, int inset) {
            const int x = b.x + inset, y = b.y + inset, w = b.width - 2 * inset, h = b.height - 2 * inset;
            return QRect(zoom * x / 100, zoom * y / 100, zoom * w / 100, zoom * h / 100);
        };
        FieldItem *a = p.item("A"), *plain = p.item("PLAIN"), *named = p.item("NAMED");
        ASSERT_TRUE(a && plain && named);
        EXPECT_TRUE(a->field_widget()->has_border()) << "no borderwidth anywhere: a border";
        EXPECT_EQ(a->field_widget()->geometry(), zoomed(a->body_box(), 0));
        EXPECT_FALSE(plain->field_widget()->has_border()) << "borderwidth 0";
        EXPECT_EQ(plain->field_widget()->geometry(), zoomed(plain->body_box(), 2));
        ASSERT_TRUE(named->has_label());
        EXPECT_TRUE(named->label_shown());
        EXPECT_GT(named->label_box().height, 10);
        EXPECT_EQ(named->field_widget()->geometry(), zoomed(named->body_box(), 0));
        EXPECT_FALSE(named->field_widget()->geometry().intersects(named->label_rect()))
            << "the field leaves its label free";

        const QImage page = p.view->render_page();
        const QPoint origin = p.view->form_pane()->viewport()->mapTo(p.view.get(), QPoint(0, 0));
        const QRect r = a->field_widget()->geometry().translated(origin);
        const int midY = r.center().y(), midX = r.center().x();
        EXPECT_EQ(page.pixelColor(r.left(), midY), QColor(0x80, 0x80, 0x80));
        EXPECT_EQ(page.pixelColor(r.left() + 1, midY), QColor(Qt::black));
        EXPECT_EQ(page.pixelColor(midX, r.top()), QColor(0x80, 0x80, 0x80));
        EXPECT_EQ(page.pixelColor(r.right(), midY), QColor(Qt::white));
        EXPECT_EQ(page.pixelColor(midX, r.bottom() - 1), QColor(0xC0, 0xC0, 0xC0));
        // The label's text: blue pixels within the label's place, painted by the pane.
        const QRect l = named->label_rect().translated(origin);
        int blue = 0;
        for (int y = l.top(); y <= l.bottom(); ++y)
            for (int x = l.left(); x <= l.right(); ++x) {
                const QColor c = page.pixelColor(x, y);
                if (c.blue() > 160 && c.red() < 120 && c.green() < 120) ++blue;
            }
        EXPECT_GT(blue, 10) << "the label's text shows";
    }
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

TEST(FieldFill, AFixedTwoLineFieldUndoesAThirdLineWithABeep) {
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
    EXPECT_EQ(tb::ui::beep_count(), beeps + 1) << "a refused edit says so";
}

// What a person types into a date or a time field and leaves with Tab is judged as the
// form types judge it, as typed and as written back: text whose date parts read empty
// ("abc") is kept and flagged; a night shift's field (0:00 to 8:00) takes its first hour,
// written in any way, and its own written-back form of it; a day shift's (9:00 to 17:00)
// refuses it.
TEST(FieldFill, DatesAndTimesAreJudgedAsTypedAndAsWrittenBack) {
    const std::string path = ::testing::TempDir() + "/judged-" + std::to_string(::getpid()) + ".xfdl";
    {
        std::ofstream f(path);
        f << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<XFDL xmlns=\"http://www.tamberly.example/XFDL/6.5\" "
             "xmlns:xfdl=\"http://www.tamberly.example/XFDL/6.5\" version=\"6.5\"><globalpage sid=\"global\">"
             "<global sid=\"global\"><formid><title>Judged</title><serialnumber>J-1</serialnumber><version>1.0"
             "</version></formid></global></globalpage><page sid=\"PAGE1\"><global sid=\"global\"><label>Judged"
             "</label></global>";
        const char *const fields[][2] = {
            {"DATE", "<datatype>date</datatype>"},
            {"NIGHT", "<datatype>time</datatype><constraints><range><min>0:00</min><max>8:00</max></range></constraints>"},
            {"DAY", "<datatype>time</datatype><constraints><range><min>9:00</min><max>17:00</max></range></constraints>"},
            {"NEXT", "<datatype>string</datatype>"}};
        int y = 10;
        for (const auto &[sid, format] : fields) {
            f << "<field sid=\"" << sid << "\"><itemlocation><ae><ae>absolute</ae><ae>20</ae><ae>" << y
              << "</ae></ae><ae><ae>extent</ae><ae>200</ae><ae>24</ae></ae></itemlocation><format>" << format
              << "</format><value></value></field>";
            y += 40;
        }
        f << "</page></XFDL>\n";
    }
    struct Case {
        const char *field, *typed, *kept;
        bool valid;
    };
    const Case cases[] = {
        {"DATE", "abc", "abc", false},       {"DATE", "()", "()", false},
        {"DATE", "-", "-", false},           {"DATE", "4/15/2004", "15 Apr 2004", true},
        {"NIGHT", "0:30", "12:30 A.M.", true}, {"NIGHT", "00:30", "12:30 A.M.", true},
        {"NIGHT", "12 am", "12:00 A.M.", true}, {"NIGHT", "12:30 A.M.", "12:30 A.M.", true},
        {"NIGHT", "9:30", "9:30", false},     {"DAY", "12:30 am", "12:30 am", false},
        {"DAY", "0:30", "0:30", false},       {"DAY", "12:30", "12:30 P.M.", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.field) + " " + c.typed);
        Page p(path.c_str());
        ASSERT_TRUE(p.form);
        p.predictive = false; // what is typed goes in: the check of the value left is judged
        FieldWidget *w = p.widget(c.field);
        ASSERT_TRUE(w);
        type_into(w, c.typed);
        QTest::keyClick(w, Qt::Key_Tab);
        if (w->hasFocus()) QTest::keyClick(w, Qt::Key_Tab); // a failing value: the second Tab leaves
        QApplication::processEvents();
        EXPECT_EQ(p.value(c.field), c.kept);
        EXPECT_EQ(ZFLGetFormatResult(child_named(child_named(p.form, "PAGE1"), c.field)) == 0, c.valid);
    }
    std::remove(path.c_str());
}

// A field of one line whose text is wider than its box, in each justification: an edit
// that shortens the text stands (a selection deleted, Backspace, typed or pasted over with
// less), and one that lengthens it is refused with a beep where the text is kept within
// the box (centred or right-justified: it wraps, and a line holds it), while a
// left-justified line scrolls sideways and takes it.
TEST(FieldFill, AnOverfullLineOfEachJustificationCanBeShortenedNotLengthened) {
    QString value;
    for (int i = 0; value.size() < 5000; ++i) value += QStringLiteral("word%1 ").arg(i);
    value.truncate(5000);
    const std::string path = ::testing::TempDir() + "/overfull-" + std::to_string(::getpid()) + ".xfdl";
    {
        std::ofstream f(path);
        f << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<XFDL xmlns=\"http://www.tamberly.example/XFDL/6.5\" "
             "xmlns:xfdl=\"http://www.tamberly.example/XFDL/6.5\" version=\"6.5\"><globalpage sid=\"global\">"
             "<global sid=\"global\"><formid><title>Overfull</title><serialnumber>OF-1</serialnumber><version>1.0"
             "</version></formid></global></globalpage><page sid=\"PAGE1\"><global sid=\"global\"><label>Overfull"
             "</label></global>";
        int y = 10;
        for (const char *justify : {"left", "center", "right"}) {
            f << "<field sid=\"" << justify << "\"><itemlocation><ae><ae>absolute</ae><ae>20</ae><ae>" << y
              << "</ae></ae><ae><ae>extent</ae><ae>200</ae><ae>24</ae></ae></itemlocation><justify>" << justify
              << "</justify><value>" << value.toStdString() << "</value></field>";
            y += 40;
        }
        f << "</page></XFDL>\n";
    }
    Page p(path.c_str());
    std::remove(path.c_str());
    ASSERT_TRUE(p.form);
    for (const char *justify : {"left", "center", "right"}) {
        SCOPED_TRACE(justify);
        const bool kept = std::string(justify) != "left";
        FieldItem *item = p.item(justify);
        FieldWidget *w = p.widget(justify);
        ASSERT_TRUE(item && w);
        EXPECT_EQ(item->is_word_wrap(), kept);
        EXPECT_EQ(item->field_fits(value), !kept);
        w->setFocus();
        QString now = value;
        auto select = [&](int from, int to) {
            QTextCursor c = w->textCursor();
            c.setPosition(from);
            c.setPosition(to, QTextCursor::KeepAnchor);
            w->setTextCursor(c);
        };
        auto expect = [&](const char *edit, int beeps) {
            EXPECT_EQ(w->plain_text().size(), now.size()) << edit;
            EXPECT_TRUE(w->plain_text() == now) << edit;
            EXPECT_EQ(tb::ui::beep_count(), beeps) << edit;
        };
        int beeps = tb::ui::beep_count();
        // Five characters selected and deleted, at the start, in the middle and at the end.
        for (const int at : {0, 2500, 4980}) {
            select(at, at + 5);
            QTest::keyClick(w, Qt::Key_Delete);
            now.remove(at, 5);
            expect("Delete of a selection", beeps);
        }
        select(100, 100);
        QTest::keyClick(w, Qt::Key_Backspace);
        now.remove(99, 1);
        expect("Backspace", beeps);
        select(200, 210);
        QTest::keyClicks(w, QStringLiteral("Z"));
        now.replace(200, 10, QStringLiteral("Z"));
        expect("a character typed over a selection", beeps);
        select(300, 306);
        QGuiApplication::clipboard()->setText(QStringLiteral("pq"));
        QTest::keyClick(w, Qt::Key_V, Qt::ControlModifier);
        now.replace(300, 6, QStringLiteral("pq"));
        expect("a shorter paste over a selection", beeps);
        // What makes the text longer: refused with a beep where the text is kept within the box.
        select(400, 400);
        QTest::keyClicks(w, QStringLiteral("Y"));
        if (!kept) now.insert(400, QStringLiteral("Y"));
        expect("a character typed", kept ? ++beeps : beeps);
        select(500, 501);
        QGuiApplication::clipboard()->setText(QStringLiteral("longer"));
        QTest::keyClick(w, Qt::Key_V, Qt::ControlModifier);
        if (!kept) now.replace(500, 1, QStringLiteral("longer"));
        expect("a longer paste", kept ? ++beeps : beeps);
        // Committed, the form holds what the field shows.
        w->commit_typed_input(false, false);
        EXPECT_TRUE(QString::fromStdString(p.value(justify)) == now);
    }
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

QString q(const std::u16string &s) { return QString::fromStdU16String(s); }

// A page of generated fields (one field's XML each, placed where the item says), shown as
// the fixture's page is; the form's file goes once the page is read.
struct GeneratedPage {
    std::string path;
    std::unique_ptr<Page> page;
    explicit GeneratedPage(const std::string &items) {
        path = ::testing::TempDir() + "/generated-" + std::to_string(::getpid()) + ".xfdl";
        {
            std::ofstream f(path);
            f << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<XFDL xmlns=\"http://www.tamberly.example/XFDL/6.5\" "
                 "xmlns:xfdl=\"http://www.tamberly.example/XFDL/6.5\" version=\"6.5\"><globalpage sid=\"global\">"
                 "<global sid=\"global\"><formid><title>Generated</title><serialnumber>G-1</serialnumber><version>1.0"
                 "</version></formid></global></globalpage><page sid=\"PAGE1\"><global sid=\"global\"><label>Generated"
                 "</label></global>"
              << items << "</page></XFDL>\n";
        }
        page = std::make_unique<Page>(path.c_str());
        std::remove(path.c_str());
    }
};

std::string generated_field(const std::string &sid, int x, int y, int width, int height, const std::string &value,
                            const std::string &more = "") {
    return "<field sid=\"" + sid + "\"><itemlocation><ae><ae>absolute</ae><ae>" + std::to_string(x) + "</ae><ae>" +
           std::to_string(y) + "</ae></ae><ae><ae>extent</ae><ae>" + std::to_string(width) + "</ae><ae>" +
           std::to_string(height) + "</ae></ae></itemlocation><value>" + value + "</value>" + more + "</field>";
}

// Types a text key by key, each character the text of its key (as an input of the
// keyboard's gives a character that has no key of its own).
void type_text(QWidget *w, const QString &text) {
    for (const QChar c : text) {
        const int key = c.unicode() < 0x80 && c.isLetterOrNumber() ? int(c.toUpper().unicode()) : int(Qt::Key_unknown);
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(c));
        QApplication::sendEvent(w, &press);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(c));
        QApplication::sendEvent(w, &release);
    }
}

// How many lines the editor lays its text out in (all blocks).
int editor_lines(FieldWidget *w) {
    int n = 0;
    for (QTextBlock b = w->document()->begin(); b.isValid(); b = b.next()) n += b.layout() ? b.layout()->lineCount() : 1;
    return n;
}

// A field of one line whose value holds a line or paragraph separator (U+2028, U+2029) or
// a no-break space keeps that value character for character through every edit, in each
// justification: the editor shows it on one line (a separator stands as a blank, as on its
// face and on paper) and takes a key as a field holding blanks would (Ctrl+End and a letter
// add the letter); a key the field refuses (a box lower than a line: the text is too big
// for it already, and may only shorten) puts the value back as it was; a pasted text, a
// text typed key by key and an input method's commit, separators and all, go in as given,
// and a text cut whole holds the value on the clipboard and comes back as it was pasted;
// a separator taken away by Backspace comes back with Ctrl+Z, and a blank typed in its
// place is a blank. Tab takes each into the form.
TEST(FieldFill, SeparatorsAndNoBreakSpacesStayInTheValueThroughEveryEdit) {
    const struct Kind {
        const char *what;
        std::u16string text, given;
    } kinds[] = {
        {"U+2028", u"first line\u2028second\u2028third word", u"one\u2028two\u2028three"},
        {"U+2029", u"first line\u2029second\u2029third word", u"one\u2029two\u2029three"},
        {"both", u"first line\u2028second\u2029third word", u"one\u2028two\u2029three"},
        {"U+00A0", u"first line\u00a0second\u00a0third word", u"one\u00a0two\u00a0three"},
    };
    const char *justifications[] = {"left", "center", "right"};
    for (const Kind &kind : kinds) {
        SCOPED_TRACE(kind.what);
        const QString text = q(kind.text), given = q(kind.given);
        std::string items;
        int y = 10;
        for (const char *justify : justifications) {
            const std::string j = std::string("<justify>") + justify + "</justify>";
            const std::string s(justify);
            items += generated_field("FROMFILE_" + s, 10, y, 400, 24, text.toStdString(), j);
            items += generated_field("LOW_" + s, 10, y + 30, 400, 12, text.toStdString(), j);
            items += generated_field("PASTED_" + s, 10, y + 50, 400, 24, "", j);
            items += generated_field("TYPED_" + s, 10, y + 80, 400, 24, "", j);
            items += generated_field("COMPOSED_" + s, 10, y + 110, 400, 24, "", j);
            items += generated_field("CUT_" + s, 10, y + 140, 400, 24, text.toStdString(), j);
            items += generated_field("UNDONE_" + s, 10, y + 170, 400, 24, text.toStdString(), j);
            items += generated_field("RETYPED_" + s, 10, y + 200, 400, 24, text.toStdString(), j);
            y += 230;
        }
        GeneratedPage g(items);
        Page &p = *g.page;
        ASSERT_TRUE(p.form);
        for (const char *justify : justifications) {
            SCOPED_TRACE(justify);
            const std::string s(justify);
            struct Row {
                std::string field;
                const char *edit;
                QString want;
                int beeps;
            };
            const Row rows[] = {
                {"FROMFILE_" + s, "Ctrl+End and a letter", text + "X", 0},
                {"LOW_" + s, "a letter refused", text, 1},
                {"PASTED_" + s, "a paste", given, 0},
                {"TYPED_" + s, "typed key by key", given, 0},
                {"COMPOSED_" + s, "an input method's commit", given, 0},
                {"CUT_" + s, "cut whole and pasted back", text, 0},
                {"UNDONE_" + s, "Backspace over the first and undone", text, 0},
                {"RETYPED_" + s, "Backspace over the first and a blank typed", QString(text).replace(10, 1, u' '), 0},
            };
            for (const Row &row : rows) {
                SCOPED_TRACE(row.edit);
                FieldWidget *w = p.widget(row.field.c_str());
                ASSERT_TRUE(w);
                EXPECT_EQ(editor_lines(w), 1) << "the editor shows the value on one line";
                w->setFocus();
                const int beeps = tb::ui::beep_count();
                if (row.field.rfind("PASTED", 0) == 0) {
                    QGuiApplication::clipboard()->setText(given);
                    QTest::keyClick(w, Qt::Key_V, Qt::ControlModifier);
                } else if (row.field.rfind("TYPED", 0) == 0) {
                    type_text(w, given);
                } else if (row.field.rfind("COMPOSED", 0) == 0) {
                    QInputMethodEvent commit;
                    commit.setCommitString(given);
                    QApplication::sendEvent(w, &commit);
                } else if (row.field.rfind("CUT", 0) == 0) {
                    QTest::keyClick(w, Qt::Key_A, Qt::ControlModifier);
                    QTest::keyClick(w, Qt::Key_X, Qt::ControlModifier);
                    EXPECT_TRUE(QGuiApplication::clipboard()->text() == text) << "the clipboard holds the value";
                    EXPECT_TRUE(w->plain_text().isEmpty());
                    QTest::keyClick(w, Qt::Key_V, Qt::ControlModifier);
                } else if (row.field.rfind("UNDONE", 0) == 0 || row.field.rfind("RETYPED", 0) == 0) {
                    QTextCursor c = w->textCursor();
                    c.setPosition(static_cast<int>(text.indexOf(QStringLiteral("second"))));
                    w->setTextCursor(c);
                    QTest::keyClick(w, Qt::Key_Backspace);
                    EXPECT_TRUE(w->plain_text() == QString(text).remove(10, 1)) << "the separator after \"line\" goes";
                    if (row.field.rfind("UNDONE", 0) == 0) QTest::keyClick(w, Qt::Key_Z, Qt::ControlModifier);
                    else QTest::keyClick(w, Qt::Key_Space);
                } else {
                    QTest::keyClick(w, Qt::Key_End, Qt::ControlModifier);
                    QTest::keyClicks(w, "X");
                }
                EXPECT_EQ(tb::ui::beep_count(), beeps + row.beeps);
                EXPECT_TRUE(w->plain_text() == row.want)
                    << "the field holds \"" << w->plain_text().toStdString() << "\"";
                EXPECT_EQ(editor_lines(w), 1) << "on one line";
                QTest::keyClick(w, Qt::Key_Tab);
                QApplication::processEvents();
                EXPECT_TRUE(QString::fromStdString(p.value(row.field.c_str())) == row.want)
                    << "the form holds \"" << p.value(row.field.c_str()) << "\"";
            }
        }
    }
}

// Undo and redo put back exactly what removals took, whatever Qt merges into one undo step
// (consecutive Backspaces or Deletes are one step, whose undo puts all of their characters
// back in one insertion): 1, 2 and 11 removals by Backspace, Delete and Ctrl+Backspace, and a
// cut of a selection of 1, 2 and 11 characters, each across a line or paragraph separator
// (which the editor shows as a blank) or a no-break space, in a field of one line and one of
// several; then Ctrl+Z, Ctrl+Shift+Z and Ctrl+Z again. Tab takes the value into the form.
TEST(FieldFill, UndoAndRedoPutBackExactlyWhatRemovalsTook) {
    const struct Kind {
        const char *what;
        std::u16string text;
    } kinds[] = {
        {"U+2028 and U+2029", u"first line\u2028second\u2029third word"},
        {"U+2028", u"first line\u2028second\u2028third word"},
        {"U+2029", u"first line\u2029second\u2029third word"},
        {"U+00A0", u"first line\u00a0second\u00a0third word"},
    };
    enum class How { Backspace, Delete, CtrlBackspace, Cut };
    const std::pair<How, const char *> hows[] = {
        {How::Backspace, "Backspace"}, {How::Delete, "Delete"}, {How::CtrlBackspace, "Ctrl+Backspace"}, {How::Cut, "cut"}};
    const int counts[] = {1, 2, 11};
    const std::pair<int, const char *> heights[] = {{24, "one line"}, {70, "several lines"}};
    for (const Kind &kind : kinds) {
        SCOPED_TRACE(kind.what);
        const QString text = q(kind.text);
        // The first mark after "line" and the second after "second".
        const int first = 10, second = static_cast<int>(text.indexOf(QStringLiteral("third"))) - 1;
        std::string items;
        int y = 10;
        for (const auto &line : heights)
            for (size_t k = 0; k < std::size(hows) * std::size(counts); ++k) {
                items += generated_field("F" + std::to_string(y), 10, y, 400, line.first, text.toStdString());
                y += line.first + 6;
            }
        GeneratedPage g(items);
        Page &p = *g.page;
        ASSERT_TRUE(p.form);
        y = 10;
        for (const auto &[height, lines] : heights)
            for (const auto &[how, name] : hows)
                for (const int n : counts) {
                    const std::string field = "F" + std::to_string(y);
                    y += height + 6;
                    SCOPED_TRACE(std::string(lines) + ", " + std::to_string(n) + " x " + name);
                    FieldWidget *w = p.widget(field.c_str());
                    ASSERT_TRUE(w);
                    w->setFocus();
                    QTextCursor c = w->textCursor();
                    // Backspaces end on the second mark; Deletes and the cut start on the first.
                    std::optional<QString> after;
                    if (how == How::Backspace) {
                        c.setPosition(second + n);
                        after = QString(text).remove(second, n);
                    } else if (how == How::CtrlBackspace) {
                        c.setPosition(second + 1);
                    } else if (how == How::Delete) {
                        c.setPosition(first);
                        after = QString(text).remove(first, n);
                    } else {
                        c.setPosition(first);
                        c.setPosition(first + n, QTextCursor::KeepAnchor);
                        after = QString(text).remove(first, n);
                    }
                    w->setTextCursor(c);
                    const int stepsBefore = w->document()->availableUndoSteps();
                    if (how == How::Cut) {
                        QTest::keyClick(w, Qt::Key_X, Qt::ControlModifier);
                    } else {
                        for (int i = 0; i < n; ++i)
                            QTest::keyClick(w, how == How::Delete ? Qt::Key_Delete : Qt::Key_Backspace,
                                            how == How::CtrlBackspace ? Qt::ControlModifier : Qt::NoModifier);
                    }
                    const QString removed = w->plain_text();
                    if (after) {
                        EXPECT_TRUE(removed == *after) << "the removals left " << removed.toStdString();
                    }
                    EXPECT_TRUE(removed.size() < text.size()) << "nothing was removed";
                    // As many Ctrl+Z as the document made undo steps of the removals (one for
                    // what it merged), and as many redos.
                    const int steps = w->document()->availableUndoSteps() - stepsBefore;
                    EXPECT_GE(steps, 1);
                    const auto press = [&](Qt::KeyboardModifiers mods) {
                        for (int i = 0; i < steps; ++i) QTest::keyClick(w, Qt::Key_Z, mods);
                    };
                    // The value with its marks spelled out, for the messages.
                    const auto spelled = [](QString t) {
                        return t.replace(QChar(0x2028), QStringLiteral("<2028>"))
                            .replace(QChar(0x2029), QStringLiteral("<2029>"))
                            .replace(QChar(0xa0), QStringLiteral("<a0>"))
                            .toStdString();
                    };
                    press(Qt::ControlModifier);
                    EXPECT_TRUE(w->plain_text() == text) << "the undo left " << spelled(w->plain_text());
                    press(Qt::ControlModifier | Qt::ShiftModifier);
                    EXPECT_TRUE(w->plain_text() == removed) << "the redo left " << spelled(w->plain_text());
                    press(Qt::ControlModifier);
                    EXPECT_TRUE(w->plain_text() == text) << "the second undo left " << spelled(w->plain_text());
                    QTest::keyClick(w, Qt::Key_Tab);
                    QApplication::processEvents();
                    EXPECT_TRUE(QString::fromStdString(p.value(field.c_str())) == text)
                        << "the form holds \"" << p.value(field.c_str()) << "\"";
                }
    }
}

// A key that changes nothing — Delete at the end, Backspace at the start, with Ctrl or
// without — does not beep in a field whose text is too big for its box (a line of one line
// centred or at the right, a fixed field of several lines in each justification), as it
// does not in a field whose text fits, and the text stays as it was. There a key that
// makes the text longer still beeps and is undone, and one that shortens it stands.
TEST(FieldFill, AKeyThatChangesNothingDoesNotBeepInAnOverfullField) {
    std::string words;
    for (int i = 0; i < 40; ++i) words += "word" + std::to_string(i) + " ";
    const std::string lines = "one\ntwo\nthree\nfour\nfive\nsix";
    const std::string fixed = "<scrollvert>fixed</scrollvert>";
    const struct Case {
        const char *field;
        bool overfull;
    } cases[] = {
        {"ONE_center", true}, {"ONE_right", true}, {"FIXED_left", true}, {"FIXED_center", true},
        {"FIXED_right", true}, {"FITS_center", false}, {"FITS_fixed", false},
    };
    GeneratedPage g(generated_field("ONE_center", 10, 10, 120, 24, words, "<justify>center</justify>") +
                    generated_field("ONE_right", 10, 40, 120, 24, words, "<justify>right</justify>") +
                    generated_field("FIXED_left", 10, 70, 120, 40, lines, fixed) +
                    generated_field("FIXED_center", 140, 70, 120, 40, words, fixed + "<justify>center</justify>") +
                    generated_field("FIXED_right", 270, 70, 120, 40, words, fixed + "<justify>right</justify>") +
                    generated_field("FITS_center", 10, 120, 120, 24, "short", "<justify>center</justify>") +
                    generated_field("FITS_fixed", 140, 120, 120, 40, "one", fixed));
    Page &p = *g.page;
    ASSERT_TRUE(p.form);
    const struct Key {
        const char *what;
        Qt::Key to, key;
        Qt::KeyboardModifiers mods;
    } keys[] = {
        {"Delete at the end", Qt::Key_End, Qt::Key_Delete, Qt::NoModifier},
        {"Ctrl+Delete at the end", Qt::Key_End, Qt::Key_Delete, Qt::ControlModifier},
        {"Backspace at the start", Qt::Key_Home, Qt::Key_Backspace, Qt::NoModifier},
        {"Ctrl+Backspace at the start", Qt::Key_Home, Qt::Key_Backspace, Qt::ControlModifier},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.field);
        FieldWidget *w = p.widget(c.field);
        ASSERT_TRUE(w);
        FieldItem *item = p.item(c.field);
        ASSERT_TRUE(item->field_length_limited());
        EXPECT_EQ(item->field_fits(w->plain_text()), !c.overfull);
        w->setFocus();
        const QString text = w->plain_text();
        for (const Key &k : keys) {
            SCOPED_TRACE(k.what);
            QTest::keyClick(w, k.to, Qt::ControlModifier);
            const int beeps = tb::ui::beep_count();
            QTest::keyClick(w, k.key, k.mods);
            EXPECT_EQ(tb::ui::beep_count(), beeps) << "no beep";
            EXPECT_TRUE(w->plain_text() == text) << "nothing changed";
        }
        if (!c.overfull) continue;
        QTest::keyClick(w, Qt::Key_End, Qt::ControlModifier);
        int beeps = tb::ui::beep_count();
        QTest::keyClicks(w, "X");
        EXPECT_EQ(tb::ui::beep_count(), beeps + 1) << "a letter typed is refused";
        EXPECT_TRUE(w->plain_text() == text);
        QTest::keyClick(w, Qt::Key_Backspace);
        EXPECT_EQ(tb::ui::beep_count(), beeps + 1) << "a Backspace that shortens the text stands";
        EXPECT_TRUE(w->plain_text() == text.chopped(1));
    }
}

// A character no form can hold (a control character, a lone surrogate, U+FFFE, U+FFFF)
// becomes a blank wherever text comes into the editor whole (a paste, an input method's
// commit), and a key whose text is one types nothing; a surrogate pair stays a character.
TEST(FieldFill, ACharacterNoFormHoldsBecomesABlankAtPasteAndCommit) {
    const struct {
        const char *what;
        QString in, shown;
    } pastes[] = {
        {"U+FFFF", q(u"Ada\uFFFFX"), q(u"Ada X")},
        {"U+FFFE", q(u"Ada\uFFFEX"), q(u"Ada X")},
        {"U+0001", q(u"Ada\x01X"), q(u"Ada X")},
        {"a lone high surrogate", q(std::u16string{u'A', 0xD800, u'X'}), q(u"A X")},
        {"a lone low surrogate at the end", q(std::u16string{u'A', 0xDC00}), q(u"A ")},
        {"a pair", q(std::u16string{u'A', 0xD83D, 0xDE00}), q(std::u16string{u'A', 0xD83D, 0xDE00})},
    };
    for (const auto &c : pastes) {
        SCOPED_TRACE(c.what);
        Page p;
        FieldWidget *one = p.widget("ONE");
        ASSERT_TRUE(one);
        one->setFocus();
        QGuiApplication::clipboard()->setText(c.in);
        QTest::keyClick(one, Qt::Key_V, Qt::ControlModifier);
        EXPECT_EQ(one->plain_text(), c.shown);
        Page q;
        FieldWidget *two = q.widget("ONE");
        ASSERT_TRUE(two);
        two->setFocus();
        QInputMethodEvent commit;
        commit.setCommitString(c.in);
        QApplication::sendEvent(two, &commit);
        EXPECT_EQ(two->plain_text(), c.shown);
    }
    Page p;
    FieldWidget *one = p.widget("ONE");
    ASSERT_TRUE(one);
    one->setFocus();
    QTest::keyClick(one, Qt::Key_A);
    QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, q(u"\uFFFF"));
    QApplication::sendEvent(one, &press);
    QTest::keyClick(one, Qt::Key_B);
    EXPECT_EQ(one->plain_text(), QString("ab"));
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
        if (a->data().toInt() == 2 || a->data().toInt() == 3) {
            EXPECT_FALSE(a->isEnabled());
        }
    QTest::keyClick(s, Qt::Key_Tab);
    QApplication::processEvents();
    EXPECT_EQ(p.value("SECRET"), "pword");
}

TEST(FieldFill, SizesLinesAndWrapping) {
    Page p;
    FieldItem *d = p.item("DEFAULT"), *always = p.item("ALWAYS"), *center = p.item("CENTER");
    ASSERT_TRUE(d && always && center && d->value_font());
    // Thirty average characters by one line, plus 6 each way.
    int32_t w = 0, h = 0;
    d->value_font()->measureCells(30, 1, &w, &h, false, 0);
    EXPECT_EQ(d->item_box().width, w + 6);
    EXPECT_EQ(d->item_box().height, h + 6);
    EXPECT_FALSE(d->is_multi_line());
    // A vertical scroll bar always: wider by the bar, and multi-line at one line's height.
    EXPECT_EQ(always->item_box().width, w + 6 + 16);
    EXPECT_TRUE(always->is_multi_line());
    EXPECT_FALSE(d->is_word_wrap());
    EXPECT_TRUE(center->is_word_wrap()) << "centred text wraps";
    EXPECT_TRUE(p.item("TWO")->field_length_limited());
    EXPECT_TRUE(p.item("ONE")->field_length_limited()) << "one line";
}

TEST(FieldFill, SpokenTextsAndEditStateChanges) {
    Page p;
    EXPECT_EQ(p.item("ONE")->spoken_text(), "edit field is empty ");
    EXPECT_EQ(p.item("RICH")->spoken_text(), "edit field contains plain start ");
    EXPECT_EQ(p.item("SECRET")->spoken_text(), "write only ") << "never the value";
    // Read-only from now on: typing changes nothing and it is said.
    ASSERT_EQ(ZFLSetLiteralByRef(p.item("ONE")->node(), "editstate", 0, "readonly"), 0);
    p.item("ONE")->on_edit_state_changed();
    type_into(p.widget("ONE"), "x");
    EXPECT_EQ(p.widget("ONE")->plain_text(), QString());
    EXPECT_EQ(p.item("ONE")->spoken_text(), "edit field is empty . read only ");
    // Write-only from now on: the value shows as stars.
    ASSERT_EQ(ZFLSetLiteralByRef(p.item("TWO")->node(), "value", 0, "abc"), 0);
    p.item("TWO")->on_value_changed();
    ASSERT_EQ(ZFLSetLiteralByRef(p.item("TWO")->node(), "editstate", 0, "writeonly"), 0);
    p.item("TWO")->on_edit_state_changed();
    EXPECT_EQ(p.widget("TWO")->toPlainText(), QString("***"));
    EXPECT_EQ(p.widget("TWO")->plain_text(), QString("abc"));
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
    const std::string rtfAt100 = p.widget("RICH")->get_rtf();
    p.zoom = 150;
    p.view->set_zoom(true, false);
    QApplication::processEvents();
    EXPECT_EQ(one->zoom(), 150);
    if (base.pixelSize() > 0) {
        EXPECT_EQ(one->font().pixelSize(), qRound(base.pixelSize() * 1.5));
    }
    EXPECT_NEAR(QFontMetrics(one->font()).height(), at100 * 1.5, 2.0);
    // Rich text shows its characters 1.5 times their size and keeps them at 100 % in RTF.
    FieldWidget *rich = p.widget("RICH");
    QTextCursor c(rich->document());
    c.setPosition(1);
    const double zoomedSize = c.charFormat().fontPointSize();
    EXPECT_GT(zoomedSize, 0.0);
    EXPECT_EQ(rich->get_rtf(), rtfAt100);
    p.zoom = 100;
    p.view->set_zoom(true, false);
    c.setPosition(1);
    EXPECT_DOUBLE_EQ(zoomedSize, c.charFormat().fontPointSize() * 1.5);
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

TEST(Keys, NamesClassesAndPassOnByItemType) {
    using K = KeyStroke::Kind;
    auto key = [](K kind, char32_t c = 0, int32_t f = 0) {
        KeyStroke k;
        k.kind = kind;
        k.character = c;
        k.function = f;
        return k;
    };
    const KeyStroke enter = key(K::enter), pad = key(K::keypadEnter), space = key(K::space, U' '),
                    esc = key(K::escape), f5 = key(K::function, 0, 5), a = key(K::character, U'a'),
                    e = key(K::character, U'\u00e9');
    struct Named {
        KeyStroke k;
        int32_t cls;
        const char *name;
    };
    for (const Named &n : {Named{enter, 0, "ENTER"}, Named{pad, 1, "NUMPAD_ENTER"}, Named{space, 2, " "},
                           Named{esc, 3, "ESC"}, Named{f5, 4, "F5"}, Named{a, 5, "a"}, Named{e, 5, "\xc3\xa9"}}) {
        SCOPED_TRACE(n.name);
        EXPECT_EQ(classify_key(n.k), n.cls);
        EXPECT_EQ(key_name(n.k), n.name);
    }
    // Per item type, which of Enter, keypad Enter, space, Esc, F5 and "a" go on to the page.
    const PassOnContext plain, multi{true, false}, multiReadOnly{true, true}, listChosen{false, false, true, 3},
        listSelect{false, false, true, 9};
    struct Row {
        int32_t type;
        PassOnContext context;
        const char *passes; // one letter per key above: y passes, n is withheld
    };
    const Row rows[] = {
        {item_type::kBox, plain, "yyyyyy"},        {item_type::kButton, plain, "nnnyyy"},
        {item_type::kCheck, plain, "yynyyy"},      {item_type::kRadio, plain, "yynyyy"},
        {item_type::kPopup, plain, "yynyyy"},      {item_type::kComboBox, plain, "yynyyn"},
        {item_type::kField, plain, "yynyyn"},      {item_type::kField, multi, "nnnyyn"},
        {item_type::kField, multiReadOnly, "yynyyn"}, {item_type::kList, plain, "yynyyn"},
        {item_type::kList, listChosen, "nnnyyn"},  {item_type::kList, listSelect, "yynyyn"},
    };
    const KeyStroke keys[] = {enter, pad, space, esc, f5, a};
    for (const Row &r : rows) {
        SCOPED_TRACE(std::to_string(r.type) + " " + r.passes);
        for (int i = 0; i < 6; ++i) EXPECT_EQ(passes_key_on(r.type, keys[i], r.context), r.passes[i] == 'y') << i;
    }
    // Qt's keys: the keypad's Enter, F-keys and characters.
    QKeyEvent padEnter(QEvent::KeyPress, Qt::Key_Enter, Qt::KeypadModifier, "\r");
    EXPECT_EQ(key_name(*key_stroke_of(padEnter)), "NUMPAD_ENTER");
    QKeyEvent f1(QEvent::KeyPress, Qt::Key_F1, Qt::NoModifier);
    EXPECT_EQ(key_name(*key_stroke_of(f1)), "F1");
    QKeyEvent left(QEvent::KeyPress, Qt::Key_Left, Qt::NoModifier);
    EXPECT_FALSE(key_stroke_of(left).has_value());
}

TEST(FieldFill, KeysReachTheItemThePageAndTheFormAndAreCleared) {
    Page p;
    FieldWidget *one = p.widget("ONE");
    ASSERT_TRUE(one);
    one->setFocus();
    const int passes = p.changePasses;
    QTest::keyClick(one, Qt::Key_F5);
    QTest::keyClick(one, Qt::Key_Return);
    EXPECT_EQ(p.changePasses, passes + 2) << "the change pass runs after every key";
    EXPECT_EQ(p.option("ONE", "keypress"), "") << "written and cleared within the key";
    EXPECT_EQ(p.option("global", "keypress"), "");
    EXPECT_EQ(reference_literal(item_by_reference(p.form, "global.global"), "keypress").value_or(""), "");
}

TEST(FieldFill, LeavingWithAnErrorFollowsThePreference) {
    Page p;
    p.predictive = false;
    p.forbidOnError = true;
    FieldWidget *a = p.widget("A");
    ASSERT_TRUE(a);
    type_into(a, "x");
    const int beeps = tb::ui::beep_count();
    QTest::keyClick(a, Qt::Key_Tab);
    QTest::keyClick(a, Qt::Key_Tab);
    QApplication::processEvents();
    EXPECT_EQ(tb::ui::beep_count(), beeps + 2) << "each Tab is refused";
    EXPECT_TRUE(a->hasFocus());
    EXPECT_FALSE(p.item("A")->can_leave());
    // Once the form holds a value that passes, the item may be left.
    ASSERT_EQ(ZFLSetLiteralByRef(p.item("A")->node(), "value", 0, "7"), 0);
    EXPECT_TRUE(p.item("A")->can_leave());
}

// The telephone template "(###) ###-####" gives the mask "(???) ???-????".
TEST(FieldFill, TheTelephoneMaskStepByStep) {
    Page p;
    FieldWidget *w = p.widget("PHONE");
    ASSERT_TRUE(w);
    ASSERT_NE(w->mask(), nullptr);
    EXPECT_EQ(w->mask()->mask().pattern(), std::string("(\x01\x01\x01) \x01\x01\x01-\x01\x01\x01\x01"));
    w->setFocus();
    auto caret = [&] { return w->textCursor().position(); };
    struct Step {
        const char *what;
        std::function<void()> act;
        const char *shown;
        int caret;
        const char *input;
    };
    const Step steps[] = {
        {"empty", [] {}, "(   )    -    ", 1, ""},
        {"type 604", [&] { QTest::keyClicks(w, "604"); }, "(604)    -    ", 6, "604"},
        {"Left", [&] { QTest::keyClick(w, Qt::Key_Left); }, "(604)    -    ", 3, "604"},
        {"Left twice more", [&] { QTest::keyClick(w, Qt::Key_Left); QTest::keyClick(w, Qt::Key_Left); },
         "(604)    -    ", 1, "604"},
        {"Left at the first free position", [&] { QTest::keyClick(w, Qt::Key_Left); }, "(604)    -    ", 1, "604"},
        {"End, then 5551234", [&] { w->moveCursor(QTextCursor::End); QTest::keyClicks(w, "5551234"); },
         "(604) 555-1234", 14, "6045551234"},
        {"a character past the last is dropped", [&] { QTest::keyClicks(w, "9"); }, "(604) 555-1234", 14,
         "6045551234"},
        {"Home, then 7 overwrites", [&] { QTest::keyClick(w, Qt::Key_Home); QTest::keyClicks(w, "7"); },
         "(704) 555-1234", 2, "7045551234"},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        s.act();
        EXPECT_EQ(w->toPlainText().toStdString(), s.shown);
        EXPECT_EQ(caret(), s.caret);
        EXPECT_EQ(w->mask()->input(), s.input);
    }
    EXPECT_EQ(w->get_value(false, false), "(704) 555-1234");
    QTest::keyClick(w, Qt::Key_Tab);
    QApplication::processEvents();
    EXPECT_EQ(p.value("PHONE"), "(704) 555-1234");
    // Values in display form give the typed characters; a partial input stops the value at
    // its first empty free position.
    w->set_text("(604) 555-1234");
    EXPECT_EQ(w->mask()->input(), "6045551234");
    EXPECT_EQ(w->get_value(false, false), "(604) 555-1234");
    w->mask()->set_input("604555");
    EXPECT_EQ(w->get_value(false, false), "(604) 555-");
    EXPECT_EQ(w->toPlainText().toStdString(), "(604) 555-    ");
}

// A value the form loads into a masked field is the form's, whatever was typed before it:
// nothing is left to take, and a save keeps the form's value (here one longer than the
// template, which the mask shows cut to it), not a value the person never typed.
TEST(FieldFill, AValueLoadedThroughAMaskIsNotTypedInput) {
    Page p("typing.xfdl");
    FieldItem *item = p.item("PHONE");
    FieldWidget *w = p.widget("PHONE");
    ASSERT_TRUE(item && w && w->mask());
    w->setFocus();
    QTest::keyClick(w, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(w, "604");
    ASSERT_TRUE(w->has_typed_input());
    const std::string stored = "(604) 555-12345";
    ASSERT_EQ(ZFLSetLiteralByRef(item->node(), "value", 0, stored.c_str()), 0);
    item->reload_value();
    EXPECT_EQ(w->toPlainText().toStdString(), "(604) 555-1234");
    EXPECT_FALSE(w->has_typed_input());
    p.view->commit_typed_input(); // a save's
    EXPECT_EQ(p.value("PHONE"), stored);
}

// What a field shows after any commit is what the form holds: a key that predictive
// checking refuses undoes only that key, and what was typed before it goes into the form
// by a save (the command's commit while the field keeps the focus), a click into another
// field or Tab alike; so does what was typed through a mask.
TEST(FieldFill, WhatAFieldShowsIsWhatEveryCommitTakes) {
    enum class First { nothing, selectAll, endLeftLeft };
    struct Case {
        const char *field;
        First first;
        const char *keys;
        bool refused; // the last key beeps and is undone
        const char *shown;
    };
    const Case cases[] = {
        {"COUNT", First::nothing, "42x", true, "42"},
        {"SCORE", First::selectAll, "12", true, "1"},
        {"PHONE", First::selectAll, "5551234567", false, "(555) 123-4567"},
        {"PHONE", First::selectAll, "555123456x", true, "(555) 123-456 "},
        {"PHONE", First::endLeftLeft, "7x", true, "(555) 000-0070"},
    };
    enum class Commit { save, click, tab };
    for (const Case &c : cases) {
        for (Commit how : {Commit::save, Commit::click, Commit::tab}) {
            SCOPED_TRACE(std::string(c.field) + " " + c.keys + " " +
                         (how == Commit::save ? "save" : how == Commit::click ? "click" : "Tab"));
            Page p("typing.xfdl");
            p.view->resize(420, 320);
            p.view->activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(p.view.get()));
            FieldWidget *w = p.widget(c.field), *other = p.widget("OTHER");
            ASSERT_TRUE(w && other);
            w->setFocus();
            if (c.first == First::selectAll) QTest::keyClick(w, Qt::Key_A, Qt::ControlModifier);
            if (c.first == First::endLeftLeft)
                for (Qt::Key k : {Qt::Key_End, Qt::Key_Left, Qt::Key_Left}) QTest::keyClick(w, k);
            const int beeps = tb::ui::beep_count();
            QTest::keyClicks(w, c.keys);
            EXPECT_EQ(tb::ui::beep_count(), beeps + (c.refused ? 1 : 0));
            ASSERT_EQ(w->toPlainText().toStdString(), c.shown);
            if (how == Commit::save) p.view->commit_typed_input();
            if (how == Commit::click) {
                QTest::mouseClick(other->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(60, 10));
                ASSERT_TRUE(other->hasFocus());
            }
            if (how == Commit::tab) {
                QTest::keyClick(w, Qt::Key_Tab);
                QApplication::processEvents();
            }
            const std::string held = w->get_value(false, false);
            EXPECT_EQ(p.value(c.field), held) << "the form holds what the field shows";
            EXPECT_EQ(w->toPlainText().toStdString(), c.shown) << "the commit kept the text";
        }
    }
}

// A commit while the field keeps the focus (a zoom's or a save's, which the window makes
// before its command) keeps the caret and the selection: the next keys go where they were
// going, in a field of one line and of several.
TEST(FieldFill, ACommitThatKeepsTheFocusKeepsTheCaret) {
    struct Case {
        const char *field;
        const char *saved;
    };
    const Case cases[] = {{"NAME", "Ada LovelaceabcXYZd!"}, {"NOTES", "First line\nSecond lineabcXYZd!"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.field);
        Page p("typing.xfdl");
        p.view->resize(420, 320);
        FieldWidget *w = p.widget(c.field);
        ASSERT_TRUE(w);
        w->setFocus();
        QTest::keyClick(w, Qt::Key_End, Qt::ControlModifier);
        QTest::keyClicks(w, "abc");
        p.view->commit_typed_input(); // the zoom's commit
        p.zoom = 150;
        p.view->set_zoom(true, false);
        QApplication::processEvents();
        ASSERT_TRUE(w->hasFocus());
        QTest::keyClicks(w, "XYZ");
        p.view->commit_typed_input(); // a save's
        QTest::keyClicks(w, "de");
        QTest::keyClick(w, Qt::Key_Left, Qt::ShiftModifier);
        p.view->commit_typed_input();
        EXPECT_TRUE(w->textCursor().hasSelection()) << "the selection stays";
        QTest::keyClicks(w, "!"); // replaces the selected "e"
        p.view->commit_typed_input();
        EXPECT_EQ(p.value(c.field), c.saved);
        EXPECT_EQ(w->plain_text().toStdString(), c.saved);
        // Tab leaves the field: its commit puts the caret at the start.
        QTest::keyClick(w, Qt::Key_Tab);
        QApplication::processEvents();
        EXPECT_EQ(w->textCursor().position(), 0);
    }
}

// A host for a widget on its own: everything allowed, the menu settings in the test's hands.
struct FakeHost : test::OpenFieldHost {
    int32_t fontSetting = 0, paragraphSetting = 0;
    int32_t field_font_dialog_setting() override { return fontSetting; }
    int32_t field_paragraph_dialog_setting() override { return paragraphSetting; }
};

TEST(FieldMenu, FontEntriesHiddenParagraphShownOpensTheDialog) {
    FakeHost host;
    host.fontSetting = 2; // hidden
    FieldWidget w(nullptr, &host, 300, true, true, std::nullopt);
    w.setPlainText("text");
    QTextBlockFormat b;
    b.setAlignment(Qt::AlignHCenter);
    b.setLeftMargin(48);   // half an inch
    b.setRightMargin(24);  // a quarter
    b.setTextIndent(-24);
    w.textCursor().setBlockFormat(b);
    std::unique_ptr<QMenu> menu(w.build_context_menu());
    std::vector<int> ids;
    QString paragraphText;
    for (QAction *a : menu->actions())
        if (!a->isSeparator()) {
            ids.push_back(a->data().toInt());
            if (a->data().toInt() == 11) paragraphText = a->text();
        }
    EXPECT_EQ(ids, (std::vector<int>{1, 2, 3, 4, 5, 6, 11}));
    EXPECT_EQ(paragraphText, QString("P&aragraph..."));
    // Command 11 shows the bundle's dialog with the paragraph's measures; OK applies them.
    tb::ui::take_dialog_records();
    tb::ui::script_dialogs({{true, 1}});
    w.run_command(11);
    const std::vector<tb::ui::DialogRecord> records = tb::ui::take_dialog_records();
    tb::ui::end_dialog_script();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].title, "Paragraph");
    std::string shown;
    for (const std::string &t : records[0].texts) shown += t + "|";
    EXPECT_EQ(shown, "Indentation|&Left:|0.50\"|&Right:|0.25\"|&First line:|-0.25\"|&Alignment:|OK|Cancel|");
    const QTextBlockFormat after = w.textCursor().blockFormat();
    EXPECT_EQ(after.alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    EXPECT_EQ(after.leftMargin(), 48.0);
    EXPECT_EQ(after.textIndent(), -24.0);
    // The font dialog "off": shown, disabled; plain mode has neither.
    host.fontSetting = 1;
    std::unique_ptr<QMenu> off(w.build_context_menu());
    for (QAction *a : off->actions())
        if (a->data().toInt() == 10) {
            EXPECT_FALSE(a->isEnabled());
        }
    FieldWidget plain(nullptr, &host, 301, false, true, std::nullopt);
    std::unique_ptr<QMenu> plainMenu(plain.build_context_menu());
    EXPECT_EQ(plainMenu->actions().size(), 8) << "six entries and two separators";
}

TEST(FieldMenu, IndentMeasures) {
    struct Row {
        const char *text;
        std::optional<double> inches;
    };
    const Row rows[] = {{"1.5\"", 1.5}, {" -0.25 ", -0.25}, {"", 0.0},  {"2", 2.0},        {"1.5in", std::nullopt},
                        {"--1", std::nullopt}, {"23", 22.0}, {"-99.5\"", -22.0}, {"1.5\"\"", std::nullopt}, {".5", std::nullopt}};
    for (const Row &r : rows) EXPECT_EQ(parse_indent(r.text), r.inches) << r.text;
    EXPECT_EQ(format_indent(0.5), "0.50\"");
    EXPECT_EQ(format_indent(-30), "-22.00\"");
}

TEST(FieldFill, RichTextLosesControlCharactersWithOneError) {
    Page p;
    FieldWidget *rich = p.widget("RICH");
    ASSERT_TRUE(rich);
    ZEClearError(0);
    rich->setFocus();
    rich->moveCursor(QTextCursor::End);
    rich->insertPlainText(QString("\tfeed\f."));
    EXPECT_EQ(p.item("RICH")->commit_input(), 0);
    EXPECT_EQ(ZEIsError(), 0) << "the error is registered";
    EXPECT_EQ(p.value("RICH"), "plain start\tfeed .") << "the tab stays, the form feed is a space";
    ZEClearError(0);
    // Committed again, nothing is left to replace: no error.
    EXPECT_EQ(p.item("RICH")->commit_input(), 0);
    EXPECT_NE(ZEIsError(), 0);
}

TEST(EditMask, EscapesAndEnds) {
    // "\??": a fixed question mark, then a free position.
    const std::optional<EditMask> q = EditMask::make("\\??");
    ASSERT_TRUE(q);
    EXPECT_EQ(q->fill("x"), "?x");
    EXPECT_EQ(q->free_count(), 1);
    // A template ending in one backslash drops it.
    const std::optional<EditMask> end = EditMask::make("??\\");
    ASSERT_TRUE(end);
    EXPECT_EQ(end->display("ab"), "ab");
    EXPECT_FALSE(EditMask::make("no free position").has_value());
    EXPECT_FALSE(EditMask::make("\\?").has_value());
    EXPECT_EQ(q->fill(""), "");
    // The template's own characters go, and the text ends at its first space.
    const std::optional<EditMask> pairs = EditMask::make("?" "?-??");
    ASSERT_TRUE(pairs);
    EXPECT_EQ(pairs->strip_literals("12-3 4"), "123");
}

} // namespace
// ---- word wrapping: the editor's lines are the ones print draws

namespace {

const char16_t *const kWrappedTexts[] = {
    u"A well-known co-worker re-entered the sub-committee's long-standing, up-to-date, self-financed re-evaluation.",
    u"Saved in /home/clerk/forms/2027/travel-claims/march/expense-report.xfdl today, and sent.",
    u"See https://forms.example.org/claims/new-claim?step=two&lang=en-GB for the up-to-date form.",
    u"Two  blanks\tand a tab, then\na second line and an empty one:\n\nend.",
    u"Office-affiliated fjord flow: caf\u00e9, re\u0301sume\u0301 and na\u0131\u0308ve co-op staffing.",
    u"\u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd-\u05d5\u05e2\u05d3 \u05e9\u05dc\u05d5\u05dd/\u05e2\u05d5\u05dc\u05dd "
    u"mixed-in words \u05e9\u05dc\u05d5\u05dd.",
    u"a\tb\tc\td\te\tf\tg\th\ti",
    u"Qty\t12\tunit price\t3.50\ttotal\t\t42.00 (tabs\tand\tblanks)",
};

// The flags print splits a field's value with (DrawItemText): tabs expanded.
constexpr unsigned kPrintedLines = tb::ui::text_flags::wordBreak | tb::ui::text_flags::expandTabs;

// A multi-line plain editor that word-wraps and never shows a vertical bar.
struct WrappingEditor {
    FakeHost host;
    FieldWidget widget{nullptr, &host, 1, false, true, std::nullopt};
    WrappingEditor() {
        widget.set_horizontal_scrolling(2, true);
        widget.set_vertical_scrolling(2);
    }
    void show(const std::u16string &text, int width) {
        widget.setPlainText(QString::fromStdU16String(text));
        widget.resize(width, 400);
        widget.show();
        QApplication::processEvents();
    }
    // The width the lines are wrapped to: the document's page less its margins.
    int room() const {
        const QTextDocument *doc = widget.document();
        return static_cast<int>(doc->pageSize().width() - 2 * doc->documentMargin());
    }
    // Every line the document lays out, as `trim` leaves it (by default its trailing blanks
    // left off).
    std::vector<std::u16string> lines(std::u16string (*trim)(std::u16string) = trimmed) const {
        std::vector<std::u16string> out;
        for (QTextBlock b = widget.document()->begin(); b.isValid(); b = b.next())
            for (int i = 0; i < b.layout()->lineCount(); ++i) {
                const QTextLine line = b.layout()->lineAt(i);
                out.push_back(trim(b.text().mid(line.textStart(), line.textLength()).toStdU16String()));
            }
        return out;
    }
    static std::u16string trimmed(std::u16string s) {
        while (!s.empty() && (s.back() == u' ' || s.back() == u'\t')) s.pop_back();
        return s;
    }
    // A line as far as it holds more than white space (Qt's).
    static std::u16string held(std::u16string s) {
        while (!s.empty() && QChar::isSpace(s.back())) s.pop_back();
        return s;
    }
};

} // namespace

TEST(FieldWrap, TheEditorShowsTheLinesPrintDrawsAtEveryWidth) {
    namespace tf = tb::ui::text_flags;
    WrappingEditor e;
    for (const char16_t *text : kWrappedTexts)
        for (int width = 60; width < 300; width += 10) {
            e.show(text, width);
            std::vector<std::u16string> printed =
                SplitTextLines(text, e.room(), kPrintedLines, e.widget.document()->defaultFont());
            for (std::u16string &line : printed) line = WrappingEditor::trimmed(line);
            EXPECT_EQ(e.lines(), printed) << "width " << width << ": " << QString::fromStdU16String(text).toStdString();
        }
    // Centred and right-justified lines lie across the room as their alignment says.
    for (const Qt::Alignment align : {Qt::AlignHCenter, Qt::AlignRight}) {
        e.widget.set_alignment(align);
        for (int width = 80; width < 300; width += 40) {
            e.show(kWrappedTexts[0], width);
            const QTextDocument *doc = e.widget.document();
            const qreal margin = doc->documentMargin(), page = doc->pageSize().width();
            const QTextLayout *layout = doc->begin().layout();
            for (int i = 0; i < layout->lineCount(); ++i) {
                const QTextLine line = layout->lineAt(i);
                const QString shown = doc->begin().text().mid(line.textStart(), line.textLength()).trimmed();
                const qreal left = line.cursorToX(line.textStart());
                const qreal right = line.cursorToX(line.textStart() + static_cast<int>(shown.size()));
                if (align == Qt::AlignRight) EXPECT_NEAR(right, page - margin, 1.0) << "line " << i << " at " << width;
                else EXPECT_NEAR((left + right) / 2, page / 2, 1.0) << "line " << i << " at " << width;
            }
        }
    }
    e.widget.set_alignment(Qt::AlignLeft);
    // A field that stops word-wrapping (a compute turned its justification to the left)
    // runs its lines on unwrapped, and wraps them as print does again when it wraps.
    e.show(kWrappedTexts[0], 126);
    e.widget.set_horizontal_scrolling(0, false);
    QApplication::processEvents();
    EXPECT_EQ(e.lines(), std::vector<std::u16string>{kWrappedTexts[0]});
    e.widget.set_horizontal_scrolling(2, true);
    QApplication::processEvents();
    std::vector<std::u16string> printed =
        SplitTextLines(kWrappedTexts[0], e.room(), kPrintedLines, e.widget.document()->defaultFont());
    for (std::u16string &line : printed) line = WrappingEditor::trimmed(line);
    EXPECT_EQ(e.lines(), printed);
}

// Every white space Qt's character tables know (a blank an editor hangs at the end of a
// line, a space that does not break, a control Qt lays out as a space, CR and LF) wraps the
// editor's lines where print and a face wrap them: words one, two and three of them apart,
// at a sweep of widths, the same lines with the same characters, none starting with white
// space a cut dropped. (The line and paragraph separators U+2028 and U+2029 are left out:
// the editor's document breaks its line at them, and takes them back as LF; the faces,
// print and an item's measured size keep them in their line.)
TEST(FieldWrap, EveryWhiteSpaceBreaksTheEditorWherePrintBreaks) {
    WrappingEditor e;
    int spaces = 0;
    for (char32_t c = 1; c < 0x10000; ++c) {
        if (!QChar::isSpace(c) || c == 0x2028 || c == 0x2029) continue;
        ++spaces;
        const std::u16string s(1, static_cast<char16_t>(c));
        // (No "fi" or "fl": a cut inside a ligature is another matter.)
        const std::u16string text = u"one" + s + s + u"two" + s + u"three four" + s + s + s + u"zero" + s +
                                    u"six seven " + s + u"eight" + s + u" nine";
        for (int width = 40; width <= 140; width += 10) {
            e.show(text, width);
            std::vector<std::u16string> printed =
                SplitTextLines(text, e.room(), kPrintedLines, e.widget.document()->defaultFont());
            // Each line as it starts and as far as it holds more than white space.
            for (std::u16string &line : printed) line = WrappingEditor::held(line);
            EXPECT_EQ(e.lines(WrappingEditor::held), printed) << "U+" << std::hex << static_cast<unsigned>(c) << std::dec << " at " << width;
        }
    }
    EXPECT_GT(spaces, 20);
}

TEST(FieldWrap, TabsStandWherePrintPutsThem) {
    // Each tab takes the editor's text to the stop print expands it to: every eight average
    // characters of the font from the line's start (text_lines.h), whatever the alignment,
    // in a field that wraps and in one that does not. The places are counted, not computed
    // with the stops' own functions: every run here is one letter, narrower than a stop, so
    // the k-th tab of a line ends at k stops from the line's start, a tab that starts the
    // text included.
    WrappingEditor e;
    const std::u16string text = u"\ta\tb\tc\td\te\tf\tg\th\ti";
    const auto at_stops = [&e](int minimumLines, const std::string &when) {
        const QFontMetrics metrics(e.widget.document()->defaultFont());
        const int stop = 8 * metrics.averageCharWidth();
        ASSERT_GT(stop, metrics.horizontalAdvance(QStringLiteral("m")));
        const QTextBlock block = e.widget.document()->begin();
        const QTextLayout *layout = block.layout();
        ASSERT_GE(layout->lineCount(), minimumLines) << when;
        const QString shown = block.text();
        int tabs = 0;
        for (int i = 0; i < layout->lineCount(); ++i) {
            const QTextLine line = layout->lineAt(i);
            const qreal start = line.cursorToX(line.textStart());
            int k = 0;
            for (int at = line.textStart(); at < line.textStart() + line.textLength(); ++at) {
                if (shown[at] != QLatin1Char('\t')) continue;
                ++k;
                ++tabs;
                EXPECT_NEAR(line.cursorToX(at + 1) - start, k * stop, 1.0) << "line " << i << ", tab " << k << ", " << when;
            }
        }
        EXPECT_GE(tabs, 2) << when;
    };
    for (const Qt::Alignment align : {Qt::AlignLeft, Qt::AlignHCenter, Qt::AlignRight}) {
        e.widget.set_alignment(align);
        for (int width = 100; width <= 260; width += 40) {
            e.show(text, width);
            at_stops(2, "at " + std::to_string(width) + ", alignment " + std::to_string(int(align)));
        }
    }
    e.widget.set_alignment(Qt::AlignLeft);
    // The field's font given as a field gives it (its stops with it); its line runs on
    // unwrapped past the box.
    e.widget.set_base_font(e.widget.document()->defaultFont());
    e.widget.set_horizontal_scrolling(0, false);
    e.show(text, 120);
    at_stops(1, "unwrapped");
    e.widget.set_horizontal_scrolling(2, true);
}

TEST(FieldWrap, TabbedAndPlainMeasuresKeepWidthsApart) {
    // The splitter keeps every run's width it measured, per font: a run measured with its
    // tabs expanded is not the same run measured without, so a text wrapped both ways (a
    // field's tabs expanded, a text that shows its tab as a glyph) gets the lines of each,
    // whichever is wrapped first.
    namespace tf = tb::ui::text_flags;
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(13);
    const QFontMetrics metrics(font);
    const int stop = 8 * metrics.averageCharWidth();
    // Four letters at 0, 1, 2 and 3 stops fit the width when the tabs go to those stops;
    // measured as the font's own advance of the text (its tabs at Qt's wider stops), they
    // do not.
    const int width = 3 * stop + 2 * metrics.horizontalAdvance(QLatin1Char('m'));
    for (const std::u16string text : {std::u16string(u"a\tb\tc\td"), std::u16string(u"e\tf\tg\th")}) {
        ASSERT_GT(metrics.horizontalAdvance(QString::fromStdU16String(text)), width);
        const bool tabsFirst = text[0] == u'e';
        std::vector<std::u16string> expanded, plain;
        if (tabsFirst) expanded = SplitTextLines(text, width, tf::wordBreak | tf::expandTabs, font);
        plain = SplitTextLines(text, width, tf::wordBreak, font);
        if (!tabsFirst) expanded = SplitTextLines(text, width, tf::wordBreak | tf::expandTabs, font);
        EXPECT_EQ(expanded, std::vector<std::u16string>{text}) << (tabsFirst ? "tabs first" : "tabs last");
        EXPECT_GE(plain.size(), 2u) << (tabsFirst ? "tabs first" : "tabs last");
    }
}

TEST(FieldWrap, CaretKeysAndClicksFollowTheShownLines) {
    WrappingEditor e;
    e.show(kWrappedTexts[0], 126);
    const QTextBlock block = e.widget.document()->begin();
    const QTextLayout *layout = block.layout();
    ASSERT_GE(layout->lineCount(), 4);
    QTextCursor c = e.widget.textCursor();
    c.setPosition(0);
    e.widget.setTextCursor(c);
    for (int i = 1; i < layout->lineCount(); ++i) {
        QTest::keyClick(&e.widget, Qt::Key_Down);
        const QTextLine line = layout->lineAt(i);
        EXPECT_EQ(e.widget.textCursor().position(), line.textStart()) << "Down reaches the start of line " << i;
        // The caret stands on that line, and a click at the line's start puts it there.
        const QRect caret = e.widget.cursorRect();
        const int top = static_cast<int>(e.widget.document()->documentLayout()->blockBoundingRect(block).top() +
                                         line.y());
        EXPECT_NEAR(caret.top() + e.widget.verticalScrollBar()->value(), top, 1) << "line " << i;
        EXPECT_EQ(e.widget.cursorForPosition(QPoint(2, caret.center().y())).position(), line.textStart());
    }
    // Typed text is laid out again in the same lines as print draws it: at the end, a line
    // broken in the middle, a word put at the start, and a line break taken out again (the
    // lines below each change only moved).
    namespace tf = tb::ui::text_flags;
    const auto same_as_printed = [&e](const char *when) {
        std::vector<std::u16string> printed = SplitTextLines(e.widget.toPlainText().toStdU16String(), e.room(),
                                                             kPrintedLines, e.widget.document()->defaultFont());
        for (std::u16string &line : printed) line = WrappingEditor::trimmed(line);
        EXPECT_EQ(e.lines(), printed) << when;
        const QTextBlock last = e.widget.document()->lastBlock();
        EXPECT_NEAR(e.widget.document()->documentLayout()->blockBoundingRect(last).bottom() +
                        e.widget.document()->documentMargin(),
                    e.widget.document()->size().height(), 0.01)
            << when;
    };
    QTest::keyClick(&e.widget, Qt::Key_End);
    QTest::keyClicks(&e.widget, " More-words/and-marks");
    same_as_printed("typed at the end");
    c = e.widget.textCursor();
    c.setPosition(40);
    e.widget.setTextCursor(c);
    QTest::keyClick(&e.widget, Qt::Key_Return);
    same_as_printed("a line broken in the middle");
    QTest::keyClick(&e.widget, Qt::Key_Home, Qt::ControlModifier);
    QTest::keyClicks(&e.widget, "First-of-all ");
    same_as_printed("a word put at the start");
    c.setPosition(40 + 13);
    e.widget.setTextCursor(c);
    QTest::keyClick(&e.widget, Qt::Key_Delete);
    same_as_printed("the line break taken out");
    EXPECT_EQ(e.widget.document()->blockCount(), 1);
}

TEST(FieldWrap, AFixedFieldTakesWhatItsPrintedLinesHold) {
    Page p("field-wrap.xfdl");
    FieldItem *item = p.item("REMARKS");
    FieldWidget *w = p.widget("REMARKS");
    ASSERT_TRUE(item && w && item->value_font());
    type_into(w, "A well-known co-worker re-entered the sub-committee's long-standing, up-to-date, self-financed");
    QApplication::processEvents();
    const QString kept = w->plain_text();
    EXPECT_FALSE(kept.isEmpty());
    // What was kept is all inside the box on paper: its printed lines, with the room the box
    // keeps above and below them, are no taller than the box.
    namespace tf = tb::ui::text_flags;
    const QFont font = item->value_font()->font();
    const auto lines = SplitTextLines(kept.toStdU16String(), 126 - 6, kPrintedLines, font);
    EXPECT_LE(static_cast<int>(lines.size()) * QFontMetrics(font).height() + 8, 100) << kept.toStdString();
    // And the editor shows those lines, the last within its room.
    EXPECT_EQ(w->document()->documentLayout()->blockBoundingRect(w->document()->lastBlock()).bottom() <=
                  w->viewport()->height(),
              true);
    EXPECT_LT(kept.size(), 94) << "the words the box cannot hold are refused";
}

// A fixed word-wrapping field holds as many lines as its box has room for with the 4
// pixels above and below them (the editor's and print's room): a box n lines tall and 8
// pixels more takes the n-th line typed, one a pixel lower refuses it, for several n.
TEST(FieldWrap, AFixedFieldHoldsTheLinesItsBoxHasRoomFor) {
    int lineHeight = 0;
    {
        Page probe("field-wrap.xfdl");
        FieldItem *item = probe.item("REMARKS");
        ASSERT_TRUE(item && item->value_font());
        lineHeight = QFontMetrics(item->value_font()->font()).height();
    }
    ASSERT_GT(lineHeight, 0);
    struct Case {
        int lines, extra;
    };
    std::vector<Case> cases;
    for (int n = 2; n <= 5; ++n)
        for (int extra : {7, 8}) cases.push_back({n, extra});
    const std::string file = "/tmp/tb_field_fit_" + std::to_string(::getpid()) + ".xfdl";
    {
        std::ofstream out(file);
        out << "<?xml version=\"1.0\"?><XFDL xmlns=\"http://www.tamberly.example/XFDL/6.5\">"
               "<globalpage sid=\"global\"><global sid=\"global\"/></globalpage><page sid=\"PAGE1\">"
               "<global sid=\"global\"/>";
        for (size_t i = 0; i < cases.size(); ++i)
            out << "<field sid=\"F" << i << "\"><itemlocation><ae><ae>absolute</ae><ae>" << (i % 4) * 100
                << "</ae><ae>" << (i / 4) * 120 << "</ae></ae><ae><ae>extent</ae><ae>96</ae><ae>"
                << cases[i].lines * lineHeight + cases[i].extra
                << "</ae></ae></itemlocation><scrollvert>fixed</scrollvert><scrollhoriz>wordwrap</scrollhoriz>"
                   "<value></value></field>";
        out << "</page></XFDL>";
    }
    Page p(file.c_str());
    std::remove(file.c_str());
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(std::to_string(c.lines) + " lines' height + " + std::to_string(c.extra));
        FieldWidget *w = p.widget(("F" + std::to_string(i)).c_str());
        ASSERT_NE(w, nullptr);
        ASSERT_TRUE(w->multi_line());
        w->setFocus();
        for (int line = 1; line <= c.lines; ++line) {
            if (line > 1) QTest::keyClick(w, Qt::Key_Return);
            QTest::keyClicks(w, QString("line %1").arg(line));
        }
        QApplication::processEvents();
        const int held = static_cast<int>(w->plain_text().count(QLatin1Char('\n'))) + 1;
        EXPECT_EQ(held, c.extra >= 8 ? c.lines : c.lines - 1) << w->plain_text().toStdString();
    }
}

namespace {

// Where a document's lines lie: each block's top and each line's start, length and place.
struct PlacedLine {
    int block, start, length;
    qreal x, y;
    bool operator==(const PlacedLine &) const = default;
};
std::ostream &operator<<(std::ostream &out, const PlacedLine &l) {
    return out << "{block " << l.block << " " << l.start << "+" << l.length << " at " << l.x << "," << l.y << "}";
}
std::vector<PlacedLine> placed_lines(const QTextDocument &doc) {
    std::vector<PlacedLine> out;
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
        const qreal top = doc.documentLayout()->blockBoundingRect(b).top();
        for (int i = 0; i < b.layout()->lineCount(); ++i) {
            const QTextLine line = b.layout()->lineAt(i);
            out.push_back({b.blockNumber(), line.textStart(), line.textLength(), line.x(), top + line.y()});
        }
    }
    return out;
}

} // namespace

// An editor's document edited again and again is laid out as a document given the same
// text from scratch: the same lines in the same places after a letter typed at the start,
// in the middle and at the end of a long paragraph, a blank, a line broken, the break
// between two paragraphs taken out, a paste of several paragraphs, a cut across two
// paragraphs, an undo, keys typed one by one, and everything replaced; left and centred, at
// two widths; and then given each alignment.
TEST(FieldWrap, AnEditedDocumentIsLaidOutAsFromScratch) {
    struct Edit {
        const char *name;
        double where; // of the text's length
        int removed;
        const char *added;
    };
    const Edit edits[] = {
        {"a letter at the start", 0, 0, "x"},
        {"a letter in the middle", 0.3, 0, "x"},
        {"a letter at the end", 1, 0, "x"},
        {"a blank in the middle", 0.3, 0, " "},
        {"a line broken in the middle", 0.2, 0, "\n"},
        {"a word taken out", 0.25, 6, ""},
        {"a paste of paragraphs", 0.4, 0, "pasted words fine and final\nsecond pasted line\n\nafter an empty one "},
        {"a cut across two paragraphs", 0.6, 700, ""},
        {"undo", -1, 0, nullptr},
        {"a long word at the start", 0, 0, "Supercalifragilisticexpialidociousandmorewithoutanyblank"},
        {"keys typed one by one", 0.5, 0, nullptr},
        {"everything replaced", 0, 1 << 20, "a short new text\nof two lines"},
    };
    std::u16string words;
    while (words.size() < 3000) words += u"Tomorrow we avow a wave of well-known, up-to-date words fifty fine ";
    const std::u16string text = words + u"\n" + std::u16string(kWrappedTexts[0]) + u"\n\n" + kWrappedTexts[3];
    for (const Qt::Alignment align : {Qt::AlignLeft, Qt::AlignHCenter})
        for (const int width : {126, 250}) {
            WrappingEditor edited;
            edited.widget.set_alignment(align);
            edited.show(text, width);
            for (const Edit &edit : edits) {
                SCOPED_TRACE(std::string(edit.name) + " at " + std::to_string(width));
                QTextDocument *doc = edited.widget.document();
                const int length = doc->characterCount() - 1;
                QTextCursor c(doc);
                if (edit.where < 0) {
                    doc->undo();
                } else {
                    const int removed = std::min(edit.removed, length);
                    const int at = std::min(static_cast<int>(edit.where * length), length - removed);
                    if (edit.added) {
                        c.setPosition(at);
                        c.setPosition(at + removed, QTextCursor::KeepAnchor);
                        c.insertText(QString::fromUtf8(edit.added));
                    } else {
                        c.setPosition(at);
                        edited.widget.setTextCursor(c);
                        edited.widget.setFocus();
                        QTest::keyClicks(&edited.widget, "fi fifty  words typed");
                    }
                }
                QApplication::processEvents();
                WrappingEditor fresh;
                fresh.widget.set_alignment(align);
                fresh.show(edited.widget.toPlainText().toStdU16String(), width);
                ASSERT_EQ(edited.room(), fresh.room());
                EXPECT_EQ(placed_lines(*doc), placed_lines(*fresh.widget.document()));
                EXPECT_EQ(doc->size(), fresh.widget.document()->size());
            }
            // The same text given another alignment lies as that alignment lays it from scratch.
            for (const Qt::Alignment other : {Qt::AlignRight, Qt::AlignHCenter, Qt::AlignLeft}) {
                SCOPED_TRACE("aligned again at " + std::to_string(width));
                edited.widget.set_alignment(other);
                QApplication::processEvents();
                WrappingEditor fresh;
                fresh.widget.set_alignment(other);
                fresh.show(edited.widget.toPlainText().toStdU16String(), width);
                EXPECT_EQ(placed_lines(*edited.widget.document()), placed_lines(*fresh.widget.document()));
            }
        }
}

// A long text pasted into a word-wrapping editor whose vertical bar shows as needed is laid
// out whole, beside the bar it brings, as the same text given to an editor from scratch:
// the same lines in the same places, the bar shown, the caret at the paste's end in view.
TEST(FieldWrap, ALongPasteIsLaidOutWholeBesideItsBar) {
    std::u16string words;
    while (words.size() < 6000) words += u"Tomorrow we avow a wave of well-known, up-to-date words fifty fine ";
    for (const std::u16string &pasted : {words, words + u"\nand a last line", std::u16string(u"two words")}) {
        WrappingEditor edited;
        edited.widget.set_vertical_scrolling(0);
        edited.show(u"", 200);
        edited.widget.resize(200, 120);
        edited.widget.setFocus();
        QApplication::processEvents();
        QGuiApplication::clipboard()->setText(QString::fromStdU16String(pasted));
        QTest::keyClick(&edited.widget, Qt::Key_V, Qt::ControlModifier);
        QApplication::processEvents();
        ASSERT_EQ(edited.widget.toPlainText().toStdU16String(), pasted);
        WrappingEditor fresh;
        fresh.widget.set_vertical_scrolling(0);
        fresh.show(pasted, 200);
        fresh.widget.resize(200, 120);
        QApplication::processEvents();
        const bool tall = pasted.size() > 100;
        EXPECT_EQ(edited.widget.verticalScrollBar()->isVisible(), tall);
        EXPECT_EQ(edited.room(), fresh.room());
        EXPECT_EQ(placed_lines(*edited.widget.document()), placed_lines(*fresh.widget.document()));
        EXPECT_EQ(edited.widget.document()->size(), fresh.widget.document()->size());
        EXPECT_TRUE(edited.widget.viewport()->rect().intersects(edited.widget.cursorRect()));
    }
}

// An editor given a long text before it stands in its place (an editor made for a face)
// lays out no more than the lines its room shows until it is placed, not the whole text at
// the width a new widget has and again beside the bar: then it is laid out whole at its own
// width, as the same text given to an editor from scratch, whether it is released before it
// is shown (laid out at its first show) or after.
TEST(FieldWrap, AHeldEditorIsLaidOutWholeOnlyAtItsOwnWidth) {
    std::u16string words;
    while (words.size() < 6000) words += u"Tomorrow we avow a wave of well-known, up-to-date words fifty fine ";
    for (const bool releasedBeforeShown : {true, false}) {
        SCOPED_TRACE(releasedBeforeShown ? "released before shown" : "released after shown");
        WrappingEditor held;
        held.widget.set_vertical_scrolling(0);
        held.widget.hold_layout(120);
        held.widget.setPlainText(QString::fromStdU16String(words));
        QApplication::processEvents();
        const QFontMetricsF metrics(held.widget.document()->defaultFont());
        const int roomLines = static_cast<int>(120 / (metrics.ascent() + metrics.descent() - 1)) + 2;
        EXPECT_LE(held.widget.document()->begin().layout()->lineCount(), roomLines);
        if (releasedBeforeShown) held.widget.release_layout();
        held.widget.resize(200, 120);
        held.widget.show();
        QApplication::processEvents();
        if (!releasedBeforeShown) {
            EXPECT_LE(held.widget.document()->begin().layout()->lineCount(), roomLines);
            held.widget.release_layout();
            QApplication::processEvents();
        }
        WrappingEditor fresh;
        fresh.widget.set_vertical_scrolling(0);
        fresh.show(words, 200);
        fresh.widget.resize(200, 120);
        QApplication::processEvents();
        EXPECT_TRUE(held.widget.verticalScrollBar()->isVisible());
        EXPECT_EQ(held.room(), fresh.room());
        EXPECT_EQ(placed_lines(*held.widget.document()), placed_lines(*fresh.widget.document()));
        EXPECT_EQ(held.widget.document()->size(), fresh.widget.document()->size());
        // Held again and released while shown, an editor lays its text out as before.
        held.widget.hold_layout(120);
        held.widget.release_layout();
        QApplication::processEvents();
        EXPECT_EQ(placed_lines(*held.widget.document()), placed_lines(*fresh.widget.document()));
    }
}

// A paragraph keeps its shaped glyphs past its layout: after its font changes (a zoom), and
// after an edit, its lines, their places and the caret's place are those of an editor given
// the same text at that zoom from scratch, never those of the glyphs it kept.
TEST(FieldWrap, AParagraphsKeptGlyphsFollowItsFontAndText) {
    std::u16string words;
    while (words.size() < 3000) words += u"Tomorrow we avow a wave of well-known, up-to-date words fifty fine ";
    const auto caret_at = [](FieldWidget &w, int position) {
        QTextCursor c = w.textCursor();
        c.setPosition(position);
        w.setTextCursor(c);
        return w.cursorRect(c);
    };
    for (const int zoom : {150, 75}) {
        SCOPED_TRACE("zoom " + std::to_string(zoom));
        WrappingEditor edited;
        edited.show(words, 250);
        (void)caret_at(edited.widget, 500); // the glyphs of the caret's line are shaped and kept
        edited.widget.apply_zoom(zoom);
        QApplication::processEvents();
        WrappingEditor fresh;
        fresh.widget.apply_zoom(zoom);
        fresh.show(words, 250);
        EXPECT_EQ(placed_lines(*edited.widget.document()), placed_lines(*fresh.widget.document()));
        EXPECT_EQ(caret_at(edited.widget, 500), caret_at(fresh.widget, 500));
        // An edit before the caret's line moves the caret as it moves a fresh editor's.
        QTextCursor c(edited.widget.document());
        c.setPosition(10);
        c.insertText(QStringLiteral("WWW "));
        QApplication::processEvents();
        WrappingEditor again;
        again.widget.apply_zoom(zoom);
        again.show(edited.widget.toPlainText().toStdU16String(), 250);
        EXPECT_EQ(placed_lines(*edited.widget.document()), placed_lines(*again.widget.document()));
        EXPECT_EQ(caret_at(edited.widget, 504), caret_at(again.widget, 504));
    }
}

} // namespace tb::viewer

namespace tb::viewer {
namespace {

// The standard output of a Python program; a failing Python fails the test.
std::string python_output(const std::string &program) {
    std::string out;
    FILE *p = ::popen(("python3 -c '" + program + "'").c_str(), "r");
    if (!p) {
        ADD_FAILURE() << "python3 could not be run";
        return out;
    }
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    if (::pclose(p) != 0) ADD_FAILURE() << "python3 failed";
    return out;
}

// A form of time fields, one for each range (of the morning, the afternoon, across noon, of
// the first hour), written to a file of its own.
std::string time_fields_form(const std::vector<std::pair<std::string, std::string>> &ranges) {
    std::string items;
    for (size_t i = 0; i < ranges.size(); ++i)
        items += "<field sid=\"T" + std::to_string(i) + "\"><format><datatype>time</datatype><constraints><range><min>" +
                 ranges[i].first + "</min><max>" + ranges[i].second + "</max></range></constraints></format></field>\n";
    const std::string path = "/tmp/tb_viewer_time_fields_" + std::to_string(::getpid()) + ".xfdl";
    std::ofstream(path) << "<?xml version=\"1.0\"?>\n<XFDL xmlns=\"http://www.tamberly.example/XFDL/6.5\">"
                           "<globalpage sid=\"global\"><global sid=\"global\"></global></globalpage>"
                           "<page sid=\"PAGE1\"><global sid=\"global\"></global>\n" +
                               items + "</page></XFDL>\n";
    return path;
}

// What a person types into a time field key by key, with the running check on (the
// preference's default), through the window's keys, then Tab: what the form holds. Every
// written form of a time (24-hour, digits alone, 12-hour with "a", "am", "a.m.", "A.M." and
// the P forms, with and without a blank and minutes), for times of the first hour, the
// morning, noon and the afternoon, in each range: a time in its range is saved as Python's
// datetime writes it; the times of a range's other half of the day that a refused letter of
// the meridiem used to turn into another time are kept as typed (and flagged).
TEST(FieldFill, ATimeTypedKeyByKeyIsSavedAsTheTimeTyped) {
    const std::vector<std::pair<std::string, std::string>> ranges = {
        {"0:00", "8:00"}, {"9:00", "17:00"}, {"13:00", "17:00"}, {"0:00", "0:59"}, {"10:00", "11:30"}};
    const std::string path = time_fields_form(ranges);
    Page p(path.c_str());
    ::unlink(path.c_str());
    ASSERT_NE(p.form, nullptr);
    ASSERT_TRUE(p.predictive);
    const std::string lines = python_output(
        "import datetime as d\n"
        "t = lambda h, m: d.time(h, m)\n"
        "times = [t(h, m) for h, m in [(0, 30), (8, 0), (9, 0), (10, 15), (11, 59), (12, 0), (12, 30),"
        " (13, 30), (17, 0), (23, 59)]]\n"
        "ranges = [(t(0, 0), t(8, 0)), (t(9, 0), t(17, 0)), (t(13, 0), t(17, 0)), (t(0, 0), t(0, 59)),"
        " (t(10, 0), t(11, 30))]\n"
        "for x in times:\n"
        "    at = d.datetime.combine(d.date(2004, 4, 15), x)\n"
        "    shown = at.strftime(\"%-I:%M \") + (\"A.M.\" if x.hour < 12 else \"P.M.\")\n"
        "    ways = [\"%-H:%M\", \"%H%M\"]\n"
        "    for am, pm in [(\"a\", \"p\"), (\"am\", \"pm\"), (\"a.m.\", \"p.m.\"), (\"A.M.\", \"P.M.\")]:\n"
        "        m = am if x.hour < 12 else pm\n"
        "        ways += [\"%-I:%M \" + m, \"%-I:%M\" + m] + ([\"%-I \" + m] if x.minute == 0 else [])\n"
        "    for way in ways:\n"
        "        for i, (low, high) in enumerate(ranges):\n"
        "            if low <= x <= high:\n"
        "                print(at.strftime(way), i, shown, sep=\"|\")\n");
    struct Row {
        std::string typed;
        size_t field;
        std::string saved;
    };
    std::vector<Row> rows = {
        // The afternoon's field, a morning's time: kept as typed, never 12:30 P.M. or 11:59 A.M.
        {"12:30 am", 1, "12:30 am"},
        {"11:59 P.M.", 1, "11:59 P.M."},
        {"12 A.M.", 1, "12 A.M."},
    };
    std::istringstream in(lines);
    for (std::string line; std::getline(in, line);) {
        const size_t a = line.find('|'), b = line.rfind('|');
        ASSERT_TRUE(a != std::string::npos && b > a) << line;
        rows.push_back({line.substr(0, a), std::stoul(line.substr(a + 1, b - a - 1)), line.substr(b + 1)});
    }
    ASSERT_GT(rows.size(), 140u) << "Python wrote too few rows";
    QWindow *window = p.view->windowHandle();
    ASSERT_NE(window, nullptr);
    for (const Row &row : rows) {
        const std::string name = "T" + std::to_string(row.field);
        SCOPED_TRACE("'" + row.typed + "' in " + ranges[row.field].first + "-" + ranges[row.field].second);
        FieldWidget *w = p.widget(name.c_str());
        ASSERT_NE(w, nullptr);
        w->setFocus();
        w->selectAll();
        qt_handleKeyEvent(window, QEvent::KeyPress, Qt::Key_Delete, {});
        qt_handleKeyEvent(window, QEvent::KeyRelease, Qt::Key_Delete, {});
        for (char c : row.typed) {
            const QString text(QChar::fromLatin1(c));
            const int k = c >= 'a' && c <= 'z' ? Qt::Key_A + (c - 'a') : c;
            qt_handleKeyEvent(window, QEvent::KeyPress, k, {}, text);
            qt_handleKeyEvent(window, QEvent::KeyRelease, k, {}, text);
        }
        qt_handleKeyEvent(window, QEvent::KeyPress, Qt::Key_Tab, {});
        qt_handleKeyEvent(window, QEvent::KeyRelease, Qt::Key_Tab, {});
        QApplication::processEvents();
        EXPECT_EQ(p.value(name.c_str()), row.saved);
    }
}

// Every written form of a time (core/tests/time_typing_rows.py: 24-hour with and without
// minutes, with a colon, a point or digits alone; 12-hour with its marker before or after,
// with and without a blank, "a", "am", "a.m.", "A.M." and the P forms), one time for each
// form, range and place in the range (inside, before, after, at each end), typed through the
// window's keys with the running check on, straight or corrected with Backspace, then Tab:
// Python's datetime says what the form holds (a time in its range as the field writes it, any
// other kept as typed), whether it is flagged, and that no key beeps. Then the reproductions
// of times that were saved as other times, as a person typed them.
TEST(FieldFill, EveryWrittenFormOfATimeIsSavedAsTheTimeTypedOrKeptAndFlagged) {
    struct Row {
        std::string keys, low, high, saved;
        bool valid;
        int bells;
    };
    std::vector<Row> rows;
    {
        const std::string script = TB_SOURCE_DIR "/core/tests/time_typing_rows.py";
        std::string out;
        FILE *p = ::popen(("python3 '" + script + "' one").c_str(), "r");
        ASSERT_NE(p, nullptr) << "python3 could not be run";
        char buf[4096];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
        ASSERT_EQ(::pclose(p), 0) << "python3 failed";
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);) {
            std::vector<std::string> f;
            for (size_t at = 0, bar; at <= line.size(); at = bar + 1) {
                bar = std::min(line.find('|', at), line.size());
                f.push_back(line.substr(at, bar - at));
            }
            ASSERT_EQ(f.size(), 6u) << line;
            rows.push_back({f[0], f[1], f[2], f[3], f[4] == "1", std::stoi(f[5])});
        }
    }
    ASSERT_GT(rows.size(), 1000u) << "Python wrote too few rows";
    const Row reproductions[] = {
        {"8:30 pm", "9:00", "17:00", "8:30 pm", false, 0},   {"5:30 pm", "9:00", "17:00", "5:30 pm", false, 0},
        {"13:00", "0:00", "8:00", "13:00", false, 0},        {"9:15", "0:00", "8:00", "9:15", false, 0},
        {"22:30", "0:00", "8:00", "22:30", false, 0},        {"11:59 PM", "0:00", "8:00", "11:59 PM", false, 0},
        {"9:30 pm", "22:00", "23:59", "9:30 pm", false, 0},  {"p 11:30", "22:00", "23:59", "11:30 P.M.", true, 0},
        // A seconds part is no written form of a time: each of its keys beeps and is undone.
        {"12:00:01 AM", "0:00", "8:00", "12:00 A.M.", true, 3},
    };
    rows.insert(rows.end(), std::begin(reproductions), std::end(reproductions));
    std::vector<std::pair<std::string, std::string>> ranges;
    for (const Row &r : rows)
        if (std::find(ranges.begin(), ranges.end(), std::make_pair(r.low, r.high)) == ranges.end())
            ranges.emplace_back(r.low, r.high);
    const std::string path = time_fields_form(ranges);
    Page p(path.c_str());
    ::unlink(path.c_str());
    ASSERT_NE(p.form, nullptr);
    ASSERT_TRUE(p.predictive);
    QWindow *window = p.view->windowHandle();
    ASSERT_NE(window, nullptr);
    auto press = [&](int key, const QString &text = {}) {
        qt_handleKeyEvent(window, QEvent::KeyPress, key, {}, text);
        qt_handleKeyEvent(window, QEvent::KeyRelease, key, {}, text);
    };
    for (const Row &row : rows) {
        const size_t field = static_cast<size_t>(
            std::find(ranges.begin(), ranges.end(), std::make_pair(row.low, row.high)) - ranges.begin());
        const std::string name = "T" + std::to_string(field);
        SCOPED_TRACE("'" + row.keys + "' in " + row.low + "-" + row.high);
        FieldWidget *w = p.widget(name.c_str());
        ASSERT_NE(w, nullptr);
        w->setFocus();
        w->selectAll();
        press(Qt::Key_Delete);
        const int beeps = tb::ui::beep_count();
        for (char c : row.keys) {
            if (c == '<') {
                press(Qt::Key_Backspace);
                continue;
            }
            press(c >= 'a' && c <= 'z' ? Qt::Key_A + (c - 'a') : c, QString(QChar::fromLatin1(c)));
        }
        EXPECT_EQ(tb::ui::beep_count() - beeps, row.bells) << "bells while typing";
        press(Qt::Key_Tab);
        QApplication::processEvents();
        EXPECT_EQ(p.value(name.c_str()), row.saved);
        EXPECT_EQ(ZFLGetFormatResult(child_named(child_named(p.form, "PAGE1"), name.c_str())) == 0, row.valid);
    }
}

} // namespace
} // namespace tb::viewer
