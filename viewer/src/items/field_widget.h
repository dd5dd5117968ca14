// The field widget: the edit control of a field item on a `QTextEdit`, in rich mode (the
// text loads and saves as RTF; bold, italic, underline, the font and paragraph dialogs)
// or plain mode. It owns no value: it shows its item's, keeps typing within the field's
// box where the field may not scroll, asks the item to check what is typed, reports keys,
// focus and Tab to its pane, and follows the zoom by scaling its font.
#pragma once

#include <QMimeData>
#include <QPointer>
#include <QTextEdit>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "items/key_protocol.h"

class QMenu;
class QPainter;
class QScrollBar;

namespace tb::viewer {

class EditMaskFilter;

// What the widget asks of the item it shows. The field item answers; tests answer with
// fakes; the widget without a host (a cached instance) does no checking.
class FieldHost {
  public:
    virtual ~FieldHost() = default;
    virtual bool field_active() = 0;
    // 1 read-only, 2 write-only, 0 read-write (with the lock flag: locked reads read-only).
    virtual int32_t field_edit_state(bool withLock) = 0;
    virtual bool field_multi_line() = 0;
    // Typing is kept within the box: vertical scrolling "fixed", or a single line.
    virtual bool field_length_limited() = 0;
    // Whether the text would still fit in the field's box.
    virtual bool field_fits(const QString &text) = 0;
    // Whether an edited rich text still fits (its plain text given too): by default as
    // its plain text.
    virtual bool field_fits_rich(const std::string &rtf, const QString &text) {
        (void)rtf;
        return field_fits(text);
    }
    // Whether an edit from `before` to `after` that no longer fits is kept all the same:
    // a text already too big for its box (a form's value, a longer line than the box)
    // may be shortened, so an edit is refused only when it makes the text longer or
    // taller. By default an edit that makes the text shorter is kept.
    virtual bool field_shortens(const QString &before, const QString &after) { return after.size() < before.size(); }
    virtual bool field_has_check() = 0;
    // The item's check of a text (0 accept, -1 no check for the mode, -100 refused).
    virtual int32_t field_check(const std::string &text, int32_t mode) = 0;
    // The widget's input goes into the form: 0 or the value's format result.
    virtual int32_t field_commit() = 0;
    virtual bool field_can_leave() = 0;
    virtual bool field_locked() { return false; }
    // A key the widget did not consume.
    virtual void field_key(const KeyStroke &key) = 0;
    // A notification for the pane: 102 Tab, 103 Shift+Tab, 104 key activity, 105 focus.
    virtual void field_notify(int code) = 0;
    // A refused Tab: the item's error and help texts are shown and spoken.
    virtual void field_show_refusal() {}
    // The widget shows the stored value again.
    virtual void field_reload() {}
    // The mouse moved over the widget (its item is the one under the mouse).
    virtual void field_mouse_over() {}
    // The menu settings of the form's font and paragraph dialogs: 0 shown, 1 off, 2 hidden.
    virtual int32_t field_font_dialog_setting() { return 0; }
    virtual int32_t field_paragraph_dialog_setting() { return 0; }
};

// The rich edit: modes, text and RTF in and out, character formats.
class RichField : public QTextEdit {
    Q_OBJECT
  public:
    RichField(QWidget *parent, bool rich, bool dialogsAllowed);
    bool is_rich_mode() const { return rich_; }
    // The form changed the field's text type: the edit takes or drops rich text (the
    // caller loads the text again).
    void set_rich_mode(bool rich);
    // The whole text as RTF (the subset the reader knows), deterministic.
    std::string get_rtf() const;
    // Loads RTF (rich mode only); kind 2 rescales the sizes for the screen. 0 or -1.
    int32_t set_rtf(const std::string &rtf, int kind);
    // The text with every vertical tab and carriage return made a line feed.
    QString get_unicode_text() const;
    // Every character 1-8, 11, 12, 14-31, lone surrogate, U+FFFE and U+FFFF (none of which
    // a form can hold: platform/xml_chars.h) becomes a space; true when one did.
    bool replace_control_chars();
    // The plain text (line feeds).
    virtual QString plain_text() const;

