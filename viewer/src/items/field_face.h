// The face of a field that is not being edited: one light widget in the place of the
// field's editor (a `FieldWidget`, a `QTextEdit` with its viewport and scroll bars) that
// paints the field's text as the editor paints it — the same text document laid out with
// the same font, margins, colours and sunken border — and makes the real editor the moment
// one is needed: when the face takes the keyboard focus, is clicked, or receives a key,
// an input method's text or a context menu request (each handed on to the editor), and
// when code asks the item for its editor. A page shows hundreds of fields and the user
// edits a few: making, laying out and deleting an editor per field was most of a flip.
#pragma once

#include <QFont>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <algorithm>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QTextDocument;

namespace tb::viewer {

class FieldWidget;

class FieldFace : public QWidget {
    Q_OBJECT
  public:
    // `promote` makes the editor in the face's place and returns it; the face is gone
    // (deleted later) once it has.
    FieldFace(QWidget *parent, std::function<FieldWidget *()> promote);
    ~FieldFace() override;
    // The item is gone: the face makes no editor.
    void detach() { promote_ = nullptr; }
    // Makes the editor (once) and steps aside: the editor takes the focus the face had,
    // the face hides and is deleted later. The editor made, or null when the face is
    // detached.
    FieldWidget *promote(Qt::FocusReason reason = Qt::OtherFocusReason);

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
    // As the editor's: the font at zoom 100 and the zoom in percent.
    void set_base_font(const QFont &font);
    void apply_zoom(int32_t zoom);
    int32_t zoom() const { return zoom_; }
    // Whether the line of text fits in the height inside the border. One that does not is
    // scrolled by the editor to show its cursor when the editor is first shown; the face
    // shows the line scrolled as far (and keeps the scroll as the editor's scroll bar keeps
    // its value when the field is zoomed or resized), and the editor made for it later
    // starts where the face is.
    bool fits() const;
    // Whether the whole line is as wide as the room inside the border or narrower: an editor
    // then never scrolls sideways to show its cursor, wherever the cursor is.
    bool fits_width() const;
    // The editor's vertical scroll the face shows (0 for a line that fits).
    int vertical_scroll() const {
        settle_scroll(room());
        return scroll_;
    }
    // The font the editor's document would hold (what the text is laid out in; the editor's
    // own font too).
    const QFont &document_font() const { return documentFont_; }

    // Off: fields get their editor when the page is built (the tests compare both).
    static void set_enabled(bool enabled);
    static bool enabled();

  protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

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
    // The editor's scroll range: its document's height beyond the height inside the border.
    int scroll_range() const;
    // What the editor does to show its cursor at the start of the text when first shown in
    // a height `room` inside the border: the scroll that brings the cursor's line (as the
    // editor's cursor rectangle says) into it, within the document's scroll range.
    int scroll_to_cursor(int room) const;
    // The height inside the border.
    int room() const;
    // Whether the line fits by the font's metrics alone (fits() without laying out).
    bool fits_quickly() const;
    // The scroll the editor found at its first show, found now (once) when it waited.
    void settle_scroll(int roomAtShow) const;
    // The scroll as the editor's scroll bar keeps it when its range changes.
    // (A face not scrolled is in every range: its text is not laid out for this.)
    void keep_scroll_in_range() {
        if (scroll_ > 0) scroll_ = std::clamp(scroll_, 0, std::max(0, scroll_range()));
    }
    // Makes the editor, gives it the focus and hands it the mouse event.
    void hand_on_mouse(QMouseEvent *event);
    // Makes the editor, gives it the focus and hands it the event.
    void hand_on(QEvent *event);

    std::function<FieldWidget *()> promote_;
    // The editor made, to hand on the rest of a click or a key begun on the face.
    QPointer<FieldWidget> editor_;
    QString text_;
    QFont baseFont_;
    QFont documentFont_;
    int32_t zoom_ = 100;
    bool border_ = false;
    bool readOnly_ = false;
    // The editor's vertical scroll, and whether the face has been shown (the editor scrolls
    // to its cursor on its first show only).
    mutable int scroll_ = 0;
    mutable bool scrollPending_ = false;
    bool shown_ = false;
    mutable std::unique_ptr<QTextDocument> document_;
};

} // namespace tb::viewer
