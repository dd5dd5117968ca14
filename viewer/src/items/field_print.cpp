// A field on paper (see field_print.h).
#include "items/field_print.h"

#include "drawing/scaling_dc.h"

namespace tb::viewer {

namespace tf = tb::ui::text_flags;

// Prints a field from the outside in: the bottom line first, then the scroll bars or their room,
// then the inset, and the value in what is left. The steps share the rectangle `r`, so their order
// decides where each one lands. Rich text goes to its own routine and returns; plain text is
// packed into an item text source. Without a painter nothing is printed.
void print_field(ScalingDC &dc, const FieldPrintJob &job) {
    Edges r{job.box.left(), job.box.top(), job.box.left() + job.box.width(), job.box.top() + job.box.height()};
    tb::ui::Painter *painter = dc.painter();
    if (!painter) return;
    if (job.singleLineAsLine && !job.multiLine) {
        const tb::ui::Pen previous = painter->selectPen({tb::ui::PenStyle::solid, 1, 0});
        dc.MoveTo(r.left, r.bottom);
        dc.LineTo(r.right, r.bottom);
        painter->selectPen(previous);
    }
    // Set for an "always" bar even when only its room is left blank; it picks the plain text's
    // format below.
    bool bars = false;
    if (job.horizontalAlways) {
        // The horizontal bar leaves the corner to a vertical one printed beside it.
        if (job.scrollBars) dc.DrawHorizontalScrollBar(r, job.verticalAlways);
        else r.bottom -= kPrintedScrollBarSize;
        bars = true;
    }
    if (job.verticalAlways) {
        if (job.scrollBars) dc.DrawVerticalScrollBar(r);
        else r.right -= kPrintedScrollBarSize;
        bars = true;
    }
    r.left += kPrintedFieldInset;
    r.top += kPrintedFieldInset;
    r.right -= kPrintedFieldInset;
    r.bottom -= kPrintedFieldInset;
    // A box 6 wide with no bars leaves left 3 and right 3, so no text prints, though the line and
    // bars already have.
    if (r.right <= r.left || r.bottom <= r.top) return;
    if (job.rich) {
        if (!job.active) {
            // An inactive rich field prints over white, so its grey text stays readable.
            const tb::ui::Pen pen = painter->selectPen({tb::ui::PenStyle::none, 0, 0});
            const tb::ui::Brush brush = painter->selectBrush({tb::ui::BrushStyle::solid, 0xFFFFFF});
            dc.Rectangle(r.left, r.top, r.right, r.bottom);
            painter->selectBrush(brush);
            painter->selectPen(pen);
        }
        print_rich_text(dc, QRect(r.left, r.top, r.right - r.left, r.bottom - r.top), job.rtf,
                        QString::fromStdU16String(job.value), job.format, job.alignment, job.active, job.placement);
        return;
    }
    ItemTextSource source;
    source.displayText = job.value;
    source.justify = job.justify;
    source.valueFont = job.font;
    source.fontColour = job.fontColour;
    source.backColour = job.backColour;
    source.writeOnly = job.writeOnly;
    source.omitsExternalLeading = job.omitsExternalLeading;
    source.lineSpacing = job.lineSpacing;
    // A single-line field with an "always" bar also loses the one-line, vertically centred format.
    const unsigned format =
        (bars || job.multiLine) ? (job.wordWrap ? tf::wordBreak : 0u) : (tf::singleLine | tf::vcenter);
    // A `rowPlusOne` of 0 goes on as row -1.
    dc.DrawItemText(r, job.placement.headerHeight, job.placement.sheetBottom, job.placement.rowPlusOne - 1, source,
                    u"", kOptionValue, format, job.placement.overlap);
}

} // namespace tb::viewer
