// Edit masks: a field whose check has one input template ("(???) ???-????") is typed
// through a mask. The template's fixed characters always show and cannot be typed over;
// the user fills the free positions ("?"; a backslash makes the next character fixed),
// the caret skips the fixed characters, and typing overwrites position by position. The
// typed characters are kept apart from the shown text. Which characters a free position
// takes is the field's check's business, not the mask's.
#pragma once

#include <QObject>

#include <optional>
#include <string>

class QTextEdit;

namespace tb::viewer {

// The template's arithmetic, without a window. Positions count characters of the shown
// text (bytes of the pattern; templates are handled as single-byte texts).
class EditMask {
  public:
    static constexpr char kFree = '\x01';
    // A mask for a template; none when the template has no free position.
    static std::optional<EditMask> make(const std::string &tmpl);

    const std::string &pattern() const { return pattern_; }
    int free_count() const { return free_; }
    bool is_free(int position) const;
    // The shown text: the pattern, each free position with its typed character or a space.
    std::string display(const std::string &input) const;
    // The template filled with typed characters, ending at the first free position left
    // without one (empty input: empty).
    std::string fill(const std::string &input) const;
    // The typed characters of a text in shown form (walking both; an escape pair is one
    // position).
    std::string input_of(const std::string &shown) const;
    // The shown text without its fixed characters; the selection follows.
    std::string strip_fixed(const std::string &shown, int &start, int &end) const;
    // Typed characters back into the shown form; the selection follows.
    std::string rebuild(const std::string &input, int &start, int &end) const;
    // Where the caret goes after a key: after Left backwards over fixed characters (forwards
    // to the first free position at the start), else forwards to the next free position,
    // never past one after the last.
    void place(int &start, int &end, bool leftArrow) const;
    // The first free position at or after `position` (one past the last free one when none).
    int next_free(int position) const;
    // The template's own characters removed from a text (the characters other than "?"),
    // which then ends at its first space.
    std::string strip_literals(const std::string &text) const;

  private:
    std::string template_, pattern_;
    int free_ = 0;
    int last_free_ = -1;
};

// The mask on a field: an event filter over the field's keys, pastes and cuts, and the
// typed characters. While a key is processed ("busy") the field holds the typed
// characters; at all other times the shown text.
class EditMaskFilter : public QObject {
  public:
    // Installs a mask on the edit (null when the template has no free position).
    static EditMaskFilter *install(QTextEdit *edit, const std::string &tmpl);
    const EditMask &mask() const { return mask_; }
    bool busy() const { return busy_ > 0; }
    const std::string &input() const { return input_; }
    // Stores typed characters (at most one per free position) and shows them.
    void set_input(const std::string &input);
    // Takes the typed characters from a text in shown form.
    void set_masked_value(const std::string &value) { set_input(mask_.input_of(value)); }
    // The value: the template filled with the typed characters (while busy and for a
    // check, with the characters the field holds).
    std::string value(bool forCheck, bool removeSpaces) const;
    // Normalises the field's text against the pattern.
    void refresh();

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    EditMaskFilter(QTextEdit *edit, EditMask mask);
    void process(QEvent *event, bool leftArrow);
    void show_text(const std::string &text);
    void select(int start, int end);

    QTextEdit *edit_;
    EditMask mask_;
    std::string input_;
    int busy_ = 0;
};

} // namespace tb::viewer
