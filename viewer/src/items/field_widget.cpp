// The field widget (see field_widget.h).
#include "items/field_widget.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontDialog>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>

#include "drawing/scaling_dc.h"
#include "items/edit_mask.h"
#include "items/line_layout.h"
#include "items/scroll_bar_paint.h"
#include "items/paragraph_dialog.h"
#include "items/split_layout.h"
#include "platform/ui/dialog_builder.h"
#include "platform/ui/message_box.h"
#include "platform/ui/text_lines.h"
#include "platform/xml_chars.h"
#include "viewer/richtext/rtf.h"

namespace tb::viewer {
namespace {

bool is_control_char(char16_t c) { return (c >= 1 && c <= 8) || c == 11 || c == 12 || (c >= 14 && c <= 31); }

// The clock of the fields' edits: one tick per change of any field's text. Fields live on
// the UI thread only.
uint64_t g_editClock = 0;

} // namespace

uint64_t FieldWidget::edit_clock() { return g_editClock; }

bool unwritable_at(const QString &text, qsizetype i) {
    const char16_t c = text[i].unicode();
    if (c < 0x20) return is_control_char(c);
    if (xml_chars::is_high_surrogate(c)) return i + 1 >= text.size() || !xml_chars::is_low_surrogate(text[i + 1].unicode());
    if (xml_chars::is_low_surrogate(c)) return i == 0 || !xml_chars::is_high_surrogate(text[i - 1].unicode());
    return !xml_chars::is_char_unit(c);
}

bool has_unwritable_chars(const QString &text) {
    for (qsizetype i = 0; i < text.size(); ++i)
        if (unwritable_at(text, i)) return true;
    return false;
}

namespace {

// A pasted text loses a trailing line break (and a second one before it).
QString trim_line_break(const QString &text) {
    QString t = text;
    for (int i = 0; i < 2; ++i) {
        if (t.endsWith(QLatin1String("\r\n"))) t.chop(2);
        else if (t.endsWith(QLatin1Char('\n')) || t.endsWith(QLatin1Char('\r'))) t.chop(1);
        else break;
    }
    return t;
}

// Scales every character size of a document by num / den.
void scale_document(QTextDocument &doc, int num, int den) {
    if (num == den || den <= 0) return;
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment f = it.fragment();
            QTextCharFormat fmt = f.charFormat();
            const double pt = fmt.fontPointSize();
            if (pt <= 0) continue;
            QTextCursor c(&doc);
            c.setPosition(f.position());
            c.setPosition(f.position() + f.length(), QTextCursor::KeepAnchor);
            QTextCharFormat change;
            change.setFontPointSize(pt * num / den);
            c.mergeCharFormat(change);
        }
    }
}

} // namespace

QString with_line_feeds(QString t) {
    for (QChar &c : t)
        if (c == QChar(11) || c == QChar(13)) c = QChar(10);
    return t;
}

QString separators_as_blanks(const QString &text) {
    const auto *units = reinterpret_cast<const char16_t *>(text.utf16());
    const std::u16string_view given(units, static_cast<std::size_t>(text.size()));
    std::u16string blanks;
    const std::u16string_view shown = tb::ui::separators_as_blanks(given, blanks);
    return shown.data() == units ? text : QString::fromStdU16String(blanks);
}

QFont zoomed_field_font(const QFont &base, int32_t zoom) {
    QFont f = base;
    if (f.pixelSize() > 0) f.setPixelSize(std::max(1, static_cast<int>(std::lround(f.pixelSize() * zoom / 100.0))));
    else if (f.pointSizeF() > 0) f.setPointSizeF(f.pointSizeF() * zoom / 100.0);
    return f;
}

void paint_field_border(QPainter &p, int width, int height) {
    const int r = width - 1, b = height - 1;
    p.setPen(QColor(0x80, 0x80, 0x80));
    p.drawLine(0, 0, r - 1, 0);
    p.drawLine(0, 0, 0, b - 1);
    p.setPen(Qt::black);
    p.drawLine(1, 1, r - 2, 1);
    p.drawLine(1, 1, 1, b - 2);
    p.setPen(Qt::white);
    p.drawLine(0, b, r, b);
    p.drawLine(r, 0, r, b);
    p.setPen(QColor(0xC0, 0xC0, 0xC0));
    p.drawLine(1, b - 1, r - 1, b - 1);
    p.drawLine(r - 1, 1, r - 1, b - 1);
}

bool scrolls_the_page(const QKeyEvent &event) {
    return (event.key() == Qt::Key_PageUp || event.key() == Qt::Key_PageDown) &&
           !(event.modifiers() & Qt::AltModifier);
}

std::optional<KeyStroke> key_stroke_of(const QKeyEvent &event) {
    KeyStroke k;
    const int key = event.key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        k.kind = (event.modifiers() & Qt::KeypadModifier) ? KeyStroke::Kind::keypadEnter : KeyStroke::Kind::enter;
        return k;
    }
    if (key == Qt::Key_Escape) {
        k.kind = KeyStroke::Kind::escape;
        return k;
    }
    if (key >= Qt::Key_F1 && key <= Qt::Key_F35) {
        k.kind = KeyStroke::Kind::function;
        k.function = key - Qt::Key_F1 + 1;
        return k;
    }
    if (key == Qt::Key_Space) {
        k.kind = KeyStroke::Kind::space;
        k.character = U' ';
        return k;
    }
    const QString text = event.text();
    if (text.isEmpty()) return std::nullopt;
    const char32_t c = text.toUcs4().value(0);
    // What a form cannot hold is typed as nothing, as a control character is.
    if (c < 0x20 || c == 0x7F || has_unwritable_chars(text)) return std::nullopt;
    k.kind = KeyStroke::Kind::character;
    k.character = c;
    return k;
}

// ---- RichField

RichField::RichField(QWidget *parent, bool rich, bool dialogsAllowed)
    : QTextEdit(parent), rich_(rich), dialogsAllowed_(dialogsAllowed) {
    setAcceptRichText(rich);
    setAcceptDrops(false);
    setFrameStyle(QFrame::NoFrame);
    document()->setDocumentMargin(2);
}

