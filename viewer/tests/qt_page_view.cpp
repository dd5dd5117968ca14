// The page view over the started staged installation, headless: keyed lists, items built
// from fixture forms and laid out, the page rendered to PNG at three zooms and checked
// pixel by pixel by a script that reads the form itself, the conversion to absolute
// positions read back with xml.etree, timers, control ids, form data and dropped files.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QComboBox>
#include <QListWidget>
#include <QTextEdit>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QTimerEvent>
#include <QUrl>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdlib.h>
#include <string>
#include <unistd.h>

#include "counting_device.h"
#include "offscreen_system.h"
#include "XFDL.h"
#include "formNodeP.h"
#include "items/field_widget.h"
#include "items/item_widgets.h"
#include "items/items.h"
#include "items/node_access.h"
#include "items/option_reads.h"
#include "items/rich_field_cache.h"
#include "page/keyed_list.h"
#include "drawing/zoom.h"
#include "frame/frame_model.h"
#include "functions/function_rules.h"
#include "page/page_view.h"
#include "viewerkit/messages.h"
#include "page/pane.h"
#include "platform/ui/desktop.h"
#include "tamberly/formnode_functions.h"
#include "tamberly/legacy_errors.h"
#include "tamberly/legacy_forms.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/vqs_startup.h"

namespace fs = std::filesystem;

