// Edit masks (see edit_mask.h).
#include "items/edit_mask.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>

#include <algorithm>

namespace tb::viewer {

// Turns a template into a pattern of fixed and free positions, and keeps a text edit's content in
// step with it. The filter holds the typed characters in input_; for each key, process() puts them
// bare into the edit, lets the edit handle the key, reads the result back and shows it inside the
// pattern again. The selection is converted both ways along with the text. The busy_ counter tells
// the filter's methods which of the two forms the edit holds.
std::optional<EditMask> EditMask::make(const std::string &tmpl) {
    EditMask m;
    m.template_ = tmpl;
    for (size_t i = 0; i < tmpl.size(); ++i) {
        if (tmpl[i] == '\\') {
            if (i + 1 >= tmpl.size()) break; // a backslash at the very end ends the template
            m.pattern_ += tmpl[++i];
        } else if (tmpl[i] == '?') {
            m.last_free_ = static_cast<int>(m.pattern_.size());
            m.pattern_ += kFree;
            ++m.free_;
        } else {
            m.pattern_ += tmpl[i];
        }
    }
    if (m.free_ == 0) return std::nullopt;
    return m;
}

// An escaped "?" is stored in the pattern as a plain "?", which differs from kFree and so counts
// as fixed.
bool EditMask::is_free(int p) const { return p >= 0 && p < static_cast<int>(pattern_.size()) && pattern_[p] == kFree; }

std::string EditMask::display(const std::string &input) const {
    std::string out;
    size_t k = 0;
    for (char c : pattern_) {
        if (c == kFree) out += k < input.size() ? input[k++] : ' ';
        else out += c;
    }
    return out;
}

std::string EditMask::fill(const std::string &input) const {
    if (input.empty()) return {};
    std::string out;
    size_t k = 0;
    for (char c : pattern_) {
        if (c == kFree) {
            if (k >= input.size()) break;
            out += input[k++];
        } else {
            out += c;
        }
    }
    return out;
}

// An unfilled position comes back as a blank, because the shown text does not tell it from a typed
// blank.
std::string EditMask::input_of(const std::string &shown) const {
    std::string out;
    for (size_t i = 0; i < pattern_.size() && i < shown.size(); ++i)
        if (pattern_[i] == kFree) out += shown[i];
    return out;
}

std::string EditMask::strip_fixed(const std::string &shown, int &start, int &end) const {
    std::string out;
    int s = start, e = end;
    for (size_t i = 0; i < shown.size(); ++i) {
        const bool fixed = i < pattern_.size() && pattern_[i] != kFree;
        if (!fixed) {
            out += shown[i];
            continue;
        }
        if (static_cast<int>(i) < end) --e;
        if (static_cast<int>(i) < start) --s;
    }
    start = std::max(0, s);
    end = std::max(start, e);
    return out;
}

std::string EditMask::rebuild(const std::string &input, int &start, int &end) const {
    std::string text = input.substr(0, static_cast<size_t>(free_));
    for (size_t i = 0; i < pattern_.size(); ++i) {
        if (pattern_[i] == kFree) {
            if (i >= text.size()) text += ' ';
            continue;
        }
        text.insert(std::min(i, text.size()), 1, pattern_[i]);
        if (start >= static_cast<int>(i)) ++start;
        if (end >= static_cast<int>(i)) ++end;
    }
    return text;
}

int EditMask::next_free(int p) const {
    const int n = static_cast<int>(pattern_.size());
    p = std::max(p, 0);
    while (p < n && pattern_[p] != kFree) ++p;
    return std::min(p, last_free_ + 1);
}

void EditMask::place(int &start, int &end, bool leftArrow) const {
    if (leftArrow) {
        auto back = [&](int &p) {
            while (p > 0 && !is_free(p)) --p;
            if (p == 0 && !is_free(0)) p = next_free(0);
        };
        back(start);
        back(end);
    } else {
        start = next_free(start);
        end = next_free(end);
    }
    if (end < start) end = start;
}

std::string EditMask::strip_literals(const std::string &text) const {
    std::string literals;
    // Taken from the raw template, so a backslash in it counts as a literal too.
    for (char c : template_)
        if (c != '?') literals += c;
    std::string out;
    for (char c : text)
        if (literals.find(c) == std::string::npos) out += c;
    const size_t space = out.find(' ');
    if (space != std::string::npos) out.resize(space);
    return out;
}

// ---- the filter

EditMaskFilter::EditMaskFilter(QTextEdit *edit, EditMask mask) : QObject(edit), edit_(edit), mask_(std::move(mask)) {}

EditMaskFilter *EditMaskFilter::install(QTextEdit *edit, const std::string &tmpl) {
    std::optional<EditMask> m = EditMask::make(tmpl);
    if (!edit || !m) return nullptr;
    // The edit is the filter's QObject parent and deletes it.
    auto *f = new EditMaskFilter(edit, std::move(*m));
    edit->installEventFilter(f);
    f->refresh();
    return f;
}

void EditMaskFilter::show_text(const std::string &text) {
    const QSignalBlocker block(edit_);
    // Showing the typed characters or their display is no change of what was typed: the
    // edit's flag of typed text, which the field's commit reads, stays as the key left it.
    const bool modified = edit_->document()->isModified();
    // This puts the caret back at the start, so callers that want to keep the selection read it
    // beforehand.
    edit_->setPlainText(QString::fromStdString(text));
    edit_->document()->setModified(modified);
}

void EditMaskFilter::select(int start, int end) {
    QTextCursor c = edit_->textCursor();
    const int n = static_cast<int>(edit_->toPlainText().size());
    c.setPosition(std::clamp(start, 0, n));
    c.setPosition(std::clamp(end, 0, n), QTextCursor::KeepAnchor);
    edit_->setTextCursor(c);
    edit_->ensureCursorVisible();
}

void EditMaskFilter::set_input(const std::string &input) {
    input_ = input.substr(0, static_cast<size_t>(mask_.free_count()));
    int s = edit_->textCursor().selectionStart(), e = edit_->textCursor().selectionEnd();
    // While a key is being handled the edit must hold bare typed characters, since process() reads
    // its text back as such afterwards.
    if (busy()) {
        show_text(input_);
        select(s, s);
        return;
    }
    show_text(mask_.display(input_));
    s = mask_.next_free(s);
    select(s, std::max(s, e));
}

std::string EditMaskFilter::value(bool forCheck, bool removeSpaces) const {
    // input_ is updated after the edit has handled the key, so a check made during the key reads
    // the edit itself.
    std::string typed = busy() && forCheck ? edit_->toPlainText().toStdString() : input_;
    if (removeSpaces) typed.erase(std::remove(typed.begin(), typed.end(), ' '), typed.end());
    return mask_.fill(typed);
}

void EditMaskFilter::refresh() {
    const std::string shown = edit_->toPlainText().toStdString();
    input_ = mask_.input_of(shown);
    const std::string normal = mask_.display(input_);
    if (normal != shown) show_text(normal);
    const int s = mask_.next_free(edit_->textCursor().selectionStart());
    select(s, s);
}

void EditMaskFilter::process(QEvent *event, bool leftArrow) {
    int s = edit_->textCursor().selectionStart(), e = edit_->textCursor().selectionEnd();
    const std::string typed = mask_.strip_fixed(edit_->toPlainText().toStdString(), s, e);
    // Painting stops until the shown form is back, so the bare characters do not flash up.
    edit_->setUpdatesEnabled(false);
    ++busy_;
    show_text(input_);
    (void)typed;
    select(s, e);
    if (event->type() == QEvent::KeyPress) {
        auto *k = static_cast<QKeyEvent *>(event);
        const QString t = k->text();
        const bool character = !t.isEmpty() && t[0].unicode() >= 32 && k->key() != Qt::Key_Backspace &&
                               k->key() != Qt::Key_Delete && !(k->modifiers() & Qt::ControlModifier);
        // With "123" and the caret at 1, typing 9 selects the "2" and gives "193"; at the end of
        // the text select() clamps to an empty selection and the character is appended.
        if (character && s == e) select(s, s + 1); // the typed character replaces the one after the caret
    }
    // This passes through eventFilter() again, where busy() lets it go on to the edit.
    QCoreApplication::sendEvent(edit_, event);
    // Cuts off what goes beyond the free positions, such as a long paste.
    input_ = edit_->toPlainText().toStdString().substr(0, static_cast<size_t>(mask_.free_count()));
    s = edit_->textCursor().selectionStart();
    e = edit_->textCursor().selectionEnd();
    const std::string shown = mask_.rebuild(input_, s, e);
    --busy_;
    show_text(shown);
    edit_->setUpdatesEnabled(true);
    mask_.place(s, e, leftArrow);
    select(s, e);
}

bool EditMaskFilter::eventFilter(QObject *watched, QEvent *event) {
    if (watched != edit_ || busy()) return false;
    if (event->type() != QEvent::KeyPress) return false;
    auto *k = static_cast<QKeyEvent *>(event);
    // Tab leaves the field with its value: no keystroke for the mask.
    if (k->key() == Qt::Key_Tab || k->key() == Qt::Key_Backtab) return false;
    process(event, k->key() == Qt::Key_Left);
    // The edit has already had this key from process(); passing it on would apply it twice.
    return true;
}

} // namespace tb::viewer
