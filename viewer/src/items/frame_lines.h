// The three-dimensional frames of the painted widgets: each frame is a short table of
// lines (which sides, which pen, how far inside the edge), drawn in the order left,
// bottom, top, right. The button frames (raised, focused, sunken) are here for every
// widget that wants the same look.
#pragma once

#include <cstdint>
#include <span>

#include "platform/ui/painter.h"

namespace tb::viewer {

// Sides of a frame line.
namespace frame_side {
inline constexpr int kLeft = 1, kTop = 2, kRight = 4, kBottom = 8;
}

// The four pens of a frame.
enum class FramePen { white, black, lightGrey, grey };

struct FrameLine {
    int mask;    // frame_side bits
    FramePen pen;
    int inset;   // pixels inside the outer edge
};

// The frame of a push button: sunken while pressed, black-edged while focused, raised
// otherwise.
std::span<const FrameLine> button_frame(bool pressed, bool focused);

// The colour of a pen: white 0xFFFFFF, black 0, light grey 0xC0C0C0, grey 0x808080; with
// the system colours white and light grey take the highlight colour, black and grey the
// shadow colour.
tb::ui::ColourRef frame_pen_colour(FramePen pen, bool systemColours);

// Draws the sides `mask` at inset i of a frame whose last column is `right` and last row
// `bottom` (both inside the frame): left (i, i) to (i, bottom - i + 1), bottom (i + 1,
// bottom - i) to (right - i + 1, bottom - i), top (i + 1, i) to (right - i + 1, i), right
// (right - i, i + 1) to (right - i, bottom - i + 1), each end point left out.
void draw_frame_lines(tb::ui::Painter &painter, int right, int bottom, int mask, tb::ui::ColourRef colour, int inset);

// Every line of a frame table.
void draw_frame(tb::ui::Painter &painter, int right, int bottom, std::span<const FrameLine> lines, bool systemColours);

} // namespace tb::viewer
