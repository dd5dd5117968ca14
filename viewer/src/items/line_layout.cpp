// The pieces' layout of a long field of one line (see line_layout.h).
#include "items/line_layout.h"

#include <QPainter>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>

#include <algorithm>
#include <climits>
#include <cmath>

namespace tb::viewer {

namespace {

// A width no line reaches: lines are placed by hand.
constexpr qreal kUnbounded = 1 << 24;
// The characters of a piece: a caret is placed by walking its piece, and a
// paint of a few pixels draws a piece or two of about this many glyphs, as a
// short field draws its text.
constexpr int kPieceColumns = 256;
// A line is cut into pieces from this many characters; a text longer than this
// gets the layout (kLongText). Shorter lines cost a blink no more than a short
// field's does.
constexpr int kPiecesFrom = 2 * kPieceColumns;
constexpr int kLongText = 4096;

// Whether a line's glyphs stand as they do in one line when it is cut into
// pieces: text of the other direction is reordered within its line, so a line
// holding it stays one line.
bool cuts_alike(const QString &text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t c = text[i].unicode();
        // A character past the first plane (scripts written right to left among them).
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text[i], text[i + 1]);
            ++i;
        }
        switch (QChar::direction(c)) {
        case QChar::DirR:
        case QChar::DirAL:
        case QChar::DirAN:
        case QChar::DirRLE:
        case QChar::DirRLO:
        case QChar::DirLRE:
        case QChar::DirLRO:
        case QChar::DirPDF:
        case QChar::DirRLI:
        case QChar::DirLRI:
        case QChar::DirFSI:
        case QChar::DirPDI:
            return false;
        default:
            break;
        }
    }
    return true;
}

// Whether lines stand centred or at the right of their box (a justified line
// of one line is not stretched, and stands at the left).
bool aligned(const QTextDocument &doc) {
    return (doc.defaultTextOption().alignment() & (Qt::AlignRight | Qt::AlignHCenter)) != 0;
}

// Where a line's tabs stand, in order: found once when the line is laid out, so
// that cutting it into pieces and painting a piece ask a search of these, not a
// walk of the text from the piece on (which made a line without tabs cost its
// length at every piece).
std::vector<int> tabs_in(const QString &text) {
    std::vector<int> tabs;
    for (qsizetype i = 0; i < text.size(); ++i)
        if (text[i] == u'\t')
            tabs.push_back(static_cast<int>(i));
    return tabs;
}

// The first tab at or after `from`; -1 when there is none.
int tab_from(const std::vector<int> &tabs, int from) {
    const auto at = std::lower_bound(tabs.begin(), tabs.end(), from);
    return at == tabs.end() ? -1 : *at;
}

// Whether a tab stands in [from, to).
bool tab_within(const std::vector<int> &tabs, int from, int to) {
    const int tab = tab_from(tabs, from);
    return tab >= 0 && tab < to;
}

// Whether a piece starting at `start` starts at a tab stop of its line: a tab
// finds its stop from its own line's start, so a piece holding a tab stands as
// in one line when it starts at the line's start or right after a tab (whose
// stop is one of the line's).
bool at_stop(const std::vector<int> &tabs, int start) {
    return start == 0 || std::binary_search(tabs.begin(), tabs.end(), start - 1);
}

// Where a piece's glyphs end, as Qt places a caret there (its blanks at the end
// counted): the next piece starts there, as the next glyph does in one line.
qreal right_of(const QTextLine &line) { return line.cursorToX(line.textStart() + line.textLength()); }

} // namespace

bool wants_line_layout(const QString &text) { return text.size() > kLongText; }