std::string RichField::get_rtf() const {
    if (zoom_ == 100) return tb::richtext::write_rtf(*document());
    // The sizes shown are zoomed; the form keeps them at 100 %.
    std::unique_ptr<QTextDocument> copy(document()->clone());
    scale_document(*copy, 100, zoom_);
    return tb::richtext::write_rtf(*copy);
}

int32_t RichField::set_rtf(const std::string &rtf, int kind) {
    if (!rich_ || rtf.empty()) return -1;
    const std::string text = kind == 2 ? tb::richtext::rescale_rtf(rtf, logicalDpiY()) : rtf;
    QTextDocument loaded;
    if (tb::richtext::read_rtf(text, loaded) != tb::richtext::Status::ok) return -1;
    const bool modified = document()->isModified();
    QTextCursor c(document());
    c.select(QTextCursor::Document);
    c.beginEditBlock();
    c.removeSelectedText();
    c.insertFragment(QTextDocumentFragment(&loaded));
    c.endEditBlock();
    // The first block's format (alignment and indents) does not travel with the fragment.
    QTextCursor first(document());
    first.setBlockFormat(loaded.begin().blockFormat());
    scale_document(*document(), zoom_, 100);
    document()->setModified(modified);
    return 0;
}

void RichField::set_rich_mode(bool rich) {
    rich_ = rich;
    setAcceptRichText(rich);
}

QString RichField::plain_text() const { return toPlainText(); }

QString RichField::get_unicode_text() const { return with_line_feeds(plain_text()); }

bool RichField::replace_control_chars() {
    const QString t = toPlainText();
    bool any = false;
    for (int i = 0; i < t.size(); ++i) {
        if (!unwritable_at(t, i)) continue;
        QTextCursor c(document());
        c.setPosition(i);
        c.setPosition(i + 1, QTextCursor::KeepAnchor);
        c.insertText(QStringLiteral(" "));
        any = true;
    }
    return any;
}

void RichField::toggle_format(int which) {
    QTextCursor c = textCursor();
    const QTextCharFormat now = c.charFormat();
    QTextCharFormat change;
    if (which == 0) change.setFontWeight(now.fontWeight() > QFont::Normal ? QFont::Normal : QFont::Bold);
    if (which == 1) change.setFontItalic(!now.fontItalic());
    if (which == 2) change.setFontUnderline(!now.fontUnderline());
    c.mergeCharFormat(change);
    mergeCurrentCharFormat(change);
}

// ---- FieldWidget

FieldWidget::FieldWidget(QWidget *parent, FieldHost *host, int32_t controlId, bool rich, bool multiLine,
                         const std::optional<std::string> &tmpl, bool dialogsAllowed)
    : RichField(parent, rich, dialogsAllowed), host_(host), controlId_(controlId), multiLine_(multiLine) {
    if (!multiLine) {
        setLineWrapMode(QTextEdit::NoWrap);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // The edit would scroll a line taller than the room to show its cursor's top or its
        // bottom, whichever is out of sight: a click, a key and a new show each moved it.
        pinVertical_ = true;
        connect(verticalScrollBar(), &QScrollBar::rangeChanged, this,
                [this] { keep_unscrolled(verticalScrollBar(), pinVertical_); });
        keep_unscrolled(verticalScrollBar(), true);
        pin_sideways();
    }
    setTabChangesFocus(false);
    // Its item is the one under the mouse while the mouse is over the text, as over a face.
    if (host) viewport()->setMouseTracking(true);
    // The text starts 3 pixels into the field's body, as on paper: 1 inside the border
    // (or inside the 2 pixels a field without a border is inset by).
    if (host) document()->setDocumentMargin(1);
    connect(document(), &QTextDocument::contentsChange, this, &FieldWidget::on_contents_change);
    // Every change of the text is stamped, so a save can tell an edit made after it took the
    // form's values from one it wrote.
    connect(document(), &QTextDocument::contentsChanged, this, [this] { editStamp_ = ++g_editClock; });
    // The lines' shaped glyphs are kept between paints: Qt's own layout of a line frees them
    // after each paint, so that every blink of the caret (a paint of its few pixels) shaped
    // a long line whole again. The blocks an edit touches keep theirs.
    connect(document(), &QTextDocument::contentsChange, this, [this](int position, int, int added) {
        QTextDocument *doc = document();
        for (QTextBlock b = doc->findBlock(position); b.isValid() && b.position() <= position + added; b = b.next())
            if (QTextLayout *layout = b.layout()) layout->setCacheEnabled(true);
    });
    if (tmpl && !rich) mask_ = EditMaskFilter::install(this, *tmpl);
}

FieldWidget::~FieldWidget() = default;

void FieldWidget::notify(int code, bool posted) {
    if (!host_) return;
    if (!posted) {
        host_->field_notify(code);
        return;
    }
    QPointer<FieldWidget> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, code] {
            if (self && self->host_) self->host_->field_notify(code);
        },
        Qt::QueuedConnection);
}

void FieldWidget::set_write_only(bool on) {
    if (on == writeOnly_) return;
    const QString text = plain_text();
    writeOnly_ = on;
    // Undoing a star would show the character behind it.
    setUndoRedoEnabled(!on);
    set_text(text.toStdString());
}

void FieldWidget::set_text(const std::string &text) {
    const QString t = QString::fromStdString(text);
    if (mask_) {
        // A value loaded is the form's: nothing typed is pending, as for a plain text.
        mask_->set_masked_value(t.toStdString());
        document()->setModified(false);
        return;
    }
    choose_line_layout(t);
    ownChange_ = true;
    separated_ = false;
    value_.clear();
    shown_.clear();
    removed_.clear();
    undone_.clear();
    if (writeOnly_) {
        secret_ = t;
        QString stars = t;
        for (QChar &c : stars)
            if (c != QLatin1Char('\n')) c = QLatin1Char('*');
        setPlainText(stars);
    } else if (rich_) {
        setPlainText(t);
    } else {
        // A separator stands in its line as a blank, as the face and paper show it; the value
        // keeps it.
        const QString shown = separators_as_blanks(t);
        setPlainText(shown);
        if (shown.constData() != t.constData()) {
            shown_ = document_text();
            // A CR LF is one line break in the document: the value keeps what it stands for.
            value_ = t;
            value_.replace(QLatin1String("\r\n"), QLatin1String("\n"));
            separated_ = value_.size() == shown_.size();
            if (!separated_) {
                value_.clear();
                shown_.clear();
            }
        }
    }
    ownChange_ = false;
}

