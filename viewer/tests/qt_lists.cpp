// Lists, popups and their cells: the size rules, where a drop-down list opens, the popup's
// button part and its arrow, the display text of a popup, the list's inverted selection,
// a veto of the form's computes, the accessibility roles, and printing on an image.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QTest>
#include <QTextDocument>
#include <QTimer>
#include <QWindow>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "compute_probe.h"
#include "offscreen_system.h"
#include "drawing/scaling_dc.h"
#include "XFDL.h"
#include "formNodeP.h"
#include "items/activated_event.h"
#include "items/item_widgets.h"
#include "items/list_items.h"
#include "items/list_rules.h"
#include "items/list_widget.h"
#include "items/combo_widget.h"
#include "page/message_tool.h"
#include "items/field_item.h"
#include "items/field_widget.h"
#include "items/date_picker.h"
#include "platform/ui/message_box.h"
#include "items/node_access.h"
#include "items/popup_widget.h"
#include "page/page_view.h"
#include "tamberly/formnode_functions.h"
#include "tamberly/legacy_forms.h"

namespace tb::viewer {
namespace {

::testing::Environment *const g_system =
    ::testing::AddGlobalTestEnvironment(new test::OffscreenSystem("viewer_lists"));

// ---- the rules

TEST(ListRules, SizesOfListsCombosAndPopups) {
    struct Case {
        const char *what;
        ListSizes (*rule)(const ListMeasureInput &);
        ListMeasureInput in;
        ListSizes want;
    };
    // widest, cells height, label w, label h, chars, lines, box w, box h, line height
    const Case cases[] = {
        {"list: widest cell + 6, cells + label + 6", measure_list, {80, 45, 30, 17, 0, 0, 0, 0, 15},
         {86, 68, 30, 17, 86, 51}},
        {"list: a wider label sets the width", measure_list, {20, 15, 50, 17, 0, 0, 0, 0, 15},
         {50, 38, 50, 17, 50, 21}},
        {"list: size gives the box + 6", measure_list, {80, 45, 0, 0, 10, 3, 70, 45, 15}, {76, 51, 0, 0, 76, 51}},
        {"combo: body one line + 6, characters + 24", measure_combo, {80, 45, 0, 0, 10, 3, 70, 45, 15},
         {94, 51, 0, 0, 94, 21}},
        {"combo: no size, widest cell + 24", measure_combo, {80, 45, 30, 17, 0, 0, 0, 0, 15, 150},
         {104, 38, 30, 17, 104, 21}},
        {"combo: no size, no cells: an empty field's width + 24", measure_combo, {0, 0, 30, 17, 0, 0, 0, 0, 15, 150},
         {174, 38, 30, 17, 174, 21}},
        {"popup: label or widest cell + 6, + 24", measure_popup, {80, 45, 30, 0, 0, 0, 7, 15, 15},
         {110, 21, 110, 0, 110, 21}},
        {"popup: characters set the box", measure_popup, {80, 45, 30, 0, 10, 1, 70, 15, 15},
         {94, 21, 94, 0, 94, 21}},
    };
    for (const Case &c : cases) EXPECT_EQ(c.rule(c.in), c.want) << c.what;
}

TEST(ListRules, RowsShownAndTheLastTopRow) {
    // height, entry height -> rows; count, rows -> last top row
    const std::pair<std::pair<int, int>, int> rows[] = {
        {{62, 15}, 4}, {{61, 15}, 3}, {{0, 15}, 1}, {{62, 0}, 60}, {{2, 15}, 1}};
    for (const auto &[in, want] : rows) EXPECT_EQ(rows_shown(in.first, in.second), want) << in.first;
    const std::pair<std::pair<int, int>, int> tops[] = {
        {{12, 4}, 8}, {{4, 4}, 0}, {{3, 4}, 0}, {{0, 4}, 0}, {{5, 0}, 4}};
    for (const auto &[in, want] : tops) EXPECT_EQ(last_top_row(in.first, in.second), want) << in.first;
}

TEST(ListRules, PopupButtonWidth) {
    const std::pair<int, int> cases[] = {{18, 16}, {19, 16}, {200, 16}, {10, 8}, {2, 0}, {1, 0}, {0, 0}};
    for (const auto &[box, want] : cases) EXPECT_EQ(popup_button_width(box), want) << box;
}

TEST(ListRules, DropDownPlacement) {
    struct Case {
        const char *what;
        ScreenEdges box;
        int listHeight, listWidth, offset;
        ScreenRect want;
    };
    const ScreenRect screen{0, 0, 800, 600};
    const Case cases[] = {
        {"fits below", {100, 100, 200, 120}, 100, 50, 0, {100, 121, 100, 100}},
        {"more room above: opens above", {100, 500, 200, 520}, 200, 50, 0, {100, 300, 100, 200}},
        {"above, taller than the room: from 30 down", {100, 400, 200, 420}, 500, 50, 0, {100, 30, 116, 370}},
        {"more room below: cut 30 above the bottom", {100, 200, 200, 220}, 500, 50, 0, {100, 221, 116, 349}},
        {"kept at least 30 high", {100, 10, 200, 590}, 100, 50, 0, {100, 591, 116, 30}},
        {"off the right edge: moved back", {750, 100, 790, 120}, 50, 120, 0, {680, 121, 120, 50}},
        {"wider than the screen: the screen's width", {10, 100, 50, 120}, 50, 900, 0, {1, 121, 800, 50}},
        {"a combo opens under its edit part", {300, 100, 320, 120}, 50, 30, 80, {220, 121, 100, 50}},
    };
    for (const Case &c : cases) {
        DropInput in;
        in.box = c.box;
        in.listHeight = c.listHeight;
        in.listWidth = c.listWidth;
        in.buttonOffset = c.offset;
        in.screen = screen;
        EXPECT_EQ(place_drop_down(in), c.want) << c.what;
    }
    // The usable screen need not start at the origin.
    DropInput in;
    in.box = {1100, 1500, 1200, 1520};
    in.listHeight = 200;
    in.listWidth = 50;
    in.screen = {1000, 1000, 800, 600};
    EXPECT_EQ(place_drop_down(in), (ScreenRect{1100, 1300, 100, 200}));
}

TEST(ListRules, DatePickerPlacementNineRules) {
    struct Case {
        const char *what;
        ScreenEdges anchor;
        PickerPoint want;
        int height = 150;
    };
    // A 200 x 150 calendar on a 1000 x 800 screen. Rules 5 and 8 are met only when the
    // room down from the anchor's top is missing while the room below its bottom is not.
    const Case cases[] = {
        {"1 below, from the left edge", {100, 100, 300, 120}, {100, 120}},
        {"2 down from the top, on the right", {100, 600, 700, 700}, {100, 600}},
        {"3 above, from the left edge", {100, 600, 900, 700}, {100, 450}},
        {"4 down from the top, on the left", {850, 100, 990, 700}, {650, 100}},
        {"5 below, on the right", {900, 700, 700, 100}, {900, 100}},
        {"6 above, on the right", {900, 700, 700, 790}, {900, 550}},
        {"7 above, on the left (bottom-right corner)", {900, 700, 990, 790}, {700, 550}},
        {"8 below, on the left", {900, 400, 990, 100}, {700, 100}, 500},
        {"9 no room anywhere", {100, 100, 990, 790}, {100, 100}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(place_date_picker(c.anchor, 200, c.height, 1000, 800), c.want) << c.what;
    EXPECT_EQ(place_date_picker(std::nullopt, 200, 150, 1000, 800), (PickerPoint{0, 0})) << "no anchor";
}

// Python's date.isoformat with the separators of the picked text.
std::string python_date(int y, int m, int d) {
    char cmd[160];
    std::snprintf(cmd, sizeof cmd,
                  "python3 -c \"import datetime;print(datetime.date(%d,%d,%d).isoformat().replace('-','/'))\"", y, m,
                  d);
    std::string out;
    if (FILE *p = popen(cmd, "r")) {
        char buf[64];
        while (fgets(buf, sizeof buf, p)) out += buf;
        pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

TEST(ListRules, PickedDateTextAgainstPython) {
    const int dates[][3] = {{999, 1, 2}, {2024, 2, 29}, {1, 12, 31}, {9999, 10, 5}};
    for (const auto &d : dates) {
        const std::string want = python_date(d[0], d[1], d[2]);
        ASSERT_FALSE(want.empty()) << "python3 must run";
        EXPECT_EQ(picked_date_text(d[0], d[1], d[2]), want);
    }
    EXPECT_EQ(picked_date_text(999, 1, 2), "0999/01/02");
}

TEST(ListRules, OnlyARealDateIsPreselected) {
    struct Case {
        int32_t value;
        std::optional<CalendarDate> want;
    };
    const Case cases[] = {
        {20240229, CalendarDate{2024, 2, 29}},
        {9990102, CalendarDate{999, 1, 2}},
        {-1000, std::nullopt}, // the conversion failed
        {0, std::nullopt},
        {20230229, std::nullopt}, // not a leap year
        {19000229, std::nullopt},
        {20000229, CalendarDate{2000, 2, 29}},
        {20241301, std::nullopt},
        {20240001, std::nullopt},
        {20240431, std::nullopt},
        {20240100, std::nullopt},
        {1231, std::nullopt}, // year 0
    };
    for (const Case &c : cases) EXPECT_EQ(preselected_date(c.value), c.want) << c.value;
}

// ---- widgets with a fake owner

struct FakeCell : CellSource {
    std::string text, name;
    bool active = true;
    int w = 60, h = 15;
    std::string cell_display_text() override { return text; }
    bool cell_active() override { return active; }
    std::string cell_name() override { return name; }
    int32_t cell_width() override { return w; }
    int32_t cell_height() override { return h; }
};

struct FakeOwner : PopupOwner {
    bool active = true, ownColours = true, locked = false, vetoOpen = false;
    int editState = 0;
    std::vector<int> notes;
    std::vector<int> chosen;
    std::vector<bool> activated;
    std::optional<ScreenRect> screen;
    bool list_active() override { return active; }
    bool list_own_colours() override { return ownColours; }
    QColor list_font_colour() override { return Qt::black; }
    QColor list_bg_colour() override { return Qt::white; }
    QFont list_font() override { return QFont(); }
    void list_key(const KeyStroke &) override {}
    void list_notify(int code) override { notes.push_back(code); }
    std::string list_spoken_text() override { return "Fruit Apple selected "; }
    std::string list_name() override { return "Fruit"; }
    std::string popup_display_text() override { return "Apple"; }
    int32_t popup_justify() override { return 1; }
    bool popup_has_border() override { return true; }
    bool popup_locked() override { return locked; }
    int32_t popup_edit_state() override { return editState; }
    bool popup_set_activated(bool on) override {
        activated.push_back(on);
        return on && !vetoOpen;
    }
    void popup_chosen(int32_t index) override { chosen.push_back(index); }
    std::optional<ScreenRect> popup_screen() override { return screen; }
    bool dateMode = false;
    int pickers = 0;
    bool combo_date_mode() override { return dateMode; }
    void combo_show_date_picker() override { ++pickers; }
};

std::vector<std::unique_ptr<FakeCell>> make_cells(int n) {
    std::vector<std::unique_ptr<FakeCell>> cells;
    for (int i = 0; i < n; ++i) {
        auto c = std::make_unique<FakeCell>();
        c->text = "Cell " + std::to_string(i);
        c->name = "C" + std::to_string(i);
        cells.push_back(std::move(c));
    }
    return cells;
}

TEST(ListWidget, RecordsGrowFromFourByDoubling) {
    FakeOwner owner;
    ListControl list(nullptr, &owner, 100);
    auto cells = make_cells(9);
    const int want[] = {4, 4, 4, 4, 8, 8, 8, 8, 16};
    for (int i = 0; i < 9; ++i) {
        ASSERT_EQ(list.add_cell(cells[static_cast<size_t>(i)].get()), 0);
        EXPECT_EQ(list.capacity(), want[i]) << "after " << i + 1 << " cells";
    }
    EXPECT_EQ(list.count(), 9);
    EXPECT_EQ(list.list_height(), 9 * 15 + 6);
    EXPECT_EQ(list.list_width(), 60 + 6);
    list.remove_cell(cells[0].get());
    EXPECT_EQ(list.cell(0).top, 0) << "later cells move up";
    ListControl empty(nullptr, &owner, 100);
    EXPECT_EQ(empty.list_height(), 6) << "an empty list opens 6 high";
}

TEST(ListWidget, EntriesFollowTheZoom) {
    FakeOwner owner;
    ListControl list(nullptr, &owner, 100);
    auto cells = make_cells(3);
    for (auto &c : cells) list.add_cell(c.get());
    const int cases[][3] = {{200, 3 * 30 + 6, 120 + 6}, {50, 3 * 7 + 6, 30 + 6}, {100, 3 * 15 + 6, 60 + 6}};
    for (const auto &c : cases) {
        list.apply_zoom(c[0]);
        EXPECT_EQ(list.list_height(), c[1]) << c[0];
        EXPECT_EQ(list.list_width(), c[2]) << c[0];
    }
}

TEST(ListWidget, PrintedScrollBarsWhenTheCellsDoNotFit) {
    // Cells wider than the body and more than the box holds: both printed scroll bars.
    ListControl::PrintJob job;
    job.box = QRect(0, 0, 100, 40);
    job.lineHeight = 15;
    job.widestText = 150;
    job.bodyWidth = 100;
    for (int i = 0; i < 5; ++i) job.cells.push_back({u"", "C" + std::to_string(i), true});
    const auto printed = [](const ListControl::PrintJob &j) {
        QImage paper(100, 40, QImage::Format_RGB32);
        paper.fill(Qt::white);
        QPainter qp(&paper);
        {
            ScalingDC dc(qp, 120, 120, true);
            dc.SetScale(ScalingDC::kTwipsMode, 100, 40, 0, 0, 1200, 480);
            ListControl::print(dc, j);
        }
        qp.end();
        return paper;
    };
    const auto inked = [](const QImage &image, const QRect &area) {
        int n = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x) n += image.pixelColor(x, y) != QColor(Qt::white);
        return n;
    };
    const QImage both = printed(job);
    EXPECT_GT(inked(both, QRect(0, 26, 80, 12)), 20) << "the horizontal bar along the bottom";
    EXPECT_GT(inked(both, QRect(86, 0, 12, 20)), 20) << "the vertical bar at the right";
    job.widestText = 50;
    job.cells.resize(2);
    const QImage none = printed(job);
    EXPECT_EQ(inked(none, QRect(0, 26, 80, 12)), 0);
    EXPECT_EQ(inked(none, QRect(86, 0, 12, 20)), 0);
}

TEST(ListWidget, KeysMoveTheSelectionAndEnterChooses) {
    FakeOwner owner;
    ListControl list(nullptr, &owner, 100);
    auto cells = make_cells(3);
    for (auto &c : cells) list.add_cell(c.get());
    list.resize(100, 60);
    QTest::keyClick(&list, Qt::Key_Down);
    QTest::keyClick(&list, Qt::Key_Down);
    EXPECT_EQ(list.selection(), 1);
    QTest::keyClick(&list, Qt::Key_Return);
    QTest::keyClick(&list, Qt::Key_Space);
    const std::vector<int> want = {104, 1, 104, 1, 104, 2, 104, 2};
    EXPECT_EQ(owner.notes, want) << "moves report a selection (1), Enter and Space a choice (2)";
    cells[2]->active = false;
    EXPECT_FALSE(list.is_cell_enabled(2));
    EXPECT_FALSE(list.is_cell_enabled(3)) << "out of range";
    owner.active = false;
    EXPECT_FALSE(list.is_cell_enabled(0)) << "an inactive list has no enabled cell";
}

QColor pixel(const QImage &image, int x, int y) { return image.pixelColor(x, y); }

TEST(ListWidget, TheSelectedEntryIsInvertedAndDisabledOnesGrey) {
    FakeOwner owner;
    ListControl list(nullptr, &owner, 106);
    auto cells = make_cells(3);
    cells[0]->text = "";
    cells[1]->text = "";
    cells[2]->active = false;
    for (auto &c : cells) list.add_cell(c.get());
    list.resize(106, 60);
    list.select(1);
    const QImage image = list.grab().toImage();
    // Entry 1 spans 16 to 30 (entries start one pixel inside the frame).
    EXPECT_EQ(pixel(image, 50, 8), QColor(Qt::white)) << "an entry not selected";
    EXPECT_EQ(pixel(image, 50, 23), QColor(0x80, 0x80, 0x80)) << "selected without focus: grey";
    // The disabled entry's text is light grey: some pixel of its row is.
    bool grey = false;
    for (int x = 1; x < 100 && !grey; ++x)
        for (int y = 31; y < 46 && !grey; ++y) grey = pixel(image, x, y) == QColor(0xC0, 0xC0, 0xC0);
    EXPECT_TRUE(grey) << "a disabled entry's text";
}

TEST(PopupWidget, ButtonPartsOfWideAndNarrowBoxes) {
    FakeOwner owner;
    PopupWidget wide(nullptr, &owner, 18, 21), narrow(nullptr, &owner, 10, 21);
    EXPECT_EQ(wide.button_width(), 16);
    EXPECT_EQ(narrow.button_width(), 8);
}

// A popup shown in a window of its own, its list on a screen the test gives.
struct ShownPopup {
    FakeOwner owner;
    QWidget window;
    PopupWidget *box;
    std::vector<std::unique_ptr<FakeCell>> cells = make_cells(4);
    explicit ShownPopup(ScreenRect screen) {
        owner.screen = screen;
        window.resize(400, 400);
        box = new PopupWidget(&window, &owner, 120, 21);
        box->setGeometry(20, 300, 120, 21);
        for (auto &c : cells) box->list()->add_cell(c.get());
        window.show();
        QApplication::processEvents();
    }
};

TEST(PopupWidget, AClickOpensTheListBelowOrAboveWhereThereIsMoreRoom) {
    const QPoint origin = [] {
        QWidget probe;
        probe.resize(400, 400);
        probe.show();
        QApplication::processEvents();
        return probe.mapToGlobal(QPoint(0, 0));
    }();
    // A tall screen: the list opens below the box.
    ShownPopup tall({0, 0, 2000, 2000});
    QTest::mouseClick(tall.box, Qt::LeftButton);
    ASSERT_TRUE(tall.box->list_open());
    const QPoint boxTop = tall.box->mapToGlobal(QPoint(0, 0));
    EXPECT_EQ(tall.box->drop_down()->geometry().top(), boxTop.y() + 21 + 1);
    EXPECT_EQ(tall.box->drop_down()->height(), 4 * 15 + 6);
    EXPECT_EQ(tall.owner.activated, std::vector<bool>{true});
    QTest::mouseClick(tall.box, Qt::LeftButton);
    EXPECT_FALSE(tall.box->list_open()) << "a second click closes";
    EXPECT_EQ(tall.owner.activated, (std::vector<bool>{true, false}));
    // A screen ending just under the box: more room above, so it opens above.
    const int bottom = origin.y() + 300 + 21 + 20;
    ShownPopup low({0, 0, 2000, bottom});
    QTest::mouseClick(low.box, Qt::LeftButton);
    ASSERT_TRUE(low.box->list_open());
    EXPECT_EQ(low.box->drop_down()->geometry().bottom() + 1, low.box->mapToGlobal(QPoint(0, 0)).y());
}

TEST(PopupWidget, AnActivatedVetoKeepsTheListShut) {
    ShownPopup p({0, 0, 2000, 2000});
    p.owner.vetoOpen = true;
    QTest::mouseClick(p.box, Qt::LeftButton);
    EXPECT_FALSE(p.box->list_open());
    EXPECT_FALSE(p.box->drop_down()->isVisible());
    EXPECT_EQ(p.owner.activated, std::vector<bool>{true}) << "asked once, and refused";
    // Locked items beep and never ask; read-only ones do nothing.
    p.owner.vetoOpen = false;
    p.owner.locked = true;
    const int beeps = tb::ui::beep_count();
    QTest::mouseClick(p.box, Qt::LeftButton);
    EXPECT_EQ(tb::ui::beep_count(), beeps + 1);
    p.owner.locked = false;
    p.owner.editState = 1;
    QTest::mouseClick(p.box, Qt::LeftButton);
    EXPECT_EQ(p.owner.activated.size(), 1u);
    EXPECT_FALSE(p.box->list_open());
}

TEST(PopupWidget, KeysOpenChooseAndEscapeCloses) {
    ShownPopup p({0, 0, 2000, 2000});
    p.box->setFocus();
    QTest::keyClick(p.box, Qt::Key_Down);
    ASSERT_TRUE(p.box->list_open()) << "Down opens like a click";
    ListControl *list = p.box->list();
    QTest::keyClick(list, Qt::Key_Down);
    QTest::keyClick(list, Qt::Key_Down);
    QTest::keyClick(list, Qt::Key_Return);
    EXPECT_FALSE(p.box->list_open());
    EXPECT_EQ(p.owner.chosen, std::vector<int>{1});
    QTest::keyClick(p.box, Qt::Key_Space);
    ASSERT_TRUE(p.box->list_open());
    QTest::keyClick(list, Qt::Key_Escape);
    EXPECT_FALSE(p.box->list_open());
    EXPECT_EQ(p.owner.chosen, std::vector<int>{1}) << "Escape chooses nothing";
}

// A click outside the open list closes it and reaches the widget under the pointer whole:
// its press, its release and the focus a click gives, so a button there is clicked once.
// The platform hands the press to the pop-up; the release comes to the pop-up's window
// (hidden by then) while its grab of the pointer lasts, and to the window under the
// pointer once the grab has ended with the list, as a person's click comes up, where Qt
// would drop it for want of a press there. Both are delivered through the windows, as the
// platform delivers them.
TEST(PopupWidget, AClickOutsideTheOpenListClosesItAndStillArrives) {
    enum class ReleaseTo { kPopupWindow, kWindowUnderThePointer };
    for (const ReleaseTo to : {ReleaseTo::kPopupWindow, ReleaseTo::kWindowUnderThePointer}) {
        SCOPED_TRACE(to == ReleaseTo::kPopupWindow ? "the release comes to the pop-up's window"
                                                   : "the release comes to the window under the pointer");
        ShownPopup p({0, 0, 2000, 2000});
        // An item that counts its presses and releases, and a click for a release while held.
        struct Target : QWidget {
            int presses = 0, releases = 0, clicks = 0;
            bool held = false;
            Target(QWidget *parent) : QWidget(parent) { setFocusPolicy(Qt::StrongFocus); }
            void mousePressEvent(QMouseEvent *e) override {
                ++presses;
                held = rect().contains(e->position().toPoint());
            }
            void mouseReleaseEvent(QMouseEvent *) override {
                ++releases;
                if (held) ++clicks;
                held = false;
            }
        };
        auto *target = new Target(&p.window);
        target->setGeometry(250, 20, 100, 40);
        target->show();
        QTest::mouseClick(p.box, Qt::LeftButton);
        ASSERT_TRUE(p.box->list_open());
        ASSERT_EQ(QApplication::activePopupWidget(), p.box->drop_down());
        QWindow *window = p.window.windowHandle();
        ASSERT_NE(window, nullptr);
        const QPoint at = target->mapTo(&p.window, QPoint(10, 10));
        // The press comes to the window under the pointer; Qt hands it to the open pop-up.
        QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, at);
        EXPECT_FALSE(p.box->list_open());
        EXPECT_EQ(target->presses, 1);
        if (to == ReleaseTo::kPopupWindow) {
            QWindow *popup = p.box->drop_down()->windowHandle();
            ASSERT_NE(popup, nullptr);
            const QPoint global = p.window.mapToGlobal(at), local = popup->mapFromGlobal(global);
            QMouseEvent release(QEvent::MouseButtonRelease, local, local, global, Qt::LeftButton, Qt::NoButton,
                                Qt::NoModifier);
            QApplication::sendEvent(popup, &release);
        } else {
            QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, at);
        }
        QApplication::processEvents();
        EXPECT_EQ(target->releases, 1);
        EXPECT_EQ(target->clicks, 1) << "the other item is clicked";
        EXPECT_FALSE(target->held) << "nothing is left held down";
        EXPECT_EQ(p.window.focusWidget(), target) << "the click gave it the focus";
        // The next click on it is its own: nothing is held back or sent twice.
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, at, 500);
        EXPECT_EQ(target->presses, 2);
        EXPECT_EQ(target->releases, 2);
        EXPECT_EQ(target->clicks, 2);
        EXPECT_FALSE(target->held);
    }
}

// The reviewed picture of the button part: the red arrow on white.
TEST(PopupWidget, ArrowMatchesItsGoldenImage) {
    FakeOwner owner;
    PopupWidget box(nullptr, &owner, 120, 21);
    QImage image(120, 21, QImage::Format_ARGB32);
    image.fill(Qt::white);
    {
        QPainter painter(&image);
        box.draw_box(painter, image.rect());
    }
    const QImage part = image.copy(120 - 16 - 3, 0, 16 + 3, 21).convertToFormat(QImage::Format_RGB32);
    const QString golden = QStringLiteral(TB_VIEWER_GOLDEN "/popup-arrow.png");
    if (qEnvironmentVariableIsSet("TB_WRITE_GOLDEN")) part.save(golden);
    const QImage want = QImage(golden).convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(want.isNull()) << "the golden image must exist";
    EXPECT_EQ(part, want);
    // The arrow's tip and body are red; the corners of the button face white.
    const int c = 119 - 16 / 2, m = (20 - 1) / 2;
    EXPECT_EQ(image.pixelColor(c - 1, m + 2), QColor(255, 0, 0));
    EXPECT_EQ(image.pixelColor(c - 1, m - 3), QColor(255, 0, 0));
    EXPECT_EQ(image.pixelColor(119 - 3, 4), QColor(Qt::white));
}

TEST(Accessibility, ListsAndPopupsReadBack) {
    ShownPopup p({0, 0, 2000, 2000});
    QAccessibleInterface *box = QAccessible::queryAccessibleInterface(p.box);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->role(), QAccessible::ComboBox);
    EXPECT_EQ(box->text(QAccessible::Name), QStringLiteral("Fruit"));
    EXPECT_EQ(box->text(QAccessible::Value), QStringLiteral("Apple"));
    p.box->setFocus();
    QApplication::processEvents();
    EXPECT_TRUE(box->state().focused);
    QAccessibleInterface *list = QAccessible::queryAccessibleInterface(p.box->list());
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->role(), QAccessible::List);
    EXPECT_EQ(list->text(QAccessible::Name), QStringLiteral("Fruit"));
    EXPECT_EQ(list->text(QAccessible::Description), QStringLiteral("Fruit Apple selected ")) << "the drop-down's";
    EXPECT_FALSE(list->state().focused);
}