namespace tb::viewer {
namespace {

::testing::Environment *const g_system = ::testing::AddGlobalTestEnvironment(new test::OffscreenSystem("viewer_page_items"));

std::string forms(const char *name) { return std::string(TB_VIEWER_FORMS) + "/" + name; }

// A temporary folder of the test's own.
struct TempDir {
    fs::path path;
    TempDir() {
        std::string t = (fs::temp_directory_path() / "viewer_page_XXXXXX").string();
        path = mkdtemp(t.data());
    }
    ~TempDir() { fs::remove_all(path); }
};

struct Form {
    VQSObject form = nullptr;
    explicit Form(const std::string &path) : form(ZFLReadForm(path.c_str(), 0x300000)) {}
    ~Form() {
        if (form) ZFLDestroy(form);
    }
};

bool errors_pending() { return ZEIsError() == 0; }

// Counts deletions, to show which lists own their elements.
struct Counted {
    static inline int deleted = 0;
    int n;
    explicit Counted(int v) : n(v) {}
    ~Counted() { ++deleted; }
};

TEST(KeyedList, LookUpsWalksAndOwnership) {
    ZEClearError(0);
    Counted::deleted = 0;
    {
        KeyedList<Counted> list;
        ASSERT_TRUE(list.valid());
        EXPECT_EQ(list.get_by_key("missing"), nullptr);
        EXPECT_FALSE(errors_pending()) << "a missing name registers nothing";
        auto *a = new Counted(1), *b = new Counted(2), *c = new Counted(3);
        ASSERT_TRUE(list.add(a, "A"));
        ASSERT_TRUE(list.add(b, "B"));
        ASSERT_TRUE(list.set(c, reinterpret_cast<intptr_t>(c))); // a pointer-sized key
        EXPECT_EQ(list.get_by_data(reinterpret_cast<intptr_t>(c)), c);
        auto *b2 = new Counted(22);
        ASSERT_TRUE(list.add(b2, "B")); // replaces B in its place
        delete b;
        std::vector<int> order;
        ListCursor cursor = nullptr;
        while (Counted *e = list.get_next(cursor)) order.push_back(e->n);
        EXPECT_EQ(order, (std::vector<int>{1, 22, 3}));
        EXPECT_EQ(cursor, nullptr);
        list.release_cursor(cursor); // a second release does nothing
        EXPECT_EQ(cursor, nullptr);
        // A walk that stops early releases its cursor.
        EXPECT_EQ(list.get_next(cursor), a);
        list.release_cursor(cursor);
        EXPECT_EQ(cursor, nullptr);
        Counted::deleted = 0;
    }
    EXPECT_EQ(Counted::deleted, 3) << "the list deletes what it holds";
    Counted::deleted = 0;
    Counted kept(5);
    {
        KeyedList<Counted> borrowed;
        borrowed.add(&kept, "K");
        borrowed.clear(); // a borrowing list empties itself before it goes
        EXPECT_EQ(borrowed.get_by_key("K"), nullptr);
    }
    EXPECT_EQ(Counted::deleted, 0);
}

using Host = WindowlessHost;

VQSObject page_named(VQSObject form, const char *sid) { return child_named(form, sid); }

TEST(Items, LayoutOfAFixtureForm) {
    Form f(forms("page-layout.xfdl"));
    ASSERT_NE(f.form, nullptr);
    FontList fonts;
    Host host;
    ItemList list(&fonts, nullptr, &host);
    list.create_items(page_named(f.form, "PAGE1"), false, false, false);
    auto box = [&](const char *n) {
        MeasurableItem *i = list.get_by_key(n);
        EXPECT_NE(i, nullptr) << n;
        return i ? i->item_box() : Box{};
    };
    EXPECT_EQ(box("ORIGIN"), (Box{4, 5, 100, 20})) << "absolute 0 0 is the margin";
    EXPECT_EQ(box("MOVED"), (Box{14, 5, 30, 20})) << "then an offset of 10";
    EXPECT_EQ(box("BELOW"), (Box{4, 30, 40, 10}));
    EXPECT_EQ(box("CENTRED"), (Box{44, 12, 20, 6})) << "centred on ORIGIN, also by PAGE1.ORIGIN";
    EXPECT_EQ(box("ELSEWHERE"), (Box{54, 205, 10, 10})) << "other pages and itself are ignored";
    EXPECT_EQ(list.get_by_key("HELPER"), nullptr) << "a help item gets no object";
    // The label follows the last placed item by default: 5 below it, at the margin.
    EXPECT_EQ(box("NEXT").x, 4);
    EXPECT_EQ(box("NEXT").y, 205 + 10 + 5);
    // Lines: orientation from the size, 1 pixel across, 4 shorter with a thin line.
    const Box across = box("ACROSS"), down = box("DOWN"), both = box("BOTH"), thick = box("THICK4");
    EXPECT_EQ(across.height, 1);
    EXPECT_GT(across.width, across.height);
    EXPECT_EQ(down.width, 1);
    EXPECT_GT(down.height, down.width);
    EXPECT_EQ(both.height, 2) << "both sizes: horizontal, thickness 2";
    EXPECT_EQ(both.width, across.width) << "the lines count is ignored";
    EXPECT_EQ(thick.height, 4);
    EXPECT_EQ(thick.width, across.width + 4) << "thickness 4 is not shortened";
    // GetHeightIn: the label's height in lines of its font.
    auto *label = dynamic_cast<LabelItem *>(list.get_by_key("NEXT"));
    ASSERT_NE(label, nullptr);
    ASSERT_NE(label->value_font(), nullptr);
    const int32_t lh = label->value_font()->lineHeight();
    EXPECT_EQ(label->height_in(false), pixels_in_units(label->item_box().height, lh));
    EXPECT_EQ(label->height_in(true), label->item_box().height);
    // The box background chain: 255,255,254 is no colour; the page has none; the form's blue.
    auto *plain = dynamic_cast<BoxItem *>(list.get_by_key("PLAIN"));
    auto *own = dynamic_cast<BoxItem *>(list.get_by_key("OWN"));
    ASSERT_TRUE(plain && own);
    EXPECT_EQ(plain->bg_colour().colorref(), 0xFF0000u) << "blue from global.global";
    EXPECT_EQ(own->bg_colour().colorref(), 0x00FF00u);
    ItemList list2(&fonts, nullptr, &host);
    list2.create_items(page_named(f.form, "PAGE2"), false, false, false);
    auto *inherits = dynamic_cast<BoxItem *>(list2.get_by_key("INHERITS"));
    ASSERT_NE(inherits, nullptr);
    EXPECT_EQ(inherits->bg_colour().colorref(), 0x0000FFu) << "red from the page's global";
}

// Renders the page of a form at a zoom into a PNG and runs the pixel script on it.
void render_and_check(const std::string &form, int32_t zoom, const fs::path &dir) {
    Form f(form);
    ASSERT_NE(f.form, nullptr);
    PageContext ctx;
    ctx.form = [&] { return f.form; };
    ctx.zoom = [zoom] { return zoom; };
    PageViewWidget view(nullptr, ctx);
    ASSERT_TRUE(view.build_page(""));
    const Pane *pane = view.form_pane();
    ASSERT_TRUE(pane->has_items());
    view.resize(zoom * (pane->content_width() + 40) / 100, zoom * (pane->content_height() + 40) / 100);
    view.show();
    QApplication::processEvents();
    const QImage image = view.render_page();
    const QPoint origin = pane->viewport()->mapTo(&view, QPoint(0, 0));
    const fs::path png = dir / ("page-" + std::to_string(zoom) + ".png");
    ASSERT_TRUE(image.save(QString::fromStdString(png.string()), "PNG"));
    std::ostringstream cmd;
    cmd << "python3 " << TB_SOURCE_DIR << "/viewer/tests/check_page_pixels.py " << form << " " << png << " " << zoom
        << " " << origin.x() << " " << origin.y();
    EXPECT_EQ(std::system(cmd.str().c_str()), 0) << cmd.str();
}

TEST(PageView, PagesToPixelsAtThreeZooms) {
    TempDir dir;
    for (int32_t zoom : {100, 150, 50}) {
        SCOPED_TRACE(zoom);
        render_and_check(forms("page-items.xfdl"), zoom, dir.path);
    }
}

// The other zooms the tool bar offers.
TEST(PageView, PagesToPixelsAtTheToolBarsOtherZooms) {
    TempDir dir;
    for (int32_t zoom : kZoomSteps) {
        if (zoom == 100 || zoom == 150 || zoom == 50) continue;
        SCOPED_TRACE(zoom);
        render_and_check(forms("page-items.xfdl"), zoom, dir.path);
    }
}

// The view's two timers, told apart by their intervals: the page timer's second and the
// idle timer's tenth of a second. A test delivers their ticks itself (tick), so that what a
// tick does is not left to when the event loop happens to run.
struct ViewTimers {
    int page = 0, idle = 0;
};
ViewTimers view_timers(QObject &view) {
    ViewTimers t;
    for (const QAbstractEventDispatcher::TimerInfo &info : QAbstractEventDispatcher::instance()->registeredTimers(&view)) {
        if (info.interval == 1000) t.page = info.timerId;
        if (info.interval == 100) t.idle = info.timerId;
    }
    return t;
}
void tick(QObject &view, int timerId) {
    QTimerEvent e(timerId);
    QCoreApplication::sendEvent(&view, &e);
}

TEST(PageView, ControlIdsFormDataAndTimers) {
    Form f(forms("page-items.xfdl"));
    ASSERT_NE(f.form, nullptr);
    bool busy = false;
    int passes = 0, shown = 0;
    PageContext ctx;
    ctx.form = [&] { return f.form; };
    ctx.zoom = [] { return 100; };
    ctx.apiCallInProgress = [&] { return busy; };
    ctx.changePass = [&] { ++passes; };
    ctx.pageShown = [&] { ++shown; };
    PageViewWidget view(nullptr, ctx);
    ASSERT_TRUE(view.build_page("PAGE1"));
    QApplication::processEvents(); // the posted after-setup message
    EXPECT_EQ(shown, 1);
    // Labels and lines took ids from 300 in page order; boxes take none.
    auto *first = view.item_for_control_id(300);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->name(), "YELLOW");
    EXPECT_EQ(view.item_for_control_id(299), nullptr);
    EXPECT_EQ(view.item_for_control_id(view.control_ids().next()), nullptr);
    // Notifications: from the item's own widget they are the pane's; a stale id or another
    // window is swallowed; ids outside the view's range get the default handling.
    Pane *pane = view.form_pane();
    QWidget other;
    EXPECT_FALSE(pane->on_command(300, notification::kTab, first->widget()));
    EXPECT_TRUE(pane->on_command(300, notification::kTab, &other));
    EXPECT_FALSE(pane->on_command(299, notification::kTab, first->widget()));
    EXPECT_FALSE(pane->on_command(view.control_ids().next(), notification::kTab, first->widget()));
    EXPECT_FALSE(pane->on_command(300, notification::kFocused, first->widget()));
    EXPECT_EQ(pane->current_item(), first);
    // The view's window is the form's data 12050.
    void *data = nullptr;
    ASSERT_EQ(ZFLGetFormData(f.form, kViewWindowFormData, &data), 0);
    EXPECT_EQ(data, static_cast<QWidget *>(&view));
    // The idle timer calls the idle hook always; the page timer skips its work while a call
    // is in progress. The ticks are delivered here, one by one.
    const ViewTimers timers = view_timers(view);
    ASSERT_TRUE(timers.page && timers.idle) << "a page timer of a second and an idle timer of a tenth";
    busy = true;
    const int runs = view.page_timer_runs(), idles = view.idle_calls();
    for (int i = 0; i < 3; ++i) tick(view, timers.page);
    for (int i = 0; i < 5; ++i) tick(view, timers.idle);
    EXPECT_EQ(view.page_timer_runs(), runs);
    EXPECT_EQ(view.idle_calls(), idles + 5);
    busy = false;
    tick(view, timers.page);
    EXPECT_EQ(view.page_timer_runs(), runs + 1);
    EXPECT_EQ(view.idle_calls(), idles + 5) << "the page timer does not call the idle hook";
}

// A form's internalSuspendActions quiets the page timer until the next page is built; the
// error display is not the timer's and stays with the API-call flag.
TEST(PageView, SuspendedActionsEndWithThePage) {
    Form f(forms("page-items.xfdl"));
    ASSERT_NE(f.form, nullptr);
    PageContext ctx;
    ctx.form = [&] { return f.form; };
    ctx.zoom = [] { return 100; };
    ctx.apiCallInProgress = [] { return false; };
    PageViewWidget view(nullptr, ctx);
    ASSERT_TRUE(view.build_page("PAGE1"));
    const ViewTimers timers = view_timers(view);
    ASSERT_NE(timers.page, 0);
    fn::suspend_actions();
    EXPECT_FALSE(api_call_in_progress()) << "the warnings' display is not silenced";
    int runs = view.page_timer_runs();
    for (int i = 0; i < 3; ++i) tick(view, timers.page);
    EXPECT_EQ(view.page_timer_runs(), runs);
    ASSERT_TRUE(view.build_page("PAGE1"));
    EXPECT_FALSE(fn::actions_suspended());
    runs = view.page_timer_runs();
    tick(view, timers.page);
    EXPECT_EQ(view.page_timer_runs(), runs + 1);
    fn::resume_actions();
}

TEST(PageView, DroppedXmlFileBecomesAnInstance) {
    TempDir dir;
    const fs::path xml = dir.path / "Order.XML";
    std::ofstream(xml) << "<order><item>pen</item></order>\n";
    const fs::path other = dir.path / "notes.txt";
    std::ofstream(other) << "not xml\n";
    Form f(forms("page-items.xfdl"));
    ASSERT_NE(f.form, nullptr);
    PageContext ctx;
    ctx.form = [&] { return f.form; };
    PageViewWidget view(nullptr, ctx);
    ASSERT_TRUE(view.build_page(""));
    auto drag = [&](const fs::path &file) {
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(file.string()))});
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&view, &enter);
        const bool accepted = enter.isAccepted();
        QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&view, &drop);
        return accepted && drop.isAccepted();
    };
    EXPECT_FALSE(drag(other)) << "no drop for other files";
    EXPECT_TRUE(drag(xml));
    const fs::path saved = dir.path / "saved.xfdl";
    ASSERT_EQ(ZFLWriteForm(f.form, saved.string().c_str(), nullptr, 0), 0);
    std::ifstream in(saved);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    // The form's instance "Order" (the file's name without ".XML") now holds the file.
    EXPECT_NE(text.find("<item>pen</item>"), std::string::npos);
    EXPECT_EQ(text.find("<item>none</item>"), std::string::npos);
    EXPECT_EQ(dropped_instance_name("/a/b/Order.XML"), "Order");
    EXPECT_EQ(dropped_instance_name("/a/b/x.xm"), "");
}

