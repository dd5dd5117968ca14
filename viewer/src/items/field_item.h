// The field item: the text entry of a form, one line or several, plain or rich text. Its
// widget is the field widget; the item answers the widget's questions (fit, checks,
// leaving), writes the typed text back into the form, and reloads the widget when the
// value changes.
#pragma once

#include "items/field_face.h"
#include "items/field_widget.h"
#include "items/items.h"
#include "items/rich_field_cache.h"
#include "page/page_view.h"

namespace tb::viewer {

class FieldItem : public InteractiveItem, public FieldHost, public RichTextField {
  public:
    using InteractiveItem::InteractiveItem;
    ~FieldItem() override;

    void padding(int32_t &dx, int32_t &dy, bool hasImage) override;
    // A rich-text field's `value` and `rtf` are brought in step when the item is made.
    void register_item() override;
    void default_size(int32_t &chars, int32_t &lines) override;
    std::optional<std::string> measure_text() override { return value(); }
    bool omits_external_leading() override;
    bool create_widget() override;
    void detach_widget() override;
    // The label widget over the label box, the field widget over the body below it (inset
    // by 2 on every side when the field has no border).
    void position_widgets() override;
    // A border or visibility change: the widget takes its border and place again.
    void on_appearance_changed(int32_t optionCode) override;
    void commit_typed_input(bool beep, bool onlyWhenLeft = false) override;
    void on_value_changed() override;
    void on_font_changed() override;
    // Repaints the widget in the colours the item has now.
    void refresh() override;
    int32_t commit_input() override;
    bool passes_key_on(const KeyStroke &key) override;
    void write_value(VQSObject valueNode, const std::string &text, const std::optional<std::string> &rtf) override;

    // Scroll modes: vertical "never" 2, "always" 1, "fixed" 3, other 0; horizontal
    // "never" 2, "always" 1, "wordwrap" 2, other 0.
    int32_t vertical_scroll_mode();
    int32_t horizontal_scroll_mode();
    bool is_multi_line();
    bool is_word_wrap();
    // The widget loads the stored value (rich text: the rtf, else the value made rich).
    void reload_value();
    // The field's editor: made now when the field shows its face (see field_face.h).
    FieldWidget *field_widget();
    // The face the pane paints while the field has no editor (null once it has).
    FieldFace *face() const override { return face_.get(); }
    // The widget that takes the keyboard focus: the editor, made now for a face.
    QWidget *focus_widget() override;
    void paint_face(QPainter &painter, const QRect &area) override;
    bool format_look_current() override;
    // The editor when it has been made (the face is left as it is), or null.
    FieldWidget *editor() const;
    // The edit state changed: read-only and write-only follow.
    void on_edit_state_changed() override;
    // What a screen reader says of the field: label, acc label, "edit field" with its
    // value ("contains ...", "is empty"; never the value of a write-only field), and
    // "read only" or "write only".
    std::string spoken_text();
    std::string spoken() override { return spoken_text(); }
    // The edit check's field template, when the check has one.
    std::optional<std::string> field_template();

    // FieldHost
    bool field_active() override { return is_active(); }
    int32_t field_edit_state(bool withLock) override { return edit_state(withLock); }
    bool field_multi_line() override { return is_multi_line(); }
    bool field_length_limited() override { return vertical_scroll_mode() == 3 || !is_multi_line(); }
    bool field_fits(const QString &text) override;
    // A word-wrapping field that may not scroll measures the rich text itself.
    bool field_fits_rich(const std::string &rtf, const QString &text) override;
    bool field_shortens(const QString &before, const QString &after) override;
    bool field_has_check() override;
    int32_t field_check(const std::string &text, int32_t mode) override { return check_input(text.c_str(), mode); }
    int32_t field_commit() override { return commit_input(); }
    bool field_can_leave() override { return can_leave(); }
    bool field_locked() override { return is_locked(); }
    void field_key(const KeyStroke &key) override { on_key_press(key); }
    void field_notify(int code) override;
    void field_reload() override { reload_value(); }
    void field_mouse_over() override;

    // RichTextField: the change pass keeps the plain and the rich value in step.
    void set_rich_mode(bool rich) override;
    std::string value_as_rtf(const std::string &plain) override;
    void show_rtf(const std::string &rtf) override;
    std::u16string control_text() override;
    void clear_modified() override;

    // The item's font and text colour (grey for an inactive item with `forPrint`) as a
    // character format.
    QTextCharFormat char_format(bool greyWhenInactive);

    // Prints the field into `box` (form pixels) through the scaled context: the value
    // (write-only as "*") or the rich text, the printed scroll bars of an "always"
    // scrolling field, and a line along the bottom of a single-line field when asked.
    // With a live widget, plain text starts at its first visible line.
    struct PrintOptions {
        bool singleLineAsLine = false; // preference "printSingleLineFieldsAsLines"
        bool scrollBars = false;       // preference "printScrollbarsOnFields"
        PrintPlacement placement;
    };
    void print(ScalingDC &dc, const QRect &box, const PrintOptions &options, const FieldWidget *live = nullptr);

    // With an rtf: its plain text goes into `value` (and, when a compute keeps the value,
    // the rtf is made again from it), or the rtf is written again without control
    // characters; without one, the value is written as rtf. Signed options are written all
    // the same, with message 8205 (value) or 8200 (rtf).
    void sync_rich_text();

  private:
    // The height a plain text takes in the box, as the fit test counts it, and the room.
    int text_height(const QString &text);
    int text_room();
    void apply_fonts();
    // The face or the plain editor takes the form's justification.
    void apply_alignment();
    // The face or the editor shows the scroll bars the form's scrolling now says, as it
    // prints them.
    void apply_scrolling();
    // The face takes the item's colours as an editor would (see apply_text_colours).
    void apply_face_colours();
    // Repaints the face's area of the surface (nothing without a shown face).
    void repaint_face();
    std::unique_ptr<FieldFace> face_;
    // The format look the face's colours were made with.
    std::optional<FormatLook> faceLook_;
    // The editor is given back for a face once the events waiting have run, when a face
    // shows it alike (see give_back_editor).
    void give_back_widget() override;
    // The editor made way for a face again: true when it did.
    bool give_back_editor();
    // The editor in the face's place, made as the page's build makes it.
    FieldWidget *make_editor(const FieldFace &face);
    // Whether the field was single- or multi-line when its widget was made: the editor
    // made for the face later keeps it, as an editor made with the page does.
    bool madeMultiLine_ = false;
    // The edit mask's template of a field shown by its face (the face shows the text as
    // the masked editor shows it; the editor made later is masked as one made with the page).
    std::optional<std::string> faceTemplate_;
};

} // namespace tb::viewer