  protected:
    // Bold, italic, underline toggled on the selection (rich mode only).
    void toggle_format(int which);
    bool rich_;
    bool dialogsAllowed_;
    int32_t zoom_ = 100;
};

class FieldWidget : public RichField {
    Q_OBJECT
  public:
    // A widget for a host (null: a cached instance that checks nothing); `tmpl` the edit
    // check's field template (a mask is installed when it has free positions).
    FieldWidget(QWidget *parent, FieldHost *host, int32_t controlId, bool rich, bool multiLine,
                const std::optional<std::string> &tmpl, bool dialogsAllowed = true);
    ~FieldWidget() override;
    void detach() { host_ = nullptr; }
    FieldHost *host() const { return host_; }
    int32_t control_id() const { return controlId_; }
    bool multi_line() const { return multiLine_; }

    // The value in: with a mask, as a display text; line feeds kept.
    void set_text(const std::string &text);
    // The value out (line feeds); with a mask in display form, or, with forCheck while
    // a keystroke is processed, the template filled with the typed characters.
    std::string get_value(bool forCheck, bool removeSpaces) const;
    QString plain_text() const override;
    // Write-only display: every character shows as "*"; cut, copy and drag are off.
    void set_write_only(bool on);
    bool write_only() const { return writeOnly_; }
    void set_read_only(bool on) { setReadOnly(on); }

    // Checks and stores: 0 accepted, -100 refused; the check's own result otherwise.
    int32_t validate(int32_t checkMode, bool removeSpaces);
    // The value is taken: a checked or locked field shows the stored value again; the caret
    // and the selection stay with keepCaret (the field keeps the focus), else the caret goes
    // to the start.
    void commit_value(bool keepCaret);
    int32_t validate_on_exit(bool beep, bool keepCaret);
    bool leave_allowed() const { return leaveAllowed_; }
    // Whether the user changed the text since it was last loaded or taken into the form.
    bool has_typed_input() const { return document()->isModified(); }
    // When the text last changed, on the clock of every field's edits (0: never since the
    // widget was made). A save notes the clock when it takes the form's values; a mark of
    // typed text is cleared for that save only when no edit came after (see
    // PageHost::values_taken_at).
    uint64_t edit_stamp() const { return editStamp_; }
    // The clock's last reading: the stamp of the newest edit of any field.
    static uint64_t edit_clock();
    // What the user typed and the form has not taken yet goes in (the exit validation);
    // nothing when the text is as it was loaded, nor, with onlyWhenLeft, while the widget
    // still has the keyboard focus.
    void commit_typed_input(bool beep, bool onlyWhenLeft = false);
    // The field's border: a sunken frame 2 pixels wide around the text, at every zoom.
    void set_border(bool on);
    bool has_border() const { return border_; }
    // Where the text's lines lie across the field: left, centre or right of the room inside
    // the border, whatever the text's direction (a line of right-to-left text in a field at
    // the left starts at the left), as the form's justification says and as it prints. A
    // line of one line centred or at the right does not scroll sideways: what is typed is
    // kept within the box.
    void set_alignment(Qt::Alignment alignment);
    Qt::Alignment alignment() const;
    // The vertical scroll bar of a field of several lines, as the field's vertical scroll
    // mode says: always shown (1, "always"), never (2, "never"), else when the text is
    // longer than the box. It is as wide as the bar a printed field leaves room for (16
    // form pixels, at the zoom), inside the border, so the text lies across the room left
    // as on paper. A field of one line never shows one.
    void set_vertical_scrolling(int32_t mode);
    // The horizontal scroll bar and the wrapping of a field of several lines, as the
    // field's horizontal scroll mode says: the bar always shown (1, "always"), at the bottom
    // inside the border and as tall as the bar a printed field leaves room for; never (2,
    // "never" or "wordwrap"), nor where the lines do not wrap; else as needed. Lines of
    // plain text wrap at the box only when the field word-wraps (`wordWrap`: "wordwrap", or
    // centred or right-justified text), as print wraps them; rich text wraps. A field of one
    // line shows the bar too. Called again when the form's scrolling changes.
    void set_horizontal_scrolling(int32_t mode, bool wordWrap);

