// Buttons on a page built off screen from a fixture form: the activated state while a
// button is held down, the task road with each button's task type, Enter, space and Tab,
// image-map clicks and their 16-bit arguments, the colours sampled from the painted
// widget, screen-reader answers, and a button printed on an image.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QTest>

#include <climits>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "compute_probe.h"
#include "offscreen_system.h"
#include "XFDL.h"
#include "drawing/scaling_dc.h"
#include "formNodeP.h"
#include "images/image_header.h"
#include "items/activated_event.h"
#include "items/button_item.h"
#include "items/button_widget.h"
#include "items/frame_lines.h"
#include "items/node_access.h"
#include "page/page_view.h"
#include "platform/ui/message_box.h"
#include "tamberly/formnode_functions.h"
#include "tamberly/legacy_forms.h"
#include "tamberly/legacy_objects.h"

namespace tb::viewer {
namespace {

::testing::Environment *const g_system =
    ::testing::AddGlobalTestEnvironment(new test::OffscreenSystem("viewer_buttons"));

std::string fixture(const char *name) { return std::string(TB_VIEWER_FORMS) + "/" + name; }

struct TaskCall {
    std::string item;
    int32_t type;
    bool operator==(const TaskCall &) const = default;
};

// The fixture shown in a page view; the tasks the buttons start are recorded.
struct Page {
    VQSObject form;
    std::vector<TaskCall> tasks;
    int32_t zoom = 100;
    std::function<void()> onTask; // runs inside a task
    std::unique_ptr<PageViewWidget> view;
    explicit Page(const char *file = "buttons.xfdl") : form(ZFLReadForm(fixture(file).c_str(), 0x300000)) {
        PageContext ctx;
        ctx.form = [this] { return form; };
        ctx.zoom = [this] { return zoom; };
        ctx.preference = [](uint32_t) { return false; };
        ctx.apiCallInProgress = [] { return true; }; // the page timer stays idle
        ctx.runTask = [this](VQSObject node, int32_t type) {
            tasks.push_back({node_name(node), type});
            if (onTask) onTask();
            return 0;
        };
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
    ButtonItem *item(const char *name) const { return dynamic_cast<ButtonItem *>(view->find_item_by_reference(name)); }
    ButtonWidget *widget(const char *name) const {
        ButtonItem *i = item(name);
        return i ? i->button_widget() : nullptr;
    }
    VQSObject node(const char *name) const { return child_named(child_named(form, "PAGE1"), name); }
    std::string option(const char *name, const char *option) const {
        return reference_literal(node(name), option).value_or("");
    }
};

QRgb rgb(int r, int g, int b) { return qRgb(r, g, b); }

TEST(Buttons, ActivatedStatesAreWrittenAndReadBack) {
    Page p;
    ButtonItem *b = p.item("PLAIN");
    ASSERT_TRUE(b);
    struct Case {
        int32_t state;
        const char *literal;
        int32_t read;
    };
    const Case cases[] = {{kActivatedMaybe, "maybe", -10}, {kActivatedOn, "on", 0}, {kActivatedOff, "off", -1},
                          {7, "maybe", -10},              {-1, "off", -1}};
    for (const Case &c : cases) {
        EXPECT_TRUE(b->task().set_activated(c.state)) << c.state;
        EXPECT_EQ(p.option("PLAIN", "activated"), c.literal) << c.state;
        EXPECT_EQ(b->task().get_activated(), c.read) << c.state;
        EXPECT_FALSE(b->task().writing());
    }
    // Anything but "on" and "maybe" reads as off; an event without an item writes nothing.
    ZFLSetLiteralByRef(p.node("PLAIN"), "activated", 0, "On");
    EXPECT_EQ(b->task().get_activated(), -1);
    ActivatedEvent none(nullptr, p.view.get());
    EXPECT_FALSE(none.set_activated(0));
    EXPECT_EQ(none.get_activated(), -1);
}

// The change pass waits while the item writes its own option, then runs for that change.
struct RecordingHost : PageHost {
    int held = 0, heldAtWrite = -1;
    std::vector<std::string> changes;
    int32_t zoom() const override { return 100; }
    int32_t assign_control_id(VisibleItem *) override { return 300; }
    void release_control_ids(VisibleItem *) override {}
    uint32_t error_colour() const override { return 0; }
    uint32_t mandatory_colour() const override { return 0; }
    FormPalette *palette() override { return nullptr; }
    bool preference(uint32_t) const override { return false; }
    void item_destroyed(VisibleItem *) override {}
    void hold_change_pass(bool on) override { held += on ? 1 : -1; }
    void apply_item_change(VQSObject, int32_t code, const char *text) override {
        heldAtWrite = held;
        changes.push_back(std::to_string(code) + "=" + text);
    }
};

TEST(Buttons, ActivatedIsWrittenWithTheChangePassHeldThenPassed) {
    Page p;
    RecordingHost host;
    Item item(p.node("DEFAULT"));
    ActivatedEvent event(&item, &host);
    EXPECT_TRUE(event.set_activated(kActivatedMaybe));
    EXPECT_EQ(host.held, 0);
    EXPECT_EQ(host.heldAtWrite, 0);
    EXPECT_EQ(host.changes, std::vector<std::string>{"16465=maybe"});
}

// ---- the document's compute suppression while `activated` is written

using test::g_probe;
using test::ProbePackage;
using test::ProbeState;

// Writing `activated` raises the document's compute-suppression count: the compute that
// fires during the write finds it at 1, so the change pass it asks for does nothing
// there; the count is back at 0 afterwards and the pass then brings the computed value
// to the page. A page without a document holds nothing.
TEST(Buttons, ActivatedIsWrittenUnderTheDocumentsComputeSuppression) {
    ProbePackage package;
    ASSERT_TRUE(package.registered);
    ComputeSuppression document;
    struct Case {
        ComputeSuppression *document;
        std::vector<std::string> seen;
    };
    for (const Case &c : {Case{&document, {"maybe@1", "off@1"}}, Case{nullptr, {"maybe@-1", "off@-1"}}}) {
        SCOPED_TRACE(c.document ? "with a document" : "without one");
        VQSObject form = ZFLReadForm(fixture("activated-compute.xfdl").c_str(), 0x300000);
        ASSERT_NE(form, nullptr);
        PageContext ctx;
        ctx.form = [form] { return form; };
        ctx.zoom = [] { return 100; };
        ctx.preference = [](uint32_t) { return false; };
        ctx.apiCallInProgress = [] { return true; };
        ctx.computeSuppression = c.document;
        auto view = std::make_unique<PageViewWidget>(nullptr, ctx);
        ASSERT_TRUE(view->build_page("PAGE1"));
        auto *button = dynamic_cast<ButtonItem *>(view->find_item_by_reference("BTN"));
        ASSERT_TRUE(button);
        g_probe = ProbeState{c.document, view.get(), {}};
        EXPECT_TRUE(button->task().set_activated(kActivatedMaybe));
        EXPECT_TRUE(button->task().set_activated(kActivatedOff));
        EXPECT_EQ(g_probe.seen, c.seen);
        EXPECT_EQ(document.count(), 0) << "lowered again after each write";
        VQSObject page = child_named(form, "PAGE1");
        EXPECT_EQ(reference_literal(child_named(page, "OUT"), "value").value_or(""), "off");
        g_probe = ProbeState{};
        view.reset();
        ZFLDestroy(form);
    }
}

TEST(Buttons, TaskTypesByTypeWordAndFormVersion) {
    Page p;
    Page old("buttons-5.0.xfdl");
    ASSERT_TRUE(p.form && old.form);
    struct Case {
        VQSObject node;
        int32_t type;
    };
    const Case cases[] = {
        {p.node("PLAIN"), task_type::kSelect},    // no type in a 6.5 form
        {p.node("SIGN"), task_type::kSignature},
        {p.node("SAVEAS"), task_type::kSave},     // "saveas" from 6.5
        {p.node("ODD"), task_type::kSelect},      // words are compared exactly
        {old.node("OLD"), task_type::kLink},      // no type in a 5.0 form
        {nullptr, task_type::kNone},
    };
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(item_task_type(cases[i].node, default_task_type(cases[i].node)), cases[i].type) << "case " << i;
}

TEST(Buttons, HeldDownIsMaybeAndPressedThenAClickRunsTheTask) {
    Page p;
    ButtonWidget *w = p.widget("SIGN");
    ASSERT_TRUE(w);
    QTest::mousePress(w, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(p.option("SIGN", "activated"), "maybe");
    EXPECT_TRUE(w->hasFocus()) << "pressing takes the focus";
    EXPECT_TRUE(p.item("SIGN")->is_pressed());
    EXPECT_EQ(p.view->pressed_item(), p.item("SIGN"));
    EXPECT_TRUE(p.view->item_pressed()) << "layout work waits";
    EXPECT_TRUE(p.tasks.empty());
    QTest::mouseRelease(w, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(p.option("SIGN", "activated"), "off");
    EXPECT_FALSE(p.view->item_pressed());
    EXPECT_EQ(p.view->pressed_item(), nullptr);
    EXPECT_EQ(p.tasks, (std::vector<TaskCall>{{"SIGN", task_type::kSignature}}));
    // Released outside: no click.
    QTest::mousePress(w, Qt::LeftButton, {}, QPoint(10, 10));
    QTest::mouseRelease(w, Qt::LeftButton, {}, QPoint(500, 500));
    EXPECT_EQ(p.tasks.size(), 1u);
    // A double click is one click: press, release, press, double click, release.
    for (QEvent::Type t : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseButtonPress,
                           QEvent::MouseButtonDblClick, QEvent::MouseButtonRelease}) {
        const bool down = t != QEvent::MouseButtonRelease;
        QMouseEvent e(t, QPointF(10, 10), w->mapToGlobal(QPointF(10, 10)), Qt::LeftButton,
                      down ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(w, &e);
    }
    EXPECT_EQ(p.tasks.size(), 2u);
    EXPECT_EQ(p.option("SIGN", "activated"), "off");
}

TEST(Buttons, ATaskThatTakesThePageAwayLeavesTheButtonSafe) {
    Page p;
    ButtonWidget *w = p.widget("PLAIN");
    ASSERT_TRUE(w);
    QPointer<ButtonWidget> watched(w);
    // The page goes while the button's release handler runs.
    p.onTask = [&p] { p.view->tear_down_page(true); };
    QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(p.tasks.size(), 1u);
    EXPECT_FALSE(p.view->page_built());
    ASSERT_FALSE(watched.isNull()) << "kept while its handler ran";
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(watched.isNull()) << "the button went after its handler";
}

TEST(Buttons, EnterAndSpaceClickTabMovesOn) {
    Page p;
    ButtonWidget *w = p.widget("PLAIN");
    ASSERT_TRUE(w);
    struct Case {
        Qt::Key key;
        size_t tasks;
    };
    const Case cases[] = {{Qt::Key_Return, 1}, {Qt::Key_Enter, 2}, {Qt::Key_Space, 3}, {Qt::Key_A, 3}, {Qt::Key_F5, 3}};
    for (const Case &c : cases) {
        w->setFocus();
        QTest::keyPress(w, c.key);
        QTest::keyRelease(w, c.key);
        EXPECT_EQ(p.tasks.size(), c.tasks) << c.key;
        EXPECT_EQ(p.option("PLAIN", "activated"), "off") << c.key;
    }
    // Enter and space stay with the button; F5 and characters go on to the page.
    EXPECT_FALSE(p.item("PLAIN")->passes_key_on({KeyStroke::Kind::enter}));
    EXPECT_FALSE(p.item("PLAIN")->passes_key_on({KeyStroke::Kind::space, U' '}));
    EXPECT_TRUE(p.item("PLAIN")->passes_key_on({KeyStroke::Kind::function, 0, 5}));
    w->setFocus();
    QTest::keyClick(w, Qt::Key_Tab);
    QApplication::processEvents(); // the posted Tab moves the focus
    EXPECT_FALSE(w->hasFocus());
}

TEST(Buttons, TabOnAFailingValueBeepsOnceThenLeaves) {
    Page p;
    ButtonWidget *w = p.widget("NUMBER");
    ASSERT_TRUE(w);
    w->setFocus();
    const int beeps = tb::ui::beep_count();
    QTest::keyClick(w, Qt::Key_Tab);
    QApplication::processEvents();
    EXPECT_EQ(tb::ui::beep_count(), beeps + 1);
    EXPECT_TRUE(w->hasFocus());
    EXPECT_TRUE(w->tab_release()) << "the form allows leaving an invalid item";
    QTest::keyClick(w, Qt::Key_Tab);
    QApplication::processEvents();
    EXPECT_EQ(tb::ui::beep_count(), beeps + 1);
    EXPECT_FALSE(w->hasFocus());
}

TEST(Buttons, ImageMapArgumentsAreFittedAndClampedTo16Bits) {
    struct Case {
        int x, y, width, height, mode, imageWidth, imageHeight;
        ImageMapArguments expected;
    };
    const Case cases[] = {
        // A 37 x 23 picture centred at its own size in the 95 x 55 box of a 100 x 60 window.
        {50, 30, 100, 60, kImageClip, 37, 23, {50, 30, 29, 16, 37, 23}},
        // A picture larger than the box is cut to it.
        {5, 5, 30, 20, kImageClip, 37, 23, {5, 5, 0, 0, 25, 15}},
        // Resized pictures fill the box.
        {5, 5, 100, 60, kImageResize, 37, 23, {5, 5, 0, 0, 95, 55}},
        // Points and boxes past the 16-bit range are clamped, not wrapped.
        {40000, -40000, 70005, 60, kImageResize, 37, 23, {32767, -32768, 0, 0, 32767, 55}},
        {INT_MAX, INT_MIN, 100, 60, kImageResize, 37, 23, {32767, -32768, 0, 0, 95, 55}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(image_map_arguments(c.x, c.y, c.width, c.height, c.mode, c.imageWidth, c.imageHeight), c.expected)
            << c.x << "," << c.y << " in " << c.width << "x" << c.height;
}

TEST(Buttons, AClickOnAnImageRecordsItsCoordinates) {
    Page p;
    ButtonWidget *picture = p.widget("PICTURE"), *sign = p.widget("SIGN");
    ASSERT_TRUE(picture && sign);
    ASSERT_TRUE(p.item("PICTURE")->image());
    // The 37 x 23 picture lies at (31, 18) in the 100 x 60 button's 95 x 55 box.
    QTest::mouseClick(picture, Qt::LeftButton, {}, QPoint(29 + 37 / 2, 16 + 23 / 2));
    EXPECT_EQ(p.option("PICTURE", "coordinates[0]"), std::to_string(18 * 1000 / 37));
    EXPECT_EQ(p.option("PICTURE", "coordinates[1]"), std::to_string(11 * 1000 / 23));
    // A signature button records nothing.
    QTest::mouseClick(sign, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(option_node(p.node("SIGN"), "coordinates"), nullptr);
}

TEST(Buttons, BackgroundsFramesAndInactiveGreysFromTheForm) {
    Page p;
    ASSERT_TRUE(p.widget("NUMBER"));
    p.widget("NUMBER")->setFocus(); // the other buttons show their raised frame
    struct Case {
        const char *item;
        QPoint at;
        QRgb colour;
        const char *what;
    };
    const Case cases[] = {
        {"PLAIN", {6, 6}, rgb(0, 128, 255), "the form's bgcolor"},
        {"DEFAULT", {6, 6}, rgb(192, 192, 192), "the default background"},
        {"INACTIVE", {6, 6}, rgb(128, 128, 128), "an inactive button's grey"},
        {"PLAIN", {0, 20}, rgb(255, 255, 255), "the raised frame's light left edge"},
        {"PLAIN", {119, 20}, rgb(0, 0, 0), "the raised frame's dark right edge"},
        {"PLAIN", {1, 20}, rgb(192, 192, 192), "the raised frame's second left line"},
        {"PLAIN", {118, 20}, rgb(128, 128, 128), "the raised frame's second right line"},
        {"PICTURE", {10, 10}, rgb(255, 0, 0), "the background around a clipped picture"},
        {"PICTURE", {50, 30}, rgb(0, 128, 128), "the picture"},
    };
    for (const Case &c : cases) {
        ButtonWidget *w = p.widget(c.item);
        ASSERT_TRUE(w) << c.item;
        const QImage image = w->grab().toImage();
        EXPECT_EQ(image.pixel(c.at) & 0xFFFFFF, c.colour & 0xFFFFFF) << c.item << ": " << c.what;
    }
    // The inactive caption is grey 192 on grey 128: fully covered glyph pixels exist inside
    // the frame.
    const QImage inactive = p.widget("INACTIVE")->grab().toImage();
    int grey192 = 0;
    for (int y = 4; y < inactive.height() - 4; ++y)
        for (int x = 4; x < inactive.width() - 4; ++x)
            if ((inactive.pixel(x, y) & 0xFFFFFF) == (rgb(192, 192, 192) & 0xFFFFFF)) ++grey192;
    EXPECT_GT(grey192, 10);
}

TEST(Buttons, HeldDownShowsTheSunkenFrameAndFocusedTheBlackOne) {
    Page p;
    ButtonWidget *w = p.widget("PLAIN");
    ASSERT_TRUE(w);
    w->setFocus();
    QImage image = w->grab().toImage();
    EXPECT_EQ(image.pixel(0, 20) & 0xFFFFFF, 0u) << "focused: black all round";
    EXPECT_EQ(image.pixel(1, 20) & 0xFFFFFF, 0xFFFFFFu) << "focused: white inside on the left";
    QTest::mousePress(w, Qt::LeftButton, {}, QPoint(10, 10));
    image = w->grab().toImage();
    EXPECT_EQ(image.pixel(0, 20) & 0xFFFFFF, 0u) << "pressed: black outside on the left";
    EXPECT_EQ(image.pixel(2, 20) & 0xFFFFFF, 0x808080u) << "pressed: grey inside on the left";
    EXPECT_EQ(image.pixel(119, 20) & 0xFFFFFF, 0xFFFFFFu) << "pressed: white outside on the right";
    QTest::mouseRelease(w, Qt::LeftButton, {}, QPoint(10, 10));
}

TEST(Buttons, ZoomedButtonsAreTheirPictureResampled) {
    Page p;
    ASSERT_TRUE(p.widget("NUMBER"));
    p.widget("NUMBER")->setFocus();
    p.zoom = 150;
    p.view->set_zoom(true, false);
    QApplication::processEvents();
    ButtonWidget *w = p.widget("PLAIN");
    ASSERT_TRUE(w);
    EXPECT_EQ(w->size(), QSize(180, 60));
    const QImage image = w->grab().toImage();
    EXPECT_EQ(image.pixel(9, 9) & 0xFFFFFF, 0x0080FFu) << "the form's bgcolor";
    EXPECT_EQ(image.pixel(0, 30) & 0xFFFFFF, 0xFFFFFFu) << "the light left edge, widened";
    EXPECT_EQ(image.pixel(179, 30) & 0xFFFFFF, 0u) << "the dark right edge";
}

TEST(Buttons, ScreenReadersHearAPushButton) {
    Page p;
    ButtonWidget *w = p.widget("DEFAULT");
    ASSERT_TRUE(w);
    QAccessibleInterface *a = QAccessible::queryAccessibleInterface(w);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->role(), QAccessible::Button);
    EXPECT_EQ(a->text(QAccessible::Name).toStdString(), "Sends the form") << "the acc label";
    EXPECT_TRUE(a->state().focusable);
    EXPECT_FALSE(a->state().pressed);
    w->setFocus();
    EXPECT_TRUE(a->state().focused);
    QTest::mousePress(w, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_TRUE(a->state().pressed);
    QTest::mouseRelease(w, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_FALSE(a->state().pressed);
    QAccessibleInterface *plain = QAccessible::queryAccessibleInterface(p.widget("PLAIN"));
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->text(QAccessible::Name).toStdString(), "Go") << "without one, the caption";
}

// Counts the pixels of an image that are not white, inside and outside a rectangle.
std::pair<int, int> ink(const QImage &image, const QRect &inside) {
    int in = 0, out = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if ((image.pixel(x, y) & 0xFFFFFF) != 0xFFFFFF) (inside.contains(x, y) ? in : out)++;
    return {in, out};
}

TEST(Buttons, PrintedAsTheirCaptionOrPictureWithoutFrame) {
    Page p;
    struct Case {
        const char *item;
        QRect inside; // where the ink may lie, in form pixels of a 120 x 60 box
        bool teal;
    };
    const Case cases[] = {{"PLAIN", QRect(3, 3, 114, 54), false}, {"PICTURE", QRect(0, 0, 120, 60), true}};
    for (const Case &c : cases) {
        QImage sheet(120, 60, QImage::Format_RGB32);
        sheet.fill(Qt::white);
        {
            QPainter painter(&sheet);
            ScalingDC dc(painter, 96, 96, false);
            ButtonWidget::print(p.item(c.item), dc, 0, 0, 119, 59, 0, 0, 0);
        }
        const auto [in, out] = ink(sheet, c.inside);
        EXPECT_GT(in, 0) << c.item;
        EXPECT_EQ(out, 0) << c.item << ": no frame is printed";
        if (c.teal) {
            EXPECT_EQ(sheet.pixel(60, 30) & 0xFFFFFF, 0x008080u) << "the picture";
        }
    }
}

TEST(Buttons, FrameTablesDrawTheirSidesInsideTheEdges) {
    // A 6 x 5 frame: every line of the raised table lands on its own row or column.
    QImage image(6, 5, QImage::Format_RGB32);
    image.fill(Qt::blue);
    {
        QPainter qp(&image);
        tb::ui::Painter p(qp);
        draw_frame(p, 5, 4, button_frame(false, false), false);
    }
    const char *rows[] = {"WWWWWW", "WLLLLK", "WL?LGK", "WLGGGK", "WKKKKK"};
    // Left and top outer white, then light grey; right and bottom black, grey, light grey.
    const QRgb W = 0xFFFFFF, K = 0, L = 0xC0C0C0, G = 0x808080;
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 6; ++x) {
            const char c = rows[y][x];
            if (c == '?') continue;
            const QRgb want = c == 'W' ? W : c == 'K' ? K : c == 'L' ? L : G;
            EXPECT_EQ(image.pixel(x, y) & 0xFFFFFF, want) << x << "," << y;
        }
}

} // namespace
} // namespace tb::viewer