// ---- items of a form

struct Page {
    VQSObject form;
    std::unique_ptr<PageViewWidget> view;
    int changePasses = 0;
    // The tasks the page's cells started (the cell's name and task type).
    std::vector<std::pair<std::string, int32_t>> tasks;
    // With realPass the page runs its own change pass; otherwise the passes are counted.
    explicit Page(const char *file = "lists.xfdl", bool realPass = false)
        : form(ZFLReadForm((std::string(TB_VIEWER_FORMS) + "/" + file).c_str(), 0x300000)) {
        PageContext ctx;
        ctx.form = [this] { return form; };
        ctx.zoom = [] { return 100; };
        ctx.preference = [](uint32_t) { return false; };
        if (!realPass) ctx.changePass = [this] { ++changePasses; };
        ctx.apiCallInProgress = [] { return true; };
        ctx.runTask = [this](VQSObject node, int32_t type) {
            tasks.emplace_back(node_name(node), type);
            return 0;
        };
        view = std::make_unique<PageViewWidget>(nullptr, ctx);
        if (form && view->build_page("PAGE1")) {
            view->resize(500, 400);
            view->show();
            QApplication::processEvents();
        }
    }
    ~Page() {
        view.reset();
        if (form) ZFLDestroy(form);
    }
    template <class T> T *item(const char *name) const { return dynamic_cast<T *>(view->find_item_by_reference(name)); }
    std::string option(const char *itemName, const char *option) const {
        return reference_literal(child_named(child_named(form, "PAGE1"), itemName), option).value_or("");
    }
};