int LineLayout::piece_at(const QTextBlock &block, qreal x) const {
    const auto n = static_cast<std::size_t>(block.blockNumber());
    const int lines = block.layout() ? block.layout()->lineCount() : 0;
    if (n >= rows_.size() || rows_[n].ends.size() != static_cast<std::size_t>(lines)) return 0;
    const std::vector<qreal> &ends = rows_[n].ends;
    // Measured as Qt measures, in 64ths of a pixel: a point on a piece's end is
    // on its last character.
    const qreal snapped = std::round(x * 64) / 64;
    const auto at = std::lower_bound(ends.begin(), ends.end(), snapped);
    return std::min(static_cast<int>(at - ends.begin()), std::max(static_cast<int>(ends.size()) - 1, 0));
}

LineLayout::LineLayout(QTextDocument *document) : QAbstractTextDocumentLayout(document) {}

LineLayout::~LineLayout() = default;

void LineLayout::documentChanged(int, int, int) {
    const QSizeF before = size_;
    lay_out();
    if (size_ != before)
        Q_EMIT documentSizeChanged(size_);
    Q_EMIT update();
}

void LineLayout::lay_out() {
    drawn_ = Drawn{};
    QTextDocument *doc = document();
    const qreal margin = doc->documentMargin();
    rows_.assign(static_cast<std::size_t>(std::max(doc->blockCount(), 0)), Row{});
    qreal y = margin, right = 0;
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        std::vector<int> tabs;
        const qreal height = lay_out_block(block, y, tabs);
        const QTextLayout *layout = block.layout();
        std::vector<qreal> ends;
        for (int i = 0; i < layout->lineCount(); ++i)
            ends.push_back(right_of(layout->lineAt(i)));
        const qreal end = ends.empty() ? margin : ends.back();
        if (static_cast<std::size_t>(block.blockNumber()) < rows_.size())
            rows_[static_cast<std::size_t>(block.blockNumber())] = {y, height, end, std::move(ends), std::move(tabs)};
        right = std::max(right, end);
        y += height;
    }
    // Lines that stand centred or at the right are placed in the box's width: the
    // document is at least as wide.
    const qreal width = aligned(*doc) ? std::max(right + margin, doc->pageSize().width()) : right + margin;
    size_ = QSizeF(width, y + margin);
}

void LineLayout::cut(QTextLine &line, int length, const std::vector<int> &tabs) {
    const int start = line.textStart();
    const int tab = tab_from(tabs, start);
    if (tab < 0) {
        line.setNumColumns(kPieceColumns, kUnbounded);
        return;
    }
    // A piece holding tabs ends right after the last tab within a piece's reach (or
    // the first tab, when none is), so that the next piece starts at a stop.
    const int reach = std::min(start + kPieceColumns - 1, length - 1);
    auto after = std::upper_bound(tabs.begin(), tabs.end(), reach);
    int end = (after != tabs.begin() && *std::prev(after) >= tab ? *std::prev(after) : tab) + 1;
    // A run of tabs ends a piece together (no line ends between them).
    for (auto next = std::lower_bound(tabs.begin(), tabs.end(), end); next != tabs.end() && *next == end; ++next)
        ++end;
    // Columns count glyphs (a ligature one, a tab those its width spans): the most
    // columns that end the piece no later than the end, found by halving.
    const auto ends = [&](int columns) {
        line.setNumColumns(columns, kUnbounded);
        return line.textStart() + line.textLength();
    };
    int low = 1, high = end - start;
    while (low < high) {
        const int mid = high - (high - low) / 2;
        if (ends(mid) <= end)
            low = mid;
        else
            high = mid - 1;
    }
    ends(low);
}

