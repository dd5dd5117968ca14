// The splitter's lines for a plain-text document (see split_layout.h).
#include "items/split_layout.h"

#include <QFontMetrics>
#include <QFontMetricsF>
#include <QPainter>
#include <QTextBlock>
#include <QTextBlockUserData>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>
#include <climits>
#include <cmath>

#include "drawing/scaling_dc.h"
#include "platform/ui/text_lines.h"

namespace tb::viewer {

namespace {

// A width no line of a field reaches: lines laid out in it are placed by hand, which keeps
// Qt from cutting a line the splitter measured as fitting (Qt measures in fractions).
constexpr qreal kUnbounded = 1 << 20;

// Lays `line` out over the characters of `text` up to `end` (Qt may hang more white space at
// its end). Qt counts a line in glyphs, which a ligature or a combining mark makes differ from
// characters, and a tab counts as the average characters its width spans: the count is
// mended until the line ends where it should.
void fill_to(QTextLine &line, const QString &text, int end) {
    const int want = end - line.textStart();
    const auto reach = [&](int glyphs) {
        line.setNumColumns(glyphs, kUnbounded);
        return line.textLength();
    };
    int glyphs = std::max(want, 1);
    int short_of = 1; // glyphs known not to reach the end
    for (int tries = 0; tries < 8; ++tries) {
        const int got = reach(glyphs);
        if (got == want) return;
        if (got > want) {
            bool blanks = true;
            for (int i = end; i < line.textStart() + got && blanks; ++i) blanks = text[i].isSpace();
            if (blanks || glyphs == 1) return;
        } else {
            short_of = std::max(short_of, glyphs);
        }
        glyphs = std::max(1, glyphs + (want - got));
    }
    if (line.textLength() >= want) return;
    // Mending by characters falls short on a line of many tabs (each several glyphs): the
    // fewest glyphs that reach the end, by doubling and halving (a line grows with them).
    int low = short_of, high = short_of * 2;
    while (high < (1 << 24) && reach(high) < want) {
        low = high;
        high *= 2;
    }
    while (high - low > 1) {
        const int mid = low + (high - low) / 2;
        if (reach(mid) < want) low = mid;
        else high = mid;
    }
    reach(high);
}

// A block's lines as the splitter last cut them: the text they were cut from, and the width,
// format and font they were cut for. An edit of the block cuts again only the lines it
// reaches; any other change of the block's text, or another width or font, cuts them all.
struct KeptLines : QTextBlockUserData {
    std::u16string text;
    int width = 0;
    unsigned format = 0;
    QString font;
    std::vector<tb::ui::ParagraphLine> lines;
    // How the block's layout was last made from them: its lines (0: not made from them),
    // the document's margin and the alignment.
    int laidOut = 0;
    qreal margin = 0;
    Qt::Alignment align;
};

} // namespace

SplitLayout::SplitLayout(QTextDocument *document) : QAbstractTextDocumentLayout(document) {}

SplitLayout::Made SplitLayout::made_now() const {
    const QTextDocument *doc = document();
    return {doc->revision(), doc->defaultFont().key(), doc->documentMargin(), doc->defaultTextOption().alignment()};
}

void SplitLayout::documentChanged(int from, int, int charsAdded) {
    const QSizeF before = size_;
    const qreal page = document()->pageSize().width();
    if (stopBelow_ && stopped_ && page > 0 && page <= size_.width() && made_now() == made_) {
        // The same text on a narrower page (the room a vertical bar that the text's height
        // called for leaves) stands as tall, or taller, so it still reaches below the stop:
        // it is laid out when the stop is lifted, once, at the width it then has.
        size_.setWidth(page);
        if (size_ != before) Q_EMIT documentSizeChanged(size_);
        return;
    }
    lay_out(from, from + charsAdded);
    if (size_ != before) Q_EMIT documentSizeChanged(size_);
    Q_EMIT update();
}

void SplitLayout::set_stop_below(std::optional<qreal> height) {
    stopBelow_ = height;
    if (height || !stopped_) return;
    const QSizeF before = size_;
    lay_out(0, document()->characterCount());
    if (size_ != before) Q_EMIT documentSizeChanged(size_);
    Q_EMIT update();
}

void SplitLayout::lay_out(int from, int to) {
    stopped_ = false;
    // Only a layout under a stop may stop, and only a stopped one is compared later.
    if (stopBelow_) made_ = made_now();
    QTextDocument *doc = document();
    const qreal margin = doc->documentMargin();
    places_.assign(static_cast<std::size_t>(std::max(doc->blockCount(), 0)), Place{});
    qreal y = margin;
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        QTextLayout *layout = block.layout();
        qreal height = 0;
        const bool changed = block.position() <= to && block.position() + block.length() >= from;
        if (stopBelow_ && y + margin > *stopBelow_) {
            // Below the height asked about: made when next laid out.
            layout->clearLayout();
            stopped_ = true;
        } else if (changed || layout->lineCount() == 0) {
            height = lay_out_block(block, y);
        } else {
            // Untouched: its lines stand, moved to where the blocks above now end.
            layout->setPosition(QPointF(0, y));
            const QTextLine last = layout->lineAt(layout->lineCount() - 1);
            height = last.y() + last.height();
        }
        if (block.blockNumber() >= 0 && static_cast<std::size_t>(block.blockNumber()) < places_.size())
            places_[static_cast<std::size_t>(block.blockNumber())] = {y, height};
        y += height;
    }
    const qreal page = doc->pageSize().width();
    size_ = QSizeF(page > 0 ? page : 0, y + margin);
}