TEST(ListItems, CellsOfTheGroupAndTheListsSize) {
    Page p;
    ASSERT_NE(p.form, nullptr);
    auto *list = p.item<ListBoxItem>("L1");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->cell_count(), 4) << "C1, C2, C3 and C5 of group G";
    int32_t widest = 0, total = 0;
    for (const char *v : {"Apple", "Banana split", "Cherry", "Go"}) {
        int32_t w = 0, h = 0;
        list->value_font()->measureText(v, &w, &h, false);
        widest = std::max(widest, w);
        total += h;
    }
    EXPECT_EQ(list->item_box().width, widest + 6);
    EXPECT_EQ(list->item_box().height, total + 6);
    ListControl *w = list->list_widget();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->count(), 4);
    EXPECT_EQ(w->selection(), 1) << "the value names C2";
    auto *empty = p.item<ListBoxItem>("EMPTY");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->cell_count(), 0);
    EXPECT_EQ(empty->list_widget()->list_height(), 6);
    // The page keeps the newest cell item on each node: the popups' came after the list's.
    auto *c2 = dynamic_cast<CellItem *>(PageViewWidget::cell_item(child_named(child_named(p.form, "PAGE1"), "C2")));
    ASSERT_NE(c2, nullptr);
    int chain = 0;
    for (CellItem *c = c2; c; c = c->next_cell()) ++chain;
    EXPECT_EQ(chain, 7) << "one cell item per list, popup and combo box of group G";
}

