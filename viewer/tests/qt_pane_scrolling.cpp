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
    ScrollView() {
        if (!form) return;
        PageContext ctx;
        ctx.form = [this] { return form; };
        ctx.zoom = [] { return 100; };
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

    // Over the page's own ground: the form pane moves one unit; the tool bar stays.
    s.wheel(blank, empty, true);
    EXPECT_EQ(form.vertical_position(), 1);
    EXPECT_EQ(top_in_pane(top), topAt - 16) << "the widgets move with the content";
    EXPECT_EQ(tools.vertical_position(), 0);
    // Over a label: the label does not scroll, the pane under it does.
    s.wheel(top, QPoint(5, 5), true);
    EXPECT_EQ(form.vertical_position(), 2);
    EXPECT_EQ(top_in_pane(top), topAt - 32);
    // Over the tool bar: the tool bar moves, the page stays.
    s.wheel(toolTop, QPoint(5, 5), true);
    EXPECT_EQ(tools.vertical_position(), 1);
    EXPECT_EQ(top_in_pane(toolTop), toolAt - 16);
    EXPECT_EQ(form.vertical_position(), 2);
    // Up over the page, past its top: it stops at 0; the tool bar keeps its place.
    for (int i = 0; i < 4; ++i) s.wheel(blank, empty, false);
    EXPECT_EQ(form.vertical_position(), 0);
    EXPECT_EQ(top_in_pane(top), topAt);
    EXPECT_EQ(tools.vertical_position(), 1);
    // Down past the page's end: it stops at the bar's last position.
    const int last = form.verticalScrollBar()->maximum();
    for (int i = 0; i < last + 3; ++i) s.wheel(blank, empty, true);
    EXPECT_EQ(form.vertical_position(), last);
    QWidget *bottom = s.widget("BOTTOM");
    ASSERT_NE(bottom, nullptr);
    EXPECT_TRUE(form.viewport()->rect().contains(bottom->geometry())) << "the page's last item shows";
    EXPECT_EQ(tools.vertical_position(), 1);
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
    EXPECT_EQ(form.vertical_position(), 1) << "at the field's end the pane scrolls";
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

} // namespace
} // namespace tb::viewer
