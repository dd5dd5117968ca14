// The radio button widget (see radio_widget.h).
#include "items/radio_widget.h"

namespace tb::viewer {

// Draws the radio face for screen and paper through one shared routine, draw_radio.
RadioButtonWidget::RadioButtonWidget(QWidget *parent, ToggleHost *host, int32_t controlId)
    : ToggleWidget(parent, host, controlId) {
    setObjectName(QStringLiteral("ZT.RADIOBUTTON"));
}

void RadioButtonWidget::draw(MarkSurface &s, const Edges &r, const ToggleLook &look, bool pressed, bool focused) {
    // The null style marks screen drawing; print passes a real one.
    draw_radio(s, r, look, pressed, focused, nullptr);
}

void RadioButtonWidget::print(ToggleHost *host, ScalingDC &dc, int left, int top, int right, int bottom,
                              const RadioPrintStyle &style) {
    if (!host) return;
    ScaledSurface s(dc);
    // Paper shows no interaction, so pressed and focused are both false.
    draw_radio(s, Edges{left, top, right, bottom}, host->toggle_look(), false, false, &style);
}

} // namespace tb::viewer
