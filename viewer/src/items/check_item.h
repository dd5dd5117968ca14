// The check item: a check box with an optional label above it, whose value is "on" or
// "off". A click (mouse or space bar) on its widget toggles it and writes the new value
// into the form. What check and radio items share (a square box one character wide, the
// widget's questions, clicks on read-only and signed items) is the toggle item.
#pragma once

#include <string>

#include "drawing/scaling_dc.h"
#include "items/check_widget.h"
#include "items/check_makers.h"
#include "items/items.h"

namespace tb::viewer {

// Bundle ids of the words the toggle items use.
namespace toggle_text {
inline constexpr uint32_t kOn = 7994, kOff = 7995, kOnValue = 8007, kOf = 7875, kRadioButton = 7877,
                          kCheckBox = 7878, kChecked = 7879, kNotChecked = 7880, kSelected = 7881,
                          kNotSelected = 7882, kReadOnly = 7888;
}
// The preferences they read.
namespace toggle_pref {
inline constexpr uint32_t kCheckBoxStyleX = 7874, kPrintRadiosAsChecks = 7253, kPrintRadiosWithoutValues = 7254;
}

class ToggleItem : public InteractiveItem, public ToggleHost {
  public:
    using InteractiveItem::InteractiveItem;
    ~ToggleItem() override;

    void padding(int32_t &dx, int32_t &dy, bool) override { dx = dy = 6; }
    // The measured item, with a square body one average character of the value font plus
    // 6 wide, below the label or centred in the item's height.
    void layout(int32_t prevX, int32_t prevY, int32_t prevWidth, int32_t prevHeight) override;
    // Always framed unless the type has a border width option.
    bool has_border() override;
    // The widget at the body, zoomed.
    void position_widgets() override;
    void detach_widget() override;
    bool passes_key_on(const KeyStroke &key) override;
    // Prints the label above the box, in form pixels (nothing without a label): its
    // background and border, then its text centred across its height; an inactive item's
    // label prints grey on white (or on nothing when its background is none).
    void print_label(ScalingDC &dc, const Edges &labelBox);
    ToggleWidget *toggle_widget() const;
    // Read-only by `editstate` or because the document may not be changed.
    bool read_only();
    // Whether the value is exactly "on".
    bool value_on();
    // A signature locks the item (its value must not change).
    virtual bool signature_locked() { return is_locked(); }
    // The mark's colour: the print colour on paper, the system's text colour when asked
    // for, else the item's own (red by default).
    Colour font_colour() override;
    Colour default_font_colour() override;

    // ToggleHost
    ToggleLook toggle_look() override;
    // A click toggles an active item that is not read-only (commit_input decides the rest).
    void toggle_clicked() override;
    void toggle_mouse_down() override { clicked_ = true; }
    void toggle_key(const KeyStroke &key) override { on_key_press(key); }
    void toggle_notify(int code) override;
    bool clicked() const { return clicked_; }

  protected:
    bool preference(uint32_t id) const;
    bool clicked_ = false;
};

class CheckItem : public ToggleItem {
  public:
    using ToggleItem::ToggleItem;

    // The colour of the mark: on paper `printfontcolor` or black; with the system's
    // colours the window text; black for X marks; else the item's font colour, red by
    // default.
    Colour font_colour() override;
    bool create_widget() override;
    // The widget shows checked exactly when the value is "on".
    void on_value_changed() override;
    // Read-only: nothing. Signed: a beep. Otherwise the widget toggles and "on" or "off"
    // is written.
    int32_t commit_input() override;
    // Label, acc label, "checkbox", "checked" (a value present and not "off") or "not
    // checked", and "read only"; with toggling, the state after the pending click.
    std::string spoken_text(bool toggling);
    std::string spoken() override { return spoken_text(false); }
    std::string toggle_name() override { return accessible_name(); }
    // Prints the mark (or the inactive pattern) into the box in form pixels.
    void print(ScalingDC &dc, const Edges &box);

  private:
    void apply_fonts();
};

} // namespace tb::viewer
