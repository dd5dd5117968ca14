// The painted radio button of a radio item: a sunken ring, a face in the item's background
// colour and a dot in its font colour. Keys, clicks and screen-reader answers are the
// check box's (check_widget.h); which member of a group is on is the item's business.
#pragma once

#include "items/check_widget.h"

namespace tb::viewer {

class RadioButtonWidget : public ToggleWidget {
    Q_OBJECT
  public:
    RadioButtonWidget(QWidget *parent, ToggleHost *host, int32_t controlId);
    bool is_radio() const override { return true; }
    void draw(MarkSurface &s, const Edges &r, const ToggleLook &look, bool pressed, bool focused) override;
    // Prints the face into the box (form pixels on the scaled painter) in a print style:
    // as a check box, and with or without the value.
    static void print(ToggleHost *host, ScalingDC &dc, int left, int top, int right, int bottom,
                      const RadioPrintStyle &style);
};

} // namespace tb::viewer