qreal LineLayout::lay_out_block(const QTextBlock &block, qreal top, std::vector<int> &tabs) {
    QTextDocument *doc = document();
    QTextLayout *layout = block.layout();
    const qreal margin = doc->documentMargin();
    const QString text = block.text();
    tabs = tabs_in(text);
    QTextOption option = doc->defaultTextOption();
    option.setAlignment(Qt::AlignLeft | Qt::AlignAbsolute);
    // The shaped glyphs are kept past the layout, for the caret and the paints.
    layout->setCacheEnabled(true);
    layout->setPosition(QPointF(0, top));
    // The width a line is centred or put at the right in: the box less its margins.
    // A line wider than that stands at the box's left edge, as Qt places it.
    const qreal room = doc->pageSize().width() - 2 * margin;
    const auto make = [&](bool pieces, bool align) {
        QTextOption made = option;
        if (align)
            made.setAlignment(doc->defaultTextOption().alignment());
        // Pieces end after the blanks that follow their last word (a word longer
        // than a piece is cut inside), and their width counts them: the next piece
        // starts where the blanks end, as in one line.
        made.setWrapMode(pieces ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
        made.setFlags(made.flags() | QTextOption::IncludeTrailingSpaces);
        layout->setTextOption(made);
        layout->beginLayout();
        qreal x = margin;
        for (;;) {
            QTextLine line = layout->createLine();
            if (!line.isValid())
                break;
            line.setLeadingIncluded(true);
            // Laid out first and placed afterwards: a tab of one line finds its stop
            // from the line's start, as in Qt's layout.
            if (pieces)
                cut(line, static_cast<int>(text.size()), tabs);
            else
                line.setLineWidth(align ? room : kUnbounded);
            line.setPosition(QPointF(x, 0));
            x = right_of(line);
        }
        layout->endLayout();
    };
    const bool pieces = text.size() > kPiecesFrom && layout->preeditAreaText().isEmpty() && cuts_alike(text);
    make(pieces, false);
    if (pieces && layout->lineCount() > 1) {
        // A piece holding a tab that does not start at a stop (the blanks after a
        // tab ended the piece before it) would place the tab otherwise: such a line
        // stays one line.
        for (int i = 1; i < layout->lineCount(); ++i) {
            const QTextLine line = layout->lineAt(i);
            if (!at_stop(tabs, line.textStart()) &&
                tab_within(tabs, line.textStart(), line.textStart() + line.textLength())) {
                make(false, false);
                break;
            }
        }
    }
    if (pieces && layout->lineCount() > 1) {
        // Pieces of other heights (a character drawn from a taller font) would
        // stand on other baselines than the one line's: such a line stays one line.
        const QTextLine first = layout->lineAt(0);
        for (int i = 1; i < layout->lineCount(); ++i) {
            const QTextLine line = layout->lineAt(i);
            if (line.ascent() != first.ascent() || line.descent() != first.descent() ||
                line.leading() != first.leading()) {
                make(false, false);
                break;
            }
        }
    }
    // A centred or right-justified line that fits its box stands in it as one line
    // (it holds no more glyphs than the box shows); one wider than its box stands
    // at the box's left edge, as laid out.
    if (aligned(*doc) && layout->lineCount() > 0 && right_of(layout->lineAt(layout->lineCount() - 1)) - margin <= room)
        make(false, true);
    if (layout->lineCount() == 0)
        return 0;
    return layout->lineAt(0).height();
}

QRectF LineLayout::frameBoundingRect(QTextFrame *) const { return QRectF(QPointF(0, 0), size_); }

QRectF LineLayout::blockBoundingRect(const QTextBlock &block) const {
    const int n = block.blockNumber();
    if (n < 0 || static_cast<std::size_t>(n) >= rows_.size())
        return {};
    const Row &row = rows_[static_cast<std::size_t>(n)];
    return QRectF(0, row.top, size_.width(), row.height);
}

int LineLayout::hitTest(const QPointF &point, Qt::HitTestAccuracy accuracy) const {
    QTextDocument *doc = document();
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        const QRectF box = blockBoundingRect(block);
        if (point.y() >= box.bottom() && block.next().isValid())
            continue;
        const QTextLayout *layout = block.layout();
        if (layout->lineCount() == 0)
            return accuracy == Qt::ExactHit ? -1 : block.position();
        const QTextLine first = layout->lineAt(0);
        const QTextLine last = layout->lineAt(layout->lineCount() - 1);
        if (accuracy == Qt::ExactHit && (point.y() < box.top() || point.y() >= box.bottom() || point.x() < first.naturalTextRect().left() ||
                                         point.x() > right_of(last)))
            return -1;
        const QTextLine line = layout->lineAt(piece_at(block, point.x()));
        // Qt's answer within the piece, but at the piece's end: a piece of a
        // wrapped paragraph keeps a point over its last character before it, where
        // one line goes past the character's middle to its end; and the end is the
        // next piece's start, no character of this piece.
        const int start = line.textStart(), end = line.textStart() + line.textLength();
        const bool exact = accuracy == Qt::ExactHit;
        int at = std::clamp(
            line.xToCursor(point.x(), exact ? QTextLine::CursorOnCharacter : QTextLine::CursorBetweenCharacters), start,
            end);
        const bool lastPiece = line.lineNumber() + 1 == layout->lineCount();
        if (!lastPiece) {
            const int lastChar = std::max(layout->previousCursorPosition(end), start);
            if (exact && at == end)
                at = lastChar;
            if (!exact && (at == lastChar || at == end)) {
                // Measured in 64ths of a pixel: a point on a tab's middle is past it, as
                // Qt finds a tab's side.
                const auto in64 = [](qreal v) { return std::llround(v * 64); };
                const long long from = in64(line.cursorToX(lastChar)), to = in64(line.cursorToX(end)), x = in64(point.x());
                const bool past = doc->characterAt(block.position() + lastChar) == u'\t'
                                      ? x - from >= (to - from) / 2
                                      : 2 * x > from + to;
                at = past ? end : lastChar;
            }
        }
        return block.position() + at;
    }
    return -1;
}

