// The field item (see field_item.h).
#include "items/field_item.h"

#include "items/edit_mask.h"

#include <QFontMetrics>
#include <QApplication>
#include <QScrollBar>
#include <QTimer>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>

#include <cstring>
#include <vector>

#include "FTCheckRec.h"
#include "drawing/scaling_dc.h"
#include "drawing/zoom.h"
#include "formNodeP.h"
#include "items/field_print.h"
#include "items/line_layout.h"
#include "items/node_access.h"
#include "items/option_reads.h"
#include "items/probe_errors.h"
#include "platform/ui/desktop.h"
#include "platform/ui/message_box.h"
#include "tamberly/cp_string.h"
#include "tamberly/formnode_functions.h"
#include "tamberly/edit_check_functions.h"
#include "tamberly/legacy_errors.h"
#include "viewer/richtext/rtf.h"
#include "viewerkit/messages.h"

namespace tb::viewer {
namespace {
constexpr uint32_t kVersion51 = 0x5010000;
constexpr int32_t kFieldScrollBar = 16;
constexpr uint32_t kInactiveGrey = 0xC0C0C0;
constexpr int32_t kCreateOption = 0x10001;
constexpr int32_t kMsgSignedRtf = 8200, kMsgSignedValue = 8205;

std::u16string wide_literal(VQSObject node) {
    TBWChar *text = nullptr; // the node's own text
    if (!node || ZFLGetLiteralW(node, &text) != 0 || !text) {
        ZEClearError(0);
        return u"";
    }
    return std::u16string(reinterpret_cast<const char16_t *>(text));
}
} // namespace

InteractiveItem *make_field_item(ItemList *list, VQSObject node, bool printing) {
    return new FieldItem(list, node, printing);
}

FieldItem::~FieldItem() {
    detach_widget();
    // The face's area shows what lies behind once the item is gone.
    repaint_face();
}

namespace {
// Faces of the same colours share one palette (Qt's palettes are shared until changed): a
// page of thousands of fields shows a few pairs of colours, and a palette of its own took
// about 750 bytes a face.
QPalette shared_palette(const QPalette &palette) {
    static std::vector<QPalette> kept;
    for (const QPalette &k : kept)
        if (k == palette) return k;
    if (kept.size() >= 32) kept.erase(kept.begin());
    kept.push_back(palette);
    return palette;
}
} // namespace

void FieldItem::apply_face_colours() {
    QPalette palette = text_palette(face_->palette());
    if (palette != face_->palette()) face_->set_palette(shared_palette(palette));
    faceLook_ = lastFormatLook_;
}

bool FieldItem::format_look_current() {
    if (!face_) return InteractiveItem::format_look_current();
    return faceLook_ && format_look_now(value_node()) == faceLook_;
}

QWidget *FieldItem::focus_widget() { return field_widget(); }

void FieldItem::paint_face(QPainter &painter, const QRect &area) {
    PaneSurface *p = pane();
    if (face_ && p) face_->paint(painter, QPoint(-p->scroll_x(), -p->scroll_y()), area);
}

FieldWidget *FieldItem::editor() const { return qobject_cast<FieldWidget *>(widget_.data()); }

FieldWidget *FieldItem::field_widget() {
    if (FieldWidget *w = editor()) return w;
    PaneSurface *p = pane();
    if (!face_ || !p) return nullptr;
    // The face steps aside for good: the editor stands in its place from now on.
    const std::unique_ptr<FieldFace> face = std::move(face_);
    FieldWidget *w = make_editor(*face);
    p->face_changed(this);
    return w;
}

void FieldItem::repaint_face() {
    PaneSurface *p = pane();
    if (!p || !face_ || !face_->shown()) return;
    p->invalidate(face_->rect().translated(-p->scroll_x(), -p->scroll_y()));
}

void FieldItem::padding(int32_t &dx, int32_t &dy, bool) {
    dx = dy = 6;
    if (horizontal_scroll_mode() == 1 && reference_literal(node_, "scrollhoriz") == "always") dy += kFieldScrollBar;
    if (vertical_scroll_mode() == 1) dx += kFieldScrollBar;
}

void FieldItem::register_item() {
    InteractiveItem::register_item();
    sync_rich_text();
}

void FieldItem::sync_rich_text() {
    if (!node_ || !is_rich_text()) return;
    const std::string n = name();
    // May the option be written? A signed one is written all the same, with a message.
    auto writable = [&n](VQSObject option, int32_t signedMessage) {
        int32_t locked = 0;
        if (ZFLIsWriteable(option, 0, &locked) != 0) {
            ZEClearError(0);
            return false;
        }
        if (locked != 0)
            ZERegisterStrErrorEx(nullptr, __FILE__, __DATE__ " " __TIME__, __LINE__, 8, 0, 7020, signedMessage, n.c_str());
        return true;
    };
    auto write_rtf = [&](const std::string &text) {
        VQSObject r = ZFLDereference(node_, "rtf", 0, kCreateOption);
        if (!r) {
            ZEClearError(0);
            return;
        }
        if (writable(r, kMsgSignedRtf)) set_literal_keeping_compute(r, text.c_str());
        // The option may be new, and computes may have run: the build reads the form again.
        forget_option_reads();
    };
    const std::string rtf = stored_rtf();
    if (rtf.empty()) {
        const std::string made = value_as_rtf(value().value_or(""));
        if (!made.empty()) write_rtf(made);
        return;
    }
    VQSObject v = ZFLDereference(node_, "value", 0, kCreateOption);
    forget_option_reads();
    if (!v) {
        ZEClearError(0);
        return;
    }
    std::string again;
    const std::optional<std::u16string> plain = rich_text_and_plain(rtf, again);
    if (!plain) return;
    if (wide_literal(v) != *plain) {
        if (!writable(v, kMsgSignedValue)) return;
        set_literal_keeping_compute_w(v, plain->c_str());
        forget_option_reads();
        // A compute kept its value: the rich text follows the value instead.
        if (wide_literal(v) != *plain) {
            again = rich_text_from_plain(QString::fromStdU16String(wide_literal(v)), char_format(false), alignment())
                        .value_or("");
        }
    }
    if (!again.empty()) write_rtf(again);
}

void FieldItem::default_size(int32_t &chars, int32_t &lines) {
    if (chars == 0) chars = 30;
    if (lines == 0) lines = 1;
}

bool FieldItem::omits_external_leading() { return form_version_at_least(kVersion51); }

int32_t FieldItem::vertical_scroll_mode() {
    const std::string s = reference_literal(node_, "scrollvert").value_or("");
    if (s == "never") return 2;
    if (s == "always") return 1;
    if (s == "fixed") return 3;
    return 0;
}

int32_t FieldItem::horizontal_scroll_mode() {
    const std::string s = reference_literal(node_, "scrollhoriz").value_or("");
    if (s == "never" || s == "wordwrap") return 2;
    if (s == "always") return 1;
    return 0;
}

bool FieldItem::is_multi_line() {
    int32_t h = body_.height;
    if (horizontal_scroll_mode() == 1) h -= kFieldScrollBar;
    if (vertical_scroll_mode() == 1) return true;
    if (!font_) return false;
    return h >= 2 * (font_->textHeight() + 3);
}

bool FieldItem::is_word_wrap() {
    if (!option_valid(type(), "scrollhoriz")) return false;
    const int32_t j = justify();
    if (j == 2 || j == 3) return true;
    return reference_literal(node_, "scrollhoriz") == "wordwrap";
}

std::optional<std::string> FieldItem::field_template() {
    const ProbeErrors probe;
    VQSObject record = nullptr;
    if (type() != item_type::kField || !node_ || ZFLGetCheckRec(node_, &record) != 0 || !record) {
        return std::nullopt;
    }
    const char *t = FTGetFieldTemplate(record); // the record keeps the text
    std::optional<std::string> out;
    if (t) out = std::string(t);
    return out;
}

bool FieldItem::field_has_check() {
    const ProbeErrors probe;
    VQSObject record = nullptr;
    const bool has = node_ && ZFLGetCheckRec(node_, &record) == 0 && record;
    return has;
}

int FieldItem::text_room() {
    int32_t limit = body_.height;
    if (horizontal_scroll_mode() == 1) limit -= kFieldScrollBar;
    return limit;
}

int FieldItem::text_height(const QString &text) {
    const QFontMetrics m(font_->font());
    if (is_word_wrap()) {
        // The lines the editor shows and print draws, wrapped to the room inside the border,
        // with the 2 pixels above and below them the wrapped height has always had.
        namespace tf = tb::ui::text_flags;
        const auto lines =
            SplitEditedTextLines(text.toStdU16String(), std::max(1, body_.width - 6), tf::wordBreak | tf::expandTabs,
                                 font_->font());
        return static_cast<int>(lines.size()) * m.height() + 4 + 4;
    }
    const int lines = static_cast<int>(text.count(QLatin1Char('\n'))) + 1;
    return lines * m.height() + 4;
}

bool FieldItem::field_fits(const QString &text) {
    if (!font_) return true;
    return text_height(text) <= text_room();
}

bool FieldItem::field_shortens(const QString &before, const QString &after) {
    if (after.size() >= before.size()) return false;
    return !font_ || text_height(after) <= text_height(before);
}

bool FieldItem::field_fits_rich(const std::string &rtf, const QString &text) {
    if (vertical_scroll_mode() != 3 || !is_word_wrap() || rtf.empty()) return field_fits(text);
    const int width = std::max(1, body_.width - 6);
    return measure_rich_text(width, rtf, QString(), QTextCharFormat()) + 4 <= body_.height;
}

bool FieldItem::create_widget() {
    PaneSurface *p = pane();
    if (!p || !create_label()) return false;
    take_control_id();
    const bool rich = is_rich_text();
    madeMultiLine_ = is_multi_line();
    const std::optional<std::string> tmpl = field_template();
    // Plain text, a single line shown as typed or through its edit mask (no stars) or
    // several lines shown as typed, is painted by a face until the field is edited. (A
    // template without a free position makes no mask: the editor shows the text as typed.)
    if (FieldFace::enabled() && !rich && edit_state(false) != 2 && (!madeMultiLine_ || !tmpl)) {
        faceTemplate_ = tmpl;
        face_ = std::make_unique<FieldFace>(p->surface());
        face_->set_horizontal_bar(horizontal_scroll_mode() == 1);
        face_->set_lines(madeMultiLine_, is_word_wrap(), vertical_scroll_mode());
        p->face_changed(this);
        apply_fonts();
        reload_value();
        return true;
    }
    auto *w = new FieldWidget(p->surface(), this, controlId_, rich, madeMultiLine_, tmpl);
    widget_ = w;
    if (rich && !w->is_rich_mode()) return false;
    // The scroll bars that printing leaves room for are shown, and none where it leaves none.
    w->set_horizontal_scrolling(horizontal_scroll_mode(), is_word_wrap());
    w->set_vertical_scrolling(vertical_scroll_mode());
    apply_fonts();
    reload_value();
    w->document()->setModified(false);
    return true;
}

FieldWidget *FieldItem::make_editor(const FieldFace &face) {
    const FieldFace *f = &face;
    PaneSurface *p = pane();
    // As create_widget makes it, then placed as position_widgets places it: where the face
    // lies on the surface.
    auto *w = new FieldWidget(p->surface(), this, controlId_, false, madeMultiLine_, faceTemplate_);
    widget_ = w;
    w->set_horizontal_scrolling(horizontal_scroll_mode(), is_word_wrap());
    w->set_vertical_scrolling(vertical_scroll_mode());
    name_widget();
    // In the page's order among the surface's widgets, as an editor made with the page is:
    // in Qt's focus chain after the focusable widget of the nearest item before it, and
    // stacked beneath the widget of the nearest item after it.
    auto [before, after] = p->widgets_around(this);
    if (after) w->stackUnder(after);
    if (!before && after) {
        // The first editor of the page: after the widget that takes the focus before the
        // next editor.
        for (QWidget *p = after->previousInFocusChain(); p && p != after && p != w; p = p->previousInFocusChain())
            if (p->focusPolicy() != Qt::NoFocus) {
                before = p;
                break;
            }
    }
    if (before) QWidget::setTabOrder(before, w);
    // The text is laid out only as far as the face's height until the editor stands in the
    // face's place: a new widget's width is not the field's, and a long text laid out at it
    // (and again beside the bar that shows there) was laid out twice for nothing.
    w->hold_layout(f->rect().height());
    apply_fonts();
    reload_value();
    w->document()->setModified(false);
    w->set_border(f->has_border());
    w->setGeometry(f->rect().translated(-p->scroll_x(), -p->scroll_y()));
    if (f->shown()) w->show();
    w->apply_zoom(f->zoom());
    w->release_layout();
    // One made for a face already in sight shows its line where the face showed it (an
    // editor of one line never scrolls up and down; the face's line is not scrolled
    // sideways). One of several lines shows them from the top, as the face does.
    if (f->ever_shown() && p->surface()->isVisible()) w->horizontalScrollBar()->setValue(0);
    return w;
}

void FieldItem::give_back_widget() {
    FieldWidget *w = editor();
    if (!w || !FieldFace::enabled()) return;
    // After what is under way has run; nothing when the editor is gone by then.
    QTimer::singleShot(0, w, [this] { give_back_editor(); });
}

bool FieldItem::give_back_editor() {
    FieldWidget *w = editor();
    PaneSurface *p = pane();
    if (!w || !p || face_ || !FieldFace::enabled()) return false;
    // Only what a face shows alike: plain text, not write-only nor masked (a masked editor
    // keeps its cursor's place), of one line or of several lines whose face shows them
    // alike, that has not the focus nor is where the pane's focus returns, with nothing
    // typed, selected, held by the mouse or open over it, and not scrolled sideways nor
    // down.
    if (is_rich_text() || madeMultiLine_ != is_multi_line() || edit_state(false) == 2) return false;
    if (madeMultiLine_ && (field_template() || w->verticalScrollBar()->value() != 0)) return false;
    if (faceTemplate_ && EditMask::make(*faceTemplate_)) return false;
    if (w->hasFocus() || p->current_item() == this || QApplication::activePopupWidget() ||
        QApplication::activeModalWidget() || QApplication::mouseButtons() != Qt::NoButton)
        return false;
    if (w->has_typed_input() || w->textCursor().hasSelection() || w->horizontalScrollBar()->value() != 0) return false;
    face_ = std::make_unique<FieldFace>(p->surface());
    face_->set_horizontal_bar(horizontal_scroll_mode() == 1);
    face_->set_lines(madeMultiLine_, is_word_wrap(), vertical_scroll_mode());
    widget_ = nullptr;
    w->detach();
    w->hide();
    w->deleteLater();
    apply_fonts();
    reload_value();
    position_widgets();
    repaint_face();
    p->face_changed(this);
    return true;
}

void FieldItem::detach_widget() {
    if (FieldWidget *w = editor()) w->detach();
}

void FieldItem::position_widgets() {
    PageHost *h = host();
    PaneSurface *p = pane();
    FieldWidget *w = editor();
    FieldFace *f = face_.get();
    if (!h || !p || (!w && !f)) {
        VisibleItem::position_widgets();
        return;
    }
    // The bounding box and the label first; the widget must not cover the label.
    QPointer<QWidget> widget = widget_;
    widget_ = nullptr;
    VisibleItem::position_widgets();
    widget_ = widget;
    const bool border = has_border();
    const ZoomRect r = zoom_box(ZoomRect{body_.x, body_.y, body_.width, body_.height}, h->zoom(), !border);
    const bool visible = is_visible();
    const QRect placed(r.x, r.y, std::max(0, r.width), std::max(0, r.height));
    if (w) {
        // Moved in place: hiding a shown widget on the way would hand its keyboard focus on,
        // and had Qt look for the widget under the mouse among all of the page's at every
        // hide and show.
        w->set_border(border);
        if (!visible) w->hide();
        w->setGeometry(placed.translated(-p->scroll_x(), -p->scroll_y()));
        if (visible) w->show();
        w->apply_zoom(h->zoom());
        return;
    }
    // The face lies in the content: a scroll moves it with the pane's paint, not a move each.
    const bool moved = f->rect() != placed || f->shown() != visible || f->has_border() != border ||
                       f->zoom() != h->zoom();
    if (moved) repaint_face();
    f->set_border(border);
    f->place(placed, visible);
    f->apply_zoom(h->zoom());
    if (moved) {
        repaint_face();
        p->face_changed(this);
    }
    // A masked editor puts its cursor on the first free position as it loads its value: a
    // face shows a masked line only where no cursor position scrolls it sideways.
    if (faceTemplate_ && EditMask::make(*faceTemplate_) && !f->fits_width()) field_widget();
}

void FieldItem::on_appearance_changed(int32_t optionCode) {
    if (optionCode == option_code::kBorderWidth) {
        position_widgets();
        invalidate_area();
        return;
    }
    // The form's new justification: the text lies where it now says (a rich text's own
    // paragraphs say it in its rtf, which the change pass writes again).
    if (optionCode == option_code::kJustify) apply_alignment();
    // The form's new scrolling: the bars come or go (a compute changed it, say).
    if (optionCode == option_code::kScrollHoriz || optionCode == option_code::kScrollVert) apply_scrolling();
    InteractiveItem::on_appearance_changed(optionCode);
}

void FieldItem::apply_scrolling() {
    if (FieldFace *f = face_.get()) {
        const bool bar = horizontal_scroll_mode() == 1;
        const bool wraps = is_word_wrap();
        const int32_t vertical = vertical_scroll_mode();
        f->set_horizontal_bar(bar);
        f->set_lines(madeMultiLine_, wraps, vertical);
        repaint_face();
        return;
    }
    if (FieldWidget *w = editor()) {
        w->set_horizontal_scrolling(horizontal_scroll_mode(), is_word_wrap());
        w->set_vertical_scrolling(vertical_scroll_mode());
    }
}

void FieldItem::apply_alignment() {
    if (FieldFace *f = face_.get()) {
        if (f->alignment() != (alignment() | Qt::AlignAbsolute)) repaint_face();
        f->set_alignment(alignment());
        return;
    }
    FieldWidget *w = editor();
    if (w && !w->is_rich_mode()) w->set_alignment(alignment());
}

void FieldItem::commit_typed_input(bool beep, bool onlyWhenLeft) {
    // A face has had nothing typed into it.
    if (FieldWidget *w = editor()) w->commit_typed_input(beep, onlyWhenLeft);
}

void FieldItem::apply_fonts() {
    if (FieldFace *f = face_.get()) {
        // A field that becomes write-only shows stars: the editor does (its making applies
        // the fonts).
        if (edit_state(false) == 2) {
            field_widget();
            return;
        }
        if (font_) f->set_base_font(font_->font());
        f->set_read_only(edit_state(true) == 1);
        f->set_alignment(alignment());
        apply_face_colours();
        repaint_face();
        return;
    }
    FieldWidget *w = editor();
    if (!w) return;
    if (font_) w->set_base_font(font_->font());
    if (!w->is_rich_mode()) w->set_alignment(alignment());
    w->set_read_only(edit_state(true) == 1);
    w->set_write_only(edit_state(false) == 2);
    apply_text_colours(w);
    w->document()->setModified(false);
    w->update();
}

void FieldItem::refresh() {
    // A change of colour, activity, format result or value repaints the field: the widget
    // takes the colours it now has before it is drawn again.
    if (QWidget *w = widget_) apply_text_colours(w);
    else if (face_) apply_face_colours();
    InteractiveItem::refresh();
}

void FieldItem::on_font_changed() {
    MeasurableItem::on_font_changed();
    apply_fonts();
    refresh();
}

QTextCharFormat FieldItem::char_format(bool greyWhenInactive) {
    QTextCharFormat f;
    if (font_) f.setFont(font_->font());
    const uint32_t c = greyWhenInactive && !is_active() ? kInactiveGrey : font_colour().colorref();
    f.setForeground(QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF));
    return f;
}