TEST(PageView, AbsoluteConversionReadBackByXmlEtree) {
    Form f(forms("page-layout.xfdl"));
    ASSERT_NE(f.form, nullptr);
    // One entry without a literal: the conversion passes it and keeps it.
    VQSObject moved = child_named(child_named(f.form, "PAGE1"), "MOVED");
    ASSERT_NE(moved, nullptr);
    ASSERT_EQ(ZFLSetLiteralByRefEx(moved, nullptr, "itemlocation[3][1]", 0, nullptr, nullptr, "7"), 0);
    ASSERT_FALSE(reference_literal(moved, "itemlocation[3][0]").has_value()) << "an entry without a keyword";
    PageContext ctx;
    ctx.form = [&] { return f.form; };
    ctx.preference = [](uint32_t id) { return id == pref::kAbsoluteConvert; };
    {
        PageViewWidget view(nullptr, ctx);
        ASSERT_TRUE(view.build_page("PAGE1"));
    }
    TempDir dir;
    const fs::path saved = dir.path / "converted.xfdl";
    ASSERT_EQ(ZFLWriteForm(f.form, saved.string().c_str(), nullptr, 0), 0);
    std::ostringstream cmd;
    cmd << "python3 " << TB_SOURCE_DIR << "/viewer/tests/check_absolute.py " << saved;
    EXPECT_EQ(std::system(cmd.str().c_str()), 0) << cmd.str();
}

