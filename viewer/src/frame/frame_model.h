// The frame's arithmetic and the tool bar's model, free of widgets: how large the frame
// makes itself for a page and a zoom, and which tool bar records show and are enabled.
#pragma once

#include <array>
#include <cstdint>

namespace tb::viewer {

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
};

// The screen the frame lives on: its width, and the usable height (caption plus the
// full-screen client height of the old platform; the available geometry here).
struct ScreenSize {
    int width = 0;
    int usableHeight = 0;
};

// Bar heights when the bars do not exist yet.
inline constexpr int kDefaultToolBarHeight = 33;
inline constexpr int kDefaultStatusBarHeight = 18;

// The frame size for a page that needs width × height at zoom 100 (bars included), at the
// zoom: above 100 the width and the page's height grow by it; then both are cut so the
// frame stays on the screen. `baseHeight` receives the page height without the bars.
Rect frame_for_page(int x, int y, int width, int height, int zoom, int toolBarHeight, int statusBarHeight,
                    const ScreenSize &screen, int *baseHeight);

// ---- the tool bar ----

enum class ToolStyle { Button, Separator, Check };

struct ToolRecord {
    ToolStyle style;
    int image;   // a separator's width
    int command; // 0 for none
};

inline constexpr int kToolRecords = 24;
inline constexpr int kZoomPlaceholder = 17;
inline constexpr int kZoomPlaceholderWidth = 50;
extern const std::array<ToolRecord, kToolRecords> kToolTable;

// Tool tip and status text ids of the viewer bundle, by command (0 when none).
uint32_t tool_tip_id(int command);

// Zoom entries of the combo box, in order.
inline constexpr std::array<int, 10> kZoomSteps = {25, 50, 75, 90, 100, 110, 125, 150, 175, 200};

// The state of the document that drives the bar.
struct ToolInputs {
    int menuVisible = 0xFFFF;
    int menuEnabled = 0x4021;
    uint32_t formVersion = 0;
    bool prefsForm = false;
    bool helpFileExists = false;
    bool spellCheckerBound = false;
    bool offline = false;
    bool prefsModifiable = true;
    bool helpMode = false;
    bool formHasHelp = false;
    bool richTextFocus = false; // the focused item takes rich text and is writable
    bool spellableFocus = false;
    int zoomIndex = 4;          // the combo's selection
};

struct ToolState {
    std::array<bool, kToolRecords> shown{};
    std::array<bool, kToolRecords> enabled{};
    bool helpChecked = false;
};

class ToolBarModel {
  public:
    ToolBarModel();
    // Brings every record in line with the document (the old bar's UpdateButtonStates),
    // then lays out the separators. True when the shown set changed.
    bool update(const ToolInputs &in);
    // Separators show only after a shown plain button since the previous separator; the
    // zoom placeholder only when zoom out shows.
    void layout_separators();
    void set_shown(int index, bool shown);
    const ToolState &state() const { return state_; }
    // The zoom placeholder's width at the screen's scale (logical dots per inch / 96),
    // truncated.
    static int placeholder_width(double scale);

  private:
    ToolState state_;
};

} // namespace tb::viewer