QString FieldWidget::document_text() const {
    // Not toPlainText, which makes a no-break space a blank: the value would change without
    // an edit. The document holds a line separator only where Shift+Enter put one, a line
    // break typed.
    QString t = document()->toRawText();
    for (QChar &c : t)
        if (c == QChar::ParagraphSeparator || c == QChar::LineSeparator) c = QLatin1Char('\n');
    return t;
}

QString FieldWidget::plain_text() const {
    if (writeOnly_) return secret_;
    // (A field that turned to rich text keeps no value beside its document.)
    if (rich_) return toPlainText();
    return separated_ ? value_ : document_text();
}

void FieldWidget::follow_edit(int position, int removed, int added) {
    const QString now = document_text();
    const int was = static_cast<int>(shown_.size()), is = static_cast<int>(now.size());
    int p = std::clamp(position, 0, std::min(was, is));
    int r = std::clamp(removed, 0, was - p), a = std::clamp(added, 0, is - p);
    if (was - r + a != is) {
        // Not the change reported (a change beyond the text's end): the texts are compared.
        p = 0;
        r = was;
        a = is;
    }
    // The characters the change left as they were keep the value's (a change of format
    // reports its characters as removed and added again).
    int head = 0, tail = 0;
    while (head < r && head < a && shown_[p + head] == now[p + head]) ++head;
    while (tail < r - head && tail < a - head && shown_[p + r - 1 - tail] == now[p + a - 1 - tail]) ++tail;
    const auto separated = [](const QString &t) {
        return std::any_of(t.cbegin(), t.cend(), [](QChar c) { return tb::ui::is_separator(c.unicode()); });
    };
    const int at = p + head;
    const QString gone = value_.mid(at, r - head - tail);
    QString put = now.mid(at, a - head - tail);
    // What an undo or redo puts back comes with the value's characters as they were taken
    // (the document puts back its blanks); what the person (or the widget) puts in is new.
    // An insertion outside an undo that the widget did not make keeps the former rule: it
    // may be one (an undo of the document's own shortcut).
    if (!put.isEmpty() && !inserting_)
        put = put_back(replay_ == Replay::Redo ? undone_ : removed_, at, put);
    if (!gone.isEmpty()) {
        std::vector<Removed> &to = replay_ == Replay::Undo ? undone_ : removed_;
        to.push_back({at, gone});
        if (to.size() > kRemovedKept) to.erase(to.begin());
    }
    // A new edit ends what a redo could put back, as it ends the document's redo steps.
    if (replay_ == Replay::None && (inserting_ || !gone.isEmpty())) undone_.clear();
    value_ = value_.left(at) + put + value_.mid(p + r - tail);
    shown_ = now;
    const auto holds_separator = [&](const std::vector<Removed> &records) {
        return std::any_of(records.cbegin(), records.cend(), [&](const Removed &e) { return separated(e.value); });
    };
    if (value_.size() != shown_.size() || (!separated(value_) && !holds_separator(removed_) && !holds_separator(undone_))) {
        separated_ = false;
        value_.clear();
        shown_.clear();
        removed_.clear();
        undone_.clear();
    }
}

QString FieldWidget::put_back(std::vector<Removed> &records, int at, const QString &shown) {
    // The records undone from the latest back, each put into the text as it was before it:
    // while each lands inside (or at either end of) what the later ones put back, together
    // they are one insertion at `start`.
    QString value;
    int start = 0;
    for (size_t n = 1; n <= records.size(); ++n) {
        const Removed &e = records[records.size() - n];
        if (n == 1) {
            start = e.position;
            value = e.value;
        } else if (e.position >= start && e.position <= start + value.size()) {
            value.insert(e.position - start, e.value);
        } else {
            break;
        }
        if (value.size() > shown.size()) break;
        if (start == at && value.size() == shown.size() && separators_as_blanks(value) == shown) {
            records.resize(records.size() - n);
            return value;
        }
    }
    return shown;
}

void FieldWidget::keep_separators(int position, const QString &given) {
    if (rich_ || mask_) return;
    const bool any = std::any_of(given.cbegin(), given.cend(), [](QChar c) { return tb::ui::is_separator(c.unicode()); });
    if (!any) return;
    QString &value = writeOnly_ ? secret_ : value_;
    if (!writeOnly_ && !separated_) {
        shown_ = document_text();
        value_ = shown_;
        separated_ = true;
    }
    // Only where the document holds the blank the separator was put in as.
    if (position < 0 || position + given.size() > value.size()) return;
    for (qsizetype i = 0; i < given.size(); ++i)
        if (tb::ui::is_separator(given[i].unicode()) && value[position + i] == QLatin1Char(' '))
            value[position + i] = given[i];
}

std::string FieldWidget::get_value(bool forCheck, bool removeSpaces) const {
    if (mask_) return mask_->value(forCheck, removeSpaces);
    QString t = rich_ ? get_unicode_text() : plain_text();
    t.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    if (removeSpaces) t.remove(QLatin1Char(' '));
    return t.toStdString();
}

void FieldWidget::on_contents_change(int position, int removed, int added) {
    if (ownChange_) return;
    if (separated_ && !writeOnly_ && !rich_) {
        follow_edit(position, removed, added);
        return;
    }
    if (!writeOnly_) return;
    const QString now = document_text();
    const QString inserted = now.mid(position, added);
    secret_.replace(position, removed, inserted);
    QString stars = inserted;
    for (QChar &c : stars)
        if (c != QLatin1Char('\n')) c = QLatin1Char('*');
    if (stars == inserted) return;
    ownChange_ = true;
    const int caret = textCursor().position();
    QTextCursor c(document());
    c.setPosition(position);
    c.setPosition(position + added, QTextCursor::KeepAnchor);
    c.insertText(stars);
    QTextCursor back = textCursor();
    back.setPosition(caret);
    setTextCursor(back);
    ownChange_ = false;
}

