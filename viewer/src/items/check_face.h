// The faces of check boxes and radio buttons: the three-dimensional or flat frame, the
// sunken ring, the face, the tick, the X and the dot, and the patterns of an inactive item.
// One routine draws on the screen (through the window layer's painter, one unit a device
// pixel) and on paper (through the scaled painter of printing), over a small surface that
// both answer.
#pragma once

#include <cstdint>

#include "drawing/scaling_dc.h"
#include "platform/ui/painter.h"

namespace tb::viewer {

// What the face routines draw on: lines leave out their end point, shapes are outlined
// with the pen and filled with the brush within (left, top) to (right - 1, bottom - 1).
class MarkSurface {
  public:
    virtual ~MarkSurface() = default;
    virtual void select_pen(const tb::ui::Pen &pen) = 0;
    virtual void select_brush(const tb::ui::Brush &brush) = 0;
    virtual void move_to(int x, int y) = 0;
    virtual void line_to(int x, int y) = 0;
    virtual void rectangle(int left, int top, int right, int bottom) = 0;
    virtual void ellipse(int left, int top, int right, int bottom) = 0;
    // The arc of the ellipse in the box counter-clockwise from the radial through
    // (x1, y1) to the radial through (x2, y2).
    virtual void arc(int left, int top, int right, int bottom, int x1, int y1, int x2, int y2) = 0;
};

// The screen: the window layer's painter in device pixels.
class PainterSurface : public MarkSurface {
  public:
    explicit PainterSurface(tb::ui::Painter &painter) : p_(painter) {}
    void select_pen(const tb::ui::Pen &pen) override { p_.selectPen(pen); }
    void select_brush(const tb::ui::Brush &brush) override { p_.selectBrush(brush); }
    void move_to(int x, int y) override { p_.moveTo(x, y); }
    void line_to(int x, int y) override { p_.lineTo(x, y); }
    void rectangle(int l, int t, int r, int b) override { p_.rectangle(l, t, r, b); }
    void ellipse(int l, int t, int r, int b) override { p_.ellipse(l, t, r, b); }
    void arc(int l, int t, int r, int b, int x1, int y1, int x2, int y2) override { p_.arc(l, t, r, b, x1, y1, x2, y2); }

  private:
    tb::ui::Painter &p_;
};

// Paper: the scaled painter, in form pixels; pens are scaled with the drawing. Paper never
// shows a ring, so arcs draw nothing.
class ScaledSurface : public MarkSurface {
  public:
    explicit ScaledSurface(ScalingDC &dc) : dc_(dc) {}
    void select_pen(const tb::ui::Pen &pen) override {
        if (dc_.painter()) dc_.painter()->selectPen(pen);
    }
    void select_brush(const tb::ui::Brush &brush) override {
        if (dc_.painter()) dc_.painter()->selectBrush(brush);
    }
    void move_to(int x, int y) override { dc_.MoveTo(x, y); }
    void line_to(int x, int y) override { dc_.LineTo(x, y); }
    void rectangle(int l, int t, int r, int b) override { dc_.Rectangle(l, t, r, b); }
    void ellipse(int l, int t, int r, int b) override { dc_.Ellipse(l, t, r, b); }
    void arc(int, int, int, int, int, int, int, int) override {}

  private:
    ScalingDC &dc_;
};

// What the item says of its look. Colours are colour references 0x00BBGGRR.
struct ToggleLook {
    bool active = true;        // an inactive item shows its pattern instead of a mark
    bool on = false;           // the value is exactly "on"
    bool border = true;        // the frame or ring is drawn
    bool styleX = false;       // check marks are drawn as an X (the "checkBoxStyle" preference)
    bool systemColours = false; // the "useSystemColors" preference
    uint32_t background = 0xFFFFFF;
    uint32_t mark = 0x0000FF;  // the item's font colour
};

// How radios print: as check boxes ("printRadiosAsChecks") and without their values
// ("printRadiosWithoutValues").
struct RadioPrintStyle {
    bool asChecks = true;
    bool withoutValues = false;
};

// Colours of the frames, with the system's button colours in place when asked.
inline constexpr uint32_t kFaceWhite = 0xFFFFFF, kFaceBlack = 0x000000, kFaceLightGrey = 0xC0C0C0,
                          kFaceGrey = 0x808080;

// The frame sides: 1 left, 8 bottom, 2 top, 4 right, drawn in that order at an inset.
void draw_frame_lines(MarkSurface &s, const Edges &r, unsigned mask, uint32_t colour, int inset);
// The check box's frame by its state (only for items with a border).
void draw_check_border(MarkSurface &s, const Edges &r, const ToggleLook &look, bool pressed, bool focused);
// The face rectangle of a check box drawn in `r`.
Edges check_face_rect(const Edges &r, bool styleX, bool pressed, bool focused);
// The face, then the mark or the inactive pattern. On paper the face is not filled.
void draw_check_face(MarkSurface &s, const Edges &r, const ToggleLook &look, bool pressed, bool focused, bool paper);
// The inactive pattern of a check box: concentric frames, or a light grey square when on.
void draw_inactive_pattern(MarkSurface &s, bool on, int left, int top, int right, int bottom);
// A tick of u / 7 + 1 strokes in the face, and the X with u / 15 thickening pairs.
void draw_tick(MarkSurface &s, const Edges &face, int u);
void draw_x(MarkSurface &s, const Edges &face, int u);
// The radio button: the ring (screen, with a border), the face and the dot; on paper in
// the print style given.
void draw_radio(MarkSurface &s, const Edges &r, const ToggleLook &look, bool pressed, bool focused,
                const RadioPrintStyle *paper);

} // namespace tb::viewer