qreal SplitLayout::lay_out_block(const QTextBlock &block, qreal top) {
    QTextDocument *doc = document();
    QTextLayout *layout = block.layout();
    const qreal margin = doc->documentMargin();
    const qreal page = doc->pageSize().width();
    const qreal room = page - 2 * margin;
    if (page <= 0) {
        // No room to wrap in yet (a document is given its text before its width): its lines
        // are made once it has a width, not first across the whole text and then again.
        layout->setPosition(QPointF(0, top));
        layout->clearLayout();
        return 0;
    }
    QTextOption option = doc->defaultTextOption();
    option.setWrapMode(QTextOption::WrapAnywhere);
    // Tabs at the stops the splitter measured the lines with, whoever gave the font.
    option.setTabStopDistance(tb::ui::tab_stop_distance(QFontMetrics(doc->defaultFont()).averageCharWidth()));
    // Lines are placed across the room by hand (below): Qt's own alignment of a right-justified
    // line moves its tabs off the stops.
    const Qt::Alignment align = option.alignment() & Qt::AlignHorizontal_Mask;
    option.setAlignment(Qt::AlignLeft | Qt::AlignAbsolute);
    layout->setTextOption(option);
    // The shaped glyphs and the break attributes are kept past the layout: without them every
    // caret placed, caret drawn and line painted itemized the whole paragraph again, found
    // its attributes again and shaped its line again (at 100,000 characters, each caret
    // position about a third of a paste's own layout).
    layout->setCacheEnabled(true);
    // The text as laid out: the block's, with what an input method is composing.
    QString text = block.text();
    if (!layout->preeditAreaText().isEmpty())
        text.insert(std::clamp(layout->preeditAreaPosition(), 0, static_cast<int>(text.size())),
                    layout->preeditAreaText());
    // Where the splitter ends each line, where the part that places it ends, and whether
    // they stop before the text's end.
    std::vector<int> ends, placedEnds;
    bool partial = false;
    if (page > 0) {
        namespace tf = tb::ui::text_flags;
        const unsigned format = tf::wordBreak | tf::expandTabs;
        const int width = static_cast<int>(room);
        const QFont font = doc->defaultFont();
        std::u16string whole = text.toStdU16String();
        auto *kept = dynamic_cast<KeptLines *>(block.userData());
        const bool same = kept && kept->width == width && kept->format == format && kept->font == font.key();
        if (same && kept->laidOut == layout->lineCount() && kept->laidOut > 0 && kept->margin == margin &&
            kept->align == align && kept->text == whole) {
            // Laid out as it stands (the document laid out again for the same page): its
            // lines stand, moved to `top`.
            layout->setPosition(QPointF(0, top));
            const QTextLine last = layout->lineAt(layout->lineCount() - 1);
            return last.y() + last.height();
        }
        // Below a stop, the lines that reach it (each at least as high as the font).
        std::size_t most = static_cast<std::size_t>(-1);
        if (stopBelow_) {
            const QFontMetricsF metrics(font);
            const qreal least = std::max<qreal>(metrics.ascent() + metrics.descent() - 1, 1);
            most = static_cast<std::size_t>(std::max<qreal>((*stopBelow_ - top) / least, 0)) + 2;
        }
        auto lines = same ? SplitEditedParagraph(whole, width, format, font, kept->text, &kept->lines, most)
                          : SplitEditedParagraph(whole, width, format, font, {}, nullptr, most);
        partial = !lines.empty() && lines.back().next < whole.size();
        if (partial) stopped_ = true;
        for (const tb::ui::ParagraphLine &line : lines) {
            ends.push_back(static_cast<int>(line.next));
            // The part that places the line (text_lines.h's rule): its characters as the
            // splitter cut them, less the white space before a wrapping cut; the last line of
            // the block ends its paragraph (white space the cut dropped at the text's end is
            // not among its characters, though Qt's last line holds it).
            const std::u16string_view shown = std::u16string_view(whole).substr(line.start, line.take);
            placedEnds.push_back(static_cast<int>(
                line.start + tb::ui::placed_part(shown, line.next >= whole.size()).size()));
        }
        if (!kept) {
            kept = new KeptLines;
            QTextBlock owner = block;
            owner.setUserData(kept); // the block owns it
        }
        kept->text = std::move(whole);
        kept->width = width;
        kept->format = format;
        kept->font = font.key();
        kept->lines = std::move(lines);
        kept->margin = margin;
        kept->align = align;
        kept->laidOut = 0; // until the lines below are made
        // The first lines of a text are not its lines: none are kept.
        if (partial) kept->width = -1;
    }
    if (partial) {
        // The first lines of a text only say how high it reaches (whether the vertical bar
        // shows): Qt's layout of them would itemize and break the whole paragraph, and again at
        // the text's next layout. They stand as high as lines of the font; the whole text is
        // laid out when the stop is lifted.
        layout->setPosition(QPointF(0, top));
        layout->clearLayout();
        const QFontMetricsF metrics(doc->defaultFont());
        const qreal line = std::ceil(metrics.ascent() + metrics.descent() + std::max<qreal>(metrics.leading(), 0));
        return line * static_cast<qreal>(ends.size());
    }
    if (ends.empty() || ends.back() < text.size()) ends.push_back(static_cast<int>(text.size()));
    layout->setPosition(QPointF(0, top));
    layout->beginLayout();
    qreal y = 0;
    for (std::size_t i = 0;; ++i) {
        QTextLine line = layout->createLine();
        if (!line.isValid()) break;
        line.setLeadingIncluded(true);
        // The last line takes what is left; the others end where the splitter ends them.
        const int end = i < ends.size() ? ends[i] : static_cast<int>(text.size());
        if (i + 1 >= ends.size()) line.setNumColumns(INT_MAX, kUnbounded);
        else fill_to(line, text, std::max(end, line.textStart() + 1));
        // Placed across the room as the alignment says (a page of no width yet puts it at
        // the left), by the width of the part of it that places it, as the face and print
        // place their lines (Qt's advance of a line would count a tab or blank its last
        // line holds past the splitter's cut), measured where Qt lays the line's glyphs.
        const qreal across = page > 0 ? room : line.naturalTextWidth();
        const tb::ui::LineAlign lineAlign = (align & Qt::AlignRight)     ? tb::ui::LineAlign::right
                                            : (align & Qt::AlignHCenter) ? tb::ui::LineAlign::center
                                                                         : tb::ui::LineAlign::left;
        qreal shown = 0;
        if (lineAlign != tb::ui::LineAlign::left)
            shown = i < placedEnds.size()
                        ? line.cursorToX(std::max(placedEnds[i], line.textStart())) - line.cursorToX(line.textStart())
                        : line.horizontalAdvance();
        line.setPosition(QPointF(margin + tb::ui::line_offset(across, shown, lineAlign), y));
        y += line.height();
    }
    layout->endLayout();
    if (auto *kept = dynamic_cast<KeptLines *>(block.userData()); kept && page > 0) kept->laidOut = layout->lineCount();
    return y;
}

