// Check boxes, radio buttons and spacers on a page built off screen from a fixture form:
// values shown and spoken, clicks on read-only and signed items, the radio choice written
// in one call, the faces' pixels (the tick of a 15 x 15 box, the X and its thickening,
// inactive patterns), two reviewed golden pictures, screen-reader roles and states, and
// the printed forms.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QTest>

#include <cstdlib>
#include <memory>
#include <set>
#include <string>

#include "XFDL.h"
#include "formNodeP.h"
#include "items/check_item.h"
#include "items/item_widgets.h"
#include "items/node_access.h"
#include "items/radio_item.h"
#include "items/radio_widget.h"
#include "items/spacer_item.h"
#include "offscreen_system.h"
#include "page/page_view.h"
#include "platform/ui/message_box.h"
#include "tamberly/formnode_functions.h"
#include "tamberly/cp_string.h"
#include "tamberly/legacy_errors.h"

namespace tb::viewer {
namespace {

::testing::Environment *const g_system =
    ::testing::AddGlobalTestEnvironment(new test::OffscreenSystem("viewer_checks"));

constexpr QRgb kRed = 0xFFFF0000, kBlack = 0xFF000000, kWhite = 0xFFFFFFFF, kLightGrey = 0xFFC0C0C0,
               kGrey = 0xFF808080, kBlue = 0xFF0000FF, kGreen = 0xFF00FF00;

struct Page {
    VQSObject form = ZFLReadForm((std::string(TB_VIEWER_FORMS) + "/checks.xfdl").c_str(), 0x300000);
    std::set<uint32_t> on; // the preferences that are on
    int32_t zoom = 100;
    std::unique_ptr<PageViewWidget> view;
    Page() {
        PageContext ctx;
        ctx.form = [this] { return form; };
        ctx.zoom = [this] { return zoom; };
        ctx.preference = [this](uint32_t id) { return on.count(id) != 0; };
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
    VQSObject node(const char *name) const { return child_named(child_named(form, "PAGE1"), name); }
    template <typename T = ToggleItem> T *item(const char *name) const {
        return dynamic_cast<T *>(view->find_item_by_reference(name));
    }
    ToggleWidget *widget(const char *name) const {
        ToggleItem *i = item(name);
        return i ? i->toggle_widget() : nullptr;
    }
    std::string value(const char *name) const { return reference_literal(node(name), "value").value_or(""); }
};

// The widget as it paints itself, on white, with no item holding the focus.
QImage render(ToggleWidget *w) {
    if (QWidget *f = QApplication::focusWidget()) f->clearFocus();
    QImage image(w->size(), QImage::Format_RGB32);
    image.fill(Qt::white);
    w->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

void click(ToggleWidget *w) {
    QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, QPoint(w->width() / 2, w->height() / 2));
    QApplication::processEvents();
}

// Items a signature locks, in place of the form's own (a real signature needs a signing
// engine; the form library's lock test is its own).
struct SignedCheck : CheckItem {
    using CheckItem::CheckItem;
    bool signature_locked() override { return true; }
};
struct LockedRadio : RadioItem {
    using RadioItem::RadioItem;
    VQSObject writable_value_node() override { return nullptr; }
};
template <typename T> T *replace_item(Page &p, const char *name) {
    ItemList *list = p.item(name)->list();
    auto *item = new T(list, p.node(name), false);
    item->register_item(); // the form's item goes
    item->layout(0, 0, 0, 0);
    item->create_windows();
    link_radio_rings(*list);
    return item;
}

TEST(CheckItems, ValuesShowExactlyOnButSpeakAnythingButOff) {
    Page p;
    ASSERT_NE(p.form, nullptr);
    struct Row {
        const char *name;
        bool shown;       // the widget's state and the mark
        const char *spoken;
    };
    for (const Row &r : {Row{"ON", true, "checkbox checked "}, Row{"CAP", false, "checkbox checked "},
                         Row{"OFF", false, "checkbox not checked "},
                         Row{"AGREE", false, "Agree terms checkbox not checked "},
                         Row{"RO", false, "checkbox not checked . read only "}}) {
        SCOPED_TRACE(r.name);
        auto *item = p.item<CheckItem>(r.name);
        ASSERT_TRUE(item && item->toggle_widget());
        EXPECT_EQ(item->toggle_widget()->is_on(), r.shown);
        EXPECT_EQ(item->toggle_widget()->text(), r.shown ? "on" : "off");
        EXPECT_EQ(item->toggle_look().on, r.shown);
        EXPECT_EQ(item->spoken_text(false), r.spoken);
    }
    EXPECT_EQ(p.item<CheckItem>("OFF")->spoken_text(true), "checkbox checked ") << "the state after the click";
}

TEST(CheckItems, TheBoxSitsBelowItsLabelAndFollowsTheZoom) {
    Page p;
    ToggleItem *agree = p.item("AGREE");
    ASSERT_TRUE(agree && agree->toggle_widget());
    const Box item = agree->item_box(), body = agree->body_box();
    ASSERT_TRUE(agree->value_font());
    int32_t w = 0, h = 0;
    agree->value_font()->measureCells(1, 1, &w, &h, false, 0);
    EXPECT_EQ(body.width, w + 6) << "one character and 6";
    EXPECT_EQ(body.height, body.width);
    EXPECT_EQ(body.x, item.x);
    EXPECT_EQ(body.y, item.y + agree->label_box().height) << "below the label";
    EXPECT_EQ(agree->toggle_widget()->geometry(), QRect(body.x, body.y, body.width, body.height));
    p.zoom = 150;
    p.view->set_zoom(true, false);
    QApplication::processEvents();
    EXPECT_EQ(p.widget("ON")->size(), QSize(22, 22)) << "15 at 150 %";
}

// What share of a rectangle of an image has a colour, and whether any of its pixels
// passes a test.
double share(const QImage &image, const QRect &r, QRgb colour) {
    int n = 0, all = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x, ++all) n += image.pixel(x, y) == colour;
    return all ? static_cast<double>(n) / all : 0;
}
template <typename Test> bool any_in(const QImage &image, const QRect &r, Test test) {
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (test(QColor(image.pixel(x, y)))) return true;
    return false;
}
bool bluish(const QColor &c) { return c.blue() > 200 && c.red() < 90 && c.green() < 90; }
bool reddish(const QColor &c) { return c.red() > 200 && c.green() < 90 && c.blue() < 90; }
bool blackish(const QColor &c) { return c.red() < 60 && c.green() < 60 && c.blue() < 60; }
bool greyish(const QColor &c) { return c.blue() > 120 && std::abs(c.red() - c.green()) < 8 && c.red() < 250; }

// The labels above a check box and a radio button: painted over the label box (at
// the item's place in the form, the box right below), the label background filling it and
// the text in the label colour, light grey on an inactive item; sampled from the page's
// surface as painted off screen, and again at 150 %.
TEST(CheckItems, LabelsAboveTheBoxesInTheirColours) {
    Page p;
    struct Row {
        const char *name;
        int x, y;        // the form's absolute place in the pane
        QRgb background;
        bool (*text)(const QColor &);
        bool (*notText)(const QColor &);
    };
    const QRgb yellow = 0xFFFFFF00, cyan = 0xFF00FFFF;
    // The form's places are within the pane's margins of 4 and 5 pixels.
    for (const Row &r : {Row{"LABELLED", 254, 15, yellow, bluish, reddish}, Row{"DIMLABEL", 334, 15, yellow, greyish, bluish},
                         Row{"RLABEL", 254, 85, cyan, reddish, bluish}}) {
        SCOPED_TRACE(r.name);
        ToggleItem *item = p.item(r.name);
        ASSERT_TRUE(item && item->label_shown() && item->toggle_widget());
        const Box label = item->label_box(), body = item->body_box();
        EXPECT_EQ(label.x, r.x);
        EXPECT_EQ(label.y, r.y);
        EXPECT_GT(label.width, 20);
        EXPECT_GT(label.height, 10);
        EXPECT_EQ(body.y, label.y + label.height) << "the box right below its label";
        QWidget *surface = item->toggle_widget()->parentWidget();
        ASSERT_TRUE(surface);
        EXPECT_EQ(item->label_rect(), QRect(label.x, label.y, label.width, label.height));
        QImage image(surface->size(), QImage::Format_RGB32);
        image.fill(Qt::white);
        if (QWidget *f = QApplication::focusWidget()) f->clearFocus();
        surface->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        const QRect area(label.x, label.y, label.width, label.height);
        EXPECT_GT(share(image, area, r.background), 0.5) << "the label's background";
        EXPECT_TRUE(any_in(image, area, r.text)) << "the label's text";
        EXPECT_FALSE(any_in(image, area, r.notText));
        EXPECT_EQ(share(image, QRect(body.x, body.y, body.width, body.height), r.background), 0)
            << "the box is not covered";
        EXPECT_EQ(item->label_height(), label.height);
    }
    // The label's text follows a change of the option; at 150 % the label covers the
    // zoomed label box.
    ToggleItem *item = p.item("LABELLED");
    ZFLSetLiteralByRef(p.node("LABELLED"), "label", 0, "Agreed");
    item->on_label_changed();
    EXPECT_EQ(item->label_text(), "Agreed");
    p.zoom = 150;
    p.view->set_zoom(true, false);
    QApplication::processEvents();
    const Box label = item->label_box();
    EXPECT_EQ(item->label_rect(),
              QRect(label.x * 150 / 100, label.y * 150 / 100, label.width * 150 / 100, label.height * 150 / 100));
    EXPECT_FALSE(p.item("ON")->has_label()) << "no label, nothing painted";
}

TEST(CheckItems, AccessibleRolesAndStates) {
    Page p;
    struct Row {
        const char *name;
        QAccessible::Role role;
        bool checked, focused;
        const char *heard; // the acc label, else the label
    };
    for (const Row &r : {Row{"ON", QAccessible::CheckBox, true, false, ""},
                         Row{"CAP", QAccessible::CheckBox, false, true, ""},
                         Row{"OFF", QAccessible::CheckBox, false, true, ""},
                         Row{"AGREE", QAccessible::CheckBox, false, true, "terms"},
                         Row{"LABELLED", QAccessible::CheckBox, true, false, "Yes"},
                         Row{"G3", QAccessible::RadioButton, true, false, ""},
                         Row{"G1", QAccessible::RadioButton, false, true, ""},
                         Row{"RLABEL", QAccessible::RadioButton, true, false, "Pick"}}) {
        SCOPED_TRACE(r.name);
        ToggleWidget *w = p.widget(r.name);
        ASSERT_TRUE(w);
        QAccessibleInterface *a = QAccessible::queryAccessibleInterface(w);
        ASSERT_TRUE(a);
        EXPECT_EQ(a->role(), r.role);
        EXPECT_TRUE(a->state().checkable);
        EXPECT_EQ(static_cast<bool>(a->state().checked), r.checked);
        EXPECT_EQ(static_cast<bool>(a->state().focused), r.focused);
        EXPECT_EQ(a->text(QAccessible::Name).toStdString(), r.heard);
    }
}

TEST(CheckItems, ClicksToggleAndSkipReadOnlyAndSignedItems) {
    Page p;
    ToggleWidget *off = p.widget("OFF"), *ro = p.widget("RO"), *signedBox = p.widget("SIGNED");
    ASSERT_TRUE(off && ro && signedBox);
    click(off);
    EXPECT_EQ(p.value("OFF"), "on");
    EXPECT_TRUE(off->is_on());
    click(off);
    EXPECT_EQ(p.value("OFF"), "off");
    // A double click toggles once (through the window, as the platform delivers it: press,
    // release, press, double click, release).
    QTest::mouseDClick(off->window()->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                       off->mapTo(off->window(), QPoint(5, 5)));
    QApplication::processEvents();
    EXPECT_EQ(p.value("OFF"), "on");

    const int beeps = tb::ui::beep_count();
    click(ro);
    EXPECT_EQ(p.value("RO"), "off");
    EXPECT_EQ(tb::ui::beep_count(), beeps) << "read-only: no beep";
    signedBox = replace_item<SignedCheck>(p, "SIGNED")->toggle_widget();
    ASSERT_TRUE(signedBox);
    click(signedBox);
    EXPECT_EQ(p.value("SIGNED"), "off");
    EXPECT_FALSE(signedBox->is_on());
    EXPECT_EQ(tb::ui::beep_count(), beeps + 1) << "signed: one beep";
    ZEClearError(0);
}

TEST(CheckItems, TheSpaceBarTogglesAndArrowsMoveTheFocus) {
    Page p;
    ToggleWidget *off = p.widget("OFF"), *g1 = p.widget("G1"), *g2 = p.widget("G2");
    ASSERT_TRUE(off && g1 && g2);
    off->setFocus();
    QTest::keyClick(off, Qt::Key_Space);
    QApplication::processEvents();
    EXPECT_EQ(p.value("OFF"), "on");
    g1->setFocus();
    QTest::keyClick(g1, Qt::Key_Right);
    QApplication::processEvents();
    EXPECT_TRUE(g2->hasFocus());
    QTest::keyClick(g2, Qt::Key_Left);
    QApplication::processEvents();
    EXPECT_TRUE(g1->hasFocus());
}

TEST(RadioItems, AChoiceWritesOffOnOffInOneCall) {
    Page p;
    auto *g2 = p.item<RadioItem>("G2");
    ASSERT_TRUE(g2);
    // The ring in page order, and the group as the form gave it (one member on).
    EXPECT_EQ(g2->next_in_group(), p.item<RadioItem>("G3"));
    EXPECT_EQ(p.item<RadioItem>("G3")->next_in_group(), p.item<RadioItem>("G1"));
    EXPECT_EQ(p.value("G3"), "on");
    const std::optional<RadioItem::GroupWrite> plan = g2->plan_selection();
    ASSERT_TRUE(plan);
    ASSERT_EQ(plan->nodes.size(), 3u);
    EXPECT_EQ(plan->nodes[0], option_node(p.node("G2"), "value"));
    EXPECT_EQ(plan->nodes[1], option_node(p.node("G3"), "value"));
    EXPECT_EQ(plan->nodes[2], option_node(p.node("G1"), "value"));
    EXPECT_EQ(plan->literals, (std::vector<std::string>{"on", "off", "off"}));
    click(p.widget("G2"));
    EXPECT_EQ(p.value("G1") + p.value("G2") + p.value("G3"), "offonoff");
    EXPECT_TRUE(p.widget("G2")->is_on());
    EXPECT_FALSE(p.widget("G3")->is_on());
    EXPECT_EQ(g2->spoken_text(false), "radiobutton 2 of 3 selected ");
    EXPECT_EQ(p.item<RadioItem>("G3")->spoken_text(false), "radiobutton 3 of 3 not selected ");
    EXPECT_EQ(p.item<RadioItem>("ALONE")->spoken_text(false), "radiobutton 1 of 1 selected ");
    EXPECT_EQ(p.item<RadioItem>("ALONE")->next_in_group(), nullptr);
}

// A radio's value is chosen, never given as text: error 118 and -1, the value kept.
TEST(RadioItems, RefuseTextValues) {
    Page p;
    InteractiveItem *radio = p.item<RadioItem>("G1");
    ASSERT_TRUE(radio);
    ZEClearError(0);
    EXPECT_EQ(radio->set_value_text("on", std::nullopt), -1);
    EXPECT_EQ(p.value("G1"), "off");
    ASSERT_EQ(ZEIsError(), 0) << "an error is registered";
    int32_t line = 0, kind = 0, cause = 0, location = 0, message = 0;
    char *text = nullptr;
    ZERetrieveError(0, &line, &kind, &cause, &location, &message, &text);
    cp_freeA(text);
    EXPECT_EQ(kind, 8);
    EXPECT_EQ(location, 7020);
    EXPECT_EQ(message, 118);
    ZEClearError(0);
    // A check box takes its text.
    InteractiveItem *check = p.item<CheckItem>("OFF");
    EXPECT_EQ(check->set_value_text("on", std::nullopt), 0);
    EXPECT_EQ(p.value("OFF"), "on");
}

TEST(RadioItems, ALockedMemberStopsTheChoice) {
    Page p;
    replace_item<LockedRadio>(p, "L3");
    EXPECT_FALSE(p.item<RadioItem>("L2")->plan_selection());
    const int beeps = tb::ui::beep_count();
    click(p.widget("L2"));
    EXPECT_EQ(p.value("L1") + p.value("L2") + p.value("L3"), "onoffoff");
    EXPECT_FALSE(p.widget("L2")->is_on());
    EXPECT_EQ(tb::ui::beep_count(), beeps);
    ZEClearError(0);
}

TEST(RadioItems, TheRingClosesWhenAMemberGoes) {
    Page p;
    auto *g1 = p.item<RadioItem>("G1"), *g3 = p.item<RadioItem>("G3");
    g1->list()->remove_item("G2", true);
    EXPECT_EQ(g1->next_in_group(), g3);
    EXPECT_EQ(g3->next_in_group(), g1);
}

TEST(SpacerItems, TakeRoomAndHaveNoWindow) {
    Page p;
    auto *sp = dynamic_cast<SpacerItem *>(p.view->find_item_by_reference("SP"));
    ASSERT_TRUE(sp);
    EXPECT_EQ(dynamic_cast<VisibleItem *>(static_cast<MeasurableItem *>(sp)), nullptr);
    const Box b = sp->item_box();
    // Absolute places count from the page's origin (4, 5).
    EXPECT_EQ(b.x, 24);
    EXPECT_EQ(b.y, 155);
    ASSERT_TRUE(sp->value_font());
    int32_t w = 0, h = 0;
    sp->value_font()->measureText("WWWWWWWW", &w, &h, false, 0);
    EXPECT_EQ(b.width, w + 6) << "the label's width and the padding";
    EXPECT_EQ(b.height, h + 6);
    MeasurableItem *under = p.view->find_item_by_reference("UNDER");
    ASSERT_TRUE(under);
    EXPECT_EQ(under->item_box().x, b.x);
    EXPECT_GT(under->item_box().y, b.y + b.height - 1) << "below the spacer";
}

// ---- pixels

struct Pixel {
    int x, y;
    QRgb colour;
};

void expect_pixels(const QImage &image, std::initializer_list<Pixel> pixels) {
    for (const Pixel &px : pixels)
        EXPECT_EQ(image.pixel(px.x, px.y), px.colour) << "at (" << px.x << ", " << px.y << ")";
}

bool any_pixel(const QImage &image, QRgb colour) {
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) == colour) return true;
    return false;
}

