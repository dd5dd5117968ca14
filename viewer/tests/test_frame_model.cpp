// The frame's size for a page and the tool bar's model.
#include <gtest/gtest.h>

#include "document/document_state.h"
#include "frame/frame_model.h"

namespace tb::viewer {
namespace {

TEST(FrameSize, PageZoomBarsAndScreen) {
    struct Row {
        const char *what;
        int x, y, pageWidth, pageHeight, zoom;
        ScreenSize screen;
        int width, height;
    };
    const int bars = kDefaultToolBarHeight + kDefaultStatusBarHeight; // 33 + 18
    const std::vector<Row> rows = {
        {"150 % of a 600 × 400 page", 0, 0, 600, 400, 150, {1920, 1080}, 900, 651},
        {"100 %", 0, 0, 600, 400, 100, {1920, 1080}, 600, 451},
        {"below 100 % does not shrink", 0, 0, 600, 400, 50, {1920, 1080}, 600, 451},
        {"cut to the screen's width", 100, 0, 600, 400, 150, {800, 1080}, 700, 651},
        {"cut to the usable height", 0, 50, 600, 400, 200, {1920, 700}, 1200, 650},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        int base = 0;
        const Rect f = frame_for_page(r.x, r.y, r.pageWidth, r.pageHeight + bars, r.zoom, kDefaultToolBarHeight,
                                      kDefaultStatusBarHeight, r.screen, &base);
        EXPECT_EQ(f.width, r.width);
        EXPECT_EQ(f.height, r.height);
        EXPECT_EQ(base, r.pageHeight);
    }
}

TEST(ToolBar, ShownAndEnabledByTheDocument) {
    ToolBarModel m;
    ToolInputs in;
    in.menuEnabled = 0xFFFF;
    in.formVersion = 0x06040000; // 6.4: never save as
    m.update(in);
    EXPECT_TRUE(m.state().shown[2]);
    EXPECT_FALSE(m.state().shown[3]);
    EXPECT_FALSE(m.state().enabled[3]);
    in.formVersion = 0x06050000;
    m.update(in);
    EXPECT_TRUE(m.state().shown[3]);
    EXPECT_TRUE(m.state().enabled[3]);
    // The preferences form never offers save as.
    in.prefsForm = true;
    m.update(in);
    EXPECT_FALSE(m.state().shown[3]);
}

TEST(ToolBar, SeparatorsAndTheZoomGroup) {
    ToolBarModel m;
    ToolInputs in;
    in.menuEnabled = 0xFFFF;
    in.formVersion = 0x06050000;
    // Print and mail hidden: the separator after them (index 7) has no plain button since
    // the separator before them (index 4), so it hides.
    in.menuVisible = 0xFFFF & ~(kMenuPrint | kMenuMail);
    m.update(in);
    EXPECT_TRUE(m.state().shown[4]);
    EXPECT_FALSE(m.state().shown[7]);
    // Hiding the zoom bit removes zoom out, the combo and zoom in together.
    in.menuVisible = 0xFFFF & ~kMenuZoom;
    m.update(in);
    EXPECT_FALSE(m.state().shown[16]);
    EXPECT_FALSE(m.state().shown[kZoomPlaceholder]);
    EXPECT_FALSE(m.state().shown[18]);
    // At 25 % zoom out is disabled, at 200 % zoom in.
    in.menuVisible = 0xFFFF;
    in.zoomIndex = 0;
    m.update(in);
    EXPECT_FALSE(m.state().enabled[16]);
    EXPECT_TRUE(m.state().enabled[18]);
    in.zoomIndex = static_cast<int>(kZoomSteps.size()) - 1;
    m.update(in);
    EXPECT_TRUE(m.state().enabled[16]);
    EXPECT_FALSE(m.state().enabled[18]);
    // Mail is disabled offline; preferences hide when they may not be changed.
    in.offline = true;
    in.prefsModifiable = false;
    m.update(in);
    EXPECT_FALSE(m.state().enabled[6]);
    EXPECT_FALSE(m.state().shown[8]);
}

TEST(ToolBar, PlaceholderWidthFollowsTheScale) {
    EXPECT_EQ(ToolBarModel::placeholder_width(1.0), 50);
    EXPECT_EQ(ToolBarModel::placeholder_width(120.0 / 96.0), 62); // 50 × 1.25, truncated
    EXPECT_EQ(ToolBarModel::placeholder_width(144.0 / 96.0), 75);
    EXPECT_EQ(tool_tip_id(57604), 8339u);
    EXPECT_EQ(tool_tip_id(9999), 0u);
}

} // namespace
} // namespace tb::viewer