int LineLayout::position_in_row(int position, int rows, qreal x) const {
    QTextBlock block = document()->findBlock(position);
    for (int i = 0; i < std::abs(rows) && block.isValid(); ++i)
        block = rows < 0 ? block.previous() : block.next();
    if (!block.isValid())
        return -1;
    const QTextLayout *layout = block.layout();
    if (layout->lineCount() == 0)
        return block.position();
    const QTextLine line = layout->lineAt(piece_at(block, x));
    return block.position() + line.xToCursor(x);
}

void LineLayout::draw(QPainter *painter, const PaintContext &context) {
    QTextDocument *doc = document();
    const int cursorWidth = property("cursorWidth").isValid() ? property("cursorWidth").toInt() : 1;
    const QPen pen = painter->pen();
    painter->setPen(context.palette.color(QPalette::Text));
    const QRectF clip = context.clip.isValid() ? context.clip : QRectF();
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        const QRectF box = blockBoundingRect(block);
        if (clip.isValid() && (box.bottom() < clip.top() || box.top() > clip.bottom()))
            continue;
        QTextLayout *layout = block.layout();
        if (layout->lineCount() == 0)
            continue;
        const int start = block.position(), length = block.length();
        const int cursor = context.cursorPosition;
        const bool caret = cursor >= start && cursor < start + length;
        if (layout->lineCount() == 1) {
            QList<QTextLayout::FormatRange> selections;
            for (const Selection &range : context.selections) {
                const int from = range.cursor.selectionStart() - start, to = range.cursor.selectionEnd() - start;
                if (from < length && to > 0 && to > from)
                    selections.append({from, to - from, range.format});
            }
            layout->draw(painter, QPointF(0, 0), selections, clip);
            if (caret)
                layout->drawCursor(painter, QPointF(0, 0), cursor - start, cursorWidth);
            continue;
        }
        // The pieces the paint meets, and one beside each end (a caret or a glyph
        // that stands over a piece's edge), laid out again as one line of their
        // own: their glyphs stand where the block's pieces put them, from the first
        // piece's place.
        int first = 0, last = layout->lineCount() - 1;
        if (clip.isValid()) {
            first = std::max(piece_at(block, clip.left()) - 1, 0);
            last = std::min(piece_at(block, clip.right()) + 1, layout->lineCount() - 1);
        }
        // Laid out as one line, the pieces' tabs find their stops from the first
        // piece's start: it starts at a stop when they hold a tab.
        {
            static const std::vector<int> kNone;
            const auto n = static_cast<std::size_t>(block.blockNumber());
            const std::vector<int> &tabs = n < rows_.size() ? rows_[n].tabs : kNone;
            const int end = layout->lineAt(last).textStart() + layout->lineAt(last).textLength();
            if (tab_within(tabs, layout->lineAt(first).textStart(), end))
                while (first > 0 && !at_stop(tabs, layout->lineAt(first).textStart()))
                    --first;
        }
        const QString font = doc->defaultFont().key();
        if (!drawn_.layout || drawn_.block != block.blockNumber() || drawn_.revision != doc->revision() ||
            drawn_.first != first || drawn_.last != last || drawn_.font != font) {
            const QTextLine from = layout->lineAt(first), to = layout->lineAt(last);
            const int begin = from.textStart(), end = to.textStart() + to.textLength();
            auto part =
                std::make_unique<QTextLayout>(block.text().mid(begin, end - begin), doc->defaultFont(), paintDevice());
            QTextOption option = layout->textOption();
            option.setWrapMode(QTextOption::NoWrap);
            part->setTextOption(option);
            part->setCacheEnabled(true);
            // The characters' own formats, as the block holds them.
            QList<QTextLayout::FormatRange> formats;
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                const QTextFragment f = it.fragment();
                const int a = std::max(f.position() - start, begin),
                          b = std::min(f.position() - start + f.length(), end);
                if (b > a)
                    formats.append({a - begin, b - a, f.charFormat()});
            }
            part->setFormats(formats);
            part->beginLayout();
            QTextLine line = part->createLine();
            line.setLeadingIncluded(true);
            line.setLineWidth(kUnbounded);
            line.setPosition(QPointF(from.x(), 0));
            part->endLayout();
            part->setPosition(layout->position());
            drawn_ = {block.blockNumber(), doc->revision(), first, last, font, std::move(part)};
        }
        const int begin = layout->lineAt(first).textStart();
        const int partLength = drawn_.layout->text().size();
        QList<QTextLayout::FormatRange> selections;
        for (const Selection &range : context.selections) {
            const int from = std::max(range.cursor.selectionStart() - start - begin, 0);
            const int to = std::min(range.cursor.selectionEnd() - start - begin, partLength);
            if (to > from)
                selections.append({from, to - from, range.format});
        }
        drawn_.layout->draw(painter, QPointF(0, 0), selections, clip);
        if (caret && cursor - start >= begin && cursor - start <= begin + partLength)
            drawn_.layout->drawCursor(painter, QPointF(0, 0), cursor - start - begin, cursorWidth);
    }
    painter->setPen(pen);
}

bool has_line_layout(const QTextDocument &document) {
    return dynamic_cast<LineLayout *>(document.documentLayout()) != nullptr;
}

void use_line_layout(QTextDocument &document, bool on) {
    if (on == has_line_layout(document))
        return;
    QPaintDevice *device = document.documentLayout()->paintDevice();
    const QVariant cursorWidth = document.documentLayout()->property("cursorWidth");
    // Without a layout of its own the document makes Qt's again when next asked
    // for one.
    document.setDocumentLayout(on ? new LineLayout(&document) : nullptr);
    QAbstractTextDocumentLayout *layout = document.documentLayout();
    layout->setPaintDevice(device);
    if (cursorWidth.isValid())
        layout->setProperty("cursorWidth", cursorWidth);
    // Laid out again with the paint device it measures with.
    if (on)
        static_cast<LineLayout *>(layout)->refresh();
}

} // namespace tb::viewer
