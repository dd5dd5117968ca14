// The layout of a word-wrapping plain-text field's document: its lines are the ones print
// draws (SplitTextLines, drawing/scaling_dc.h: a line ends at its last blank, a word longer
// than the line is broken inside), not Qt's, which also breaks after "-", "/" and other
// marks. A field laid out by Qt showed a text in fewer lines than its print, and the paper
// cut off the words that did not fit. The document keeps its text: only where its lines
// end follows the splitter, so editing, the cursor and selections work as in any editor.
#pragma once

#include <QAbstractTextDocumentLayout>

#include <optional>
#include <vector>

class QFont;
class QTextDocument;

namespace tb::viewer {

class SplitLayout : public QAbstractTextDocumentLayout {
  public:
    explicit SplitLayout(QTextDocument *document);

    void draw(QPainter *painter, const PaintContext &context) override;
    int hitTest(const QPointF &point, Qt::HitTestAccuracy accuracy) const override;
    int pageCount() const override { return 1; }
    QSizeF documentSize() const override;
    QRectF frameBoundingRect(QTextFrame *frame) const override;
    QRectF blockBoundingRect(const QTextBlock &block) const override;

    // While `height` is set, a layout stops once the document is taller than it (the lines
    // below are not made): enough to tell whether a text is taller than a room, without
    // laying all of it out at a width it is about to leave. Setting none lays out the whole
    // document if the last layout stopped.
    void set_stop_below(std::optional<qreal> height);

  protected:
    void documentChanged(int from, int charsRemoved, int charsAdded) override;

  private:
    // Lays out again the blocks that hold document positions `from` to `to` (a change of
    // the font, the width, the margin or the alignment names them all) and those not laid
    // out yet, and moves the others below them.
    void lay_out(int from, int to);
    // Lays one block out from `top` (document pixels): its height.
    qreal lay_out_block(const QTextBlock &block, qreal top);
    struct Place {
        qreal top = 0, height = 0;
    };
    std::vector<Place> places_; // by block number
    QSizeF size_;
    std::optional<qreal> stopBelow_;
    bool stopped_ = false; // the last layout stopped below stopBelow_
    // What the last layout was made from besides the page's width: the document's text (its
    // revision), font, margin and alignment.
    struct Made {
        int revision = -1;
        QString font;
        qreal margin = 0;
        Qt::Alignment align;
        bool operator==(const Made &) const = default;
    };
    Made made_;
    Made made_now() const;
};

// Gives a plain-text document (a field's face or editor) its font, and the tab stops print
// expands tabs to: every eight average characters of that font from the start of the line
// (text_lines.h), not Qt's stops of 80 pixels. The lines then break and their tabs lie where
// they print. Neither is set again when it is already the document's.
void set_plain_font(QTextDocument &document, const QFont &font);

// Gives a plain-text document the splitter's lines (true) or Qt's own layout back (false).
// Rich text keeps Qt's layout, on the screen as in print.
void use_split_layout(QTextDocument &document, bool on);

} // namespace tb::viewer
