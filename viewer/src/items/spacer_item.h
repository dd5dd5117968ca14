// The spacer item: no window, only room in the layout. It is measured from its label and
// size like any item, so that the items placed after it go where the form puts them.
#pragma once

#include "items/check_makers.h"
#include "items/items.h"

namespace tb::viewer {

class SpacerItem : public MeasurableItem {
  public:
    using MeasurableItem::MeasurableItem;
    void padding(int32_t &dx, int32_t &dy, bool) override { dx = dy = 6; }
    // The label's text, measured in the value font.
    std::optional<std::string> measure_text() override;
    // The `linespacing` option for forms of 5.1 and later: its number, else 0.
    int32_t line_spacing() override;
};

} // namespace tb::viewer