TEST(PageView, OptionChangesReachTheItemsAndLayTheRightPagesOut) {
    Form f(forms("page-layout.xfdl"));
    ASSERT_NE(f.form, nullptr);
    PageContext ctx;
    ctx.form = [&] { return f.form; };
    PageViewWidget view(nullptr, ctx);
    ASSERT_TRUE(view.build_page("PAGE1"));
    auto *next = dynamic_cast<LabelItem *>(view.find_item_by_reference("NEXT"));
    auto *origin = dynamic_cast<BoxItem *>(view.find_item_by_reference("ORIGIN"));
    ASSERT_TRUE(next && origin);
    const Box before = next->item_box();

    // The active node is looked up once: an option made later shows only once it is passed.
    EXPECT_TRUE(next->is_active());
    ASSERT_EQ(ZFLSetLiteralByRef(next->node(), "active", 0, "off"), 0);
    EXPECT_TRUE(next->is_active()) << "the kept lookup found no node";
    EXPECT_TRUE(view.option_changed(option_node(next->node(), "active"))) << "other options always lay out";
    EXPECT_FALSE(next->is_active());

    // A new value: the widget shows it, and a label without a size grows.
    ASSERT_EQ(ZFLSetLiteralByRef(next->node(), "value", 0, "A much longer text than before"), 0);
    EXPECT_TRUE(view.option_changed(option_node(next->node(), "value")));
    auto *widget = qobject_cast<LabelWidget *>(next->widget());
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(widget->text(), QString("A much longer text than before"));
    QApplication::processEvents(); // the posted layout
    EXPECT_GT(next->item_box().width, before.width);

    // A bigger font, changed through one of the option's values: read again, taller.
    ASSERT_EQ(ZFLSetLiteralByRef(next->node(), "fontinfo[1]", 0, "24"), 0);
    VQSObject size = ZFLDereference(next->node(), "fontinfo[1]", 0, 0x10000);
    ASSERT_NE(size, nullptr);
    EXPECT_TRUE(view.option_changed(size));
    QApplication::processEvents();
    EXPECT_GT(next->item_box().height, before.height);

    // A box whose extent fixes every edge does not move for a font; a line takes no label.
    ASSERT_EQ(ZFLSetLiteralByRef(origin->node(), "fontinfo", 0, "Courier"), 0);
    EXPECT_FALSE(view.option_changed(option_node(origin->node(), "fontinfo")));
    auto *across = dynamic_cast<LineItem *>(view.find_item_by_reference("ACROSS"));
    ASSERT_NE(across, nullptr);
    EXPECT_FALSE(across->needs_relayout(option_code::kLabel)) << "label is not an option of lines";
    EXPECT_TRUE(across->needs_relayout(option_code::kSize));
    EXPECT_FALSE(view.option_changed(nullptr));

    // Visibility hides and shows the widget.
    ASSERT_TRUE(next->widget()->isVisibleTo(&view));
    ASSERT_EQ(ZFLSetLiteralByRef(next->node(), "visible", 0, "off"), 0);
    view.option_changed(option_node(next->node(), "visible"));
    EXPECT_FALSE(next->widget()->isVisibleTo(&view));
    ASSERT_EQ(ZFLSetLiteralByRef(next->node(), "visible", 0, "on"), 0);
    view.option_changed(option_node(next->node(), "visible"));
    EXPECT_TRUE(next->widget()->isVisibleTo(&view));
}

// A view of the focus fixture with the status bar, help mode and zoom in the test's hands.
struct FocusView {
    Form f{forms("page-focus.xfdl")};
    QString status = "untouched";
    int helpMode = 0, changePasses = 0;
    int32_t zoomValue = 100;
    bool indicator = true;
    std::unique_ptr<PageViewWidget> view;
    FocusView() {
        PageContext ctx;
        ctx.form = [this] { return f.form; };
        ctx.zoom = [this] { return zoomValue; };
        ctx.preference = [this](uint32_t id) { return id == pref::kFocusIndicator && indicator; };
        ctx.helpMode = [this] { return helpMode; };
        ctx.inForeground = [] { return true; };
        ctx.statusText = [this](const QString &t) { status = t; };
        ctx.changePass = [this] { ++changePasses; };
        // The page timer stays idle: what it does to the indicator depends on which window
        // has the keyboard focus, which a headless run does not fix.
        ctx.apiCallInProgress = [] { return true; };
        view = std::make_unique<PageViewWidget>(nullptr, ctx);
    }
    InteractiveItem *item(const char *name) const {
        return dynamic_cast<InteractiveItem *>(view->find_item_by_reference(name));
    }
    std::string option(const char *itemName, const char *option) const {
        VQSObject n = child_named(child_named(f.form, "PAGE1"), itemName);
        return reference_literal(n, option).value_or(""); // an empty literal reads as none
    }
};

TEST(PageFocus, FirstFocusMovesOptionsIndicatorAndTexts) {
    FocusView v;
    ASSERT_NE(v.f.form, nullptr);
    ASSERT_TRUE(v.view->build_page("PAGE1"));
    v.view->resize(400, 300);
    v.view->show();
    QApplication::processEvents();
    InteractiveItem *first = v.item("FIRST"), *second = v.item("SECOND"), *tick = v.item("TICK");
    ASSERT_TRUE(first && second && tick);
    // The page's global item names SECOND as the first focus.
    EXPECT_EQ(v.view->focus_item(), second);
    EXPECT_EQ(v.view->focus_pane(), v.view->form_pane());
    EXPECT_EQ(v.option("SECOND", "focused"), "on");
    EXPECT_EQ(v.option("global", "focuseditem"), "SECOND");
    // The indicator sits at the top left of a field, half its size up and left.
    const FocusIndicator *ind = v.view->form_pane()->focus_indicator();
    EXPECT_EQ(ind->geometry(), QRect(24 - 3, 75 - 3, 6, 6));
    EXPECT_TRUE(ind->was_shown());

    // Moving the focus turns the old item's focused off, the new one's on.
    const int passes = v.changePasses;
    v.view->set_focus_item(first);
    EXPECT_EQ(v.view->focus_item(), first);
    EXPECT_EQ(v.option("SECOND", "focused"), "off");
    EXPECT_EQ(v.option("FIRST", "focused"), "on");
    EXPECT_EQ(v.option("global", "focuseditem"), "FIRST");
    EXPECT_GE(v.changePasses, passes + 2);
    EXPECT_EQ(v.status, QString("untouched")) << "the status bar waits for a mouse-over item";
    // A check box's indicator moves left only; at 150 % every measure scales.
    v.zoomValue = 150;
    v.view->set_focus_item(tick);
    EXPECT_EQ(ind->geometry(), QRect(24 * 150 / 100 - 9, 105 * 150 / 100, 9, 9));
    v.zoomValue = 100;
    // Without a target the focus pane is the form pane and focuseditem empties.
    v.view->set_focus_item(nullptr);
    EXPECT_EQ(v.view->focus_item(), nullptr);
    EXPECT_EQ(v.option("TICK", "focused"), "off");
    EXPECT_EQ(v.option("global", "focuseditem"), "");
    // View event 5 focuses the interactive item of a node; a label is none.
    v.view->view_event(5, second->node());
    EXPECT_EQ(v.view->focus_item(), second);
    v.view->view_event(5, v.view->find_item_by_reference("NOTE")->node());
    EXPECT_EQ(v.view->focus_item(), nullptr);
}

