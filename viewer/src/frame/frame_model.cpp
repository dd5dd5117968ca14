// The frame's arithmetic and the tool bar's model.
#include "frame/frame_model.h"

#include "document/document_state.h"

namespace tb::viewer {

Rect frame_for_page(int x, int y, int width, int height, int zoom, int toolBarHeight, int statusBarHeight,
                    const ScreenSize &screen, int *baseHeight) {
    const int bars = toolBarHeight + statusBarHeight;
    const int base = height - bars;
    if (baseHeight) *baseHeight = base;
    Rect r{x, y, width, height};
    if (zoom > 100) {
        r.width = static_cast<int>(static_cast<long long>(width) * zoom / 100);
        r.height = static_cast<int>(static_cast<long long>(zoom) * base / 100) + bars;
    }
    if (x + r.width > screen.width) r.width = screen.width - x;
    if (y + r.height > screen.usableHeight) r.height = screen.usableHeight - y;
    return r;
}

const std::array<ToolRecord, kToolRecords> kToolTable = {{
    {ToolStyle::Separator, 6, 0},
    {ToolStyle::Button, 0, 57601},
    {ToolStyle::Button, 1, 57603},
    {ToolStyle::Button, 2, 57604},
    {ToolStyle::Separator, 6, 0},
    {ToolStyle::Button, 3, 57607},
    {ToolStyle::Button, 4, 136},
    {ToolStyle::Separator, 6, 0},
    {ToolStyle::Button, 5, 137},
    {ToolStyle::Separator, 6, 0},
    {ToolStyle::Button, 6, 138},
    {ToolStyle::Button, 7, 139},
    {ToolStyle::Separator, 6, 0},
    {ToolStyle::Button, 8, 140},
    {ToolStyle::Button, 9, 141},
    {ToolStyle::Separator, 6, 0},
    {ToolStyle::Button, 10, 144},
    {ToolStyle::Separator, kZoomPlaceholderWidth, 146},
    {ToolStyle::Button, 11, 145},
    {ToolStyle::Separator, 6, 0},
    {ToolStyle::Check, 12, 142},
    {ToolStyle::Button, 13, 143},
    {ToolStyle::Separator, 6, 0},
    {ToolStyle::Button, 14, 57664},
}};

uint32_t tool_tip_id(int command) {
    switch (command) {
    case 57601: return 7005;
    case 57603: return 7007;
    case 57604: return 8339;
    case 57607: return 7009;
    case 136: return 7011;
    case 137: return 7013;
    case 138: return 7029;
    case 139: return 7031;
    case 140: return 7015;
    case 141: return 7017;
    case 142: return 7019;
    case 143: return 7296;
    case 144: return 8195;
    case 145: return 8194;
    case 146: return 8196;
    case 57664: return 7027;
    default: return 0;
    }
}

ToolBarModel::ToolBarModel() {
    state_.shown.fill(true);
    state_.enabled.fill(true);
}

void ToolBarModel::set_shown(int index, bool shown) {
    if (index < 0 || index >= kToolRecords) return;
    if (index == kZoomPlaceholder) {
        state_.shown[16] = shown;
        state_.shown[18] = shown;
    }
    state_.shown[static_cast<size_t>(index)] = shown;
}

void ToolBarModel::layout_separators() {
    bool mark = true;
    for (int i = 0; i < kToolRecords; ++i) {
        const ToolRecord &r = kToolTable[static_cast<size_t>(i)];
        if (r.style == ToolStyle::Button && state_.shown[static_cast<size_t>(i)]) mark = true;
        if (r.style == ToolStyle::Separator) {
            state_.shown[static_cast<size_t>(i)] = mark;
            mark = false;
        }
    }
}

bool ToolBarModel::update(const ToolInputs &in) {
    const ToolState before = state_;
    auto both = [&](int bit) { return (in.menuVisible & bit) != 0; };
    auto on = [&](int bit) { return (in.menuEnabled & bit) != 0; };
    auto &shown = state_.shown;
    auto &enabled = state_.enabled;
    // What shows.
    shown[1] = both(kMenuOpen);
    shown[2] = both(kMenuSave);
    shown[3] = both(kMenuSave) && save_as_shown(in.formVersion, in.prefsForm);
    shown[5] = both(kMenuPrint);
    shown[6] = both(kMenuMail);
    shown[20] = both(kMenuHelp);
    shown[21] = both(kMenuViewerHelp) && in.helpFileExists;
    shown[13] = both(kMenuSpellCheck) && in.spellCheckerBound;
    shown[14] = both(kMenuSpellCheckAll) && in.spellCheckerBound;
    shown[10] = both(kMenuFontDialog);
    shown[11] = both(kMenuParagraphDialog);
    // What is enabled.
    enabled[1] = on(kMenuOpen);
    enabled[2] = on(kMenuSave);
    enabled[3] = on(kMenuSave) && in.formVersion > 0x0604FFFF && !in.prefsForm;
    enabled[5] = on(kMenuPrint);
    enabled[6] = on(kMenuMail) && !in.offline;
    // Preferences.
    shown[8] = in.prefsModifiable && both(kMenuPreferences);
    enabled[8] = shown[8] && on(kMenuPreferences);
    // Zoom: out, the combo and in together.
    const bool zoom = both(kMenuZoom);
    shown[16] = shown[kZoomPlaceholder] = shown[18] = zoom;
    const bool zoomOn = zoom && on(kMenuZoom);
    enabled[kZoomPlaceholder] = zoomOn;
    enabled[16] = zoomOn && in.zoomIndex > 0;
    enabled[18] = zoomOn && in.zoomIndex < static_cast<int>(kZoomSteps.size()) - 1;
    // The rich-text dialogs and spelling follow the focused item.
    enabled[10] = shown[10] && in.richTextFocus && on(kMenuFontDialog);
    enabled[11] = shown[11] && in.richTextFocus && on(kMenuParagraphDialog);
    enabled[13] = shown[13] && in.spellableFocus && on(kMenuSpellCheck);
    enabled[14] = shown[14] && on(kMenuSpellCheckAll);
    state_.helpChecked = in.helpMode;
    enabled[20] = in.formHasHelp && on(kMenuHelp);
    enabled[23] = true;
    enabled[21] = on(kMenuViewerHelp);
    layout_separators();
    return before.shown != state_.shown;
}

int ToolBarModel::placeholder_width(double scale) { return static_cast<int>(kZoomPlaceholderWidth * scale); }

} // namespace tb::viewer
