// The window base, boxes, the desktop's values, the clipboard and file dialogs, headless.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>

#include <memory>

#include "platform/ui/desktop.h"
#include "platform/ui/message_box.h"
#include "platform/ui/window.h"
#include "qt_app.h"

namespace {

using tb::ui::Delivery;
using tb::ui::Window;

// Keeps what arrives, in order, so the tests can tell when something was delivered as well as
// what.
struct Parent : Window {
    std::vector<std::pair<int, int>> got;
    std::vector<int> ticks;
    void onNotify(int id, int code, Window *) override { got.emplace_back(id, code); }
    void onTimer(int id) override { ticks.push_back(id); }
};

TEST(UiWindow, SentNotificationsArriveAtOncePostedOnesThroughTheEventLoop) {
    Parent parent;
    auto *middle = new QWidget(&parent); // a plain widget between them is passed over
    auto *child = new Window(middle, 300);
    // Sent means that the parent's handler has run by the time the call returns, so the record is
    // there without any event processing.
    EXPECT_TRUE(child->notifyParent(105, Delivery::sent));
    EXPECT_EQ(parent.got, (std::vector<std::pair<int, int>>{{300, 105}}));
    EXPECT_TRUE(child->notifyParent(102, Delivery::posted));
    // The posted notification is accepted but still waiting; the count changes only once
    // processEvents runs.
    EXPECT_EQ(parent.got.size(), 1u);
    QCoreApplication::processEvents();
    EXPECT_EQ(parent.got.back(), std::make_pair(300, 102));
    Window orphan(nullptr, 5);
    // With no parent to receive it, the notification is refused, and the return value says so.
    EXPECT_FALSE(orphan.notifyParent(1));
}

TEST(UiWindow, APostedNotificationToADeletedWindowIsDropped) {
    auto parent = std::make_unique<Parent>();
    Window *child = new Window(parent.get(), 301);
    EXPECT_TRUE(child->notifyParent(1, Delivery::posted));
    // Deletes the parent, and the child with it, while the notification is still queued. Nothing
    // can be compared afterwards, so the test passes by getting through processEvents without
    // touching the deleted windows.
    parent.reset();
    QCoreApplication::processEvents(); // nothing left to deliver to
    SUCCEED();
}

TEST(UiWindow, TimersByIdRestartAndStop) {
    Parent w;
    // An interval of 0 is refused and starts no timer.
    EXPECT_FALSE(w.setTimer(1, 0));
    ASSERT_TRUE(w.setTimer(1, 10));
    ASSERT_TRUE(w.setTimer(2, 10));
    ASSERT_TRUE(w.setTimer(1, 10)); // restarted, still one timer of id 1
    // Timer 2 is stopped before the event loop has run, so no tick of it can have been delivered.
    // The second call returns false because no timer of that id is left.
    EXPECT_TRUE(w.killTimer(2));
    EXPECT_FALSE(w.killTimer(2));
    QElapsedTimer t;
    // The wait ends at the first tick and gives up after five seconds, which leaves a slow machine
    // ample time for a 10 ms timer.
    t.start();
    while (w.ticks.empty() && t.elapsed() < 5000) QTest::qWait(5);
    // Without this the loop below would pass over an empty list and check nothing.
    ASSERT_FALSE(w.ticks.empty());
    for (int id : w.ticks) EXPECT_EQ(id, 1);
}

TEST(UiWindow, WindowIdsAreWidgetAddressesAndStaleIdsAnswerNull) {
    auto w = std::make_unique<Window>();
    uintptr_t id = tb::ui::window_id(w.get());
    EXPECT_EQ(id, reinterpret_cast<uintptr_t>(w.get()));
    EXPECT_EQ(tb::ui::widget_of_id(id), w.get());
    w.reset();
    // The number is now the address of a freed object. The null answer shows that an id is looked
    // up and not simply cast back to a pointer.
    EXPECT_EQ(tb::ui::widget_of_id(id), nullptr);
    EXPECT_EQ(tb::ui::widget_of_id(0), nullptr);
}

TEST(UiWindow, WindowsAreCentredOverTheirParentOrTheScreenAndKeptOnIt) {
    struct Case {
        const char *what;
        QSize frame;
        QRect over, screen;
        QPoint want;
    };
    const QRect screen(0, 0, 1280, 1024), shifted(100, 30, 1280, 994);
    // The room left over is halved and added to the corner of the area: (1280 - 600) / 2 = 340 and
    // (1024 - 400) / 2 = 312. On the shifted screen its origin is added, giving 100 + 340 and 30 +
    // 297. Near the right edge centring gives x = 1100 - 100 = 1000, pulled back to 1280 - 400 =
    // 880. A frame larger than the screen would start at -60, -38; the top left corner wins, so
    // its title stays reachable.
    const Case cases[] = {
        {"on the screen", {600, 400}, screen, screen, {340, 312}},
        {"an odd room rounds down", {601, 401}, screen, screen, {339, 311}},
        {"on a screen whose area starts past a panel", {600, 400}, shifted, shifted, {440, 327}},
        {"over a parent", {200, 100}, {100, 100, 400, 300}, screen, {200, 200}},
        {"over a parent near the right edge: kept on the screen", {400, 100}, {1100, 100, 200, 100}, screen,
         {880, 100}},
        {"over a parent above the screen's top", {200, 200}, {100, -150, 200, 100}, screen, {100, 0}},
        {"larger than the screen: its top left corner", {1400, 1100}, screen, screen, {0, 0}},
    };
    for (const Case &c : cases) EXPECT_EQ(tb::ui::centred_position(c.frame, c.over, c.screen), c.want) << c.what;
    // A frame put somewhere moves only as far as it takes to lie inside the screen.
    const struct Kept {
        const char *what;
        QRect frame;
        QPoint want;
    } kept[] = {
        {"inside: stays", {100, 100, 700, 600}, {100, 100}},
        {"below the bottom: moved up only", {100, 100, 644, 1024}, {100, 0}},
        {"past the right and above the top", {900, 100 - 300, 500, 400}, {1280 - 500, 0}},
    };
    const QRect wide(0, 0, 1280, 1024);
    for (const Kept &k : kept) EXPECT_EQ(tb::ui::kept_inside(k.frame, wide), k.want) << k.what;

    // A window goes to the centre of its screen, a child window over its shown parent.
    QWidget top;
    top.resize(300, 200);
    tb::ui::centre_window(&top);
    const QRect area = top.screen()->availableGeometry();
    EXPECT_EQ(top.frameGeometry().center(), area.center()) << "the offscreen screen's centre";
    // Moved away from the middle, so that centring over the parent and centring on the screen give
    // different positions.
    top.move(area.topLeft());
    top.show();
    // Qt::Window makes the child a window of its own, with pos() in screen coordinates; otherwise
    // it would be relative to the parent.
    QWidget child(&top, Qt::Window);
    child.resize(100, 50);
    tb::ui::centre_window(&child);
    EXPECT_EQ(child.pos(), tb::ui::centred_position({100, 50}, top.frameGeometry(), area));
}

TEST(UiMessageBox, ScriptedAnswersAndRecords) {
    using namespace tb::ui;
    // An empty script answers with the default button, which the style selects: the second of Yes,
    // No and Cancel is No. A scripted answer takes precedence over it.
    struct Case {
        uint32_t style;
        std::vector<int> script;
        int answer;
    } cases[] = {
        {box::kOk, {}, answer::kOk},
        {box::kOkCancel, {}, answer::kOk},
        {box::kYesNoCancel | box::kTaskModal, {}, answer::kYes},
        {box::kYesNoCancel | box::kDefaultButton2, {}, answer::kNo},
        {box::kYesNoCancel | box::kDefaultButton3, {}, answer::kCancel},
        {box::kYesNo | box::kDefaultButton3, {}, answer::kYes}, // no third button: the first
        {box::kYesNo, {answer::kNo}, answer::kNo},
        {box::kOkCancel, {answer::kCancel}, answer::kCancel},
    };
    for (const Case &c : cases) {
        script_boxes(c.script);
        EXPECT_EQ(message_box(nullptr, "text é", "", c.style), c.answer) << c.style;
        auto r = take_box_records();
        // Taking the records empties them, so each round sees only its own box.
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0].text, "text é");
        EXPECT_EQ(r[0].style, c.style);
        EXPECT_EQ(r[0].answer, c.answer);
    }
    end_box_script();
    // Headless without a script: the default button, recorded too.
    EXPECT_EQ(message_box(nullptr, "x", "c", box::kYesNo), answer::kYes);
    EXPECT_EQ(take_box_records().size(), 1u);
}