TEST(CheckFaces, TheTickOfA15PixelBox) {
    Page p;
    ToggleWidget *w = p.widget("ON");
    ASSERT_TRUE(w);
    ASSERT_EQ(w->size(), QSize(15, 15));
    const QImage image = render(w);
    // Face (2, 2)-(12, 12): strokes (2, 8)-(6, 12)-(12, 2) and (3, 8)-(6, 11)-(11, 2) in
    // the default red; the end point (12, 2) is the frame's.
    expect_pixels(image, {{2, 8, kRed}, {3, 9, kRed}, {4, 10, kRed}, {5, 11, kRed}, {6, 12, kRed},
                          {3, 8, kRed}, {4, 9, kRed}, {5, 10, kRed}, {6, 11, kRed}, {11, 3, kRed},
                          {3, 11, kWhite}, {10, 10, kWhite}, {12, 2, kLightGrey},
                          // The frame of a box neither pressed nor focused.
                          {0, 0, kWhite}, {1, 1, kLightGrey}, {14, 14, kBlack}, {13, 13, kGrey}, {12, 12, kLightGrey}});
    // "On" is not "on": no mark.
    EXPECT_FALSE(any_pixel(render(p.widget("CAP")), kRed));
}

TEST(CheckFaces, TheXThickensByOnePairPer15Pixels) {
    Page p;
    p.on.insert(toggle_pref::kCheckBoxStyleX);
    struct Row {
        const char *name;
        int side;
        std::initializer_list<Pixel> pixels;
    };
    // Face inset by 1: 30 wide in the 32-pixel box (two pairs), 28 in the 30-pixel one (one).
    for (const Row &r : {Row{"X32", 32, {{8, 8, kBlack}, {10, 8, kBlack}, {8, 10, kBlack}, {11, 8, kWhite},
                                         {8, 11, kWhite}, {0, 0, kBlack}, {31, 31, kBlack}}},
                         Row{"X30", 30, {{8, 8, kBlack}, {9, 8, kBlack}, {8, 9, kBlack}, {10, 8, kWhite},
                                         {8, 10, kWhite}}}}) {
        SCOPED_TRACE(r.name);
        ToggleWidget *w = p.widget(r.name);
        ASSERT_TRUE(w);
        ASSERT_EQ(w->size(), QSize(r.side, r.side));
        const QImage image = render(w);
        expect_pixels(image, r.pixels);
        EXPECT_FALSE(any_pixel(image, kRed)) << "X marks are black";
    }
}