    // Pastes a text as the clipboard would (the clipboard itself is never changed).
    void paste_text(const QString &clip);
    // Word-wrapped plain lines are laid out only as far as `height` until release_layout
    // (or the first show after it, when the edit is not shown then): an edit made for a face
    // takes its text before it stands in the face's place, and is laid out whole once, at
    // its own width, instead of at the width a new widget has first.
    void hold_layout(int height);
    void release_layout();
    // The context menu of the field (entries 1-11 carry their command in the action's
    // data); the caller owns it.
    QMenu *build_context_menu();
    void run_command(int id);
    // The font at zoom 100 and the zoom in percent: the shown font is scaled.
    void set_base_font(const QFont &font);
    void apply_zoom(int32_t zoom);
    int32_t zoom() const { return zoom_; }
    EditMaskFilter *mask() const { return mask_; }

  protected:
    void keyPressEvent(QKeyEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    bool event(QEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void insertFromMimeData(const QMimeData *source) override;
    QMimeData *createMimeDataFromSelection() const override;
    bool canInsertFromMimeData(const QMimeData *source) const override;
    void mousePressEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    bool viewportEvent(QEvent *event) override;
    bool focusNextPrevChild(bool next) override;

  private:
    uint64_t editStamp_ = 0;
    // The document's text: its paragraphs joined by line feeds, every other character as it
    // stands (a no-break space stays one).
    QString document_text() const;
    // A line or paragraph separator (U+2028, U+2029) in a plain text stands in the document
    // as a blank (separators_as_blanks, as on the face and on paper): the value, which holds
    // it, is kept beside the document while it holds one, and follows every edit, an undo's
    // too.
    void follow_edit(int position, int removed, int added);
    // The text just put in at `position` (a typed key, a paste, a composition) as `given`,
    // whose separators the document holds as blanks: the value takes them back.
    void keep_separators(int position, const QString &given);
    // Whether the edit has been shown (its first show places its lines at the top).
    bool shownBefore_ = false;
    // Held by hold_layout; released at the first show when release_layout came before it.
    bool layoutHeld_ = false, releaseOnShow_ = false;
    // Kept within the box (a field whose length is limited): whether the edit from
    // `before` to the text now shown stands. An edit whose text no longer fits stands only
    // when it shortens an over-full text; a refused edit beeps, as every refusal does.
    bool kept_within_box(const QString &before, const QString &after);
    struct Saved {
        QString text;
        std::string rtf;
        int start = 0, end = 0;
        int length = 0;
        std::string maskInput;
        bool modified = false; // typed text not yet taken into the form
    };
    Saved save_state() const;
    void restore_state(const Saved &saved);
    // Selects from anchor to position, each kept within the text.
    void select_within(int anchor, int position);
    int text_length() const;
    // Applies a key with the default handling, undone when the text no longer fits; whether
    // the key stands.
    bool guarded_key(QKeyEvent *event);
    // After an edit: a refused value beeps and the text before comes back (when the edit
    // inserted characters, or the text grew).
    bool reject_if_refused(const Saved &before, bool inserted);
    bool on_tab(bool back);
    // A field of one line holding a long plain text lays its line out in pieces
    // (line_layout.h); any other takes Qt's layout again.
    void choose_line_layout(const QString &text);
    // Home, End, Up and Down (and with Shift) in a line laid out in pieces: true when done.
    bool row_key(QKeyEvent *event);
    void on_contents_change(int position, int removed, int added);
    // A scroll bar's range while the text may not scroll that way: none.
    void keep_unscrolled(QScrollBar *bar, bool pinned);
    // The scroll bars' thickness at the zoom, and the border around them and the text.
    void place_scroll_bar();
    // Keeps the horizontal bar of a field of one line unscrolled while the line is pinned.
    void pin_sideways();
    void notify(int code, bool posted);
    void font_dialog();
    void paragraph_dialog();

    FieldHost *host_;
    int32_t controlId_;
    bool multiLine_;
    bool leaveAllowed_ = false;
    bool writeOnly_ = false;
    bool ownChange_ = false;
    bool border_ = false;
    // The text of one line never scrolls up and down (a line taller than the box shows its
    // top, as its face does), nor sideways when it is centred or at the right.
    bool pinVertical_ = false, pinHorizontal_ = false;
    // The horizontal scroll mode (0 as before, 1 always, 2 never).
    int32_t horizontalMode_ = 0;
    QString secret_; // the write-only text behind the stars
    // The value while it holds a separator (or an undo may bring one back), and the
    // document's text it was last seen with.
    bool separated_ = false;
    QString value_, shown_;
    // The value's characters that edits took away, and where, as the document's undo stack
    // holds them: an undo puts their blanks back there, and the value takes the characters
    // back. `removed_` holds what an edit or a redo took (an undo puts it back); `undone_`
    // what an undo took (a redo puts it back). Qt merges consecutive removals into one undo
    // step, which puts back in one insertion what several edits took: the insertion is
    // matched by the run of the latest records that together make it (put_back).
    struct Removed {
        int position;
        QString value;
    };
    std::vector<Removed> removed_, undone_;
    static constexpr std::size_t kRemovedKept = 1024;
    // The value's characters of an insertion of `shown` (the document's) at `at` that an undo
    // or redo makes, from the latest records of `records` (which it takes); `shown` when no
    // run of them makes it.
    static QString put_back(std::vector<Removed> &records, int at, const QString &shown);
    // Set while the document undoes or redoes a step (Ctrl+Z, Ctrl+Y, the menu's Undo).
    enum class Replay { None, Undo, Redo } replay_ = Replay::None;
    // Set while the widget itself puts typed, pasted or composed text in: what it puts in is
    // new, never an undo's.
    bool inserting_ = false;
    QFont baseFont_;
    EditMaskFilter *mask_ = nullptr;
};

// The text with every vertical tab and carriage return made a line feed.
QString with_line_feeds(QString text);
// A field's text as its face, its editor and paper lay it out: each line or paragraph
// separator (U+2028, U+2029) a blank (text_lines.h's rule).
QString separators_as_blanks(const QString &text);
// A field's font at zoom 100 shown at a zoom in percent.
QFont zoomed_field_font(const QFont &base, int32_t zoom);
// The thickness of a field's scroll bar at a zoom in percent: the 16 form pixels a printed
// field leaves for one.
int field_scroll_bar_size(int32_t zoom);
// The width of a field's sunken border, the same at every zoom.
constexpr int kFieldBorderWidth = 2;
// Paints a field's sunken border along the edges of a widget of this size: grey over black
// at the top and left, white over light grey at the bottom and right.
void paint_field_border(QPainter &painter, int width, int height);

// Whether the unit at `i` of the text is one that a field's editor makes a blank: a control
// character 1-8, 11, 12, 14-31, a lone surrogate, U+FFFE or U+FFFF.
bool unwritable_at(const QString &text, qsizetype i);
bool has_unwritable_chars(const QString &text);

// The key of a Qt key event as the items name keys (absent for keys they never see).
std::optional<KeyStroke> key_stroke_of(const QKeyEvent &event);
// Page Up or Page Down without Alt: a widget that has no page of its own to move leaves it
// to its pane, which scrolls the page by a screen (Alt with them moves the focus instead).
bool scrolls_the_page(const QKeyEvent &event);

} // namespace tb::viewer
