// The face of a field that is not being edited (see field_face.h).
#include "items/field_face.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QFontMetricsF>
#include <QRawFont>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <QTextDocument>
#include <QTextOption>

#include <algorithm>
#include <cmath>

#include "items/field_widget.h"
#include "items/scroll_bar_paint.h"
#include "items/split_layout.h"

namespace tb::viewer {
namespace {
bool g_facesEnabled = true;
} // namespace

void FieldFace::set_enabled(bool enabled) { g_facesEnabled = enabled; }
bool FieldFace::enabled() { return g_facesEnabled; }

FieldFace::FieldFace(QWidget *device) : device_(device) {
    // The editor's document starts with the widget's font and takes each font it is given;
    // its colours are the surface's until the item gives its own.
    if (device_) {
        documentFont_ = device_->font();
        palette_ = device_->palette();
    }
}

FieldFace::~FieldFace() = default;

QTextDocument &FieldFace::document() const {
    if (!document_) {
        // What the editor's document is for plain text: a margin of 1, the editor's wrapping
        // (none for a single line), the field's alignment, laid out for the screen it is
        // shown on.
        document_ = std::make_unique<QTextDocument>();
        if (device_) document_->documentLayout()->setPaintDevice(device_);
        document_->setDocumentMargin(1);
        QTextOption option = document_->defaultTextOption();
        // The editor's own wrapping of lines at the room, where its lines wrap: where print
        // ends them (split_layout.h).
        option.setWrapMode(multiLine_ && wraps_ ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
        option.setAlignment(alignment_);
        document_->setDefaultTextOption(option);
        use_split_layout(*document_, multiLine_ && wraps_);
        set_plain_font(*document_, documentFont_);
        // A line or paragraph separator stands in its line as a blank, as in the editor and
        // on paper.
        document_->setPlainText(separators_as_blanks(text_));
        set_page_width();
    }
    return *document_;
}

void FieldFace::set_page_width() const {
    if (!document_) return;
    // As the editor that does not wrap sets it: the width 0 (as wide as the text) unless
    // the text has an alignment, which needs the viewport's width to lie across.
    // Lines that wrap are laid out across the room beside the vertical bar.
    const bool aligned = (alignment_ & Qt::AlignHorizontal_Mask & ~Qt::AlignAbsolute) != Qt::AlignLeft;
    const qreal width = aligned || (multiLine_ && wraps_) ? viewport_width() : 0;
    if (document_ && document_->pageSize().width() != width) document_->setPageSize(QSizeF(width, -1));
}

void FieldFace::relayout() const {
    neededBar_.reset();
    set_page_width();
}

void FieldFace::set_lines(bool multiLine, bool wraps, int32_t verticalMode) {
    if (multiLine == multiLine_ && wraps == wraps_ && verticalMode == verticalMode_) return;
    multiLine_ = multiLine;
    wraps_ = wraps;
    verticalMode_ = verticalMode;
    if (document_) {
        QTextOption option = document_->defaultTextOption();
        option.setWrapMode(multiLine_ && wraps_ ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
        document_->setDefaultTextOption(option);
        use_split_layout(*document_, multiLine_ && wraps_);
    }
    relayout();
}

bool FieldFace::vertical_bar() const {
    if (!multiLine_ || verticalMode_ == 2) return false;
    if (verticalMode_ == 1) return true;
    // The document is made first: making it lays it out, which asks this again.
    if (!neededBar_) document();
    if (!neededBar_) {
        // As the editor finds it: laid out across the whole room first, the bar shows when
        // the text is taller than the room, and the text is laid out again beside it.
        // Across the room only as far as it takes to know: a long text is laid out once,
        // beside the bar, not first across the whole room as well.
        neededBar_ = false;
        auto *split = dynamic_cast<SplitLayout *>(document().documentLayout());
        if (split) split->set_stop_below(room());
        set_page_width();
        neededBar_ = document().size().toSize().height() > room();
        set_page_width();
        if (split) split->set_stop_below(std::nullopt);
    }
    return *neededBar_;
}

int FieldFace::bar_width() const {
    return vertical_bar() ? std::min(field_scroll_bar_size(zoom_), room_width()) : 0;
}

int FieldFace::viewport_width() const { return std::max(0, room_width() - bar_width()); }

bool FieldFace::scrolls_down() const {
    return multiLine_ && verticalMode_ != 2 && document().size().toSize().height() > room();
}


void FieldFace::set_alignment(Qt::Alignment alignment) {
    alignment = (alignment & Qt::AlignHorizontal_Mask) | Qt::AlignAbsolute;
    if (alignment == alignment_) return;
    alignment_ = alignment;
    if (!document_) return;
    QTextOption option = document_->defaultTextOption();
    option.setAlignment(alignment_);
    document_->setDefaultTextOption(option);
    relayout();
}

void FieldFace::set_text(const QString &text) {
    if (text == text_ && document_) return;
    text_ = text;
    if (document_) document_->setPlainText(separators_as_blanks(text_));
    neededBar_.reset();
    if (document_) set_page_width();
}

QString FieldFace::plain_text() const { return document().toPlainText(); }

namespace {

// The face that draws a font's text first, kept for the last font asked about: a page's
// faces share a few fonts, and finding the face is a font look-up.
const QRawFont &first_face(const QFont &font) {
    static QString key;
    static QRawFont face;
    if (key != font.key() || !face.isValid()) {
        key = font.key();
        face = QRawFont::fromFont(font);
    }
    return face;
}

} // namespace

bool FieldFace::first_face_has_text() const {
    // "The font has" means the face that draws first: QFontMetrics::inFontUcs4 also says
    // yes for a character that a fallback face (a CJK face, say) shows, whose line may be
    // taller or wider than the first face's.
    const QRawFont &first = first_face(documentFont_);
    if (!first.isValid()) return false;
    for (const char32_t c : text_.toUcs4())
        if (!first.supportsCharacter(static_cast<uint>(c))) return false;
    return true;
}

std::optional<qreal> FieldFace::quick_line_height() const {
    if (document_) return std::nullopt;
    // Without laying the text out: a text all of whose characters the font has is one line
    // of the font's height (with its leading) between the document's margins of 1.
    if (!first_face_has_text()) return std::nullopt;
    const QFontMetricsF metrics(documentFont_, device_);
    return metrics.height() + std::max<qreal>(0, metrics.leading());
}

std::optional<qreal> FieldFace::quick_line_width() const {
    if (document_ || !first_face_has_text()) return std::nullopt;
    // A tab goes to the document's tab stops, which the font's advance does not know.
    for (const QChar c : text_)
        if (c.unicode() < 0x20) return std::nullopt;
    // The advance of the whole text in the font is never less than the width its line takes
    // in the document (which leaves out trailing blanks); the margins of 1 on either side.
    return QFontMetricsF(documentFont_, device_).horizontalAdvance(text_) + 2;
}

bool FieldFace::fits_quickly() const {
    const std::optional<qreal> line = quick_line_height();
    return line && *line + 2 + 2 <= room();
}

bool FieldFace::fits() const {
    // Only a line within 2 pixels of the room, or a character another font shows, is
    // measured by the document itself.
    return fits_quickly() || document().size().height() <= room();
}

bool FieldFace::fits_width() const {
    const int m = border_ ? kFieldBorderWidth : 0;
    // The cursor's rectangle reaches 4 pixels beyond its place (the editor's room for a
    // direction mark) and is 1 wide.
    const int room = width() - 2 * m;
    // A line clearly narrower than the room (by the font's metrics, a pixel to spare for
    // rounding) is not laid out for this: a page of thousands of masked fields laid out a
    // document for each, most of them never shown.
    if (const std::optional<qreal> quick = quick_line_width(); quick && *quick + 2 + 5 + 1 <= room) return true;
    return document().idealWidth() + 2 + 5 <= room;
}

int FieldFace::room_width() const {
    const int m = border_ ? kFieldBorderWidth : 0;
    return std::max(0, width() - 2 * m);
}

int FieldFace::room() const {
    const int m = border_ ? kFieldBorderWidth : 0;
    return std::max(0, height() - 2 * m - bar_height());
}

int FieldFace::bar_height() const {
    const int m = border_ ? kFieldBorderWidth : 0;
    return horizontalBar_ ? std::min(field_scroll_bar_size(zoom_), std::max(0, height() - 2 * m)) : 0;
}

void FieldFace::set_horizontal_bar(bool on) {
    if (on == horizontalBar_) return;
    horizontalBar_ = on;
    relayout();
}

void FieldFace::paint_bars(QPainter &p) const {
    const int m = border_ ? kFieldBorderWidth : 0;
    const int width = viewport_width();
    if (horizontalBar_ && bar_height() > 0) {
        // The editor's range: what of the lines lies beyond the room (none for lines centred
        // or at the right, nor for lines that wrap, which never scroll sideways), a page being
        // the room's width.
        const bool aligned = (alignment_ & Qt::AlignHorizontal_Mask & ~Qt::AlignAbsolute) != Qt::AlignLeft;
        const bool within = aligned || (multiLine_ && wraps_) || (!multiLine_ && fits_width());
        const int beyond = within ? 0 : document().size().toSize().width() - width;
        paint_scroll_bar(p, device_, palette_, Qt::Horizontal, QRect(m, m + room(), width, bar_height()),
                         std::max(0, beyond), width);
    }
    if (const int bar = bar_width(); bar > 0) {
        // What of the text lies below the room, a page being the room's height.
        const int below = document().size().toSize().height() - room();
        paint_scroll_bar(p, device_, palette_, Qt::Vertical, QRect(m + width, m, bar, room()), std::max(0, below),
                         room());
        // Where both bars show, the corner between them as the editor's scroll area paints it.
        if (horizontalBar_ && bar_height() > 0) {
            QStyleOption corner;
            if (device_) corner.initFrom(device_);
            corner.state &= ~(QStyle::State_HasFocus | QStyle::State_MouseOver);
            corner.palette = palette_;
            corner.rect = QRect(m + width, m + room(), bar, bar_height());
            QStyle *style = device_ ? device_->style() : QApplication::style();
            style->drawPrimitive(QStyle::PE_PanelScrollAreaCorner, &corner, &p, nullptr);
        }
    }
}

void FieldFace::place(const QRect &rect, bool shown) {
    const bool resized = rect.size() != rect_.size();
    rect_ = rect;
    if (resized) relayout();
    shown_ = shown;
    // An editor's first show is when it shows on a shown surface: one placed on a page not
    // shown yet first shows with the page.
    if (shown && device_ && device_->isVisible()) everShown_ = true;
}

void FieldFace::surface_shown() {
    if (shown_) everShown_ = true;
}

void FieldFace::set_border(bool on) {
    if (on == border_) return;
    border_ = on;
    relayout();
}

void FieldFace::set_base_font(const QFont &font) {
    baseFont_ = font;
    apply_zoom(zoom_);
}

void FieldFace::apply_zoom(int32_t zoom) {
    if (zoom <= 0) zoom = 100;
    const int32_t old = zoom_;
    zoom_ = zoom;
    const QFont f = zoomed_field_font(baseFont_, zoom);
    // The editor's font is its document's; the face draws nothing but its document, so it
    // keeps the font there and not as the widget's (setting a widget's font looks the
    // application's fonts up by class name: a tenth of a page's build).
    if (old != zoom || documentFont_ != f) {
        documentFont_ = f;
        if (document_) set_plain_font(*document_, f);
        relayout();
    }
}

void FieldFace::paint(QPainter &p, const QPoint &origin, const QRect &area) const {
    if (!shown_ || rect_.isEmpty()) return;
    const QRect at = rect_.translated(origin);
    if (!at.intersects(area)) return;
    p.save();
    p.translate(at.topLeft());
    // Clipped to the face, as the editor's own window would be.
    const QRect within = area.translated(-at.topLeft()) & QRect(QPoint(0, 0), rect_.size());
    p.setClipRect(within);
    // The editor's viewport: inside the border, filled with the base colour, the document
    // drawn from its top left corner without a text cursor or selection.
    const int m = border_ ? kFieldBorderWidth : 0;
    const QRect viewport(m, m, viewport_width(), room());
    const QRect inside = within & viewport;
    if (!inside.isEmpty()) {
        p.fillRect(inside, palette_.brush(QPalette::Base));
        p.save();
        p.translate(m, m);
        const QRect clip = inside.translated(-m, -m);
        p.setClipRect(clip, Qt::IntersectClip);
        QAbstractTextDocumentLayout::PaintContext ctx;
        ctx.palette = palette_;
        ctx.clip = clip;
        document().documentLayout()->draw(&p, ctx);
        p.restore();
    }
    if (horizontalBar_ || multiLine_) paint_bars(p);
    if (border_) paint_field_border(p, width(), height());
    p.restore();
}

} // namespace tb::viewer