TEST(CheckFaces, InactivePatterns) {
    Page p;
    // 20 x 20: face (2, 2)-(17, 17); frames from (3, 3) inwards by 2, or one light grey
    // square (5, 5)-(15, 15).
    const QImage off = render(p.widget("DIMOFF")), on = render(p.widget("DIMON"));
    expect_pixels(off, {{3, 3, kBlack}, {4, 4, kWhite}, {5, 5, kBlack}, {6, 6, kWhite}, {7, 7, kBlack}, {16, 16, kBlack}});
    expect_pixels(on, {{5, 5, kBlack}, {14, 14, kBlack}, {8, 8, kLightGrey}, {12, 10, kLightGrey}});
    EXPECT_FALSE(any_pixel(on, kRed)) << "no mark on an inactive item";
    const QImage radio = render(p.widget("DIMRADIO"));
    EXPECT_EQ(radio.pixel(7, 7), kLightGrey) << "a grey circle, not a dot";
    EXPECT_FALSE(any_pixel(radio, kRed));
}

TEST(CheckFaces, HeldDownOnWhiteTheFaceTurnsLightGrey) {
    Page p;
    ToggleWidget *w = p.widget("OFF");
    ASSERT_TRUE(w);
    QTest::mousePress(w, Qt::LeftButton, Qt::NoModifier, QPoint(7, 7));
    ASSERT_TRUE(w->is_pressed());
    QImage image(w->size(), QImage::Format_RGB32);
    image.fill(Qt::white);
    w->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    // Pressed: black then grey at the top and left, the face (3, 3)-(13, 13) light grey.
    expect_pixels(image, {{0, 0, kBlack}, {1, 1, kGrey}, {5, 5, kLightGrey}, {12, 12, kLightGrey}});
    // Let go outside the box: no click.
    QTest::mouseRelease(w, Qt::LeftButton, Qt::NoModifier, QPoint(40, 40));
    QApplication::processEvents();
    EXPECT_FALSE(w->is_pressed());
    EXPECT_EQ(p.value("OFF"), "off");
}

