// Scrolling the page view's two panes with the mouse, off screen: wheel notches delivered
// to the view's window as the platform delivers them (Qt finds the widget under the point
// and passes the wheel up until a widget takes it), and the form pane's scroll bar dragged,
// clicked in its trough and on its arrow. A tool bar taller than half the view and a page
// taller than the rest give both panes a vertical range.
#include <gtest/gtest.h>

#include <QAbstractScrollArea>
#include <QApplication>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>
#include <QWheelEvent>
#include <QWindow>

#include <memory>
#include <string>

#include "offscreen_system.h"
#include "XFDL.h"
#include "formNodeP.h"
#include "items/items.h"
#include "page/page_view.h"
#include "page/pane.h"
#include "tamberly/legacy_forms.h"

namespace tb::viewer {
namespace {

::testing::Environment *const g_system =
    ::testing::AddGlobalTestEnvironment(new test::OffscreenSystem("viewer_pane_scrolling"));

struct ScrollView {
    VQSObject form = ZFLReadForm((std::string(TB_VIEWER_FORMS) + "/page-scroll.xfdl").c_str(), 0x300000);
    std::unique_ptr<PageViewWidget> view;
    int zoom = 100;
    ScrollView() {
        if (!form) return;
        PageContext ctx;
        ctx.form = [this] { return form; };
        ctx.zoom = [this] { return zoom; };
        ctx.apiCallInProgress = [] { return true; }; // the page timer stays idle
        view = std::make_unique<PageViewWidget>(nullptr, ctx);
        if (!view->build_page("PAGE1")) return;
        view->resize(400, 300);
        view->show();
        QApplication::processEvents();
    }
    ~ScrollView() {
        view.reset();
        if (form) ZFLDestroy(form);
    }
    Pane &form_pane() const { return *view->form_pane(); }
    Pane &toolbar() const { return *view->toolbar_pane(); }
    QWidget *widget(const char *name) const {
        VisibleItem *item = dynamic_cast<VisibleItem *>(view->find_item_by_reference(name));
        return item ? item->widget() : nullptr;
    }
    // One wheel notch (down when `down`) at a point of a widget, sent to the view's window
    // as the platform sends it: spontaneous, so that Qt routes it by the point.
    void wheel(QWidget *over, QPoint at, bool down) const {
        const QPoint p = over->mapTo(view.get(), at);
        QWheelEvent e(QPointF(p), QPointF(view->mapToGlobal(p)), QPoint(), QPoint(0, down ? -120 : 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
        QSpontaneKeyEvent::setSpontaneous(&e); // sendEvent would make it a program's own
        QCoreApplication::instance()->notify(view->windowHandle(), &e);
    }
};

// Where a part of a scroll bar lies (by default its handle), as the style draws it.
QRect part_rect(QScrollBar *bar, QStyle::SubControl part = QStyle::SC_ScrollBarSlider) {
    QStyleOptionSlider opt;
    opt.initFrom(bar);
    opt.subControls = QStyle::SC_All;
    opt.orientation = bar->orientation();
    opt.minimum = bar->minimum();
    opt.maximum = bar->maximum();
    opt.sliderPosition = bar->sliderPosition();
    opt.sliderValue = bar->value();
    opt.singleStep = bar->singleStep();
    opt.pageStep = bar->pageStep();
    opt.upsideDown = bar->invertedAppearance();
    return bar->style()->subControlRect(QStyle::CC_ScrollBar, &opt, part, bar);
}

// A press, a drag and a release on the view's window, at points of a widget.
void drag(QWidget *top, QWidget *on, QPoint from, QPoint to) {
    QWindow *w = top->windowHandle();
    QTest::mousePress(w, Qt::LeftButton, Qt::NoModifier, on->mapTo(top, from));
    QTest::mouseMove(w, on->mapTo(top, (from + to) / 2));
    QTest::mouseMove(w, on->mapTo(top, to));
    QTest::mouseRelease(w, Qt::LeftButton, Qt::NoModifier, on->mapTo(top, to));
}

// An item's widget lies this far down in its pane's viewport: its place on the page less
// the pane's offset (16 pixels a unit).
int top_in_pane(QWidget *w) { return w->geometry().top(); }

TEST(PaneScrolling, TheWheelScrollsThePaneUnderTheCursor) {
    ScrollView s;
    ASSERT_NE(s.view, nullptr);
    Pane &form = s.form_pane(), &tools = s.toolbar();
    ASSERT_GT(form.verticalScrollBar()->maximum(), 1) << "the page is taller than its pane";
    ASSERT_GT(tools.verticalScrollBar()->maximum(), 1) << "the tool bar is taller than its pane";
    QWidget *top = s.widget("TOP"), *notes = s.widget("NOTES"), *toolTop = s.widget("TOOLTOP");
    ASSERT_TRUE(top && notes && toolTop);
    const int topAt = top_in_pane(top), toolAt = top_in_pane(toolTop);
    QWidget *blank = form.viewport();
    const QPoint empty(300, 20); // right of every item, left of the scroll bar

    // A notch moves the platform's lines (a scroll unit, 16 pixels, a line).
    const int n = QApplication::wheelScrollLines();
    ASSERT_GT(n, 0);
    const int formLast = form.verticalScrollBar()->maximum(), toolLast = tools.verticalScrollBar()->maximum();
    // Over a label: the label does not scroll, the pane under it moves a notch; the tool
    // bar stays.
    s.wheel(top, QPoint(5, 5), true);
    EXPECT_EQ(form.vertical_position(), std::min(n, formLast));
    EXPECT_EQ(top_in_pane(top), topAt - 16 * form.vertical_position()) << "the widgets move with the content";
    EXPECT_EQ(tools.vertical_position(), 0);
    // Over the page's own ground.
    s.wheel(blank, empty, true);
    EXPECT_EQ(form.vertical_position(), std::min(2 * n, formLast));
    EXPECT_EQ(top_in_pane(top), topAt - 16 * form.vertical_position());
    const int formAt = form.vertical_position();
    // Over the tool bar: the tool bar moves, the page stays.
    s.wheel(toolTop, QPoint(5, 5), true);
    EXPECT_EQ(tools.vertical_position(), std::min(n, toolLast));
    EXPECT_EQ(top_in_pane(toolTop), toolAt - 16 * tools.vertical_position());
    EXPECT_EQ(form.vertical_position(), formAt);
    const int toolsAt = tools.vertical_position();
    // Up over the page, past its top: it stops at 0; the tool bar keeps its place.
    for (int i = 0; i < 4; ++i) s.wheel(blank, empty, false);
    EXPECT_EQ(form.vertical_position(), 0);
    EXPECT_EQ(top_in_pane(top), topAt);
    EXPECT_EQ(tools.vertical_position(), toolsAt);
    // Down past the page's end: it stops at the bar's last position.
    for (int i = 0; i < formLast + 3; ++i) s.wheel(blank, empty, true);
    EXPECT_EQ(form.vertical_position(), formLast);
    QWidget *bottom = s.widget("BOTTOM");
    ASSERT_NE(bottom, nullptr);
    EXPECT_TRUE(form.viewport()->rect().contains(bottom->geometry())) << "the page's last item shows";
    EXPECT_EQ(tools.vertical_position(), toolsAt);
}

TEST(PaneScrolling, AFieldThatCanStillScrollTakesTheWheelFirst) {
    ScrollView s;
    ASSERT_NE(s.view, nullptr);
    Pane &form = s.form_pane();
    auto *notes = qobject_cast<QAbstractScrollArea *>(s.widget("NOTES"));
    ASSERT_NE(notes, nullptr);
    QScrollBar *lines = notes->verticalScrollBar();
    ASSERT_GT(lines->maximum(), 0) << "the notes have more lines than they show";
    QWidget *text = notes->viewport();
    const QPoint inside(20, 10);
    // Down over the text: the field scrolls, the page does not.
    s.wheel(text, inside, true);
    EXPECT_GT(lines->value(), 0);
    EXPECT_EQ(form.vertical_position(), 0);
    // Up again to the field's top, then once more: the field cannot move, the page would
    // but is at its top already; down at the field's end moves the page.
    while (lines->value() > 0) {
        const int before = lines->value();
        s.wheel(text, inside, false);
        ASSERT_LT(lines->value(), before);
    }
    EXPECT_EQ(form.vertical_position(), 0);
    lines->setValue(lines->maximum());
    s.wheel(text, inside, true);
    EXPECT_EQ(lines->value(), lines->maximum());
    EXPECT_EQ(form.vertical_position(), std::min(QApplication::wheelScrollLines(), form.verticalScrollBar()->maximum()))
        << "at the field's end the pane scrolls";
}

TEST(PaneScrolling, TheScrollBarDraggedClickedAndStepped) {
    ScrollView s;
    ASSERT_NE(s.view, nullptr);
    Pane &form = s.form_pane(), &tools = s.toolbar();
    QScrollBar *bar = form.verticalScrollBar();
    ASSERT_TRUE(bar->isVisible());
    QWidget *top = s.widget("TOP");
    ASSERT_NE(top, nullptr);
    const int topAt = top_in_pane(top);

    // The handle dragged a third of the way down the bar.
    const QRect handle = part_rect(bar);
    ASSERT_TRUE(handle.isValid());
    drag(s.view.get(), bar, handle.center(), handle.center() + QPoint(0, bar->height() / 3));
    const int dragged = form.vertical_position();
    EXPECT_GT(dragged, 0);
    EXPECT_LT(dragged, bar->maximum());
    EXPECT_EQ(top_in_pane(top), topAt - 16 * dragged);
    EXPECT_EQ(tools.vertical_position(), 0) << "the tool bar's bar is its own";

    // A click in the trough below the handle moves a page (16 units) or to the end.
    ASSERT_FALSE(bar->style()->styleHint(QStyle::SH_ScrollBar_LeftClickAbsolutePosition, nullptr, bar))
        << "the style jumps to a click";
    const QRect moved = part_rect(bar), trough = part_rect(bar, QStyle::SC_ScrollBarAddPage);
    const QPoint below(moved.center().x(), (moved.bottom() + trough.bottom()) / 2);
    ASSERT_GT(below.y(), moved.bottom());
    QTest::mouseClick(s.view->windowHandle(), Qt::LeftButton, Qt::NoModifier, bar->mapTo(s.view.get(), below));
    EXPECT_EQ(form.vertical_position(), std::min(dragged + 16, bar->maximum()));

    // The handle dragged to the bar's end: the page's end.
    const QRect again = part_rect(bar);
    drag(s.view.get(), bar, again.center(), QPoint(again.center().x(), bar->height() - 1));
    EXPECT_EQ(form.vertical_position(), bar->maximum());
    QWidget *bottom = s.widget("BOTTOM");
    ASSERT_NE(bottom, nullptr);
    EXPECT_TRUE(form.viewport()->rect().contains(bottom->geometry())) << "the page's last item shows";

    // The arrow that steps up moves one unit.
    const int end = form.vertical_position();
    const QRect up = part_rect(bar, QStyle::SC_ScrollBarSubLine);
    ASSERT_TRUE(up.isValid());
    const QPoint arrow = up.center();
    QTest::mouseClick(s.view->windowHandle(), Qt::LeftButton, Qt::NoModifier, bar->mapTo(s.view.get(), arrow));
    EXPECT_EQ(form.vertical_position(), end - 1);
    EXPECT_EQ(top_in_pane(top), topAt - 16 * (end - 1));
    EXPECT_EQ(tools.vertical_position(), 0);
}

// The page stays where it was scrolled, and the field with the keyboard focus keeps it, while
// that field goes out of sight: the bar's arrow and trough, the wheel and Page Down typed in
// the field, on the first page, on a page flipped to and back from, after a zoom and after
// the view was resized.
TEST(PaneScrolling, EveryWayOfScrollingKeepsItsPlaceWhileTheFocusedFieldGoesOutOfSight) {
    ScrollView s;
    ASSERT_NE(s.view, nullptr);
    s.view->activateWindow();
    QApplication::processEvents();
    Pane &form = s.form_pane();
    // `field` is a field of one line near the page's top; the user gave it the focus.
    auto check = [&](const char *when, const char *field) {
        SCOPED_TRACE(when);
        QApplication::processEvents();
        QScrollBar *bar = form.verticalScrollBar();
        ASSERT_TRUE(bar->isVisible());
        form.scroll_to(0, 0);
        auto *item = dynamic_cast<VisibleItem *>(s.view->find_item_by_reference(field));
        // A field not edited yet is painted by the pane: the click lands on its face.
        ASSERT_TRUE(item && item->has_window());
        const QPoint click = form.viewport()->mapTo(s.view.get(), item->window_rect().topLeft() + QPoint(20, 8));
        ASSERT_TRUE(s.view->rect().contains(click)) << "the field shows";
        QTest::mouseClick(s.view->windowHandle(), Qt::LeftButton, Qt::NoModifier, click);
        QApplication::processEvents();
        QWidget *focused = QApplication::focusWidget();
        ASSERT_NE(focused, nullptr);
        ASSERT_TRUE(form.viewport()->isAncestorOf(focused)) << "a field of the page has the focus";
        int want = form.vertical_position(); // the click showed the whole field
        auto settled = [&](const char *what, int step) {
            want = std::min(want + step, bar->maximum());
            QApplication::processEvents(); // what the move posted runs
            EXPECT_EQ(form.vertical_position(), want) << what;
            EXPECT_EQ(QApplication::focusWidget(), focused) << what << ": the focus stays";
        };
        // The arrow that steps down, three times: a unit each.
        const QPoint down = part_rect(bar, QStyle::SC_ScrollBarAddLine).center();
        for (int i = 0; i < 3; ++i) {
            QTest::mouseClick(s.view->windowHandle(), Qt::LeftButton, Qt::NoModifier, bar->mapTo(s.view.get(), down));
            settled("the arrow", 1);
        }
        // The trough below the handle: a page of 16 units.
        const QRect handle = part_rect(bar), trough = part_rect(bar, QStyle::SC_ScrollBarAddPage);
        const QPoint below(handle.center().x(), (handle.bottom() + trough.bottom()) / 2);
        QTest::mouseClick(s.view->windowHandle(), Qt::LeftButton, Qt::NoModifier, bar->mapTo(s.view.get(), below));
        settled("the trough", kScrollPage);
        // A notch of the wheel over the page's ground: the platform's lines.
        s.wheel(form.viewport(), QPoint(form.viewport()->width() - 30, 10), true);
        settled("the wheel", QApplication::wheelScrollLines());
        // Page Down typed in the field: a page.
        QTest::keyClick(s.view->windowHandle(), Qt::Key_PageDown);
        settled("Page Down", kScrollPage);
        ASSERT_GT(want, 3 + kScrollPage) << "the page is long enough to show each step";
    };
    check("the first page", "LINE");
    ASSERT_TRUE(s.view->build_page("PAGE2"));
    check("after a flip", "F0");
    ASSERT_TRUE(s.view->build_page("PAGE1"));
    check("after a flip back", "LINE");
    ASSERT_TRUE(s.view->build_page("PAGE2"));
    s.zoom = 150;
    s.view->set_zoom(true, false);
    check("at 150 %", "F0");
    s.view->resize(420, 380);
    check("after a resize", "F0");
}

// A read-only field keeps the keyboard focus while the page scrolls, a step of the bar or a
// page at a time, and so does the field after it when Tab goes on: the widgets move with
// the content and none is hidden on the way, which would hand the focus to the next field.
TEST(PaneScrolling, TheFocusedFieldKeepsTheFocusWhileThePageScrolls) {
    ScrollView s;
    ASSERT_NE(s.view, nullptr);
    ASSERT_TRUE(s.view->build_page("PAGE3"));
    s.view->activateWindow();
    QApplication::processEvents();
    Pane &form = s.form_pane();
    QScrollBar *bar = form.verticalScrollBar();
    ASSERT_GT(bar->maximum(), kScrollPage) << "the page is taller than its pane";
    for (const char *field : {"KEPT", "NEXT"}) {
        SCOPED_TRACE(field);
        form.scroll_to(0, 0);
        QApplication::processEvents();
        auto *item = dynamic_cast<VisibleItem *>(s.view->find_item_by_reference(field));
        // A field not edited yet is painted by the pane: the click lands on its face.
        ASSERT_TRUE(item && item->has_window());
        const QPoint click = form.viewport()->mapTo(s.view.get(), item->window_rect().topLeft() + QPoint(20, 8));
        QTest::mouseClick(s.view->windowHandle(), Qt::LeftButton, Qt::NoModifier, click);
        QApplication::processEvents();
        QWidget *focused = QApplication::focusWidget();
        ASSERT_NE(focused, nullptr);
        ASSERT_TRUE(item->widget() == focused || item->widget()->isAncestorOf(focused)) << "the field has the focus";
        const int top = item->widget()->geometry().top();
        for (int step : {1, kScrollPage}) {
            const int from = bar->value();
            bar->setValue(from + step);
            QApplication::processEvents();
            ASSERT_EQ(bar->value(), from + step);
            EXPECT_EQ(QApplication::focusWidget(), focused) << "a step of " << step;
            EXPECT_EQ(item->widget()->geometry().top(), top - kScrollUnit * bar->value()) << "it moves with the page";
            EXPECT_TRUE(item->widget()->isVisibleTo(form.viewport()));
        }
    }
}

} // namespace
} // namespace tb::viewer