TEST(PageFocus, TextsOfTheFocusedAndTheMouseOverItem) {
    FocusView v;
    ASSERT_TRUE(v.view->build_page("PAGE1"));
    QApplication::processEvents();
    InteractiveItem *first = v.item("FIRST"), *second = v.item("SECOND");
    ASSERT_TRUE(first && second);
    // The help item's value; none when the named help item is inactive.
    EXPECT_EQ(first->help_text(), std::optional<std::string>("Type your\nname\there"));
    EXPECT_EQ(second->help_text(), std::nullopt);
    EXPECT_EQ(first->error_message(), std::nullopt) << "a field without a format";
    const std::optional<std::string> error = second->error_message();
    ASSERT_TRUE(error.has_value()) << "abc is no integer";
    EXPECT_FALSE(error->empty());
    EXPECT_EQ(first->signature_note(), std::nullopt);
    EXPECT_EQ(first->build_description(false, true, true, true), " Type your\nname\there") << "empty texts are left out";
    EXPECT_EQ(second->build_description(false, true, false, false), " " + *error);
    EXPECT_EQ(second->build_description(false, false, true, true), "");
    // The spoken text leads.
    EXPECT_EQ(first->build_description(true, true, true, true), first->spoken() + " Type your\nname\there");

    // Mouse over FIRST in help mode: its help text, white space made blanks.
    v.helpMode = 1;
    v.view->set_mouse_over_item(first, v.view->form_pane());
    EXPECT_EQ(v.option("FIRST", "mouseover"), "on");
    EXPECT_EQ(v.option("global", "mouseover"), "on");
    EXPECT_EQ(v.status, QString("Type your name here"));
    // Over SECOND (a value that fails): the error, as the item has a value.
    v.helpMode = 0;
    v.view->set_mouse_over_item(second, v.view->form_pane());
    EXPECT_EQ(v.option("FIRST", "mouseover"), "off");
    EXPECT_EQ(v.option("SECOND", "mouseover"), "on");
    EXPECT_EQ(v.status, status_text(QString::fromStdString(*error)));
    // Focus with a mouse-over item: help mode 1 shows the help text last when there is no
    // error; help mode 0 shows the error; nothing clears the bar.
    v.helpMode = 1;
    v.view->set_focus_item(first);
    EXPECT_EQ(v.status, QString("Type your name here"));
    v.helpMode = 0;
    v.view->set_focus_item(second);
    EXPECT_EQ(v.status, status_text(QString::fromStdString(*error)));
    v.view->set_focus_item(first);
    EXPECT_EQ(v.status, QString()) << "no text: the bar is cleared";
    // Leaving the view: nothing under the mouse, the global item's mouseover off.
    v.view->set_mouse_over_item(nullptr, nullptr);
    EXPECT_EQ(v.view->mouse_over_item(), nullptr);
    EXPECT_EQ(v.option("SECOND", "mouseover"), "off");
    EXPECT_EQ(v.option("global", "mouseover"), "off");
}

TEST(PageFocus, MouseMovesOverTheSurfaceFindTheItemUnderThem) {
    FocusView v;
    ASSERT_TRUE(v.view->build_page("PAGE1"));
    v.view->resize(400, 300);
    v.view->show();
    QApplication::processEvents();
    QWidget *surface = v.view->form_pane()->surface();
    auto move = [&](QPoint at) {
        QMouseEvent e(QEvent::MouseMove, QPointF(at), surface->mapToGlobal(QPointF(at)), Qt::NoButton, Qt::NoButton,
                      Qt::NoModifier);
        QApplication::sendEvent(surface, &e);
    };
    // The label NOTE is at (204, 15) 100 x 30 on the page.
    move(QPoint(250, 25));
    EXPECT_EQ(v.view->mouse_over_item(), v.view->find_item_by_reference("NOTE"));
    EXPECT_EQ(v.option("NOTE", "mouseover"), "on");
    v.status = "untouched";
    move(QPoint(390, 290));
    EXPECT_EQ(v.view->mouse_over_item(), nullptr);
    EXPECT_EQ(v.status, QString()) << "over the pane itself the bar is cleared";
    EXPECT_EQ(v.option("NOTE", "mouseover"), "off");
    EXPECT_EQ(v.option("global", "mouseover"), "on") << "the pane is still under the mouse";
}

TEST(PageFocus, DeactivatingAndActivatingTheForm) {
    FocusView v;
    ASSERT_TRUE(v.view->build_page("PAGE1"));
    QApplication::processEvents();
    auto global_global = [&](const char *option) {
        return reference_literal(item_by_reference(v.f.form, "global.global"), option).value_or("");
    };
    const int passes = v.changePasses;
    v.view->deactivate_form();
    EXPECT_EQ(global_global("activated"), "off");
    EXPECT_EQ(global_global("focused"), "off");
    EXPECT_EQ(v.option("global", "activated"), "off");
    EXPECT_FALSE(v.view->form_pane()->isEnabled());
    v.view->activate_form();
    EXPECT_EQ(global_global("activated"), "on");
    EXPECT_EQ(global_global("focused"), "on");
    EXPECT_EQ(v.option("global", "focused"), "on");
    EXPECT_TRUE(v.view->form_pane()->isEnabled());
    EXPECT_EQ(v.changePasses, passes + 2);
}