// Reviewed pictures: the check face with its tick and the radio ring with its dot, both
// 15 x 15 at rest. A differing picture is written beside the build for review.
TEST(CheckFaces, GoldenFaces) {
    Page p;
    for (const char *name : {"ON", "G3"}) {
        SCOPED_TRACE(name);
        const QImage image = render(p.widget(name));
        const QString file = QString("%1-%2.png").arg(name[0] == 'O' ? "check-face" : "radio-ring").arg(15);
        const QImage golden(QString(TB_GOLDEN_DIR) + "/" + file);
        if (golden.isNull() || golden.convertToFormat(QImage::Format_RGB32) != image) {
            QDir().mkpath(TB_ARTEFACTS);
            image.save(QString(TB_ARTEFACTS) + "/" + file);
            ADD_FAILURE() << file.toStdString() << " is missing or differs; the picture drawn is in " << TB_ARTEFACTS;
        }
    }
}

// ---- paper

// The item printed at 1:1 onto green: what paper shows of it.
template <typename Print> QImage printed(Print print) {
    QImage image(15, 15, QImage::Format_RGB32);
    image.fill(kGreen);
    QPainter qp(&image);
    {
        ScalingDC dc(qp, 96, 96, true);
        print(dc);
    }
    qp.end();
    return image;
}