QSizeF SplitLayout::documentSize() const { return size_; }

QRectF SplitLayout::frameBoundingRect(QTextFrame *) const { return QRectF(QPointF(0, 0), size_); }

QRectF SplitLayout::blockBoundingRect(const QTextBlock &block) const {
    const int n = block.blockNumber();
    if (n < 0 || static_cast<std::size_t>(n) >= places_.size()) return {};
    const Place &place = places_[static_cast<std::size_t>(n)];
    return QRectF(0, place.top, size_.width(), place.height);
}

int SplitLayout::hitTest(const QPointF &point, Qt::HitTestAccuracy accuracy) const {
    QTextDocument *doc = document();
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        const QRectF box = blockBoundingRect(block);
        const bool last = !block.next().isValid();
        if (point.y() >= box.bottom() && !last) continue;
        const QTextLayout *layout = block.layout();
        for (int i = 0; i < layout->lineCount(); ++i) {
            const QTextLine line = layout->lineAt(i);
            const qreal lineTop = box.top() + line.y();
            if (point.y() >= lineTop + line.height() && i + 1 < layout->lineCount()) continue;
            if (accuracy == Qt::ExactHit &&
                (point.y() < lineTop || point.y() >= lineTop + line.height() || point.x() < line.x() ||
                 point.x() > line.x() + line.naturalTextWidth()))
                return -1;
            return block.position() + line.xToCursor(point.x());
        }
        return accuracy == Qt::ExactHit ? -1 : block.position();
    }
    return -1;
}