TEST(PageFocus, WithoutThePreferenceTheIndicatorStaysOutOfSight) {
    FocusView v;
    v.indicator = false;
    ASSERT_TRUE(v.view->build_page("PAGE1"));
    QApplication::processEvents();
    v.view->set_focus_item(v.item("FIRST"));
    const FocusIndicator *ind = v.view->form_pane()->focus_indicator();
    EXPECT_EQ(ind->geometry(), QRect(-25, -25, 6, 6));
    EXPECT_FALSE(ind->was_shown());
}

// Labels and lines away from 100 % are their 100 % drawing resampled to the widget's size
// and laid over what lies beneath; at 100 % they draw directly.
// A line item as large as the placement allows repaints only what is exposed: its widget
// clips to the exposed rectangle, so a repaint of a corner draws a handful of rectangles,
// not the frame a pixel at a time over the whole extent.
TEST(PageView, AHugeLineRepaintsOnlyWhatIsExposed) {
    TempDir dir;
    const std::string path = (dir.path / "huge-line.xfdl").string();
    std::ofstream(path) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<XFDL xmlns=\"http://www.tamberly.example/XFDL/6.5\" version=\"6.5\">"
        "<globalpage sid=\"global\"><global sid=\"global\"/></globalpage><page sid=\"PAGE1\">"
        "<global sid=\"global\"/><line sid=\"HUGE\"><itemlocation><ae><ae>absolute</ae><ae>0</ae><ae>0</ae></ae>"
        "<ae><ae>extent</ae><ae>1048576</ae><ae>1048576</ae></ae></itemlocation>"
        "<fontcolor><ae>red</ae></fontcolor></line></page></XFDL>\n";
    Form f(path);
    ASSERT_NE(f.form, nullptr);
    PageContext ctx;
    ctx.form = [&] { return f.form; };
    ctx.zoom = [] { return 100; };
    PageViewWidget view(nullptr, ctx);
    ASSERT_TRUE(view.build_page("PAGE1"));
    auto *item = dynamic_cast<VisibleItem *>(view.find_item_by_reference("HUGE"));
    ASSERT_NE(item, nullptr);
    auto *line = qobject_cast<LineWidget *>(item->widget());
    ASSERT_NE(line, nullptr);
    ASSERT_GE(line->width(), 1 << 20);
    test::CountingDevice corner(64);
    line->render(&corner, QPoint(), QRegion(0, 0, 64, 64), QWidget::RenderFlags());
    EXPECT_GT(corner.rectangles(), 0) << "the corner is drawn";
    EXPECT_LE(corner.rectangles(), 16) << "the frame's lines and the fill, each clipped to the corner";
}

TEST(PageView, LabelsAndLinesZoomAsPictures) {
    Form f(forms("page-layout.xfdl"));
    ASSERT_NE(f.form, nullptr);
    for (int32_t zoom : {100, 150, 50}) {
        SCOPED_TRACE(zoom);
        PageContext ctx;
        ctx.form = [&] { return f.form; };
        ctx.zoom = [zoom] { return zoom; };
        PageViewWidget view(nullptr, ctx);
        ASSERT_TRUE(view.build_page("PAGE1"));
        view.set_zoom(true, false);
        for (const char *name : {"NEXT", "THICK4", "BOTH"}) {
            SCOPED_TRACE(name);
            auto *item = dynamic_cast<VisibleItem *>(view.find_item_by_reference(name));
            ASSERT_NE(item, nullptr);
            QWidget *widget = item->widget();
            ASSERT_NE(widget, nullptr);
            const Box &body = item->body_box();
            EXPECT_EQ(widget->width(), std::max(1, zoomed(item->item_box().width, zoom)));
            // The drawing at 100 % on a transparent image.
            QImage at100(body.width, body.height, QImage::Format_ARGB32_Premultiplied);
            at100.fill(Qt::transparent);
            {
                QPainter painter(&at100);
                if (auto *label = qobject_cast<LabelWidget *>(widget)) label->draw(painter, at100.rect());
                else qobject_cast<LineWidget *>(widget)->draw(painter, at100.rect());
            }
            ASSERT_GT(std::count_if(reinterpret_cast<const uint32_t *>(at100.constBits()),
                                    reinterpret_cast<const uint32_t *>(at100.constBits()) + at100.width() * at100.height(),
                                    [](uint32_t p) { return (p >> 24) != 0; }),
                      0)
                << "the item draws something";
            const QImage expected =
                zoom == 100 ? at100
                            : ResampleImage(at100, static_cast<uint16_t>(widget->width()), static_cast<uint16_t>(widget->height()));
            ASSERT_FALSE(expected.isNull());
            QImage shown(widget->size(), QImage::Format_ARGB32_Premultiplied);
            shown.fill(Qt::transparent);
            widget->render(&shown, QPoint(), QRegion(), QWidget::RenderFlags());
            EXPECT_EQ(shown.size(), expected.size());
            EXPECT_TRUE(shown == expected.convertToFormat(QImage::Format_ARGB32_Premultiplied))
                << "the widget shows its resampled 100 % picture";
        }
    }
}


// ---- the build's option reads

std::string box_text(const Box &b) {
    return std::to_string(b.x) + "," + std::to_string(b.y) + " " + std::to_string(b.width) + "x" +
           std::to_string(b.height);
}

std::string rgb(const QColor &c) { return c.name(QColor::HexArgb).toStdString(); }