void FieldItem::reload_value() {
    if (FieldFace *f = face_.get()) {
        const std::string v = value().value_or("");
        // The masked editor shows the template with the value's characters in its free
        // positions.
        const std::optional<EditMask> mask = faceTemplate_ ? EditMask::make(*faceTemplate_) : std::nullopt;
        const QString shown = QString::fromStdString(mask ? mask->display(mask->input_of(v)) : v);
        if (shown != f->text()) repaint_face();
        f->set_text(shown);
        return;
    }
    FieldWidget *w = editor();
    if (!w) return;
    if (w->is_rich_mode()) {
        std::string rtf = stored_rtf();
        if (rtf.empty()) rtf = value_as_rtf(value().value_or(""));
        w->set_rtf(rtf, 1);
    } else {
        // The widget that shows the value already keeps its text and caret (the value it
        // just gave the form comes back through the change pass while the user types).
        const std::string v = value().value_or("");
        if (!w->mask() && w->get_value(false, false) == v) return;
        w->set_text(v);
    }
}

void FieldItem::set_rich_mode(bool rich) {
    if (FieldWidget *w = field_widget()) w->set_rich_mode(rich);
}

std::string FieldItem::value_as_rtf(const std::string &plain) {
    return rich_text_from_plain(QString::fromStdString(plain), char_format(false), alignment()).value_or("");
}

