// The radio item: one member of a ring of radio buttons of the same `group`. Choosing one
// writes "on" into its value and "off" into every other member's in one call, so that the
// form's computes see one change.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "items/check_item.h"
#include "items/check_makers.h"

namespace tb::viewer {

class RadioItem : public ToggleItem {
  public:
    using ToggleItem::ToggleItem;
    // The ring closes without this member.
    ~RadioItem() override;

    // On paper `printfontcolor` or black; with the system's colours the window text;
    // otherwise the item's font colour (red by default).
    bool create_widget() override;
    void on_value_changed() override;
    // Read-only: nothing. Signed: a beep. Otherwise this member is chosen.
    int32_t commit_input() override;
    // A radio's value is only ever chosen, never given as text: the call registers an
    // internal-call error (message 118) and answers -1, the value unchanged.
    int32_t set_value_text(const std::string &text, const std::optional<std::string> &rtf) override;

    // The ring: the next member of the group (null when not linked).
    RadioItem *next_in_group() const { return next_; }
    void set_next_in_group(RadioItem *next) { next_ = next; }
    // The `group` literal (none without one).
    std::optional<std::string> group();
    // With selectThis, this widget shows on and every other member's off; otherwise each
    // member's widget shows its value.
    void show_group_state(bool selectThis);
    // The value nodes and literals choosing this member writes, this member first and then
    // the ring in order ("on", then "off" for every other); none when a value node cannot
    // be made or a signature locks one.
    struct GroupWrite {
        std::vector<VQSObject> nodes;
        std::vector<std::string> literals;
    };
    std::optional<GroupWrite> plan_selection();
    // The value node, made when it is missing; null when it cannot be made or a signature
    // locks it.
    virtual VQSObject writable_value_node();
    // Chooses this member: the widgets follow, and the literals are written in one call.
    // With markModified the document is marked changed.
    bool select_in_group(bool markModified);
    // "%d of %d": this member's place among the visible radios of its group on the page.
    std::string position_text();
    // Label, acc label, "radiobutton", the position, "selected" or "not selected", and
    // "read only"; with toggled, the state after the pending click.
    std::string spoken_text(bool toggled);
    std::string spoken() override { return spoken_text(false); }
    std::string toggle_name() override { return accessible_name(); }
    // Prints the face into the box in form pixels in the print style.
    void print(ScalingDC &dc, const Edges &box, const RadioPrintStyle &style);

  private:
    RadioItem *next_ = nullptr;
    std::string groupCopy_;
};

// Links the radio items of a list into rings by group (in list order, the last pointing
// back to the first) and settles each group: exactly one member "on" only shows the
// state; otherwise the last "on" member, or the last member when none is on, is chosen.
// A radio without a group is a group of its own.
void link_radio_rings(ItemList &items);

} // namespace tb::viewer