TEST(UiDesktop, PinnedValuesInjectedDpiAndTheBeepCounter) {
    using namespace tb::ui;
    EXPECT_EQ(system_metric(Metric::screenWidth), 1024);
    EXPECT_EQ(system_metric(Metric::verticalScrollWidth), 17);
    EXPECT_EQ(system_colour(SystemColour::window), 0xFFFFFFu);
    EXPECT_EQ(system_colour(SystemColour::highlight), 0x800000u); // navy as 0x00BBGGRR
    EXPECT_EQ(logical_dpi(), 96);
    inject_dpi(144);
    EXPECT_EQ(logical_dpi(), 144);
    // Zero is no resolution but takes the injected value away, and the pinned 96 shows again.
    inject_dpi(0);
    EXPECT_EQ(logical_dpi(), 96);
    // The counter runs for the whole program, so only the difference is compared.
    int before = beep_count();
    beep();
    beep();
    EXPECT_EQ(beep_count(), before + 2);
    set_cursor(Cursor::wait);
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
    // Qt stacks override cursors, so each set_cursor needs its restore_cursor; the null below
    // shows that the stack is empty again.
    restore_cursor();
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST(UiDesktop, ClipboardAndScriptedFileDialogs) {
    using namespace tb::ui;
    // The two last characters take two and three bytes in UTF-8, so a conversion through a
    // narrower encoding would lose them.
    ASSERT_TRUE(set_clipboard_text("form é€"));
    EXPECT_EQ(clipboard_text(), "form é€");
    // One entry answers one request: a path is the chosen file, and nullopt is a dialog the user
    // cancelled.
    script_file_dialogs({std::string("/tmp/a.xfdl"), std::nullopt});
    FileDialogRequest open{false, "Open", "/tmp", "Forms (*.xfdl)"};
    EXPECT_EQ(file_dialog(nullptr, open), std::optional<std::string>("/tmp/a.xfdl"));
    EXPECT_EQ(file_dialog(nullptr, open), std::nullopt);
    EXPECT_EQ(file_dialog(nullptr, open), std::nullopt); // script used up: cancelled
    auto r = take_file_dialog_records();
    // Cancelled requests are recorded too, including the one made after the script had run out.
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].title, "Open");
    end_file_dialog_script();
}

} // namespace
