// The layout of a plain-text field of one line that holds a long text: each
// line of text is laid out in pieces of a few hundred characters standing side
// by side at the one row the line shows in, instead of as one line of Qt's. The
// glyphs stand where Qt's one line puts them; what changes is the cost of what
// only touches a few of them. Qt walks a line from its start to place the caret
// and draws every glyph of a line to paint any part of it, so each blink of the
// caret in a line of 1,000,000 characters walked and drew the whole line. Here
// the caret is placed within its piece, and a paint draws the pieces it
// touches.
#pragma once

#include <QAbstractTextDocumentLayout>
#include <QTextLayout>

#include <memory>
#include <vector>

class QTextDocument;

namespace tb::viewer {

class LineLayout : public QAbstractTextDocumentLayout {
  public:
    explicit LineLayout(QTextDocument *document);
    ~LineLayout() override;

    void draw(QPainter *painter, const PaintContext &context) override;
    int hitTest(const QPointF &point, Qt::HitTestAccuracy accuracy) const override;
    int pageCount() const override { return 1; }
    QSizeF documentSize() const override { return size_; }
    QRectF frameBoundingRect(QTextFrame *frame) const override;
    QRectF blockBoundingRect(const QTextBlock &block) const override;

    // The position a row above (rows < 0) or below the one of `position` at the
    // caret's x, as Qt's Up and Down find it in a text of one line a row; -1 when
    // there is no such row.
    int position_in_row(int position, int rows, qreal x) const;
    // Lays the whole document out again (a new paint device measures otherwise).
    void refresh() { documentChanged(0, 0, 0); }

  protected:
    void documentChanged(int from, int charsRemoved, int charsAdded) override;

  private:
    void lay_out();
    // Lays a piece of a block's text out, from where the last one ended (the
    // text `length` characters long, its tabs at `tabs`).
    static void cut(QTextLine &line, int length, const std::vector<int> &tabs);
    // Lays one block out at `top`: its height, and where its tabs stand.
    qreal lay_out_block(const QTextBlock &block, qreal top, std::vector<int> &tabs);
    struct Row {
        qreal top = 0, height = 0, right = 0;
        std::vector<qreal> ends; // where each piece ends
        std::vector<int> tabs;   // where the block's tabs stand
    };
    // The piece of a block that holds `x` (the first whose end lies past it; the
    // last when none does).
    int piece_at(const QTextBlock &block, qreal x) const;
    std::vector<Row> rows_; // by block number
    QSizeF size_;
    // The pieces last drawn, laid out again as one line: a paint of a few pixels
    // (the caret's blink) draws them without shaping them again.
    struct Drawn {
        int block = -1, revision = -1, first = -1, last = -1;
        QString font;
        std::unique_ptr<QTextLayout> layout;
    };
    Drawn drawn_;
};

// Whether a field of one line lays its text out in pieces: plain text whose
// longest line holds more than a few thousand characters.
bool wants_line_layout(const QString &text);

// Gives a plain-text document of one line the pieces' layout (true) or Qt's own
// back (false).
void use_line_layout(QTextDocument &document, bool on);
bool has_line_layout(const QTextDocument &document);

} // namespace tb::viewer