int FieldWidget::text_length() const {
    QString t = plain_text();
    t.remove(QLatin1Char('\n'));
    return static_cast<int>(t.size());
}

FieldWidget::Saved FieldWidget::save_state() const {
    Saved s;
    s.modified = document()->isModified();
    s.length = text_length();
    s.start = textCursor().selectionStart();
    s.end = textCursor().selectionEnd();
    if (mask_) s.maskInput = mask_->input();
    else if (rich_) s.rtf = get_rtf();
    else s.text = plain_text();
    return s;
}

void FieldWidget::restore_state(const Saved &s) {
    // Only the key is undone: what was typed before it stays typed, to be taken into the
    // form by the next commit, whichever way it comes.
    if (mask_) {
        mask_->set_input(s.maskInput);
    } else {
        const int vscroll = verticalScrollBar()->value(), hscroll = horizontalScrollBar()->value();
        if (rich_) {
            if (s.rtf.empty() || set_rtf(s.rtf, 1) != 0) set_text("");
        } else {
            set_text(s.text.toStdString());
        }
        select_within(s.start, s.end);
        verticalScrollBar()->setValue(vscroll);
        horizontalScrollBar()->setValue(hscroll);
    }
    document()->setModified(s.modified);
}

void FieldWidget::select_within(int anchor, int position) {
    QTextCursor c = textCursor();
    const int n = static_cast<int>(toPlainText().size());
    c.setPosition(std::clamp(anchor, 0, n));
    c.setPosition(std::clamp(position, 0, n), QTextCursor::KeepAnchor);
    setTextCursor(c);
}

bool FieldWidget::guarded_key(QKeyEvent *event) {
    if (!host_ || !host_->field_length_limited()) {
        QTextEdit::keyPressEvent(event);
        return true;
    }
    const Saved before = save_state();
    const QString was = plain_text();
    QTextEdit::keyPressEvent(event);
    if (kept_within_box(was, plain_text())) return true;
    restore_state(before);
    return false;
}

bool FieldWidget::kept_within_box(const QString &before, const QString &after) {
    if (!host_ || !host_->field_length_limited()) return true;
    // An edit that changes nothing (Delete at the end, Backspace at the start) has nothing
    // to refuse, however big the text is for its box.
    if (after == before) return true;
    const bool fits = rich_ ? host_->field_fits_rich(get_rtf(), after) : host_->field_fits(after);
    if (fits || host_->field_shortens(before, after)) return true;
    tb::ui::beep();
    return false;
}

bool FieldWidget::reject_if_refused(const Saved &before, bool inserted) {
    if (!host_) return false;
    const int32_t r = validate(-100, false);
    if (r != -100 || !host_->field_has_check()) return false;
    tb::ui::beep();
    // What the edit put in goes, also where it took the place of other characters (a
    // selection, a mask's overwritten position); an edit that only removed characters
    // stays, since a shorter text may be on its way to an accepted one.
    if (inserted || text_length() > before.length) restore_state(before);
    return true;
}

int32_t FieldWidget::validate(int32_t checkMode, bool removeSpaces) {
    if (!host_ || host_->field_edit_state(true) == 1) return 0;
    const int32_t r = host_->field_check(get_value(true, removeSpaces), checkMode);
    if (r != -1) return r;
    return host_->field_commit() != 0 ? -100 : 0;
}

void FieldWidget::commit_value(bool keepCaret) {
    if (!host_ || host_->field_edit_state(true) == 1) return;
    const QTextCursor before = textCursor();
    const int vscroll = verticalScrollBar()->value(), hscroll = horizontalScrollBar()->value();
    if ((host_->field_has_check() || host_->field_locked()) && !mask_) host_->field_reload();
    if (keepCaret) {
        // The user goes on typing where the caret was (a zoom's or a save's commit).
        select_within(before.anchor(), before.position());
        verticalScrollBar()->setValue(vscroll);
        horizontalScrollBar()->setValue(hscroll);
        return;
    }
    select_within(0, 0);
}

void FieldWidget::commit_typed_input(bool beep, bool onlyWhenLeft) {
    if (!host_ || !has_typed_input()) return;
    // The item is left while the keyboard focus stays here (a focus request of the form
    // moves only the page's idea of the focus): the user is still typing.
    if (onlyWhenLeft && hasFocus()) return;
    // Cleared first: the commit runs the form's computes, which may ask for it again.
    document()->setModified(false);
    // A commit while the field keeps the focus (a command's) leaves the caret where it is.
    validate_on_exit(beep, hasFocus());
    document()->setModified(false);
}

int32_t FieldWidget::validate_on_exit(bool beep, bool keepCaret) {
    if (validate(0, false) == 0) {
        commit_value(keepCaret);
        return 0;
    }
    if (host_) host_->field_commit();
    if (beep) tb::ui::beep();
    update();
    return -1;
}

bool FieldWidget::on_tab(bool back) {
    if (validate(0, false) == 0 || leaveAllowed_) {
        commit_value(false);
        // Taken: leaving the field does not take it again.
        document()->setModified(false);
        leaveAllowed_ = false;
        // The step is made within this key's handling: a key pressed while it ran goes
        // where it put the focus, not to this field again.
        notify(back ? 103 : 102, false);
        return true;
    }
    tb::ui::beep();
    leaveAllowed_ = host_ && host_->field_can_leave();
    if (host_) host_->field_show_refusal();
    return false;
}