// What a built page shows and what its items answer: every item of both panes (boxes,
// fonts, colours, borders, visibility, texts, control ids) and every widget below the view
// in the order it was made (class, place, state, font, colours, text).
std::string page_digest(PageViewWidget &view) {
    std::ostringstream out;
    for (Pane *pane : {view.toolbar_pane(), view.form_pane()}) {
        out << "pane " << pane->is_toolbar() << " " << pane->has_items() << " " << pane->content_width() << "x"
            << pane->content_height() << "\n";
        if (!pane->items()) continue;
        ListCursor c = nullptr;
        while (MeasurableItem *m = pane->items()->get_next(c)) {
            out << m->name() << " type " << m->type() << " item " << box_text(m->item_box()) << " label "
                << box_text(m->label_box()) << " body " << box_text(m->body_box()) << " value "
                << m->value().value_or("<none>") << " label " << m->label().value_or("<none>") << " justify "
                << m->justify() << " active " << m->is_active() << " font "
                << (m->value_font() ? m->value_font()->font().toString().toStdString() : "-") << " labelfont "
                << (m->label_font() ? m->label_font()->font().toString().toStdString() : "-");
            if (auto *v = dynamic_cast<VisibleItem *>(m))
                out << " bg " << v->bg_colour().colorref() << " fg " << v->font_colour().colorref() << " labelbg "
                    << v->label_bg_colour().colorref() << " labelfg " << v->label_font_colour().colorref()
                    << " border " << v->has_border() << " labelborder " << v->has_label_border() << " visible "
                    << v->is_visible() << " id " << v->control_id() << " widget " << (v->widget() != nullptr);
            out << "\n";
        }
    }
    for (QWidget *w : view.findChildren<QWidget *>()) {
        const QRect r(w->mapTo(&view, QPoint(0, 0)), w->size());
        out << w->metaObject()->className() << " " << r.x() << "," << r.y() << " " << r.width() << "x" << r.height()
            << " shown " << w->isVisibleTo(&view) << " enabled " << w->isEnabled() << " font "
            << w->font().toString().toStdString() << " text " << rgb(w->palette().color(QPalette::Text)) << " base "
            << rgb(w->palette().color(QPalette::Base)) << " window " << rgb(w->palette().color(QPalette::Window));
        if (auto *e = qobject_cast<QTextEdit *>(w))
            out << " edit [" << e->toPlainText().toStdString() << "] readonly " << e->isReadOnly() << " wrap "
                << e->lineWrapMode() << " docfont " << e->document()->defaultFont().toString().toStdString()
                << " align " << e->alignment();
        if (auto *b = qobject_cast<QAbstractButton *>(w)) out << " button [" << b->text().toStdString() << "] " << b->isChecked();
        if (auto *cb = qobject_cast<QComboBox *>(w))
            out << " combo [" << cb->currentText().toStdString() << "] " << cb->count();
        if (auto *l = qobject_cast<QListWidget *>(w)) out << " list " << l->count() << " " << l->currentRow();
        if (auto *l = qobject_cast<LabelWidget *>(w)) out << " label [" << l->text().toStdString() << "]";
        out << "\n";
    }
    return out.str();
}

struct BuiltPage {
    std::string digest;
    QImage image;
};

// The first page of a fixture form built and painted, with or without the build's option
// reads; the option reads are on again afterwards.
BuiltPage build_page_with_reads(const std::string &path, bool reads) {
    OptionReadScope::set_enabled(reads);
    BuiltPage built;
    {
        const RichFieldCache richFields; // the program's, for the rich text fields
        Form f(path);
        EXPECT_NE(f.form, nullptr);
        if (!f.form) {
            OptionReadScope::set_enabled(true);
            return built;
        }
        PageContext ctx;
        ctx.form = [&] { return f.form; };
        PageViewWidget view(nullptr, ctx);
        view.resize(700, 700);
        EXPECT_TRUE(view.build_page(""));
        view.show();
        QApplication::processEvents();
        built.digest = page_digest(view);
        built.image = view.render_page();
        view.release_form();
    }
    OptionReadScope::set_enabled(true);
    return built;
}

// A page built with each item's options read once shows what a page built by the form
// library's look-ups alone shows: the same items, answers, widgets and pixels, for every
// item kind with options given, computed, inherited and absent.
TEST(OptionReads, APageBuiltWithTheReadsIsThePageTheLookUpsBuild) {
    for (const char *fixture : {"option-reads.xfdl", "page-items.xfdl", "lists.xfdl", "checks.xfdl", "rich-fields.xfdl"}) {
        SCOPED_TRACE(fixture);
        const BuiltPage looked = build_page_with_reads(forms(fixture), false);
        const BuiltPage read = build_page_with_reads(forms(fixture), true);
        ASSERT_FALSE(looked.digest.empty());
        EXPECT_EQ(read.digest, looked.digest);
        ASSERT_FALSE(looked.image.isNull());
        EXPECT_TRUE(read.image == looked.image) << "the same pixels";
    }
}

// The fixture shows what it is meant to: computed options reach the items, the global
// items' options are inherited, an option of another namespace is not taken for an XFDL
// one, and the tool bar holds its items.
TEST(OptionReads, TheFixtureComputesInheritsAndKeepsNamespacesApart) {
    const RichFieldCache richFields;
    Form f(forms("option-reads.xfdl"));
    ASSERT_NE(f.form, nullptr);
    PageContext ctx;
    ctx.form = [&] { return f.form; };
    PageViewWidget view(nullptr, ctx);
    ASSERT_TRUE(view.build_page(""));
    auto item = [&](const char *n) { return dynamic_cast<VisibleItem *>(view.find_item_by_reference(n)); };
    for (const char *n : {"FULL", "COMPUTED", "ASIDE", "BARE", "TOOLBOX", "STYLED", "RICH", "LIST", "R2"})
        ASSERT_NE(item(n), nullptr) << n;
    EXPECT_EQ(item("FULL")->justify(), 2) << "justify computed as center";
    EXPECT_EQ(item("COMPUTED")->value(), "7") << "the value computed";
    EXPECT_TRUE(item("COMPUTED")->has_border()) << "a computed border width of 3";
    EXPECT_EQ(item("ASIDE")->bg_colour().colorref(), item("BARE")->bg_colour().colorref())
        << "custom:bgcolor is no bgcolor";
    ASSERT_TRUE(item("ASIDE")->value_font() && item("BARE")->value_font());
    EXPECT_EQ(item("ASIDE")->value_font()->font().toString(), item("BARE")->value_font()->font().toString())
        << "custom:fontinfo is no fontinfo: both take the form's Times 10 bold";
    EXPECT_TRUE(item("BARE")->value_font()->font().bold()) << "the form's global fontinfo is inherited";
    EXPECT_NE(item("STYLED")->value_font()->font().toString(), item("BARE")->value_font()->font().toString());
    EXPECT_NE(view.toolbar_pane()->items(), nullptr);
    EXPECT_NE(view.toolbar_pane()->items()->get_by_key("TOOLBOX"), nullptr) << "within the tool bar";
    EXPECT_FALSE(item("RICH")->name().empty());
    EXPECT_FALSE(reference_literal(item("RICH")->node(), "rtf").value_or("").empty())
        << "the build wrote the rich field's rtf";
    view.release_form();
}

