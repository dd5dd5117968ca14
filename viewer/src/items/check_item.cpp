// The check item and what it shares with the radio item (see check_item.h).
#include "items/check_item.h"

#include <QPalette>

#include "drawing/zoom.h"
#include "items/node_access.h"
#include "platform/ui/message_box.h"
#include "viewerkit/messages.h"

namespace tb::viewer {

// ---- ToggleItem

ToggleItem::~ToggleItem() { detach_widget(); }

// Null when there is no widget or it is of another class, so callers test the result before using
// it.
ToggleWidget *ToggleItem::toggle_widget() const { return qobject_cast<ToggleWidget *>(widget_.data()); }

// Clears the widget's host pointer, after which the widget ignores clicks, keys and painting. The
// destructor needs this because the widget belongs to its Qt parent and may outlive the item; a
// later event would otherwise call into a destroyed object.
void ToggleItem::detach_widget() {
    if (ToggleWidget *w = toggle_widget()) w->detach();
}

bool ToggleItem::preference(uint32_t id) const {
    const PageHost *h = host();
    return h && h->preference(id);
}

void ToggleItem::layout(int32_t prevX, int32_t prevY, int32_t prevWidth, int32_t prevHeight) {
    MeasurableItem::layout(prevX, prevY, prevWidth, prevHeight);
    // With a character 8 wide the side is 14. A wide enough item 30 high without a label gets its
    // box 8 down, (30 - 14) >> 1. Under a label 20 high only 10 remain, so the side shrinks to 10
    // and the box starts 20 down. Without a font the side stays 6.
    int32_t side = 6;
    if (font_) {
        int32_t w = 0, h = 0;
        font_->measureCells(1, 1, &w, &h, false, 0);
        side = w + 6;
    }
    const std::optional<std::string> l = label();
    const bool hasLabel = l && !l->empty();
    const int32_t labelHeight = hasLabel ? labelBox_.height : 0;
    if (item_.height - labelHeight < side) side = item_.height - labelHeight;
    if (item_.width < side) side = item_.width;
    // A label taller than the item leaves a negative height; the box then becomes empty instead of
    // getting a negative size.
    if (side < 0) side = 0;
    body_.x = item_.x;
    if (hasLabel) body_.y = item_.y + labelHeight;
    else if (side < item_.height) body_.y = item_.y + ((item_.height - side) >> 1);
    else body_.y = item_.y;
    body_.width = body_.height = side;
}

bool ToggleItem::has_border() {
    if (!option_valid(type(), "borderwidth")) return true;
    return InteractiveItem::has_border();
}

void ToggleItem::position_widgets() {
    VisibleItem::position_widgets();
    PageHost *h = host();
    PaneSurface *p = pane();
    if (!widget_ || !h || !p) return;
    // The scroll offsets are subtracted after zooming, so they count zoomed pixels, not form
    // pixels.
    const ZoomRect r = zoom_box(ZoomRect{body_.x, body_.y, body_.width, body_.height}, h->zoom());
    widget_->setGeometry(r.x - p->scroll_x(), r.y - p->scroll_y(), r.width, r.height);
}

bool ToggleItem::passes_key_on(const KeyStroke &key) { return classify_key(key) != 2; }

// Without a host the edit state alone decides.
bool ToggleItem::read_only() {
    const PageHost *h = host();
    return edit_state(false) == 1 || (h && !h->modifiable());
}

// A missing value compares as empty text. The match is exact, so a value such as "On" does not
// count here, although spoken_text calls it checked.
bool ToggleItem::value_on() { return value().value_or("") == bundle_string(toggle_text::kOn, 0, false); }

// Built afresh at each call, and both painting and printing ask for it, so a changed value,
// preference or colour shows at the next drawing. The face gets its checked state from here, that
// is from the form's value, and not from the widget's own flag.
ToggleLook ToggleItem::toggle_look() {
    ToggleLook look;
    look.active = is_active();
    look.on = value_on();
    look.border = has_border();
    look.styleX = preference(toggle_pref::kCheckBoxStyleX);
    look.systemColours = preference(pref::kUseSystemColors);
    look.background = bg_colour().colorref() & 0xFFFFFF;
    look.mark = font_colour().colorref() & 0xFFFFFF;
    return look;
}

// Only the item's own edit state is tested here. A click in a document that may not be changed
// passes this test and is stopped by read_only() in CheckItem::commit_input.
void ToggleItem::toggle_clicked() {
    if (!is_active() || edit_state(false) == 1) return;
    commit_input();
}

void ToggleItem::print_label(ScalingDC &dc, const Edges &box) {
    tb::ui::Painter *painter = dc.painter();
    const std::string text = label().value_or("");
    if (!painter || text.empty()) return;
    const bool active = is_active();
    Colour fore = label_font_colour();
    if (!active) fore.set(192, 192, 192, false);
    Colour back = label_bg_colour();
    if (!active && !back.transparent) back.set(255, 255, 255, false);
    const bool border = has_label_border();
    tb::ui::Brush brush;
    if (back.transparent) brush.style = tb::ui::BrushStyle::none;
    else brush.colour = back.colorref() & 0xFFFFFF;
    tb::ui::Pen pen;
    if (border) pen.colour = 0;
    else pen.style = tb::ui::PenStyle::none;
    // One rectangle call paints both background and border, and it has to come before the text,
    // which it would otherwise cover.
    painter->selectBrush(brush);
    painter->selectPen(pen);
    dc.Rectangle(box.left, box.top, box.right, box.bottom);
    ItemTextSource source;
    source.label = QString::fromStdString(text).toStdU16String();
    source.labelFont = labelFont_;
    source.labelFontColour = fore.colorref();
    source.labelBackColour = back.colorref();
    source.labelHasBorder = border;
    dc.DrawItemText(box, 0, 0, 0, source, u"", option_code::kLabel, tb::ui::text_flags::vcenter, 0);
}

void ToggleItem::toggle_notify(int code) {
    if (PaneSurface *p = pane()) p->on_command(controlId_, code, widget_.data());
}

// ---- CheckItem

InteractiveItem *make_check_item(ItemList *list, VQSObject node, bool printing) {
    return new CheckItem(list, node, printing);
}

Colour ToggleItem::default_font_colour() {
    Colour red;
    red.set(255, 0, 0, false);
    return red;
}

// Paper is decided first, so neither the system's colours nor the item's screen colour reach a
// printout. `printfontcolor` counts only when the type allows it and the node carries it;
// otherwise the mark prints black.
Colour ToggleItem::font_colour() {
    Colour black;
    black.set(0, 0, 0, false);
    if (printing_) {
        if (option_valid(type(), "printfontcolor") && option_node(node_, "printfontcolor"))
            return option_colour("printfontcolor", option::kPrintFontColor, black);
        return black;
    }
    if (preference(pref::kUseSystemColors)) {
        Colour c;
        const QColor q = QPalette().color(QPalette::WindowText);
        c.set(static_cast<uint8_t>(q.red()), static_cast<uint8_t>(q.green()), static_cast<uint8_t>(q.blue()), false);
        return c;
    }
    return VisibleItem::font_colour();
}

// The system's colours take precedence over the black of X marks, and printing skips this case, so
// `printfontcolor` still applies to an X on paper.
Colour CheckItem::font_colour() {
    // X marks are black.
    if (!printing_ && !preference(pref::kUseSystemColors) && preference(toggle_pref::kCheckBoxStyleX)) {
        Colour black;
        black.set(0, 0, 0, false);
        return black;
    }
    return ToggleItem::font_colour();
}

// Fails before a control id is taken when there is no pane or the label cannot be made. The id
// must be taken before the widget is constructed, which stores it for good. The initial state is
// set here even for an inactive item, since apply_fonts switches on active ones only.
bool CheckItem::create_widget() {
    PaneSurface *p = pane();
    if (!p || !create_label()) return false;
    take_control_id();
    auto *w = new CheckBoxWidget(p->surface(), this, controlId_);
    widget_ = w;
    if (value().value_or("") == bundle_string(toggle_text::kOnValue, 0, false)) w->switch_on();
    apply_fonts();
    return true;
}

// Can switch the widget on but never off; clearing it is left to on_value_changed and
// commit_input.
void CheckItem::apply_fonts() {
    ToggleWidget *w = toggle_widget();
    if (!w) return;
    // An inactive item's widget keeps its state.
    if (is_active() && value().value_or("") == bundle_string(toggle_text::kOnValue, 0, false)) w->set_state(1);
    w->update();
}

void CheckItem::on_value_changed() {
    if (ToggleWidget *w = toggle_widget()) w->set_state(value_on() ? 1 : 0);
    refresh();
}

int32_t CheckItem::commit_input() {
    // A read-only item ignores the click; a signed one refuses it with a beep (the lock
    // is asked apart from the edit state, so that a signed item is not taken for a
    // read-only one and does beep).
    if (read_only()) return 0;
    if (signature_locked()) {
        tb::ui::beep();
        return 0;
    }
    ToggleWidget *w = toggle_widget();
    if (!w) return 0;
    // The flip starts from the widget's state, not from the stored value, and the text is chosen
    // after it: a widget that was on goes off, and the "off" text is written.
    w->set_state(w->is_on() ? 0 : 1);
    const std::string text = bundle_string(w->is_on() ? toggle_text::kOnValue : toggle_text::kOff, 0, false);
    const int32_t result = set_value_text(text, std::nullopt);
    const int32_t base = InteractiveItem::commit_input();
    // The base commit runs even when writing the value gave a non-zero result, and the earlier
    // result wins: 3 and 5 return 3, 0 and 5 return 5.
    return result != 0 ? result : base;
}

std::string CheckItem::spoken_text(bool toggling) {
    std::string out;
    auto add = [&out](const std::string &t) {
        if (!t.empty()) out += t + " ";
    };
    add(label().value_or(""));
    add(reference_literal(node_, "acclabel").value_or(""));
    std::string v = value().value_or("");
    const std::string off = bundle_string(toggle_text::kOff, 0, false);
    // Predicts the state after the click without changing the item. A value of "on" is spoken as
    // "not checked"; whatever else is stored, an empty value included, becomes "on" and is spoken
    // as "checked".
    if (toggling) v = v == bundle_string(toggle_text::kOn, 0, false) ? off : bundle_string(toggle_text::kOn, 0, false);
    out += bundle_string(toggle_text::kCheckBox, 0, false) + " ";
    out += bundle_string(!v.empty() && v != off ? toggle_text::kChecked : toggle_text::kNotChecked, 0, false) + " ";
    if (edit_state(true) == 1) out += ". " + bundle_string(toggle_text::kReadOnly, 0, false) + " ";
    return out;
}

// Goes through the static print with the item as host, so no widget has to exist on paper.
void CheckItem::print(ScalingDC &dc, const Edges &box) { CheckBoxWidget::print(this, dc, box.left, box.top, box.right, box.bottom); }

} // namespace tb::viewer