void FieldWidget::keyPressEvent(QKeyEvent *event) {
    if (!host_) {
        QTextEdit::keyPressEvent(event);
        return;
    }
    const Qt::KeyboardModifiers mods = event->modifiers();
    const bool ctrl = mods & Qt::ControlModifier;
    const int key = event->key();
    if (event->matches(QKeySequence::Copy) || event->matches(QKeySequence::Cut)) {
        if (writeOnly_) {
            event->accept();
            return;
        }
        if (event->matches(QKeySequence::Cut) && (!host_->field_active() || isReadOnly())) {
            event->accept();
            return;
        }
        QTextEdit::keyPressEvent(event);
        return;
    }
    if (event->matches(QKeySequence::Paste) || (ctrl && key == Qt::Key_Insert)) {
        paste_text(QGuiApplication::clipboard()->text());
        event->accept();
        return;
    }
    if (!host_->field_active()) {
        event->accept();
        return;
    }
    event->accept();
    if (ctrl && key == Qt::Key_A) {
        selectAll();
        return;
    }
    if (ctrl && (key == Qt::Key_B || key == Qt::Key_I || key == Qt::Key_U)) {
        if (rich_ && !isReadOnly()) toggle_format(key == Qt::Key_B ? 0 : key == Qt::Key_I ? 1 : 2);
        return;
    }
    if (ctrl && key == Qt::Key_Y) return;
    if (ctrl && (key == Qt::Key_E || key == Qt::Key_J || key == Qt::Key_L || key == Qt::Key_R || key == Qt::Key_1 ||
                 key == Qt::Key_2 || key == Qt::Key_5)) {
        if (!rich_ || isReadOnly()) return;
        QTextEdit::keyPressEvent(event);
        return;
    }
    if (key == Qt::Key_Tab || key == Qt::Key_Backtab) {
        if (!ctrl) {
            on_tab(key == Qt::Key_Backtab || (mods & Qt::ShiftModifier));
            return;
        }
        if (isReadOnly()) return;
        QString after = plain_text();
        const QTextCursor c = textCursor();
        after.replace(c.selectionStart(), c.selectionEnd() - c.selectionStart(), QStringLiteral("\t"));
        const QScopedValueRollback<bool> inserting(inserting_, true);
        if (kept_within_box(plain_text(), after)) insertPlainText(QStringLiteral("\t"));
        return;
    }
    const std::optional<KeyStroke> stroke = key_stroke_of(*event);
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        notify(104, true);
        if (multiLine_ && !isReadOnly()) {
            const QScopedValueRollback<bool> inserting(inserting_, true);
            const Saved before = save_state();
            guarded_key(event);
            if (!reject_if_refused(before, true)) leaveAllowed_ = false;
        }
        host_->field_key(*stroke);
        return;
    }
    if (key == Qt::Key_PageUp || key == Qt::Key_PageDown || key == Qt::Key_Home || key == Qt::Key_End ||
        key == Qt::Key_Left || key == Qt::Key_Right || key == Qt::Key_Up || key == Qt::Key_Down) {
        // One line has no pages to move through: the pane scrolls the page instead, and the
        // field is not brought back into view.
        if (!multiLine_ && scrolls_the_page(*event)) {
            event->ignore();
            return;
        }
        notify(104, true);
        if (!row_key(event)) QTextEdit::keyPressEvent(event);
        return;
    }
    if (stroke && (stroke->kind == KeyStroke::Kind::escape || stroke->kind == KeyStroke::Kind::function)) {
        QTextEdit::keyPressEvent(event);
        host_->field_key(*stroke);
        return;
    }
    const bool typed = stroke && (stroke->kind == KeyStroke::Kind::character || stroke->kind == KeyStroke::Kind::space);
    if (typed || key == Qt::Key_Backspace || key == Qt::Key_Delete) {
        if (isReadOnly()) return;
        notify(104, true);
        // Ctrl+Z carries its letter as its text: an undo, not a letter typed.
        const Replay replay = event->matches(QKeySequence::Undo)   ? Replay::Undo
                              : event->matches(QKeySequence::Redo) ? Replay::Redo
                                                                   : Replay::None;
        const QScopedValueRollback<Replay> replaying(replay_, replay);
        const QScopedValueRollback<bool> inserting(inserting_, replay == Replay::None);
        const Saved before = save_state();
        const QString given = event->text();
        const QString shown = typed && !rich_ ? separators_as_blanks(given) : given;
        if (shown.constData() != given.constData()) {
            // A separator goes in as the blank the field shows it as; the value keeps it.
            QKeyEvent blank(event->type(), key, mods, shown, event->isAutoRepeat(), event->count());
            if (guarded_key(&blank)) keep_separators(textCursor().position() - static_cast<int>(shown.size()), given);
        } else {
            guarded_key(event);
        }
        if (!reject_if_refused(before, typed)) {
            if (typed) host_->field_key(*stroke);
            leaveAllowed_ = false;
        }
        return;
    }
    QTextEdit::keyPressEvent(event);
}

void FieldWidget::choose_line_layout(const QString &text) {
    if (multiLine_) return;
    const bool on = !rich_ && wants_line_layout(text);
    if (on == has_line_layout(*document())) return;
    // The new layout's report of the whole text as changed is no edit.
    const bool own = ownChange_;
    ownChange_ = true;
    use_line_layout(*document(), on);
    ownChange_ = own;
}

bool FieldWidget::row_key(QKeyEvent *event) {
    const auto *layout = dynamic_cast<const LineLayout *>(document()->documentLayout());
    if (!layout) return false;
    // A line in pieces is one line of Qt's lines per piece: the start and end of the line,
    // and the rows above and below, are found by the line's own layout, as Qt finds them in
    // a line laid out whole.
    QTextCursor c = textCursor();
    const auto move = [&](auto op, bool select) {
        c.movePosition(op, select ? QTextCursor::KeepAnchor : QTextCursor::MoveAnchor);
    };
    if (event->matches(QKeySequence::MoveToStartOfLine) || event->matches(QKeySequence::SelectStartOfLine)) {
        move(QTextCursor::StartOfBlock, event->matches(QKeySequence::SelectStartOfLine));
    } else if (event->matches(QKeySequence::MoveToEndOfLine) || event->matches(QKeySequence::SelectEndOfLine)) {
        move(QTextCursor::EndOfBlock, event->matches(QKeySequence::SelectEndOfLine));
    } else if (event->matches(QKeySequence::MoveToPreviousLine) || event->matches(QKeySequence::SelectPreviousLine) ||
               event->matches(QKeySequence::MoveToNextLine) || event->matches(QKeySequence::SelectNextLine)) {
        const bool up = event->matches(QKeySequence::MoveToPreviousLine) || event->matches(QKeySequence::SelectPreviousLine);
        const bool select = event->matches(QKeySequence::SelectPreviousLine) || event->matches(QKeySequence::SelectNextLine);
        // The x the caret keeps over rows, as Qt's vertical moves keep it.
        const int x = c.verticalMovementX() >= 0 ? c.verticalMovementX()
                                                 : cursorRect(c).x() + horizontalScrollBar()->value();
        const int to = layout->position_in_row(c.position(), up ? -1 : 1, x);
        if (to >= 0) {
            c.setPosition(to, select ? QTextCursor::KeepAnchor : QTextCursor::MoveAnchor);
            c.setVerticalMovementX(x);
        } else if (select && (textInteractionFlags() & Qt::TextSelectableByKeyboard)) {
            // No row there: the selection reaches the text's start or end, as Qt's does.
            move(up ? QTextCursor::Start : QTextCursor::End, true);
        } else {
            // The key is not the field's, as in a line laid out whole.
            event->ignore();
            return true;
        }
    } else {
        return false;
    }
    setTextCursor(c);
    ensureCursorVisible();
    return true;
}