struct PrintedPage {
    VQSObject form = ZFLReadForm((std::string(TB_VIEWER_FORMS) + "/checks.xfdl").c_str(), 0x300000);
    FontList fonts;
    std::unique_ptr<ItemList> items;
    PrintedPage() {
        items = std::make_unique<ItemList>(&fonts, nullptr, nullptr);
        if (form) items->create_items(child_named(form, "PAGE1"), true, false, false);
    }
    ~PrintedPage() {
        items.reset();
        if (form) ZFLDestroy(form);
    }
    template <typename T> T *item(const char *name) { return dynamic_cast<T *>(items->get_by_key(name)); }
};

TEST(CheckPrinting, MarksOnlyInThePrintColourAndRadiosAsChecks) {
    PrintedPage p;
    ASSERT_NE(p.form, nullptr);
    auto *check = p.item<CheckItem>("PRINTED");
    auto *radio = p.item<RadioItem>("G3");
    ASSERT_TRUE(check && radio);
    const Edges box{0, 0, 15, 15};
    // A check: only the tick's first strokes, in printfontcolor; no frame, no face fill.
    const QImage c = printed([&](ScalingDC &dc) { check->print(dc, box); });
    expect_pixels(c, {{2, 8, kBlue}, {3, 9, kBlue}, {4, 10, kBlue}, {3, 8, kBlue}, {0, 0, kGreen}, {14, 14, kGreen},
                      {10, 10, kGreen}});
    EXPECT_FALSE(any_pixel(c, kRed)) << "never the screen colour";
    // A radio as a check: the same tick in black (no printfontcolor).
    const QImage asCheck = printed([&](ScalingDC &dc) { radio->print(dc, box, RadioPrintStyle{true, false}); });
    expect_pixels(asCheck, {{2, 8, kBlack}, {3, 9, kBlack}, {3, 8, kBlack}, {7, 7, kGreen}, {0, 0, kGreen}});
    // As a radio: a dot, the face (1, 1)-(14, 14) inset by 13 / 3.
    const QImage dot = printed([&](ScalingDC &dc) { radio->print(dc, box, RadioPrintStyle{false, false}); });
    expect_pixels(dot, {{7, 7, kBlack}, {2, 8, kGreen}, {0, 0, kGreen}});
    // Without values: nothing of an active radio.
    const QImage none = printed([&](ScalingDC &dc) { radio->print(dc, box, RadioPrintStyle{true, true}); });
    EXPECT_FALSE(any_pixel(none, kBlack));
}