// The reads answer every question as the form library does, for each item and for options
// given, absent, of another namespace, indexed and named through other items; an option
// made while a scope lives is found once the scope forgets, and a change pass between reads
// the form itself.
TEST(OptionReads, EachAnswerIsTheLibrarysAnswer) {
    Form f(forms("option-reads.xfdl"));
    ASSERT_NE(f.form, nullptr);
    VQSObject page = page_named(f.form, "PAGE1");
    ASSERT_NE(page, nullptr);
    const char *options[] = {"value", "label", "bgcolor", "fontcolor", "fontinfo", "labelfontinfo", "borderwidth",
                             "labelborderwidth", "size", "itemlocation", "justify", "visible", "active", "image",
                             "custom:bgcolor", "texttype", "rtf", "group", "editstate", "nosuchoption"};
    const char *references[] = {"value", "size[0]", "size[1]", "itemlocation[0][0]", "itemlocation[0][1]",
                                "itemlocation[1][2]", "itemlocation[0]", "scrollhoriz", "thickness", "global.bgcolor",
                                "custom:bgcolor", "value[0]", "label", "rtf"};
    std::vector<VQSObject> nodes = node_children(page);
    nodes.push_back(item_by_reference(f.form, "global.global"));
    nodes.push_back(option_node(nodes[1], "value")); // an option asks from its item
    struct Answers {
        std::vector<VQSObject> options;
        std::vector<std::optional<std::string>> literals;
        std::vector<VQSObject> items;
        std::vector<VQSObject> parents;
    };
    auto ask = [&] {
        Answers a;
        for (VQSObject n : nodes) {
            for (const char *o : options) a.options.push_back(option_node(n, o));
            for (const char *r : references) a.literals.push_back(reference_literal(n, r));
            a.items.push_back(item_by_reference(n, "global"));
            a.parents.push_back(parent_of(n));
        }
        return a;
    };
    const Answers looked = ask();
    Answers read, again;
    {
        const OptionReadScope scope;
        ASSERT_TRUE(option_reads_active());
        read = ask();
        again = ask(); // the kept answers
    }
    EXPECT_FALSE(option_reads_active());
    EXPECT_EQ(read.options, looked.options);
    EXPECT_EQ(again.options, looked.options);
    EXPECT_EQ(read.literals, looked.literals);
    EXPECT_EQ(again.literals, looked.literals);
    EXPECT_EQ(read.items, looked.items);
    EXPECT_EQ(read.parents, looked.parents);
    EXPECT_EQ(again.parents, looked.parents);

    VQSObject bare = child_named(page, "BARE");
    ASSERT_NE(bare, nullptr);
    {
        const OptionReadScope scope;
        EXPECT_EQ(option_node(bare, "bgcolor"), nullptr);
        EXPECT_EQ(option_node(bare, "fontcolor"), nullptr);
        VQSObject made = ZFLDereference(bare, "bgcolor", 0, 0x10001);
        ASSERT_NE(made, nullptr);
        forget_option_reads();
        EXPECT_EQ(option_node(bare, "bgcolor"), made) << "found once the scope forgot";
        {
            // A change pass reads the form itself, and what the scope kept is forgotten.
            const OptionReadPause pause;
            EXPECT_FALSE(option_reads_active());
            VQSObject colour = ZFLDereference(bare, "fontcolor", 0, 0x10001);
            ASSERT_NE(colour, nullptr);
            EXPECT_EQ(option_node(bare, "fontcolor"), colour);
        }
        EXPECT_TRUE(option_reads_active());
        EXPECT_NE(option_node(bare, "fontcolor"), nullptr) << "after the pass";
    }
}


// A field's document takes every new font and zoom, and keeps its font when placing asks
// for the zoom it has: the widget and its document show the same font throughout.
TEST(FieldZoom, TheDocumentTakesEachNewFontAndZoom) {
    QWidget parent;
    FieldWidget field(&parent, nullptr, 1, false, false, std::nullopt, false);
    QFont helvetica("Helvetica"), courier("Courier");
    helvetica.setPointSizeF(10);
    courier.setPointSizeF(8);
    struct Step {
        const QFont *base; // a new base font, or none
        int32_t zoom;      // then this zoom (0: none asked)
        double points;
    } steps[] = {{&helvetica, 0, 10}, {nullptr, 150, 15}, {nullptr, 150, 15}, {&courier, 0, 12},
                 {nullptr, 150, 12},  {nullptr, 100, 8},  {&helvetica, 100, 10}};
    for (const Step &s : steps) {
        if (s.base) field.set_base_font(*s.base);
        if (s.zoom) field.apply_zoom(s.zoom);
        SCOPED_TRACE(s.points);
        EXPECT_DOUBLE_EQ(field.document()->defaultFont().pointSizeF(), s.points);
        EXPECT_EQ(field.document()->defaultFont().family(), (s.base ? *s.base : field.font()).family());
        EXPECT_EQ(field.document()->defaultFont(), field.font());
    }
}

} // namespace
} // namespace tb::viewer