TEST(ListItems, ChoosingACellWritesTheListsValue) {
    Page p;
    auto *list = p.item<ListBoxItem>("L1");
    ASSERT_TRUE(list && list->list_widget());
    ListControl *w = list->list_widget();
    w->setFocus();
    QTest::keyClick(w, Qt::Key_Up);
    EXPECT_EQ(p.option("L1", "value"), "C2") << "the choice waits until the key's handling is over";
    QApplication::processEvents();
    EXPECT_EQ(p.option("L1", "value"), "C1");
    using Task = std::pair<std::string, int32_t>;
    EXPECT_EQ(p.tasks, std::vector<Task>{Task("C1", task_type::kSelect)}) << "the cell's select task ran";
    // A disabled cell cannot be chosen.
    for (int i = 0; i < 2; ++i) {
        QTest::keyClick(w, Qt::Key_Down);
        QApplication::processEvents();
    }
    EXPECT_EQ(w->selection(), 2);
    EXPECT_EQ(p.option("L1", "value"), "C2");
    EXPECT_EQ(p.tasks, (std::vector<Task>{Task("C1", task_type::kSelect), Task("C2", task_type::kSelect)}));
}

// A list or a popup whose value is its last cell opens with no blank rows: a list that fits
// shows every cell from the first, one that does not keeps its last page full; the chosen
// cell shows either way. The lists of a form, and a drop-down cut by a low screen.
TEST(ListItems, AListWhoseValueIsItsLastCellKeepsItsLastPageFull) {
    struct Shown {
        int32_t top, rows, count, selection;
    };
    auto shown = [](const ListControl &w) {
        return Shown{w.top_index(), rows_shown(w.height(), w.entry_height()), w.count(), w.selection()};
    };
    auto check = [](const char *what, const Shown &s) {
        SCOPED_TRACE(what);
        ASSERT_GT(s.count, 0);
        EXPECT_EQ(s.selection, s.count - 1) << "the last cell is chosen";
        EXPECT_GE(s.selection, s.top) << "the chosen cell shows";
        EXPECT_LT(s.selection, s.top + s.rows) << "the chosen cell shows";
        if (s.rows >= s.count) EXPECT_EQ(s.top, 0) << "a list that fits shows all its cells";
        else EXPECT_EQ(s.top, s.count - s.rows) << "the last page is full";
    };
    Page p("list-tops.xfdl");
    ASSERT_NE(p.form, nullptr);
    auto *fits = p.item<ListBoxItem>("FITS");
    auto *tall = p.item<ListBoxItem>("LONG");
    auto *popup = p.item<PopupItem>("LAST");
    ASSERT_TRUE(fits && fits->list_widget() && tall && tall->list_widget() && popup && popup->popup_widget());
    const Shown f = shown(*fits->list_widget());
    EXPECT_GE(f.rows, f.count) << "sized to its cells";
    check("a list that fits", f);
    const Shown l = shown(*tall->list_widget());
    EXPECT_LT(l.rows, l.count) << "sized to show a few";
    check("a longer list", l);
    PopupWidget *box = popup->popup_widget();
    QTest::mouseClick(box, Qt::LeftButton);
    ASSERT_TRUE(box->list_open());
    check("a popup's drop-down", shown(*box->list()));
    QTest::mouseClick(box, Qt::LeftButton);
    // A screen that ends a few rows under the box cuts the drop-down.
    ShownPopup cut({0, 0, 2000, 0});
    std::vector<std::unique_ptr<FakeCell>> more = make_cells(8);
    for (auto &c : more) cut.box->list()->add_cell(c.get());
    const int32_t count = cut.box->list()->count();
    cut.box->move(20, 5); // more room under the box than above it
    QApplication::processEvents();
    const QPoint under = cut.box->mapToGlobal(QPoint(0, cut.box->height()));
    cut.owner.screen = ScreenRect{0, 0, 2000, under.y() + 1 + 30 + 5 * 15 + 6};
    cut.box->select_index(count - 1);
    QTest::mouseClick(cut.box, Qt::LeftButton);
    ASSERT_TRUE(cut.box->list_open());
    const Shown c = shown(*cut.box->list());
    EXPECT_LT(c.rows, c.count) << "the screen cuts the list";
    check("a cut drop-down", c);
}

