// The message tool's placements beside an item, its window (a tool tip that takes no
// focus), and the description pieces handed to screen readers, offscreen.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QLineEdit>
#include <QWindow>

#include <stdlib.h>

#include "page/message_tool.h"
#include "platform/ui/pooled_threads.h"

namespace tb::viewer {
namespace {

class Gui : public ::testing::Environment {
  public:
    void SetUp() override {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        static int argc = 1;
        static char name[] = "viewer_message_tool";
        static char *argv[] = {name, nullptr};
        app_ = new QApplication(argc, argv);
    }
    void TearDown() override {
        delete app_;
        tb::ui::wait_for_pooled_threads();
    }

  private:
    QApplication *app_ = nullptr;
};
::testing::Environment *const g_gui = ::testing::AddGlobalTestEnvironment(new Gui);

std::vector<int> lengths(const std::vector<QString> &pieces) {
    std::vector<int> out;
    for (const QString &p : pieces) out.push_back(static_cast<int>(p.size()));
    return out;
}

TEST(ScreenReaderPieces, CutAtTheLastBlankOrAfter155) {
    EXPECT_EQ(lengths(description_pieces(QString(400, u'x'))), (std::vector<int>{155, 155, 90}));
    QString blank(200, u'y');
    blank[150] = u' ';
    const auto pieces = description_pieces(blank);
    EXPECT_EQ(lengths(pieces), (std::vector<int>{150, 50}));
    EXPECT_EQ(pieces[1][0], u' ') << "the blank begins the next piece";
    QString first(300, u'z');
    first[0] = u' '; // a blank at the start does not count
    EXPECT_EQ(lengths(description_pieces(first)), (std::vector<int>{155, 145}));
    EXPECT_EQ(lengths(description_pieces(QString(155, u'a'))), (std::vector<int>{155}));
    EXPECT_TRUE(description_pieces(QString()).empty());
}

// Texts measured as 7 pixels a character on lines of 16 pixels, wrapped to the width.
QSize measure(const QString &text, int width) {
    const int perLine = std::max(1, width / 7);
    const int lines = static_cast<int>((text.size() + perLine - 1) / perLine);
    return {std::min(static_cast<int>(text.size()) * 7, perLine * 7), lines * 16};
}

const QSize kScreen(1024, 768);
const QRect kView(0, 0, 1024, 768);

TEST(MessagePlacement, BelowRightWhenItFitsElseAboveNextToTheItem) {
    // An item at the top: below and rightwards, the texts in their order.
    auto below = place_message(QRect(100, 100, 80, 20), kView, kScreen, {"Error", "Help", ""}, measure);
    EXPECT_EQ(below.placement, 51);
    EXPECT_EQ(below.extent, 17);
    EXPECT_EQ(below.window.topLeft(), QPoint(90 - 5, 130)) << "the item's box grown by 10, the text inset 5";
    EXPECT_LT(below.texts[0].top(), below.texts[1].top()) << "error first below the item";
    // Near the bottom of the screen: above it, help on top and the error next to the item.
    auto above = place_message(QRect(100, 740, 80, 20), kView, kScreen, {"Error", "Help", ""}, measure);
    EXPECT_EQ(above.placement, 68);
    EXPECT_EQ(above.window.top() + above.window.height() - 1 - 2, 730) << "the block ends at the grown item's top";
    EXPECT_LT(above.texts[1].top(), above.texts[0].top());
}

TEST(MessagePlacement, LeftwardsEndsAtTheItemsRightEdge) {
    // An item near the right edge of the view whose long text only fits leftwards.
    const QString text(60, u'w');
    auto left = place_message(QRect(900, 300, 60, 20), kView, kScreen, {"", text, ""}, measure);
    EXPECT_EQ(left.placement, 85);
    const int blockRight = 960 + 10;
    EXPECT_EQ(left.window.left() + left.window.width() - 1, blockRight + 5);
}

TEST(MessagePlacement, NothingFitsThenTheLargestAreaTakesTheTexts) {
    const QString huge(20000, u'h');
    auto p = place_message(QRect(400, 300, 80, 20), kView, kScreen, {huge, "", ""}, measure);
    EXPECT_NE(p.placement, 0);
    EXPECT_FALSE(p.window.isEmpty());
    EXPECT_GE(p.window.left(), 0);
    EXPECT_LE(p.window.right(), kScreen.width());
    auto none = place_message(QRect(400, 300, 80, 20), kView, kScreen, {"", "", ""}, measure);
    EXPECT_TRUE(none.window.isNull());
}

// The tool is a tool window of the viewer's window (on X11: transient for it, and left to
// the window manager's stacking), not a tool tip held above every program's windows.
TEST(MessageToolWindow, AToolWindowOfItsWindowThatTakesNoFocusAndHidesWithoutTexts) {
    QWidget owner;
    owner.resize(400, 300);
    owner.show();
    auto *view = new QWidget(&owner); // the page view inside the viewer's window
    view->setGeometry(0, 20, 400, 280);
    MessageTool tool(view);
    EXPECT_EQ(tool.windowType(), Qt::Tool);
    EXPECT_FALSE(tool.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_FALSE(tool.windowFlags() & Qt::X11BypassWindowManagerHint);
    EXPECT_TRUE(tool.windowFlags() & Qt::WindowDoesNotAcceptFocus);
    EXPECT_TRUE(tool.windowFlags() & Qt::FramelessWindowHint);
    tool.show_texts(QRect(50, 50, 100, 20), QRect(0, 0, 400, 300), "Must be a number", "Type your age", "");
    EXPECT_TRUE(tool.isVisible());
    ASSERT_NE(tool.windowHandle(), nullptr);
    EXPECT_EQ(tool.windowHandle()->transientParent(), owner.windowHandle()) << "it goes with its window";
    EXPECT_FALSE(tool.isActiveWindow()) << "shown without taking the focus";
    EXPECT_EQ(tool.geometry(), tool.placement().window);
    tool.show_texts(QRect(50, 50, 100, 20), QRect(0, 0, 400, 300), "", "", "");
    EXPECT_FALSE(tool.isVisible());
    EXPECT_EQ(tool.texts()[0], "Must be a number") << "empty texts change nothing else";
    tool.set_enabled_tool(false);
    tool.show_texts(QRect(50, 50, 100, 20), QRect(0, 0, 400, 300), "", "Help", "");
    EXPECT_FALSE(tool.isVisible()) << "suspended";
}

TEST(ScreenReaderText, TheDescriptionReachesTheAccessibilityInterfaceOnly) {
    QWidget top;
    auto *field = new QLineEdit(&top);
    field->setText("secret value");
    const int windowsBefore = static_cast<int>(QApplication::allWidgets().size());
    ScreenReaderText reader;
    QString text = "Age " + QString(300, u'a');
    reader.set_text(text, field);
    EXPECT_EQ(lengths(reader.pieces()), (std::vector<int>{3, 155, 146}));
    EXPECT_EQ(reader.pieces().front(), "Age");
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(field);
    ASSERT_NE(iface, nullptr);
    EXPECT_EQ(iface->text(QAccessible::Description), text);
    EXPECT_EQ(static_cast<int>(QApplication::allWidgets().size()), windowsBefore) << "no window carries the text";
}

} // namespace
} // namespace tb::viewer
