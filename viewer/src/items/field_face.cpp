// The face of a field that is not being edited (see field_face.h).
#include "items/field_face.h"

#include <QAbstractTextDocumentLayout>
#include <QFontMetricsF>
#include <QRawFont>
#include <QPainter>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QTextOption>

#include <algorithm>
#include <cmath>

#include "items/field_widget.h"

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
        // What the editor's document is for a single line of plain text: a margin of 1, no
        // wrapping, a page as wide as its text, laid out for the screen it is shown on.
        document_ = std::make_unique<QTextDocument>();
        if (device_) document_->documentLayout()->setPaintDevice(device_);
        document_->setDocumentMargin(1);
        QTextOption option = document_->defaultTextOption();
        option.setWrapMode(QTextOption::NoWrap);
        document_->setDefaultTextOption(option);
        document_->setDefaultFont(documentFont_);
        document_->setPlainText(text_);
        document_->setPageSize(QSizeF(0, -1));
    }
    return *document_;
}

void FieldFace::set_text(const QString &text) {
    if (text == text_ && document_) return;
    settle_scroll(room());
    text_ = text;
    if (document_) document_->setPlainText(text_);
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
    const int m = border_ ? kFieldBorderWidth : 0;
    const std::optional<qreal> line = quick_line_height();
    return line && *line + 2 + 2 <= height() - 2 * m;
}

bool FieldFace::fits() const {
    const int m = border_ ? kFieldBorderWidth : 0;
    // Only a line within 2 pixels of the room, or a character another font shows, is
    // measured by the document itself.
    return fits_quickly() || document().size().height() <= height() - 2 * m;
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

int FieldFace::scroll_range() const {
    const int m = border_ ? kFieldBorderWidth : 0;
    // As the editor sets its scroll bar's range: the document's size made whole.
    return document().documentLayout()->documentSize().toSize().height() - std::max(0, height() - 2 * m);
}

int FieldFace::scroll_to_cursor(int room) const {
    QTextDocument &doc = document();
    const QTextBlock block = doc.firstBlock();
    const QTextLayout *layout = block.layout();
    if (!layout || layout->lineCount() == 0) return 0;
    // The editor's cursor rectangle at the start: the first line's place and height in the
    // document, made whole as the editor makes it before it scrolls.
    const QTextLine line = layout->lineAt(0);
    const QPointF at = doc.documentLayout()->blockBoundingRect(block).topLeft();
    const QRect cursor = QRectF(at.x() + line.cursorToX(0), at.y() + line.y(), 1, line.height()).toRect();
    const int bottom = cursor.y() + cursor.height();
    if (cursor.y() >= 0 && bottom <= room) return 0;
    const int wanted = cursor.y() < 0 ? cursor.y() : bottom - room;
    const int range = doc.documentLayout()->documentSize().toSize().height() - room;
    return std::clamp(wanted, 0, std::max(0, range));
}

int FieldFace::room() const {
    const int m = border_ ? kFieldBorderWidth : 0;
    return std::max(0, height() - 2 * m);
}

void FieldFace::settle_scroll(int roomAtShow) const {
    if (!scrollPending_) return;
    scrollPending_ = false;
    scroll_ = scroll_to_cursor(roomAtShow);
}

void FieldFace::place(const QRect &rect, bool shown) {
    if (rect.size() != rect_.size()) {
        // The scroll the editor found at its first show, in the height it had then.
        settle_scroll(room());
        rect_ = rect;
        keep_scroll_in_range();
    } else {
        rect_ = rect;
    }
    shown_ = shown;
    // An editor's first show is when it shows on a shown surface: one placed on a page not
    // shown yet first shows with the page, in the zoom and size it has by then.
    if (shown && device_ && device_->isVisible()) first_show();
}

void FieldFace::surface_shown() {
    if (shown_) first_show();
}

void FieldFace::first_show() {
    if (everShown_) return;
    everShown_ = true;
    // A line that fits by the font's metrics needs no scroll. Another one's scroll is found
    // from its laid-out text when it is first needed (painted, its editor made), before
    // anything it depends on changes: the text stays unlaid until then.
    scrollPending_ = !fits_quickly();
}

void FieldFace::set_border(bool on) {
    if (on == border_) return;
    settle_scroll(room());
    border_ = on;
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
        settle_scroll(room());
        documentFont_ = f;
        if (document_) document_->setDefaultFont(f);
    }
    keep_scroll_in_range();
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
    // drawn from its top left corner (less the editor's scroll) without a text cursor or
    // selection.
    const int m = border_ ? kFieldBorderWidth : 0;
    const QRect viewport(m, m, std::max(0, width() - 2 * m), std::max(0, height() - 2 * m));
    const QRect inside = within & viewport;
    settle_scroll(room());
    if (!inside.isEmpty()) {
        p.fillRect(inside, palette_.brush(QPalette::Base));
        p.save();
        // The document scrolled as the editor's viewport shows it.
        p.translate(m, m - scroll_);
        const QRect clip = inside.translated(-m, -m + scroll_);
        p.setClipRect(clip, Qt::IntersectClip);
        QAbstractTextDocumentLayout::PaintContext ctx;
        ctx.palette = palette_;
        ctx.clip = clip;
        document().documentLayout()->draw(&p, ctx);
        p.restore();
    }
    if (border_) paint_field_border(p, width(), height());
    p.restore();
}

} // namespace tb::viewer