// A popup of a page whose change pass runs: the popup's own "on" is not taken for a
// compute asking to activate it (which wrote it back to "off" and kept the list shut), so a
// click opens the list and a second click closes it.
TEST(PopupItems, AClickOpensTheListWhileTheChangePassRuns) {
    Page p("lists.xfdl", true);
    auto *popup = p.item<PopupItem>("P1");
    ASSERT_TRUE(popup && popup->popup_widget());
    PopupWidget *box = popup->popup_widget();
    QTest::mouseClick(box, Qt::LeftButton);
    EXPECT_TRUE(box->list_open());
    EXPECT_EQ(p.option("P1", "activated"), "on");
    QTest::mouseClick(box, Qt::LeftButton);
    EXPECT_FALSE(box->list_open());
    EXPECT_EQ(p.option("P1", "activated"), "off");
}

TEST(PopupItems, DisplayTextRules) {
    Page p;
    VQSObject page = child_named(p.form, "PAGE1");
    // A popup whose value names no selectable cell when its list is filled loses the value.
    EXPECT_EQ(p.option("P3", "value"), "");
    EXPECT_EQ(p.option("P4", "value"), "");
    struct Case {
        const char *popup;
        const char *value; // written after the page is built (null: as the form has it)
        const char *want;
    };
    const Case cases[] = {
        {"P1", nullptr, "Banana split"}, // the chosen cell's value
        {"P2", nullptr, "Pick"},         // a cell of another group: the label
        {"P5", nullptr, "None yet"},     // nothing chosen: the label
        {"P3", "C3", ""},                // an inactive cell: an empty box
        {"P4", "C5", ""},                // a cell that submits instead of selecting: empty
        {"P3", "NOSUCH", "Pick"},        // a name of no item: the label
    };
    for (const Case &c : cases) {
        auto *popup = p.item<PopupItem>(c.popup);
        ASSERT_NE(popup, nullptr) << c.popup;
        if (c.value) {
            ASSERT_EQ(ZFLSetLiteralByRef(child_named(page, c.popup), "value", 0, c.value), 0);
        }
        EXPECT_EQ(popup->display_text(), c.want) << c.popup << " " << (c.value ? c.value : "");
    }
}