void FieldItem::show_rtf(const std::string &rtf) {
    FieldWidget *w = editor();
    if (!w || !w->is_rich_mode()) return;
    const bool modified = w->document()->isModified();
    w->set_rtf(rtf, 1);
    w->document()->setModified(modified);
    w->update();
}

std::u16string FieldItem::control_text() {
    if (FieldFace *f = face_.get()) {
        reload_value();
        return with_line_feeds(f->plain_text()).toStdU16String();
    }
    FieldWidget *w = editor();
    if (!w) return std::u16string();
    const bool modified = w->document()->isModified();
    reload_value();
    w->document()->setModified(modified);
    return w->get_unicode_text().toStdU16String();
}

void FieldItem::clear_modified() {
    // Only the mark of text the document took: an edit made after it took the values stays
    // marked, so it is taken by the next save and a close asks about it.
    FieldWidget *w = editor();
    const PageHost *h = host();
    if (w && (!h || w->edit_stamp() <= h->values_taken_at())) w->document()->setModified(false);
}

void FieldItem::on_value_changed() {
    if (face_) {
        reload_value();
        refresh();
        return;
    }
    FieldWidget *w = editor();
    if (!w) return;
    const bool modified = w->document()->isModified();
    reload_value();
    w->document()->setModified(modified);
    refresh();
}

