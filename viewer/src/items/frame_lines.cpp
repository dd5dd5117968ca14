// The three-dimensional frames of the painted widgets (see frame_lines.h).
#include "items/frame_lines.h"

#include <QPalette>

namespace tb::viewer {
namespace {
using S = FramePen;
constexpr int kLT = frame_side::kLeft | frame_side::kTop;         // 3
constexpr int kRB = frame_side::kRight | frame_side::kBottom;     // 12
constexpr int kAll = kLT | kRB;                                   // 15

// Lines of different insets never share a pixel, and at one inset the left and top own the
// bottom-left and top-right corners, so the order of the entries does not change the picture.
constexpr FrameLine kPressed[] = {
    {kLT, S::black, 0}, {kLT, S::grey, 1}, {kLT, S::grey, 2}, {kRB, S::lightGrey, 1}, {kRB, S::white, 0}};
constexpr FrameLine kRaised[] = {
    {kLT, S::white, 0}, {kLT, S::lightGrey, 1}, {kRB, S::black, 0}, {kRB, S::grey, 1}, {kRB, S::lightGrey, 2}};
constexpr FrameLine kFocused[] = {{kAll, S::black, 0}, {kLT, S::white, 1}, {kRB, S::grey, 1}, {kRB, S::lightGrey, 2}};

void line(tb::ui::Painter &p, int x0, int y0, int x1, int y1) {
    p.moveTo(x0, y0);
    p.lineTo(x1, y1);
}
} // namespace

// Pressed wins over focused, so a focused button held down loses its black edge. The spans point
// at static tables and stay valid; they are named in the conditional because the two arrays differ
// in length.
std::span<const FrameLine> button_frame(bool pressed, bool focused) {
    if (pressed) return kPressed;
    return focused ? std::span<const FrameLine>(kFocused) : std::span<const FrameLine>(kRaised);
}

// With the system colours the four pens fold into two, so the black and grey lines of a side merge
// into one thicker edge.
tb::ui::ColourRef frame_pen_colour(FramePen pen, bool systemColours) {
    if (systemColours) {
        const bool light = pen == FramePen::white || pen == FramePen::lightGrey;
        return tb::ui::colour_ref(QPalette().color(light ? QPalette::Light : QPalette::Dark));
    }
    switch (pen) {
    case FramePen::white: return 0xFFFFFF;
    case FramePen::black: return 0x000000;
    case FramePen::lightGrey: return 0xC0C0C0;
    case FramePen::grey: return 0x808080;
    }
    return 0;
}

void draw_frame_lines(tb::ui::Painter &p, int R, int B, int mask, tb::ui::ColourRef colour, int i) {
    tb::ui::Pen pen;
    pen.colour = colour;
    const tb::ui::Pen before = p.selectPen(pen);
    // The + 1 makes up for the end point left out: with B = 9 and i = 1 the line runs from (1, 1)
    // to (1, 9) and paints rows 1 to 8.
    if (mask & frame_side::kLeft) line(p, i, i, i, B - i + 1);
    if (mask & frame_side::kBottom) line(p, i + 1, B - i, R - i + 1, B - i);
    if (mask & frame_side::kTop) line(p, i + 1, i, R - i + 1, i);
    if (mask & frame_side::kRight) line(p, R - i, i + 1, R - i, B - i + 1);
    p.selectPen(before);
}

void draw_frame(tb::ui::Painter &p, int right, int bottom, std::span<const FrameLine> lines, bool systemColours) {
    for (const FrameLine &l : lines)
        draw_frame_lines(p, right, bottom, l.mask, frame_pen_colour(l.pen, systemColours), l.inset);
}

} // namespace tb::viewer