TEST(PopupItems, PixelsOfTheTextAreaAndAPrintedPopup) {
    Page p;
    auto *popup = p.item<PopupItem>("P1");
    ASSERT_TRUE(popup && popup->popup_widget());
    const QImage image = popup->popup_widget()->grab().toImage();
    const auto &b = popup->body_box();
    ASSERT_EQ(image.width(), b.width);
    // The text area is white (the popup's background) with dark text in it; the
    // button part carries the red arrow.
    int dark = 0, red = 0;
    for (int y = 3; y < image.height() - 3; ++y)
        for (int x = 3; x < image.width() - 16 - 4; ++x) dark += image.pixelColor(x, y).lightness() < 100;
    for (int y = 0; y < image.height(); ++y)
        for (int x = image.width() - 16; x < image.width(); ++x) red += image.pixelColor(x, y) == QColor(255, 0, 0);
    EXPECT_GT(dark, 10) << "the chosen cell's text";
    EXPECT_GT(red, 10) << "the arrow";
    EXPECT_EQ(image.pixelColor(3, 3), QColor(Qt::white));

    // Printed: text only, no arrow, no frame.
    QImage paper(b.width * 3, b.height * 3, QImage::Format_RGB32);
    paper.fill(Qt::white);
    {
        QPainter qp(&paper);
        ScalingDC dc(qp, 360, 360, true);
        dc.SetScale(ScalingDC::kTwipsMode, b.width * 3, b.height * 3, 0, 0, b.width * 36, b.height * 36);
        popup->print(dc, QRect(0, 0, b.width, b.height));
    }
    int printedDark = 0, printedRed = 0;
    for (int y = 0; y < paper.height(); ++y)
        for (int x = 0; x < paper.width(); ++x) {
            printedDark += paper.pixelColor(x, y).lightness() < 100;
            printedRed += paper.pixelColor(x, y) == QColor(255, 0, 0);
        }
    EXPECT_GT(printedDark, 10);
    EXPECT_EQ(printedRed, 0);
}

TEST(ListItems, PrintedListInvertsTheChosenCell) {
    Page p;
    auto *list = p.item<ListBoxItem>("L1");
    ASSERT_NE(list, nullptr);
    const auto &b = list->body_box();
    QImage paper(b.width, b.height, QImage::Format_RGB32);
    paper.fill(Qt::white);
    {
        QPainter qp(&paper);
        ScalingDC dc(qp, 120, 120, true);
        dc.SetScale(ScalingDC::kTwipsMode, b.width, b.height, 0, 0, b.width * 12, b.height * 12);
        list->print(dc, QRect(0, 0, b.width, b.height));
    }
    // Four rows in the body: the second (C2, the value) is filled black.
    const int step = (b.height - 1 - 2) / ((b.height + 2) / list->value_font()->lineHeight());
    const int row1 = 1 + step + 1;
    int black = 0;
    for (int x = 2; x < b.width - 2; ++x) black += paper.pixelColor(x, row1) == QColor(Qt::black);
    EXPECT_GT(black, (b.width - 4) / 2) << "the chosen cell is printed inverted";
    EXPECT_EQ(paper.pixelColor(b.width / 2, 1 + step / 2 - 3), QColor(Qt::white)) << "the first cell is not";
}

// ---- combo boxes and the date picker

TEST(ComboWidget, ButtonPartDateModeAndALockedComboBeeps) {
    FakeOwner owner;
    QWidget window;
    window.resize(300, 100);
    auto *edit = new ComboField(&window, nullptr, 1);
    auto *button = new ComboButton(&window, &owner, 120, 21, edit);
    EXPECT_EQ(button->part_width(), 18) << "the popup's button and 2";
    edit->setGeometry(10, 10, 102, 21);
    button->setGeometry(112, 10, 18, 21);
    window.show();
    QApplication::processEvents();
    owner.dateMode = true;
    owner.screen = ScreenRect{0, 0, 2000, 2000};
    // Down in the edit part opens the picker in date mode.
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_Down);
    EXPECT_EQ(owner.pickers, 1);
    // A combo locked by a signature beeps; a read-only one does nothing.
    owner.locked = true;
    const int beeps = tb::ui::beep_count();
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(tb::ui::beep_count(), beeps + 1);
    owner.locked = false;
    owner.editState = 1;
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(owner.pickers, 1);
    // Outside date mode Down opens the list.
    owner.editState = 0;
    owner.dateMode = false;
    QTest::keyClick(edit, Qt::Key_Down);
    EXPECT_TRUE(button->list_open());
    EXPECT_EQ(owner.pickers, 1);
    button->close_list(false);
    // The edit part speaks as a combo box.
    QAccessibleInterface *a = QAccessible::queryAccessibleInterface(edit);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->role(), QAccessible::ComboBox);
    EXPECT_EQ(a->text(QAccessible::Name), QStringLiteral("Fruit"));
}

// The reviewed picture of the calendar icon of date mode.
TEST(ComboWidget, CalendarIconMatchesItsGoldenImage) {
    QImage image(18, 21, QImage::Format_RGB32);
    image.fill(Qt::white);
    {
        QPainter painter(&image);
        ComboButton::draw_calendar(painter);
    }
    const QString golden = QStringLiteral(TB_VIEWER_GOLDEN "/calendar-icon.png");
    if (qEnvironmentVariableIsSet("TB_WRITE_GOLDEN")) image.save(golden);
    const QImage want = QImage(golden).convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(want.isNull()) << "the golden image must exist";
    EXPECT_EQ(image, want);
    // Pens as the icon's table gives them (the last point of each line is not drawn).
    struct Probe {
        int x, y;
        QColor colour;
    };
    const Probe probes[] = {{2, 5, QColor(0x40, 0x40, 0x40)},  {2, 15, QColor(0x40, 0x40, 0x40)},
                            {2, 17, QColor(Qt::white)},         {14, 5, QColor(0x60, 0x60, 0x60)}, {2, 16, QColor(0x80, 0x80, 0x80)},
                            {14, 10, QColor(0x80, 0x80, 0x80)}, {3, 16, QColor(0x80, 0x80, 0x80)},
                            {4, 6, QColor(0x40, 0x80, 0xFF)},   {5, 6, QColor(0x80, 0x80, 0x80)},
                            {9, 11, QColor(255, 0, 0)},         {10, 12, QColor(255, 0, 0)},
                            {11, 11, QColor(0xC0, 0xC0, 0xC0)}, {8, 14, QColor(0xC0, 0xC0, 0xC0)}};
    for (const Probe &p : probes) EXPECT_EQ(image.pixelColor(p.x, p.y), p.colour) << p.x << "," << p.y;
}