bool FieldItem::passes_key_on(const KeyStroke &key) {
    PassOnContext c;
    c.multiLine = is_multi_line();
    c.readOnly = edit_state(true) == 1;
    return tb::viewer::passes_key_on(type(), key, c);
}

int32_t FieldItem::commit_input() {
    FieldWidget *w = field_widget();
    if (edit_state(true) == 1 || !w) return 0;
    if (is_locked()) {
        const bool changed = w->is_rich_mode() ? w->get_rtf() != stored_rtf() : !w->plain_text().isEmpty();
        if (changed) tb::ui::beep();
        return 0;
    }
    int32_t result;
    bool hadControl = false;
    if (w->is_rich_mode()) {
        QString text = w->get_unicode_text();
        const bool control = has_unwritable_chars(text);
        if (control) {
            w->replace_control_chars();
            text = w->get_unicode_text();
        }
        result = set_value_text(text.toStdString(), w->get_rtf());
        hadControl = control;
    } else {
        result = set_value_text(w->get_value(false, false), std::nullopt);
    }
    const int32_t base = InteractiveItem::commit_input();
    // "The value of a field cannot contain characters that are illegal in XML; they are
    // being replaced by spaces." with the item's name: registered last, so that it stays
    // pending for the page's error display.
    if (hadControl) {
        const std::string n = name();
        ZERegisterStrErrorEx(nullptr, __FILE__, __DATE__ " " __TIME__, __LINE__, 8, 0, 7020, 8199, n.c_str());
    }
    return result != 0 ? result : base;
}