// A label printed above its box: the background filling the label box, the text in the
// label's print colour (black without one: never the screen's); an inactive item's label
// grey on white. On green paper, at 1:1.
TEST(CheckPrinting, LabelsPrintAboveTheirBoxes) {
    PrintedPage p;
    struct Row {
        const char *name;
        QRgb background;
        bool (*text)(const QColor &);
    };
    for (const Row &r : {Row{"LABELLED", 0xFFFFFF00, reddish}, Row{"DIMLABEL", kWhite, greyish},
                         Row{"RLABEL", 0xFF00FFFF, blackish}}) {
        SCOPED_TRACE(r.name);
        auto *item = p.item<ToggleItem>(r.name);
        ASSERT_TRUE(item);
        const Box label = item->label_box();
        QImage image(label.width + 10, label.height + 10, QImage::Format_RGB32);
        image.fill(kGreen);
        {
            QPainter qp(&image);
            ScalingDC dc(qp, 96, 96, true);
            item->print_label(dc, Edges{5, 5, 5 + label.width, 5 + label.height});
        }
        const QRect area(5, 5, label.width, label.height);
        EXPECT_GT(share(image, area, r.background), 0.5);
        EXPECT_TRUE(any_in(image, area, r.text));
        EXPECT_EQ(image.pixel(2, 2), kGreen) << "nothing outside the label box";
        EXPECT_EQ(image.pixel(label.width + 7, label.height + 7), kGreen);
    }
    // No label prints nothing.
    QImage none(20, 20, QImage::Format_RGB32);
    none.fill(kGreen);
    {
        QPainter qp(&none);
        ScalingDC dc(qp, 96, 96, true);
        p.item<ToggleItem>("ON")->print_label(dc, Edges{0, 0, 20, 20});
    }
    EXPECT_EQ(share(none, none.rect(), kGreen), 1.0);
}

} // namespace
} // namespace tb::viewer