TEST(ComboItems, SizesAndDateFormatsInAnyLetterCase) {
    Page p;
    auto *cb = p.item<ComboBoxItem>("CB");
    auto *d1 = p.item<ComboBoxItem>("D1");
    auto *d2 = p.item<ComboBoxItem>("D2");
    ASSERT_TRUE(cb && d1 && d2);
    int32_t w = 0, h = 0;
    cb->value_font()->measureCells(10, 3, &w, &h, false);
    EXPECT_EQ(cb->body_box().width, w + 24) << "characters + 24";
    EXPECT_EQ(cb->body_box().height, cb->value_font()->lineHeight() + 6) << "one line + 6 whatever the lines";
    EXPECT_FALSE(cb->has_date_format());
    EXPECT_TRUE(d1->has_date_format());
    EXPECT_TRUE(d2->has_date_format()) << "DATE";
    EXPECT_TRUE(d1->date_mode()) << "a 6.5 form without cells";
    EXPECT_FALSE(cb->date_mode());
    ASSERT_TRUE(d1->button() && d1->edit());
    EXPECT_EQ(d1->button()->width(), d1->button()->part_width());
    // Before 6.1 a date combo box offers its list.
    Page old("lists-6.0.xfdl");
    auto *d60 = old.item<ComboBoxItem>("D1");
    ASSERT_NE(d60, nullptr);
    EXPECT_TRUE(d60->has_date_format());
    EXPECT_FALSE(d60->date_mode());
}

VQSObject value_node_of(const Page &p, const char *item) {
    return ZFLDereference(child_named(child_named(p.form, "PAGE1"), item), "value", 0, 0x10001);
}

TEST(DatePicker, InitialDateFromTheItemsFormat) {
    Page p;
    VQSObject d1 = value_node_of(p, "D1"), list = value_node_of(p, "L1");
    ASSERT_TRUE(d1 && list);
    struct Case {
        const char *what;
        VQSObject node;
        const char *text;
        std::optional<CalendarDate> want;
    };
    const Case cases[] = {
        {"a date in the item's format", d1, "2024/02/29", CalendarDate{2024, 2, 29}},
        {"a text the format cannot read preselects nothing", d1, "not a date", std::nullopt},
        {"an empty text", d1, "", std::nullopt},
        {"an item without a format never preselects", list, "2024/02/29", std::nullopt},
    };
    for (const Case &c : cases) EXPECT_EQ(date_picker_initial(c.node, c.text), c.want) << c.what;
    // The calendar opens on it; without one it keeps its own default.
    DatePicker picker(nullptr, date_picker_initial(d1, "2024/02/29"));
    EXPECT_EQ(picker.calendar()->selectedDate(), QDate(2024, 2, 29));
    DatePicker none(nullptr, date_picker_initial(d1, "not a date"));
    EXPECT_EQ(none.calendar()->selectedDate(), QCalendarWidget().selectedDate());
}

// Runs the picker of a combo box and, once it shows, presses a key in its calendar.
void answer_picker(Qt::Key key, const QDate &date) {
    QTimer::singleShot(50, [key, date] {
        auto *picker = qobject_cast<DatePicker *>(QApplication::activePopupWidget());
        if (!picker) return;
        if (date.isValid()) picker->calendar()->setSelectedDate(date);
        QTest::keyClick(picker->calendar(), key);
    });
}

TEST(DatePicker, EnterPicksAndEscapeGivesNothing) {
    DatePicker picker(nullptr, CalendarDate{2024, 2, 29});
    answer_picker(Qt::Key_Return, QDate(999, 1, 2));
    EXPECT_EQ(picker.run(), std::optional<std::string>("0999/01/02"));
    EXPECT_FALSE(picker.isVisible());
    answer_picker(Qt::Key_Escape, QDate(2000, 1, 1));
    EXPECT_EQ(picker.run(), std::nullopt);
}

TEST(DatePicker, EscapeKeepsTheComboValueAndCommitsNothing) {
    Page p;
    auto *d1 = p.item<ComboBoxItem>("D1");
    ASSERT_TRUE(d1 && d1->edit());
    const std::string before = p.option("D1", "value");
    const std::string shown = d1->edit()->get_value(false, false);
    const int passes = p.changePasses;
    answer_picker(Qt::Key_Escape, QDate(2001, 5, 6));
    d1->combo_show_date_picker();
    EXPECT_EQ(p.option("D1", "value"), before);
    EXPECT_EQ(d1->edit()->get_value(false, false), shown);
    EXPECT_EQ(p.changePasses, passes) << "nothing committed";
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr) << "closed";
    answer_picker(Qt::Key_Return, QDate(2001, 5, 6));
    d1->combo_show_date_picker();
    EXPECT_NE(p.option("D1", "value"), before) << "a picked date is committed";
    EXPECT_GT(p.changePasses, passes);
}

// A picked date is written under the document's compute-suppression count, as a button's
// `activated` is: the compute that reads the combo box's value finds the count at 1 (the
// change pass it asks for waits), the count is back at 0 afterwards, and the computed value
// has reached the form.
TEST(DatePicker, APickedDateIsWrittenUnderTheDocumentsComputeSuppression) {
    test::ProbePackage package;
    ASSERT_TRUE(package.registered);
    ComputeSuppression document;
    VQSObject form = ZFLReadForm((std::string(TB_VIEWER_FORMS) + "/date-compute.xfdl").c_str(), 0x300000);
    ASSERT_NE(form, nullptr);
    PageContext ctx;
    ctx.form = [form] { return form; };
    ctx.zoom = [] { return 100; };
    ctx.preference = [](uint32_t) { return false; };
    ctx.apiCallInProgress = [] { return true; };
    ctx.computeSuppression = &document;
    auto view = std::make_unique<PageViewWidget>(nullptr, ctx);
    ASSERT_TRUE(view->build_page("PAGE1"));
    auto *when = dynamic_cast<ComboBoxItem *>(view->find_item_by_reference("WHEN"));
    ASSERT_TRUE(when && when->date_mode());
    when->datePickerForTest = [](const std::string &) { return std::optional<std::string>("2001/05/06"); };
    test::g_probe = test::ProbeState{&document, view.get(), {}};
    when->combo_show_date_picker();
    // The picked text, then the value as the date format presents it: both written under
    // the count.
    VQSObject page = child_named(form, "PAGE1");
    const std::string shown = reference_literal(child_named(page, "WHEN"), "value").value_or("");
    EXPECT_EQ(test::g_probe.seen, (std::vector<std::string>{"2001/05/06@1", shown + "@1"}));
    EXPECT_EQ(shown, "6 May 2001");
    EXPECT_EQ(document.count(), 0) << "lowered again after the write";
    EXPECT_EQ(reference_literal(child_named(page, "OUT"), "value").value_or(""), shown);
    test::g_probe = test::ProbeState{};
    view.reset();
    ZFLDestroy(form);
}