void FieldItem::write_value(VQSObject valueNode, const std::string &text, const std::optional<std::string> &rtf) {
    InteractiveItem::write_value(valueNode, text, rtf);
    if (!is_rich_text()) return;
    // A compute or format that rewrote the value: the field shows the stored value.
    if (node_literal(valueNode).value_or("") != text) {
        reload_value();
        if (FieldWidget *w = editor()) {
            if (VQSObject r = ZFLDereference(node_, "rtf", 0, 0x10001)) ZFLSetLiteral(r, w->get_rtf().c_str());
            forget_option_reads();
        }
    }
}

void FieldItem::on_edit_state_changed() {
    // A face shows the text the same read-only or not; a write-only field is the editor's.
    if (face_ && edit_state(false) != 2) {
        face_->set_read_only(edit_state(true) == 1);
        return;
    }
    FieldWidget *w = field_widget();
    if (!w) return;
    w->set_read_only(edit_state(true) == 1);
    w->set_write_only(edit_state(false) == 2);
    w->update();
}

std::string FieldItem::spoken_text() {
    std::string out;
    auto add = [&out](const std::string &t) {
        if (!t.empty()) out += t + " ";
    };
    add(label().value_or(""));
    add(reference_literal(node_, "acclabel").value_or(""));
    const int32_t state = edit_state(false);
    if (state != 2) {
        add(bundle_string(7884, 0, false)); // "edit field"
        const std::string v = value().value_or("");
        if (!v.empty()) add(bundle_string(7886, 0, false) + " " + v); // "contains"
        else add(bundle_string(7885, 0, false));                       // "is empty"
    }
    if (edit_state(true) == 1) out += ". " + bundle_string(7888, 0, false) + " "; // "read only"
    if (state == 2) add(bundle_string(7889, 0, false));                         // "write only"
    return out;
}