void FieldWidget::inputMethodEvent(QInputMethodEvent *event) {
    if (!host_) {
        QTextEdit::inputMethodEvent(event);
        return;
    }
    event->accept();
    // Compositions in progress are not shown; only the committed string is typed.
    if (event->commitString().isEmpty() || !host_->field_active() || isReadOnly()) return;
    const QScopedValueRollback<bool> inserting(inserting_, true);
    const Saved before = save_state();
    const QString was = plain_text();
    QInputMethodEvent commit;
    const QString given = event->commitString(), shown = rich_ ? given : separators_as_blanks(given);
    commit.setCommitString(shown, event->replacementStart(), event->replacementLength());
    QTextEdit::inputMethodEvent(&commit);
    keep_separators(textCursor().position() - static_cast<int>(shown.size()), given);
    // A committed string holds what a paste may hold.
    replace_control_chars();
    if (!kept_within_box(was, plain_text())) {
        restore_state(before);
        return;
    }
    if (validate(-100, true) == -100 && host_->field_has_check()) {
        tb::ui::beep();
        restore_state(before);
    }
}

void FieldWidget::paste_text(const QString &clip) {
    if (!host_ || !host_->field_active() || isReadOnly() || clip.isEmpty()) return;
    const QScopedValueRollback<bool> inserting(inserting_, true);
    const Saved before = save_state();
    const QString now = plain_text();
    const QTextCursor c = textCursor();
    auto with = [&](const QString &inserted) {
        QString t = now;
        t.replace(c.selectionStart(), c.selectionEnd() - c.selectionStart(), inserted);
        return t;
    };
    QString use = clip;
    use.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    if (host_->field_length_limited() && !host_->field_fits(with(use))) {
        // Only the pasted copy loses its line break; the clipboard keeps what it holds.
        const QString trimmed = trim_line_break(use);
        // A paste into a text already too big for its box stands when it shortens it.
        if (!host_->field_fits(with(trimmed)) && !kept_within_box(now, with(trimmed))) return;
        use = trimmed;
    }
    // A vertical bar that shows as needed is found with the pasted text laid out only as far
    // as the room (the whole text is laid out once, at the width the bar leaves).
    if (!has_line_layout(*document())) choose_line_layout(with(use));
    auto *split = dynamic_cast<SplitLayout *>(document()->documentLayout());
    if (split && !layoutHeld_ && verticalScrollBarPolicy() == Qt::ScrollBarAsNeeded)
        split->set_stop_below(viewport()->height());
    // A separator goes in as the blank the field shows it as; the value keeps it.
    const int at = c.selectionStart();
    insertPlainText(rich_ ? use : separators_as_blanks(use));
    keep_separators(at, use);
    if (split && !layoutHeld_) split->set_stop_below(std::nullopt);
    ensureCursorVisible();
    replace_control_chars();
    reject_if_refused(before, true);
}

void FieldWidget::hold_layout(int height) {
    auto *split = dynamic_cast<SplitLayout *>(document()->documentLayout());
    if (!split) return;
    layoutHeld_ = true;
    releaseOnShow_ = false;
    split->set_stop_below(std::max(height, 0));
}

void FieldWidget::release_layout() {
    if (!layoutHeld_) return;
    // Not shown, the edit has not its own width yet (Qt resizes a hidden widget's viewport
    // when it is first shown).
    if (!isVisible()) {
        releaseOnShow_ = true;
        return;
    }
    layoutHeld_ = releaseOnShow_ = false;
    if (auto *split = dynamic_cast<SplitLayout *>(document()->documentLayout())) split->set_stop_below(std::nullopt);
}

void FieldWidget::insertFromMimeData(const QMimeData *source) {
    if (!host_) {
        QTextEdit::insertFromMimeData(source);
        return;
    }
    if (source && source->hasText()) paste_text(source->text());
}

bool FieldWidget::canInsertFromMimeData(const QMimeData *source) const { return source && source->hasText(); }

QMimeData *FieldWidget::createMimeDataFromSelection() const {
    // A write-only field gives nothing away: no copy, no cut, no drag.
    if (writeOnly_) return new QMimeData;
    auto *data = new QMimeData;
    // The value's characters, separators and no-break spaces as they are (the document holds
    // a separator as a blank, and Qt's plain text makes a no-break space one).
    const QTextCursor c = textCursor();
    if (!rich_ && !mask_) data->setText(plain_text().mid(c.selectionStart(), c.selectionEnd() - c.selectionStart()));
    else data->setText(c.selection().toPlainText());
    return data;
}

void FieldWidget::focusInEvent(QFocusEvent *event) {
    if (host_ && host_->field_active()) notify(105, false);
    QTextEdit::focusInEvent(event);
}

void FieldWidget::focusOutEvent(QFocusEvent *event) {
    QTextEdit::focusOutEvent(event);
    // A click on another window of the page takes what was typed before that window acts.
    // Focus lost to a menu, another application or a widget hidden while the page is laid
    // out keeps the text in the field: it is taken when the focus moves to another item or
    // a command reads the form.
    if (event->reason() == Qt::MouseFocusReason) commit_typed_input(true);
}