TEST(DatePicker, AClickOutsideClosesIt) {
    QWidget anchor;
    anchor.setGeometry(100, 100, 120, 21);
    anchor.show();
    QApplication::processEvents();
    DatePicker picker(&anchor, CalendarDate{2024, 5, 6});
    QTimer::singleShot(50, [&picker] {
        const QPoint outside(picker.width() + 20, picker.height() + 20);
        QMouseEvent press(QEvent::MouseButtonPress, outside, picker.mapToGlobal(outside), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&picker, &press);
    });
    EXPECT_EQ(picker.run(), std::nullopt);
    EXPECT_FALSE(picker.isVisible());
    // Placed below the anchor and from its left edge.
    const QPoint a = anchor.mapToGlobal(QPoint(0, 0));
    EXPECT_EQ(picker.pos(), QPoint(a.x(), a.y() + 21));
}

// A date combo box without choices (and any combo box without them) has an edit part as
// wide as an empty field beside its button, one line plus 6 high, and a date typed into it
// shows whole.
TEST(ComboBoxes, WithoutChoicesTheEditPartHasRoomToType) {
    Page p("fill-mouse.xfdl");
    ASSERT_NE(p.form, nullptr);
    auto *when = p.item<ComboBoxItem>("WHEN");
    ASSERT_TRUE(when && when->edit() && when->button() && when->value_font());
    EXPECT_TRUE(when->date_mode());
    int32_t w = 0, h = 0;
    when->value_font()->measureCells(30, 1, &w, &h, false);
    EXPECT_EQ(when->body_box().width, w + 24);
    EXPECT_EQ(when->edit()->width(), when->body_box().width - when->button()->part_width());
    EXPECT_EQ(when->edit()->height(), when->body_box().height);
    EXPECT_EQ(when->button()->geometry().left(), when->edit()->geometry().right() + 1);
    when->edit()->setFocus();
    QTest::keyClicks(when->edit(), "2026-12-18");
    EXPECT_EQ(when->edit()->plain_text(), QString("2026-12-18"));
    EXPECT_LE(when->edit()->document()->idealWidth(), when->edit()->viewport()->width()) << "the date shows whole";
}

// A date combo box checks what is typed into it as a date field with the same format
// does: an impossible date (the 31st of February) fails the format in both, and both show
// it alike, with the error colour behind the typed text; clicked again, the combo box's
// message tool says "This entry is invalid". A real date passes in both, on white.
TEST(ComboBoxes, ATypedValueIsCheckedAndShownAsInAFieldOfTheSameFormat) {
    Page p("combo-check.xfdl", true);
    ASSERT_NE(p.form, nullptr);
    auto *field = p.item<FieldItem>("FIELD");
    auto *combo = p.item<ComboBoxItem>("COMBO");
    ASSERT_TRUE(field && combo && combo->edit());
    VQSObject page = child_named(p.form, "PAGE1");
    // The widget the user types into: the field's editor (made when it takes the focus),
    // the combo box's edit part.
    auto editor_of = [&](VisibleItem *item) -> QWidget * {
        if (item == combo) return combo->edit();
        item->widget()->setFocus();
        QApplication::processEvents();
        return qobject_cast<FieldWidget *>(QApplication::focusWidget());
    };
    const struct {
        const char *typed;
        bool invalid;
    } cases[] = {{"31/02/2024", true}, {"29/02/2024", false}};
    for (const auto &c : cases) {
        for (VisibleItem *item : {static_cast<VisibleItem *>(field), static_cast<VisibleItem *>(combo)}) {
            SCOPED_TRACE(std::string(c.typed) + " in " + item->name());
            QWidget *into = editor_of(item);
            ASSERT_NE(into, nullptr);
            into->setFocus();
            QApplication::processEvents();
            QTest::keyClick(into, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClicks(into, c.typed);
            QTest::keyClick(into, Qt::Key_Tab);
            QApplication::processEvents();
            VQSObject v = ZFLDereference(child_named(page, item->name().c_str()), "value", 0, 0x10001);
            ASSERT_NE(v, nullptr);
            EXPECT_EQ(ZFLGetFormatResult(v) != 0, c.invalid);
            // A date that passes is shown as the format presents it; one that fails stays.
            if (c.invalid) {
                EXPECT_EQ(node_literal(v).value_or(""), c.typed);
            }
            // What shows the value now (a field left shows its face again).
            QWidget *shown = item == combo ? static_cast<QWidget *>(combo->edit()) : field->widget();
            ASSERT_NE(shown, nullptr);
            const QColor base = shown->palette().color(QPalette::Base);
            const uint32_t error = p.view->error_colour();
            const QColor want = c.invalid ? QColor(error & 0xFF, (error >> 8) & 0xFF, (error >> 16) & 0xFF) : QColor(Qt::white);
            EXPECT_EQ(base, want) << base.name().toStdString();
            // Clicked again, the combo box's message tool tells what is wrong.
            if (item != combo) continue;
            QTest::mouseClick(shown, Qt::LeftButton, Qt::NoModifier, QPoint(4, shown->height() / 2));
            for (int i = 0; i < 3; ++i) QApplication::processEvents();
            MessageTool *tool = p.view->message_tool();
            const QString said = tool->isVisible() ? tool->texts()[0] : QString();
            EXPECT_EQ(said.contains("This entry is invalid"), c.invalid) << said.toStdString();
        }
    }
}

// Fields, lists and combo boxes show their label painted by the pane over the label box,
// the body right below it, with no widget of its own; a popup's label is its button text,
// with nothing above.
TEST(ItemLabels, AboveFieldsListsAndComboBoxes) {
    Page p("labels.xfdl");
    ASSERT_NE(p.form, nullptr);
    struct Row {
        const char *name, *text;
    };
    for (const Row &r : {Row{"NAME", "Your name"}, Row{"FRUIT", "Fruit list"}, Row{"COMBO", "Fruit combo"}}) {
        SCOPED_TRACE(r.name);
        auto *item = p.item<InteractiveItem>(r.name);
        ASSERT_TRUE(item && item->has_label() && item->widget());
        const Box label = item->label_box(), body = item->body_box();
        EXPECT_GT(label.height, 10);
        EXPECT_EQ(body.y, label.y + label.height);
        EXPECT_EQ(item->label_rect(), QRect(label.x, label.y, label.width, label.height));
        EXPECT_TRUE(item->label_shown());
        EXPECT_EQ(item->label_text(), r.text);
        // Nothing but the item's own widget lies over the label's place.
        QWidget *surface = item->widget()->parentWidget();
        for (QWidget *child : surface->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
            if (!child->isVisible() || child == item->widget()) continue;
            EXPECT_FALSE(child->geometry().intersects(item->label_rect())) << child->metaObject()->className();
        }
    }
    EXPECT_FALSE(p.item<InteractiveItem>("POP")->has_label());
    // No label, nothing painted (the zoomed placement is the check box's, in its own test).
    auto *bare = p.item<InteractiveItem>("BARE");
    ASSERT_NE(bare, nullptr);
    EXPECT_FALSE(bare->has_label());
}

} // namespace
} // namespace tb::viewer