void FieldItem::print(ScalingDC &dc, const QRect &box, const PrintOptions &options, const FieldWidget *live) {
    FieldPrintJob job;
    job.box = box;
    job.rich = is_rich_text();
    job.active = is_active();
    job.multiLine = is_multi_line();
    job.wordWrap = is_word_wrap();
    job.horizontalAlways = horizontal_scroll_mode() == 1;
    job.verticalAlways = vertical_scroll_mode() == 1;
    job.singleLineAsLine = options.singleLineAsLine;
    job.scrollBars = options.scrollBars;
    job.placement = options.placement;
    QString value = QString::fromStdString(this->value().value_or(""));
    if (job.rich) {
        job.rtf = stored_rtf();
        job.format = char_format(true);
        job.alignment = alignment();
    } else if (live && !live->write_only()) {
        // The text the live widget shows from its first visible line on.
        const QTextCursor atTop = live->cursorForPosition(QPoint(0, 0));
        const QTextBlock block = atTop.block();
        int start = block.position();
        // A line laid out in pieces (a long field of one line) is one line: it starts at its block.
        const QTextLayout *layout = has_line_layout(*live->document()) ? nullptr : block.layout();
        if (layout) {
            const QTextLine line = layout->lineForTextPosition(atTop.position() - block.position());
            if (line.isValid()) start += line.textStart();
        }
        value = live->plain_text().mid(start);
    }
    job.value = value.toStdU16String();
    job.justify = justify();
    job.font = font_;
    job.fontColour = font_colour().colorref();
    job.backColour = bg_colour().colorref();
    job.writeOnly = edit_state(false) == 2;
    job.omitsExternalLeading = omits_external_leading();
    job.lineSpacing = line_spacing();
    print_field(dc, job);
}

void FieldItem::field_mouse_over() {
    if (auto *owner = dynamic_cast<PaneOwner *>(host())) owner->set_mouse_over_item(this, dynamic_cast<Pane *>(pane()));
}

void FieldItem::field_notify(int code) {
    if (PaneSurface *p = pane()) p->on_command(controlId_, code, widget_.data());
}

} // namespace tb::viewer