void SplitLayout::draw(QPainter *painter, const PaintContext &context) {
    QTextDocument *doc = document();
    const int cursorWidth = property("cursorWidth").isValid() ? property("cursorWidth").toInt() : 1;
    const QPen pen = painter->pen();
    painter->setPen(context.palette.color(QPalette::Text));
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        const QRectF box = blockBoundingRect(block);
        if (context.clip.isValid() && (box.bottom() < context.clip.top() || box.top() > context.clip.bottom()))
            continue;
        QTextLayout *layout = block.layout();
        const int start = block.position(), length = block.length();
        QList<QTextLayout::FormatRange> selections;
        for (const Selection &range : context.selections) {
            const int from = range.cursor.selectionStart() - start, to = range.cursor.selectionEnd() - start;
            if (from < length && to > 0 && to > from) selections.append({from, to - from, range.format});
        }
        layout->draw(painter, QPointF(0, 0), selections, context.clip.isValid() ? context.clip : QRectF());
        const int cursor = context.cursorPosition;
        if (cursor >= start && cursor < start + length)
            layout->drawCursor(painter, QPointF(0, 0), cursor - start, cursorWidth);
    }
    painter->setPen(pen);
}

void set_plain_font(QTextDocument &document, const QFont &font) {
    const qreal stop = tb::ui::tab_stop_distance(QFontMetrics(font).averageCharWidth());
    QTextOption option = document.defaultTextOption();
    if (option.tabStopDistance() != stop) {
        option.setTabStopDistance(stop);
        document.setDefaultTextOption(option);
    }
    if (document.defaultFont() != font) document.setDefaultFont(font);
}

void use_split_layout(QTextDocument &document, bool on) {
    const bool split = dynamic_cast<SplitLayout *>(document.documentLayout()) != nullptr;
    if (on == split) return;
    QPaintDevice *device = document.documentLayout()->paintDevice();
    const QVariant cursorWidth = document.documentLayout()->property("cursorWidth");
    // Without a layout of its own the document makes Qt's again when next asked for one.
    document.setDocumentLayout(on ? new SplitLayout(&document) : nullptr);
    QAbstractTextDocumentLayout *layout = document.documentLayout();
    layout->setPaintDevice(device);
    if (cursorWidth.isValid()) layout->setProperty("cursorWidth", cursorWidth);
}

} // namespace tb::viewer