void FieldWidget::keep_unscrolled(QScrollBar *bar, bool pinned) {
    if (pinned && bar->maximum() != 0) bar->setRange(0, 0);
}

void FieldWidget::pin_sideways() {
    // Connected to the bar the edit has now (a bar put in its place needs it again).
    connect(horizontalScrollBar(), &QScrollBar::rangeChanged, this,
            [this] { keep_unscrolled(horizontalScrollBar(), pinHorizontal_); });
    keep_unscrolled(horizontalScrollBar(), pinHorizontal_);
}

void FieldWidget::set_alignment(Qt::Alignment alignment) {
    // Absolute: Qt's left is the leading side, which is the right for right-to-left text.
    const Qt::Alignment absolute = (alignment & Qt::AlignHorizontal_Mask) | Qt::AlignAbsolute;
    QTextOption option = document()->defaultTextOption();
    if (option.alignment() == absolute) return;
    option.setAlignment(absolute);
    document()->setDefaultTextOption(option);
    choose_line_layout(plain_text());
    if (!multiLine_) {
        pinHorizontal_ = (absolute & ~Qt::AlignAbsolute) != Qt::AlignLeft;
        if (pinHorizontal_) keep_unscrolled(horizontalScrollBar(), true);
        // An edit that does not wrap gives its page the viewport's width only when its text
        // has an alignment, as it found the last time it laid the text out: laid out again
        // at the viewport's width first, it finds the new one.
        setLineWrapMode(QTextEdit::WidgetWidth);
        setLineWrapMode(QTextEdit::NoWrap);
    }
    update();
}

Qt::Alignment FieldWidget::alignment() const { return document()->defaultTextOption().alignment(); }

void FieldWidget::set_vertical_scrolling(int32_t mode) {
    if (!multiLine_) return;
    setVerticalScrollBarPolicy(mode == 1   ? Qt::ScrollBarAlwaysOn
                               : mode == 2 ? Qt::ScrollBarAlwaysOff
                                           : Qt::ScrollBarAsNeeded);
    place_scroll_bar();
}

void FieldWidget::set_horizontal_scrolling(int32_t mode, bool wordWrap) {
    horizontalMode_ = mode;
    // Lines of plain text wrap at the box only where the field word-wraps ("wordwrap", or
    // centred or right-justified text), and where print wraps them: at blanks, a word
    // longer than the line broken inside (split_layout.h); the others run on past the box,
    // scrolled sideways by the cursor or by the bar of "always". Rich text wraps here as Qt
    // wraps it, as it prints.
    const bool wraps = multiLine_ && (rich_ || wordWrap);
    if (multiLine_) {
        use_split_layout(*document(), wraps && !rich_);
        setLineWrapMode(wraps ? QTextEdit::WidgetWidth : QTextEdit::NoWrap);
    }
    // A bar for "always" (printing leaves room for it); none for "never", nor for lines
    // that do not wrap, which print with no room for one.
    setHorizontalScrollBarPolicy(mode == 1               ? Qt::ScrollBarAlwaysOn
                                 : mode == 2 || !wraps ? Qt::ScrollBarAlwaysOff
                                                       : Qt::ScrollBarAsNeeded);
    place_scroll_bar();
}

int field_scroll_bar_size(int32_t zoom) { return std::max(1, static_cast<int>(kPrintedScrollBarSize * zoom / 100)); }

namespace {
// A scroll bar of the thickness it is given: the scroll area makes room for a bar by its
// size hint, which the style would give.
class FieldScrollBar : public QScrollBar {
  public:
    FieldScrollBar(Qt::Orientation orientation, int thickness) : QScrollBar(orientation), thickness_(thickness) {}
    void set_thickness(int thickness) {
        thickness_ = thickness;
        if (orientation() == Qt::Vertical) setFixedWidth(thickness);
        else setFixedHeight(thickness);
        updateGeometry();
    }
    QSize sizeHint() const override {
        const QSize styled = QScrollBar::sizeHint();
        return orientation() == Qt::Vertical ? QSize(thickness_, styled.height()) : QSize(styled.width(), thickness_);
    }

  protected:
    void paintEvent(QPaintEvent *event) override {
        // At rest (the mouse neither over it nor holding it) the bar looks as a face's bar of
        // the same size, range and value, drawn by the style straight onto the bar.
        if (underMouse() || isSliderDown()) {
            QScrollBar::paintEvent(event);
            return;
        }
        QPainter p(this);
        paint_scroll_bar(p, this, palette(), orientation(), rect(), maximum(), pageStep(), value(), false);
    }

  private:
    int thickness_;
};
} // namespace

void FieldWidget::place_scroll_bar() {
    const int thickness = field_scroll_bar_size(zoom_);
    if (multiLine_) {
        auto *bar = dynamic_cast<FieldScrollBar *>(verticalScrollBar());
        if (!bar) {
            bar = new FieldScrollBar(Qt::Vertical, thickness);
            setVerticalScrollBar(bar);
        }
        bar->set_thickness(thickness);
    }
    if (horizontalMode_ == 1) {
        auto *bar = dynamic_cast<FieldScrollBar *>(horizontalScrollBar());
        if (!bar) {
            bar = new FieldScrollBar(Qt::Horizontal, thickness);
            setHorizontalScrollBar(bar);
            if (!multiLine_) pin_sideways();
        }
        bar->set_thickness(thickness);
    }
    // The room for the bars is made again at their new thickness.
    setViewportMargins(0, 0, 0, 0);
}

void FieldWidget::set_border(bool on) {
    if (on == border_) return;
    border_ = on;
    // The border is the frame's room, so the scroll bars stand inside it as the text does
    // (margins of the viewport would leave them over the border). The sunken lines are
    // painted over the frame's plain ones.
    setFrameStyle(on ? QFrame::Box | QFrame::Plain : QFrame::NoFrame);
    setLineWidth(on ? kFieldBorderWidth : 0);
    update();
}

