// The faces of check boxes and radio buttons (see check_face.h).
#include "items/check_face.h"

#include <QPalette>

namespace tb::viewer {
namespace {

// Paints toggle marks from a ToggleLook and the pressed and focused flags onto a MarkSurface,
// which may be a screen or paper. A check box needs two separate calls, one for the frame and one
// for the face with its mark, and both must get the same rectangle and state to fit together. A
// radio button is done in one call, which borrows the tick and the X when it prints as a check
// box. The only state shared between the steps is the pen and brush selected in the surface, so
// colours must be selected before the shape that uses them.
uint32_t system_colour(QPalette::ColorRole role) { return tb::ui::colour_ref(QPalette().color(role)); }

// The frame colours: with the system's colours white is the button highlight and every
// darker colour the button shadow.
uint32_t frame_colour(uint32_t colour, bool system) {
    if (!system) return colour;
    // Black, light grey and grey all become the one Dark colour here, so neighbouring lines that
    // differ only in those shades merge.
    return colour == kFaceWhite ? system_colour(QPalette::Light) : system_colour(QPalette::Dark);
}

void solid_pen(MarkSurface &s, uint32_t colour) {
    tb::ui::Pen pen;
    // The high byte of a colour reference can hold flags, so only the 24 colour bits reach the
    // pen.
    pen.colour = colour & 0xFFFFFF;
    s.select_pen(pen);
}

void solid_brush(MarkSurface &s, uint32_t colour) {
    tb::ui::Brush brush;
    brush.colour = colour & 0xFFFFFF;
    s.select_brush(brush);
}

void no_brush(MarkSurface &s) {
    tb::ui::Brush brush;
    brush.style = tb::ui::BrushStyle::none;
    s.select_brush(brush);
}

void line(MarkSurface &s, int x1, int y1, int x2, int y2) {
    s.move_to(x1, y1);
    s.line_to(x2, y2);
}

// The face colour on the screen: the window colour with the system's colours; else the
// background, light grey while pressed on a white background.
uint32_t face_colour(const ToggleLook &look, bool pressed) {
    if (look.systemColours) return system_colour(QPalette::Base);
    const uint32_t bg = look.background & 0xFFFFFF;
    // Only exact white turns grey when pressed; any other background keeps its colour.
    return pressed && bg == kFaceWhite ? kFaceLightGrey : bg;
}

// Upper-left and lower-right halves of the ring at an inset.
void upper_left(MarkSurface &s, const Edges &r, uint32_t colour, int i) {
    solid_pen(s, colour);
    // The arc runs counter-clockwise from the top right corner over the top and left to the bottom
    // left. lower_right swaps the two radials, so the two halves close the ring.
    s.arc(r.left + i, r.top + i, r.right - i, r.bottom - i, r.right - i, r.top + i, r.left + i, r.bottom - i);
}
void lower_right(MarkSurface &s, const Edges &r, uint32_t colour, int i) {
    solid_pen(s, colour);
    s.arc(r.left + i, r.top + i, r.right - i, r.bottom - i, r.left + i, r.bottom - i, r.right - i, r.top + i);
}

} // namespace

// The right and bottom of `r` lie outside the frame. For (0, 0, 13, 13) at inset 0 the left line
// covers x = 0, y = 0 to 12, and the right line x = 12, y = 0 to 12. The top and bottom lines
// start at x = 1, so the left line keeps its corners, while the right line, drawn last, takes both
// of its own.
void draw_frame_lines(MarkSurface &s, const Edges &r, unsigned mask, uint32_t colour, int i) {
    const int R = r.right, B = r.bottom, L = r.left, T = r.top;
    solid_pen(s, colour);
    if (mask & 1) line(s, L + i, T + i, L + i, B - i);
    if (mask & 8) line(s, L + i + 1, B - i - 1, R - i, B - i - 1);
    if (mask & 2) line(s, L + i + 1, T + i, R - i, T + i);
    if (mask & 4) line(s, R - i - 1, T + i, R - i - 1, B - i);
}

void draw_check_border(MarkSurface &s, const Edges &r, const ToggleLook &look, bool pressed, bool focused) {
    if (!look.border) return;
    const bool sys = look.systemColours;
    const uint32_t white = frame_colour(kFaceWhite, sys), black = frame_colour(kFaceBlack, sys),
                   light = frame_colour(kFaceLightGrey, sys), grey = frame_colour(kFaceGrey, sys);
    struct Line {
        unsigned mask;
        uint32_t colour;
        int inset;
    };
    // The lists are painted in order. Mask 3 is left and top, 12 is right and bottom, 15 all four
    // sides; 12 after 3 at the same inset gives the top right corner to the darker or lighter
    // right side.
    auto draw = [&](std::initializer_list<Line> lines) {
        for (const Line &l : lines) draw_frame_lines(s, r, l.mask, l.colour, l.inset);
    };
    if (look.styleX) {
        draw({{15, black, 0}});
        if (pressed || focused) draw({{15, black, 1}});
    } else if (pressed) {
        draw({{3, black, 0}, {3, grey, 1}, {3, grey, 2}, {12, light, 1}, {12, white, 0}});
    } else if (focused) {
        draw({{15, black, 0}, {3, white, 1}, {12, grey, 1}, {12, light, 2}});
    } else {
        draw({{3, white, 0}, {3, light, 1}, {12, black, 0}, {12, grey, 1}, {12, light, 2}});
    }
}

// The insets equal the number of lines draw_check_border puts on each side, so a change to one
// needs the other. For (0, 0, 13, 13) the face is (2, 2, 10, 10), and (3, 3, 11, 11) when pressed:
// the same size, moved by one pixel. The insets apply even when the item has no border.
Edges check_face_rect(const Edges &r, bool styleX, bool pressed, bool focused) {
    if (styleX) {
        const int d = pressed || focused ? 2 : 1;
        return {r.left + d, r.top + d, r.right - d, r.bottom - d};
    }
    if (pressed) return {r.left + 3, r.top + 3, r.right - 2, r.bottom - 2};
    return {r.left + 2, r.top + 2, r.right - 3, r.bottom - 3};
}

void draw_inactive_pattern(MarkSurface &s, bool on, int left, int top, int right, int bottom) {
    // The pen and brush of a fresh surface: black and white.
    solid_pen(s, kFaceBlack);
    solid_brush(s, kFaceWhite);
    if (!on) {
        // Goes from the outside in, because each rectangle is filled white and would cover any
        // smaller one drawn before it. Bounds (2, 2, 11, 11) give (3, 3, 10, 10) and (5, 5, 8, 8),
        // then top 7 is past bottom 6 and the loop ends.
        for (int l = left + 1, t = top + 1, r = right - 1, b = bottom - 1; t < b; l += 2, t += 2, r -= 2, b -= 2)
            s.rectangle(l, t, r, b);
        return;
    }
    solid_brush(s, kFaceLightGrey);
    s.rectangle(left + 3, top + 3, right - 3, bottom - 3);
    solid_brush(s, kFaceWhite);
}

// Uses the pen already selected. With face (2, 2, 10, 10) and u = 8 there are two strokes: (2, 6)
// to (5, 10) to (10, 2), then (3, 6) to (5, 9) to (9, 2). Heights are also taken from `u`, so the
// face is expected to be square.
void draw_tick(MarkSurface &s, const Edges &f, int u) {
    for (int i = 0; i < u / 7 + 1; ++i) {
        s.move_to(f.left + i, f.top + 6 * u / 10);
        s.line_to(f.left + 4 * u / 10, f.bottom - i);
        s.line_to(f.right - i, f.top);
    }
}

void draw_x(MarkSurface &s, const Edges &f, int u) {
    line(s, f.left, f.top, f.right, f.bottom);
    line(s, f.right, f.top, f.left, f.bottom);
    // Each pass adds one line on either side of both diagonals. Below u = 15 there are no passes
    // and the X stays thin.
    for (int i = 1; i <= u / 15; ++i) {
        line(s, f.left + i, f.top, f.right, f.bottom - i);
        line(s, f.left, f.top + i, f.right - i, f.bottom);
        line(s, f.right - i, f.top, f.left, f.bottom - i);
        line(s, f.right, f.top + i, f.left + i, f.bottom);
    }
}

void draw_check_face(MarkSurface &s, const Edges &r, const ToggleLook &look, bool pressed, bool focused, bool paper) {
    const Edges f = check_face_rect(r, look.styleX, pressed, focused);
    if (!look.active) {
        draw_inactive_pattern(s, look.on, f.left, f.top, f.right + 1, f.bottom + 1);
        return;
    }
    if (!paper) {
        const uint32_t c = face_colour(look, pressed);
        // Pen and brush share the colour, so the face shows no outline of its own.
        solid_pen(s, c);
        solid_brush(s, c);
        s.rectangle(f.left, f.top, f.right, f.bottom);
    }
    if (!look.on) return;
    solid_pen(s, look.mark);
    int u = f.right - f.left;
    if (look.styleX) {
        // The X face is 2 narrower when pressed or focused; adding that back keeps the strokes
        // equally thick in every state.
        if (pressed || focused) u += 2;
        draw_x(s, f, u);
    } else {
        draw_tick(s, f, u);
    }
}

// A null `paper` means the screen. The ring is two lines thick in every state, so the screen face
// is always inset by 2 and does not move when pressed.
void draw_radio(MarkSurface &s, const Edges &r, const ToggleLook &look, bool pressed, bool focused,
                const RadioPrintStyle *paper) {
    const bool sys = look.systemColours;
    if (!paper && look.border) {
        const uint32_t white = frame_colour(kFaceWhite, sys), black = frame_colour(kFaceBlack, sys),
                       light = frame_colour(kFaceLightGrey, sys), grey = frame_colour(kFaceGrey, sys);
        if (pressed) {
            upper_left(s, r, black, 0);
            upper_left(s, r, black, 1);
            lower_right(s, r, light, 1);
            lower_right(s, r, white, 0);
        } else if (focused) {
            upper_left(s, r, black, 0);
            lower_right(s, r, black, 0);
            upper_left(s, r, white, 1);
            lower_right(s, r, grey, 1);
        } else {
            upper_left(s, r, white, 0);
            upper_left(s, r, light, 1);
            lower_right(s, r, black, 0);
            lower_right(s, r, grey, 1);
        }
    }
    const bool asChecks = paper && paper->asChecks;
    Edges f;
    if (!paper) {
        f = {r.left + 2, r.top + 2, r.right - 2, r.bottom - 2};
        const uint32_t c = face_colour(look, pressed);
        solid_pen(s, c);
        solid_brush(s, c);
        s.ellipse(f.left, f.top, f.right, f.bottom);
    } else if (asChecks && !look.styleX) {
        // The same insets as check_face_rect gives an unpressed check box; the other branch
        // matches its X style.
        f = {r.left + 2, r.top + 2, r.right - 3, r.bottom - 3};
    } else {
        f = {r.left + 1, r.top + 1, r.right - 1, r.bottom - 1};
    }
    const bool withoutValues = paper && paper->withoutValues;
    if (!look.active) {
        solid_pen(s, kFaceBlack);
        // Without values, an inactive radio that is on prints the same pattern as one that is off,
        // so the choice does not show.
        if (!look.on || withoutValues) {
            // Outlines only: a brush left selected earlier would fill the shapes.
            no_brush(s);
            for (int l = f.left + 1, t = f.top + 1, rr = f.right - 1, b = f.bottom - 1; t < b;
                 l += 2, t += 2, rr -= 2, b -= 2) {
                if (asChecks) s.rectangle(l, t, rr, b);
                else s.ellipse(l, t, rr, b);
            }
        } else {
            // The system shadow colour is for the screen only; paper keeps the fixed grey.
            solid_brush(s, !paper && sys ? system_colour(QPalette::Dark) : kFaceLightGrey);
            if (asChecks) s.rectangle(f.left + 3, f.top + 3, f.right - 3, f.bottom - 3);
            else s.ellipse(f.left + 3, f.top + 3, f.right - 3, f.bottom - 3);
        }
        return;
    }
    if (withoutValues || !look.on) return;
    solid_pen(s, look.mark);
    const int b = f.right - f.left;
    if (asChecks) {
        if (look.styleX) draw_x(s, f, b);
        else draw_tick(s, f, b);
        return;
    }
    solid_brush(s, look.mark);
    // The dot is the middle third of the face: (2, 2, 11, 11) gives d = 3 and a dot in (5, 5, 8,
    // 8).
    const int d = (f.bottom - f.top) / 3;
    s.ellipse(f.left + d, f.top + d, f.right - d, f.bottom - d);
}

} // namespace tb::viewer
