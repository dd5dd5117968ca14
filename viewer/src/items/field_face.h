// The face of a field that is not being edited: what the field's editor (a `FieldWidget`,
// a `QTextEdit` with its viewport and scroll bars) would show, painted by the field's pane
// over the field's place on the pane's surface — the same text document laid out with the
// same font, margins, alignment, colours and sunken border — with no widget of its own. The
// field item makes the real editor the moment one is needed: when the field takes the keyboard
// focus (the pane's focus step), is clicked (the pane hands the click to the new editor),
// and when code asks the item for its editor. A page shows thousands of fields and the user
// edits a few: a widget per field made a page's repaint cost the square of its fields (Qt
// subtracts every opaque sibling of each widget it paints), and its build, placing and
// scrolling a widget each.
#pragma once

#include <QFont>
#include <QPalette>
#include <QRect>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>

class QPainter;
class QTextDocument;

namespace tb::viewer {

class FieldFace {
  public:
    // `device` is the surface the face is painted on: its text is laid out for that screen.
    explicit FieldFace(QWidget *device);
    ~FieldFace();
    FieldFace(const FieldFace &) = delete;
    FieldFace &operator=(const FieldFace &) = delete;

    // The value shown, as the editor's plain text is set.
    void set_text(const QString &text);
    const QString &text() const { return text_; }
    // The text as the editor would give it back (its document's plain text).
    QString plain_text() const;
    // As the editor's: a sunken frame 2 pixels wide around the text, at every zoom.
    void set_border(bool on);
    bool has_border() const { return border_; }
    // As the editor's: read-only as the field's activity and read-only option say. Only
    // what a screen reader is told depends on it (the editor is made to edit).
    void set_read_only(bool on) { readOnly_ = on; }
    bool read_only() const { return readOnly_; }
    // As the editor's for the horizontal scroll mode "always": a horizontal scroll bar at
    // the bottom inside the border, as tall as the room a printed field leaves for it at
    // the zoom; the line lies in the room above it.
    void set_horizontal_bar(bool on);
    bool has_horizontal_bar() const { return horizontalBar_; }
    // As the editor of a field of several lines: its lines wrap at the room (`wraps`) or run
    // on past it unwrapped, and its vertical scroll bar, inside the border at the right and
    // as wide as the horizontal bar is tall, shows as `verticalMode` says (1 always, 2 never,
    // otherwise when the text laid out across the whole room is taller than the room). The
    // face shows the text from the top, as the editor does when it first shows.
    void set_lines(bool multiLine, bool wraps, int32_t verticalMode);
    bool multi_line() const { return multiLine_; }
    // Whether the editor's text scrolls up and down: lines below the room, and scrolling
    // that is not "never".
    bool scrolls_down() const;
    // As the editor's: the font at zoom 100 and the zoom in percent.
    void set_base_font(const QFont &font);
    void apply_zoom(int32_t zoom);
    int32_t zoom() const { return zoom_; }
    // The colours the editor would have (its palette: text and base).
    void set_palette(const QPalette &palette) { palette_ = palette; }
    const QPalette &palette() const { return palette_; }
    // As the editor's: where the line lies across the room inside the border (left, centre
    // or right, whatever the text's direction; see FieldWidget::set_alignment).
    void set_alignment(Qt::Alignment alignment);
    Qt::Alignment alignment() const { return alignment_; }

    // The face's place in the pane's content (zoomed pixels, the scroll offset not taken
    // off), and whether it shows. The first placing that shows it on a visible surface (or
    // the surface's showing, after) is the editor's first show.
    void place(const QRect &rect, bool shown);
    // A new size at the same place (the measuring tests' faces).
    void resize(int width, int height) { place(QRect(rect_.topLeft(), QSize(width, height)), shown_); }
    const QRect &rect() const { return rect_; }
    int width() const { return rect_.width(); }
    int height() const { return rect_.height(); }
    bool shown() const { return shown_; }
    // Whether the face was ever shown (the editor made for it then starts where it is).
    bool ever_shown() const { return everShown_; }
    // The surface became visible: a face placed as shown meanwhile shows for the first time,
    // as an editor does when its window shows.
    void surface_shown();

    // Paints the face where it lies on the surface: `origin` is the surface's place of the
    // content's (0, 0), `area` what is painted (surface coordinates).
    void paint(QPainter &painter, const QPoint &origin, const QRect &area) const;

    // Whether the line of text fits in the height inside the border. One that does not shows
    // its top, as its editor does (the editor of one line never scrolls up and down).
    bool fits() const;
    // Whether the whole line is as wide as the room inside the border or narrower: an editor
    // then never scrolls sideways to show its cursor, wherever the cursor is.
    bool fits_width() const;
    // The font the editor's document would hold (what the text is laid out in; the editor's
    // own font too).
    const QFont &document_font() const { return documentFont_; }

    // Off: fields get their editor when the page is built (the tests compare both).
    static void set_enabled(bool enabled);
    static bool enabled();

  private:
    // The document the text is painted from, made and laid out when first needed.
    QTextDocument &document() const;
    // The height of the text's one line when the font that draws first has every character
    // and the text is not laid out yet (none otherwise: the document answers).
    std::optional<qreal> quick_line_height() const;
    // The width of the text's line with the document's margins, by the font's metrics, when
    // the text is not laid out yet and the font that draws first has every character (none
    // otherwise); never less than the document's own width of the line.
    std::optional<qreal> quick_line_width() const;
    // Whether the face of the document's font that draws first has every character of the text.
    bool first_face_has_text() const;
    // Whether the line fits by the font's metrics alone (fits() without laying out).
    bool fits_quickly() const;
    // The width inside the border, and the height inside it above a horizontal bar.
    int room_width() const;
    int room() const;
    int bar_height() const;
    // Whether the vertical bar shows, and its width when it does (0 when it does not).
    bool vertical_bar() const;
    int bar_width() const;
    // The width of the room the text lies across: inside the border, less the vertical bar.
    int viewport_width() const;
    // Paints the bars beside and below the room as the editor's bars look.
    void paint_bars(QPainter &painter) const;
    // The text's layout and the as-needed vertical bar are found again (a new text, size,
    // font or border).
    void relayout() const;
    // The editor's document's page: as wide as its text for a line at the left (the width
    // 0), as the room inside the border for a line centred or at the right.
    void set_page_width() const;
    QWidget *device_;
    QString text_;
    QFont baseFont_;
    QFont documentFont_;
    int32_t zoom_ = 100;
    bool border_ = false;
    bool horizontalBar_ = false;
    bool multiLine_ = false;
    bool wraps_ = false;
    int32_t verticalMode_ = 2;
    // The as-needed vertical bar, once found (reset by relayout).
    mutable std::optional<bool> neededBar_;
    bool readOnly_ = false;
    QPalette palette_;
    Qt::Alignment alignment_ = Qt::AlignLeft | Qt::AlignAbsolute;
    QRect rect_;
    bool shown_ = false;
    // Whether the face has been shown.
    bool everShown_ = false;
    mutable std::unique_ptr<QTextDocument> document_;
};

} // namespace tb::viewer