bool FieldWidget::event(QEvent *event) {
    const bool handled = RichField::event(event);
    if (event->type() == QEvent::Show && releaseOnShow_) release_layout();
    if (event->type() == QEvent::Show && multiLine_ && !rich_ && !shownBefore_) {
        // Plain lines show from the top at the first show, as they print: the edit scrolled
        // to its cursor as its bars were being laid out, a pixel down where both showed.
        shownBefore_ = true;
        verticalScrollBar()->setValue(0);
    }
    if (event->type() == QEvent::Paint && border_) {
        // The sunken frame in the margins around the text.
        QPainter p(this);
        paint_field_border(p, width(), height());
    }
    return handled;
}

void FieldWidget::mousePressEvent(QMouseEvent *event) {
    // The text of an inactive item cannot be clicked into.
    if (host_ && !host_->field_active()) {
        event->accept();
        return;
    }
    QTextEdit::mousePressEvent(event);
}

void FieldWidget::wheelEvent(QWheelEvent *event) { event->ignore(); }

bool FieldWidget::focusNextPrevChild(bool next) {
    // Tab in a read-only field never reaches the key handling (the edit hands it to Qt's
    // focus chain, which holds only the widgets made so far): it goes the page's tab order,
    // as in every other field. A widget hidden with the focus moves it on through here too,
    // once it is no longer visible: that stays Qt's.
    if (host_ && isReadOnly() && isVisible()) {
        on_tab(!next);
        return true;
    }
    return RichField::focusNextPrevChild(next);
}

bool FieldWidget::viewportEvent(QEvent *event) {
    if (event->type() == QEvent::MouseMove && host_) host_->field_mouse_over();
    return RichField::viewportEvent(event);
}

void FieldWidget::set_base_font(const QFont &font) {
    baseFont_ = font;
    apply_zoom(zoom_);
}

void FieldWidget::apply_zoom(int32_t zoom) {
    if (zoom <= 0) zoom = 100;
    const int32_t old = zoom_;
    zoom_ = zoom;
    const QFont f = zoomed_field_font(baseFont_, zoom);
    setFont(f);
    if (old != zoom) place_scroll_bar();
    // Setting the document's default font lays the whole document out again: only a zoom
    // or font it does not have yet needs it (placing a field asks for the same zoom).
    if (rich_) {
        if (old != zoom || document()->defaultFont() != f) document()->setDefaultFont(f);
    } else {
        // Plain text takes the tab stops print expands tabs to, with its font.
        set_plain_font(*document(), f);
    }
    if (rich_ && old != zoom) {
        ownChange_ = true;
        const bool modified = document()->isModified();
        scale_document(*document(), zoom, old);
        document()->setModified(modified);
        ownChange_ = false;
    }
}

QMenu *FieldWidget::build_context_menu() {
    auto *menu = new QMenu(this);
    const bool active = host_ && host_->field_active();
    const bool editable = active && !isReadOnly();
    const bool selection = textCursor().hasSelection();
    auto add = [&](int id, const char *text, bool enabled) {
        QAction *a = menu->addAction(QString::fromUtf8(text));
        a->setData(id);
        a->setEnabled(enabled);
        return a;
    };
    add(1, "&Undo", editable && document()->isUndoAvailable());
    menu->addSeparator();
    add(2, "Cu&t", editable && selection && !writeOnly_);
    add(3, "&Copy", selection && !writeOnly_);
    add(4, "&Paste", editable && QGuiApplication::clipboard()->mimeData() &&
                         QGuiApplication::clipboard()->mimeData()->hasText());
    add(5, "&Delete", editable && selection);
    menu->addSeparator();
    add(6, "Select &All", true);
    const int32_t fontSetting = host_ ? host_->field_font_dialog_setting() : 0;
    const int32_t paraSetting = host_ ? host_->field_paragraph_dialog_setting() : 0;
    if (rich_ && fontSetting != 2) {
        menu->addSeparator();
        const QTextCharFormat f = textCursor().charFormat();
        QAction *bold = add(7, "&Bold", editable);
        bold->setCheckable(true);
        bold->setChecked(f.fontWeight() > QFont::Normal);
        QAction *under = add(8, "Under&line", editable);
        under->setCheckable(true);
        under->setChecked(f.fontUnderline());
        QAction *italic = add(9, "&Italic", editable);
        italic->setCheckable(true);
        italic->setChecked(f.fontItalic());
    }
    if (rich_ && dialogsAllowed_ && fontSetting != 2) add(10, "&Font...", editable && fontSetting == 0);
    if (rich_ && dialogsAllowed_ && paraSetting != 2) add(11, "P&aragraph...", editable && paraSetting == 0);
    return menu;
}

void FieldWidget::run_command(int id) {
    switch (id) {
    case 1: {
        const QScopedValueRollback<Replay> replaying(replay_, Replay::Undo);
        undo();
        break;
    }
    case 2:
        if (!writeOnly_) cut();
        break;
    case 3:
        if (!writeOnly_) copy();
        break;
    case 4: paste_text(QGuiApplication::clipboard()->text()); break;
    case 5: textCursor().removeSelectedText(); break;
    case 6: selectAll(); break;
    case 7:
        if (rich_) toggle_format(0);
        break;
    case 8:
        if (rich_) toggle_format(2);
        break;
    case 9:
        if (rich_) toggle_format(1);
        break;
    case 10:
        if (rich_) font_dialog();
        break;
    case 11:
        if (rich_) paragraph_dialog();
        break;
    default: break;
    }
}

void FieldWidget::contextMenuEvent(QContextMenuEvent *event) {
    if (host_ && !host_->field_active()) return;
    if (!hasFocus()) {
        setFocus();
        setTextCursor(cursorForPosition(event->pos()));
    }
    std::unique_ptr<QMenu> menu(build_context_menu());
    if (QAction *chosen = menu->exec(event->globalPos())) run_command(chosen->data().toInt());
}

void FieldWidget::font_dialog() {
    QFontDialog dialog(currentFont(), this);
    if (tb::ui::run_modal(dialog) != 1) return;
    QTextCharFormat f;
    f.setFont(dialog.selectedFont());
    textCursor().mergeCharFormat(f);
}

void FieldWidget::paragraph_dialog() { run_paragraph_dialog(this); }

} // namespace tb::viewer
