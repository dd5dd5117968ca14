// The item objects of a shown page and the list that makes them (see items.h).
#include "items/items.h"

#include "items/field_face.h"

#include <QAccessible>
#include <QPainter>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "FTCheckRec.h"
#include "formNodeP.h"
#include "drawing/zoom.h"
#include "images/image_header.h"
#include "items/check_makers.h"
#include "items/node_access.h"
#include "items/option_reads.h"
#include "platform/ascii.h"
#include "platform/ui/painter.h"
#include "tamberly/cp_string.h"
#include "tamberly/edit_check_functions.h"
#include "tamberly/legacy_errors.h"

namespace tb::viewer {
namespace {

// Thresholds compared as plain integers with form_version(). From kVersion51 the linespacing
// option counts; from kVersion60 a font's code page comes from its own option words and a label is
// measured as bordered whatever its labelborderwidth.
constexpr uint32_t kVersion51 = 0x5010000;
constexpr uint32_t kVersion60 = 0x6000000;
constexpr int32_t kLocation = 7020;
constexpr int32_t kMsgCreationFailure = 8003;
constexpr int32_t kMsgInternalCall = 118;
constexpr int32_t kMsgNoFontForHeight = 8483;
// Font keywords and defaults.
constexpr const char *kDefaultFace = "Helvetica";
constexpr int32_t kDefaultSize = 8;
constexpr const char *kDefaultCodePage = "ANSI";

using platform::starts_ignoring_case;

// The measurements of a font entry for the placement rules.
class FontMeasure : public TextMeasure {
  public:
    // Borrows the font entry. measure() builds these on its own stack for the length of one call,
    // so the entry held by the item outlives them.
    explicit FontMeasure(const FontEntry *f) : f_(f) {}
    void text(const std::string &t, bool omitLeading, int32_t spacing, int32_t *w, int32_t *h) const override {
        f_->measureText(t, w, h, omitLeading, spacing);
    }
    // The leading flag is fixed at false here, while text() passes on the caller's.
    // omits_external_leading() therefore affects measured texts and not sizes given in characters
    // and lines.
    void cells(int32_t chars, int32_t lines, int32_t spacing, int32_t *w, int32_t *h) const override {
        f_->measureCells(chars, lines, w, h, false, spacing);
    }
    int32_t lineHeight() const override { return f_->lineHeight(); }
    int32_t averageCharWidth() const override { return f_->averageCharWidth(); }

  private:
    const FontEntry *f_;
};

// The caller hands in its own __LINE__, since one taken here would name this helper for every
// error.
void report_error(int32_t message, const char *extra, int32_t line) {
    ZERegisterStrErrorEx(nullptr, __FILE__, __DATE__ " " __TIME__, line, 8, 0, kLocation, message, extra);
}

// The itemlocation entries of an item: array entries give their keyword and arguments;
// an entry written as an element of its own (<below>NAME</below>) gives its element name
// as the keyword and its literal as the argument.
std::vector<LocationEntry> location_entries(VQSObject item) {
    std::vector<LocationEntry> out;
    for (VQSObject entry : node_children(option_node(item, "itemlocation"))) {
        LocationEntry e;
        const std::vector<VQSObject> parts = node_children(entry);
        if (!parts.empty()) {
            e.keyword = node_literal(parts[0]);
            // A part without a literal becomes an empty string instead of being left out, so the
            // arguments behind it keep their positions.
            for (size_t i = 1; i < parts.size(); ++i) e.arguments.push_back(node_literal(parts[i]).value_or(""));
        } else {
            char *type = nullptr;
            // An entry whose element type is "ae" is an array entry without parts. It carries no
            // name of its own, so it goes on without keyword or arguments.
            if (ZFLGetType(entry, &type) == 0 && type && *type && std::strcmp(type, "ae") != 0) {
                e.keyword = type;
                e.arguments.push_back(node_literal(entry).value_or(""));
            }
            cp_freeA(type);
        }
        // Pushed even when nothing was read, which keeps the result one for one with the children
        // of itemlocation.
        out.push_back(std::move(e));
    }
    return out;
}

} // namespace

// ---- Item

bool Item::is_active() {
    // activeLooked_ tells "looked and found none" from "not looked yet". The node is kept and not
    // its literal, so a changed text shows at the next call, while an option created after the
    // first look arrives through set_option_node(). A missing option, or any literal other than
    // exactly "off", means active.
    if (!activeLooked_) {
        activeNode_ = option_node(node_, "active");
        activeLooked_ = true;
    }
    return !activeNode_ || node_literal(activeNode_).value_or("") != "off";
}

// The end of the chain of overrides: option kinds a derived class does not keep arrive here, and
// those other than active, or a null option, are ignored.
void Item::set_option_node(VQSObject option) {
    if (option && node_type(option) == option_code::kActive) {
        activeNode_ = option;
        activeLooked_ = true;
    }
}
VQSObject Item::page_node() const { return parent_of(node_); }
VQSObject Item::form_node() const { return parent_of(page_node()); }
int32_t Item::type() const { return node_type(node_); }
uint32_t Item::form_version() const { return form_version_of(form_node()); }
// False without a form node, so a detached item is treated as older than any version asked for.
bool Item::form_version_at_least(uint32_t v) const { return form_node() && form_version() >= v; }
std::string Item::name() const { return node_name(node_); }

// ---- MeasurableItem

MeasurableItem::~MeasurableItem() {
    // Gives back the two entries read_font() took. The list is reached through list_ here, so it
    // has to be alive when its items are destroyed.
    if (list_ && list_->fonts()) {
        list_->fonts()->release(font_);
        list_->fonts()->release(labelFont_);
    }
}

void MeasurableItem::padding(int32_t &, int32_t &, bool) {}

// Zero stands for a size not given. A width of 20 without lines becomes 20 by 1, and an item
// without any size 1 by 1.
void MeasurableItem::default_size(int32_t &chars, int32_t &lines) {
    if (chars == 0) chars = 1;
    if (lines == 0) lines = 1;
}

void MeasurableItem::set_option_node(VQSObject option) {
    // Replaces a kept node when an option is created or exchanged, and marks it as looked up so
    // the getter does not search again. A null option takes code 0 and so falls through to the
    // base, which ignores it.
    switch (option ? node_type(option) : 0) {
    case option_code::kJustify:
        justifyNode_ = option;
        justifyLooked_ = true;
        break;
    case option_code::kLabel:
        labelNode_ = option;
        labelLooked_ = true;
        break;
    case option_code::kValue: valueNode_ = option; break;
    case option_code::kLineSpacing:
        lineSpacingNode_ = option;
        lineSpacingLooked_ = true;
        break;
    default: Item::set_option_node(option);
    }
}

VQSObject MeasurableItem::value_node() {
    // An item without a value looks again each time: a value may be created later.
    if (!valueNode_) valueNode_ = option_node(node_, "value");
    return valueNode_;
}

// A missing label is remembered as well. One created later is seen only when set_option_node()
// brings its node.
VQSObject MeasurableItem::label_node() {
    if (!labelLooked_) {
        labelNode_ = option_node(node_, "label");
        labelLooked_ = true;
    }
    return labelNode_;
}

// Zero means no extra spacing, and is also the answer for a type without the option, a form below
// kVersion51 and a literal that gives no number.
int32_t MeasurableItem::line_spacing_option() {
    if (!option_valid(type(), "linespacing") || !form_version_at_least(kVersion51)) return 0;
    return option_number(node_literal(linespacing_node())).value_or(0);
}

int32_t MeasurableItem::label_border_width() {
    return option_number(reference_literal(node_, "labelborderwidth")).value_or(0);
}

VQSObject MeasurableItem::linespacing_node() {
    if (!lineSpacingLooked_) {
        lineSpacingNode_ = option_node(node_, "linespacing");
        lineSpacingLooked_ = true;
    }
    return lineSpacingNode_;
}

VQSObject MeasurableItem::justify_node() {
    if (!justifyLooked_) {
        justifyNode_ = option_node(node_, "justify");
        justifyLooked_ = true;
    }
    return justifyNode_;
}

// No value at all says that this item type has no value option; an empty string says that it has
// one but nothing is in it. Callers that treat the two alike use value_or("").
std::optional<std::string> MeasurableItem::value() {
    if (!option_valid(type(), "value")) return std::nullopt;
    return node_literal(value_node()).value_or("");
}

// Without a label font the label counts as empty even if its node holds text, because it could not
// be measured or drawn. register_item() must therefore have read the fonts before layout() asks
// for the label.
std::optional<std::string> MeasurableItem::label() {
    if (!option_valid(type(), "label")) return std::nullopt;
    VQSObject n = label_node();
    if (!labelFont_) return std::string();
    return node_literal(n).value_or("");
}

// The codes are 1 left, 2 centre and 3 right, as the label's drawing and alignment() read them. A
// missing option, one not valid for the type or an unknown word gives the type's default.
int32_t MeasurableItem::justify() {
    VQSObject n = justify_node();
    if (n && option_valid(type(), "justify")) {
        const std::optional<std::string> j = node_literal(n);
        if (j == "left") return 1;
        if (j == "center") return 2;
        if (j == "right") return 3;
    }
    return default_justify();
}

Qt::Alignment MeasurableItem::alignment() {
    const int32_t j = justify();
    return j == 2 ? Qt::AlignHCenter : j == 3 ? Qt::AlignRight : Qt::AlignLeft;
}

bool MeasurableItem::needs_relayout(int32_t optionCode) {
    RelayoutQuery q;
    q.option = optionCode;
    q.itemType = type();
    q.optionValid = option_valid_code(q.itemType, optionCode);
    q.sizeEntries = static_cast<int32_t>(node_children(option_node(node_, "size")).size());
    q.labelWidth = labelBox_.width;
    q.bodyWidth = body_.width;
    q.placement = placement_;
    // The namespace is spelled out because the bare name would find this member function instead
    // of the placement rule.
    return tb::viewer::needs_relayout(q);
}

void MeasurableItem::size_literals(std::string &chars, std::string &lines) {
    chars = reference_literal(node_, "size[0]").value_or("");
    lines = reference_literal(node_, "size[1]").value_or("");
}

// Looks for the font on the item, then on the page's global item, then on the form's. Only the
// item's own option has a label variant: a label without labelfontinfo takes the global fontinfo,
// not the fontinfo of its item. If the type does not have the option, the slot is left as it is,
// which for a new item means no font.
void MeasurableItem::read_font(bool labelFont) {
    if (!list_ || !list_->fonts()) return;
    const char *own = labelFont ? "labelfontinfo" : "fontinfo";
    if (!option_valid(type(), own)) return;
    VQSObject option = option_node(node_, own);
    if (!option) option = option_node(page_global(), "fontinfo");
    if (!option) option = option_node(form_global(), "fontinfo");
    const uint32_t version = form_version();
    std::string face = kDefaultFace, codePage = kDefaultCodePage;
    int32_t size = kDefaultSize, weight = 400;
    bool italic = false, underline = false;
    const std::vector<std::string> words = argument_literals(option);
    if (!words.empty() && !words[0].empty()) {
        face = words[0];
        // Below kVersion60 the code page follows from the face name. From that version on, the
        // face says nothing about it and the words after the size may name it.
        if (version < kVersion60) {
            if (starts_ignoring_case(face, "cg times")) codePage = "iso-8859-2";
            else if (starts_ignoring_case(face, "symbol")) codePage = "Symbol";
        }
    }
    if (words.size() > 1) {
        const int64_t s = whole_number(words[1], 0, 1001);
        // Sizes from 1 to 1000 are kept; a result of 0 or 1001 is replaced by kDefaultSize, 8.
        size = s < 1 || s > 1000 ? kDefaultSize : static_cast<int32_t>(s);
    }
    // The words are applied in order, so the last one wins: "bold" followed by "plain" gives
    // weight 400. "plain" resets the weight alone and leaves italic and underline set. From
    // kVersion60 a word that is no style becomes the code page.
    for (size_t i = 2; i < words.size(); ++i) {
        const std::string &w = words[i];
        if (starts_ignoring_case(w, "bold")) weight = 700;
        else if (starts_ignoring_case(w, "plain")) weight = 400;
        else if (starts_ignoring_case(w, "italic")) italic = true;
        else if (starts_ignoring_case(w, "underline")) underline = true;
        else if (version >= kVersion60) codePage = w;
    }
    // The new entry is taken before the old one is released, so a second read that gives the same
    // font holds it throughout. The slot is a reference, which lets one path serve both the value
    // font and the label font.
    FontEntry *entry = list_->fonts()->get(face, size, weight, italic, underline, codePage, version);
    FontEntry *&slot = labelFont ? labelFont_ : font_;
    list_->fonts()->release(slot);
    slot = entry;
}

// While the list builds a page the lookup goes through global_item(), which remembers its answer,
// since many items ask for the same global one after another. At other times it is made afresh, as
// the nodes may have changed.
VQSObject MeasurableItem::page_global() const {
    if (list_ && list_->building()) return list_->global_item(page_node(), false);
    return item_by_reference(page_node(), "global");
}

VQSObject MeasurableItem::form_global() const {
    if (list_ && list_->building()) return list_->global_item(form_node(), true);
    return item_by_reference(form_node(), "global.global");
}

// The fonts come first because measuring and label() depend on them. The result of add_item() is
// not passed on: create_items() finds out whether the item was entered by looking its name up
// again.
void MeasurableItem::register_item() {
    if (!list_) return;
    read_font(false);
    read_font(true);
    list_->add_item(this);
}

// Collects what the placement rules need and stores the three boxes they return. Of the previous
// item only the top and height are used, so without location entries an item's place depends on
// the one above it and not on its horizontal extent.
void MeasurableItem::measure(int32_t, int32_t prevY, int32_t, int32_t prevHeight) {
    MeasureInput in;
    size_literals(in.sizeChars, in.sizeLines);
    image_size(in.imageWidth, in.imageHeight);
    in.measureText = measure_text();
    // The label text is set only when a label node exists, so the rules can tell an empty label
    // from none.
    if (option_valid(type(), "label") && label_node()) {
        in.labelText = measure_label().value_or("");
        in.labelBordered = form_version_at_least(kVersion60) || label_border_width() != 0;
    }
    in.omitLeading = omits_external_leading();
    in.lineSpacing = line_spacing();
    // The two callbacks lead back into this item, so the type's own default size and padding take
    // part in the shared calculation. They capture this and are meant for the one call below.
    in.defaultSize = [this](int32_t &c, int32_t &l) { default_size(c, l); };
    in.padding = [this](int32_t &dx, int32_t &dy, bool image) { padding(dx, dy, image); };
    // These hold the font adapters in place while the input refers to them by address, so they
    // must live until the measuring call has returned. An item without a font leaves its pointer
    // unset.
    std::optional<FontMeasure> valueFont, labelFont;
    if (font_) in.valueFont = &valueFont.emplace(font_);
    if (labelFont_) in.labelFont = &labelFont.emplace(labelFont_);
    const Measured m = tb::viewer::measure(in, prevY, prevHeight);
    item_ = m.item;
    labelBox_ = m.label;
    body_ = m.body;
}

// Measures the item in the flow of the page, lets the itemlocation entries move or stretch that
// placement, then fits item, label and body to the outcome. create_items() and layout_items() both
// call it in list order, passing the box of the item before.
void MeasurableItem::layout(int32_t prevX, int32_t prevY, int32_t prevWidth, int32_t prevHeight) {
    measure(prevX, prevY, prevWidth, prevHeight);
    // Starts from the measured box and is kept as a member, because needs_relayout() hands it to
    // the relayout rule later.
    placement_ = Placement{item_.x, item_.y, item_.width, item_.height};
    if (option_valid(type(), "itemlocation") && list_) {
        // Names in the entries are resolved through the list and give the other item's present
        // box. An item not yet entered gives null; one entered but not laid out again still shows
        // its former box.
        LocationContext ctx{node_name(page_node()), name(), [this](const std::string &n) -> const Box * {
                                MeasurableItem *other = list_->get_by_key(n);
                                return other ? &other->item_box() : nullptr;
                            }};
        // Each entry works on the placement the one before it left, so the order in the form
        // decides the result.
        for (const LocationEntry &e : location_entries(node_)) apply_location(placement_, e, ctx);
    }
    Measured m{item_, labelBox_, body_};
    const std::optional<std::string> l = label();
    finish_layout(m, placement_, can_grow_height(), l && !l->empty());
    item_ = m.item;
    labelBox_ = m.label;
    body_ = m.body;
}

// The height in pixels, or in lines of the item's font. Without a font the second cannot be worked
// out: an error is registered and -1 returned, so callers asking for lines must expect a negative
// answer.
int32_t MeasurableItem::height_in(bool pixels) {
    if (pixels) return item_.height;
    if (!font_) {
        report_error(kMsgInternalCall, "Cannot return height in characters for an item with no associated font style.",
                     __LINE__);
        (void)kMsgNoFontForHeight;
        return -1;
    }
    return pixels_in_units(item_.height, font_->lineHeight());
}

int32_t MeasurableItem::width_in(bool pixels) {
    // A label may be wider than the item under it, and the width then covers the label: an item of
    // 80 with a label of 120 gives 120.
    const int32_t w = std::max(item_.width, labelBox_.width);
    if (pixels) return w;
    if (!font_) {
        report_error(kMsgInternalCall, "Cannot return height in characters for an item with no associated font style.",
                     __LINE__);
        return -1;
    }
    return pixels_in_units(w, font_->averageCharWidth());
}

// ---- the surface's widgets in the page's order

PaneSurface::Neighbours PaneSurface::widgets_around(VisibleItem *item) { return widgets_around_in_list(item); }

// Walks the list once. Before the item is passed, each focusable widget replaces the last, which
// leaves the nearest one; after it, the first widget found ends the walk, whatever its focus
// policy. Items without a widget are stepped over. Either side stays null at the ends of the page.
PaneSurface::Neighbours widgets_around_in_list(VisibleItem *item) {
    PaneSurface::Neighbours n;
    ItemList *list = item ? item->list() : nullptr;
    if (!list) return n;
    bool passed = false;
    ListCursor c = nullptr;
    while (MeasurableItem *m = list->get_next(c)) {
        if (m == item) {
            passed = true;
            continue;
        }
        auto *v = dynamic_cast<VisibleItem *>(m);
        if (!v || !v->widget()) continue;
        if (!passed) {
            // Qt places nothing after a widget that takes no focus (a label's, say).
            if (v->widget()->focusPolicy() != Qt::NoFocus) n.before = v->widget();
        } else {
            n.after = v->widget();
            // The walk stops before the list has run out, so the cursor has to be handed back
            // here; a walk that runs to its end needs no such call.
            list->release_cursor(c);
            break;
        }
    }
    return n;
}

// ---- VisibleItem

VisibleItem::~VisibleItem() {
    // The host is told first, while the item's members are still in place, so that it can let go
    // of the control ids and of its references to this item.
    if (PageHost *h = host()) {
        h->release_control_ids(this);
        h->item_destroyed(this);
    }
    // The label's area shows what lies behind once the item is gone.
    invalidate_label();
    // In the order they were made (the item's widget, the border box), as a page's items go
    // in their order: each is then its parent's first child, which Qt's list of children
    // drops without moving the rest. Any other entry moves every one after it, and a page
    // of thousands of widgets took most of its tear-down doing so.
    delete widget_.data();
    delete borderBox_.data();
}

PageHost *VisibleItem::host() const { return list_ ? list_->host() : nullptr; }
PaneSurface *VisibleItem::pane() const { return list_ ? list_->pane() : nullptr; }

// A negative id means none was assigned. Once given, the id stays the same for the item's life;
// without a host the item goes on without one.
int32_t VisibleItem::take_control_id() {
    if (controlId_ < 0 && host()) controlId_ = host()->assign_control_id(this);
    return controlId_;
}

void VisibleItem::register_item() {
    MeasurableItem::register_item();
    register_colours();
}

void VisibleItem::register_colours() {
    PageHost *h = host();
    if (!h || !h->palette()) return;
    h->palette()->add(bg_colour().colorref(), 1);
    h->palette()->add(label_bg_colour().colorref(), 1);
    h->palette()->add(font_colour().colorref(), -1000);
    h->palette()->add(label_font_colour().colorref(), -1000);
}

// Reads the item's own option and no global. The defaults are also passed to the parser, for
// arguments that give no colour.
Colour VisibleItem::option_colour(const char *option, int32_t code, Colour defaults) {
    if (!option_valid(type(), option)) return defaults;
    VQSObject n = option_node(node_, option);
    if (!n) return defaults;
    return Colour::from_arguments(code, argument_literals(n), defaults);
}

// The page's global item goes before the form's. The first option found ends the search whatever
// its arguments hold, so an unusable colour on the page gives the defaults and not the form's
// colour.
Colour VisibleItem::global_colour(const char *option, int32_t code, Colour defaults) {
    for (VQSObject g : {page_global(), form_global()}) {
        if (VQSObject n = option_node(g, option)) return Colour::from_arguments(code, argument_literals(n), defaults);
    }
    return defaults;
}

Colour VisibleItem::default_bg_colour() { return Colour{}; }

Colour VisibleItem::default_font_colour() {
    Colour black;
    black.set(0, 0, 0, false);
    // When printing, a global printfontcolor on the page or the form goes before any global
    // fontcolor. Without one, printing uses the same colours as the screen.
    if (printing_) {
        for (VQSObject g : {page_global(), form_global()})
            if (VQSObject n = option_node(g, "printfontcolor"))
                return Colour::from_arguments(option::kPrintFontColor, argument_literals(n), black);
    }
    return global_colour("fontcolor", option::kFontColor, black);
}

void VisibleItem::apply_text_colours(QWidget *w) {
    if (!w) return;
    // Must run before the look is stored: text_palette() reaches bg_colour(), which records in
    // lastFormatLook_ the format state these colours stand for. format_look_current() later
    // compares against that record.
    const QPalette pal = text_palette(w->palette());
    formatLookWidget_ = w;
    formatLookShown_ = lastFormatLook_;
    // Setting a palette makes Qt send change events and repaint, so an equal one is not set again.
    if (pal != w->palette()) w->setPalette(pal);
}

QPalette VisibleItem::text_palette(const QPalette &from) {
    // Cleared first, so that afterwards it holds a look only if the bg_colour() call of this pass
    // recorded one.
    lastFormatLook_.reset();
    const Colour fg = font_colour(), bg = bg_colour();
    QPalette pal = from;
    const uint32_t f = fg.colorref();
    // A colour reference keeps red in its low byte, then green, then blue: 0x0000FF gives
    // QColor(255, 0, 0).
    pal.setColor(QPalette::Text, QColor(f & 0xFF, (f >> 8) & 0xFF, (f >> 16) & 0xFF));
    if (!bg.transparent) {
        const uint32_t b = bg.colorref();
        pal.setColor(QPalette::Base, QColor(b & 0xFF, (b >> 8) & 0xFF, (b >> 16) & 0xFF));
    } else {
        // A text widget needs a solid base, so a transparent background is shown as white.
        pal.setColor(QPalette::Base, Qt::white);
    }
    return pal;
}

// Widget geometry already contains the scroll offset, since position_widgets() subtracts it. The
// rectangle of a face does not, so it is shifted here and both come out in the same coordinates.
// An item with neither gives an empty rectangle.
QRect VisibleItem::window_rect() const {
    if (widget_) return widget_->geometry();
    const FieldFace *f = face();
    const PaneSurface *p = pane();
    if (!f || !p) return {};
    return f->rect().translated(-p->scroll_x(), -p->scroll_y());
}

bool VisibleItem::window_shown() const {
    if (widget_) return widget_->isVisible();
    const FieldFace *f = face();
    return f && f->shown();
}

// No result means that the format plays no part, as in printing or for a type without a value. A
// result that is not failing means that it was looked at and holds; a null value node counts as
// holding.
std::optional<VisibleItem::FormatLook> VisibleItem::format_look_now(VQSObject v) {
    if (printing_ || !option_valid(type(), "value")) return std::nullopt;
    FormatLook look;
    if (v && ZFLGetFormatResult(v) != 0) {
        // A value that fails its format: the error colour with input, the mandatory one without.
        PageHost *h = host();
        look.failing = true;
        // An empty value gets the mandatory colour, any other the error colour. Without a host the
        // fixed 0xD0FFFF applies, which is red 255, green 255, blue 208.
        look.colour = !h ? 0xD0FFFF : (node_literal(v).value_or("").empty() ? h->mandatory_colour() : h->error_colour());
    }
    return look;
}

// True only if the colours were applied to this very widget, with a look recorded, and the value
// would give the same look now. A replaced widget or a changed failing state or colour makes it
// false.
bool VisibleItem::format_look_current() {
    if (!widget_ || formatLookWidget_ != widget_ || !formatLookShown_) return false;
    return format_look_now(value_node()) == formatLookShown_;
}

// Besides returning the colour, this records the format look for text_palette(). A failing value
// overrides the colour options, so its colour is decided before any of them is read. Printing
// passes no value node and so never shows a failing colour.
Colour VisibleItem::bg_colour() {
    lastFormatLook_ = format_look_now(!printing_ && option_valid(type(), "value") ? option_node(node_, "value") : nullptr);
    if (lastFormatLook_ && lastFormatLook_->failing) {
        const uint32_t ref = lastFormatLook_->colour;
        Colour c;
        c.set(ref & 0xFF, (ref >> 8) & 0xFF, (ref >> 16) & 0xFF, false);
        return c;
    }
    const Colour d = default_bg_colour();
    if (printing_ && option_valid(type(), "printbgcolor") && option_node(node_, "printbgcolor"))
        return option_colour("printbgcolor", option::kPrintBgColor, d);
    return option_colour("bgcolor", option::kBgColor, d);
}

// The item's own options go before the defaults, which hold the global ones. A printed item with a
// fontcolor of its own therefore keeps it even if the page sets printfontcolor, unless the item
// has a printfontcolor too.
Colour VisibleItem::font_colour() {
    const Colour d = default_font_colour();
    if (printing_ && option_valid(type(), "printfontcolor") && option_node(node_, "printfontcolor"))
        return option_colour("printfontcolor", option::kPrintFontColor, d);
    return option_colour("fontcolor", option::kFontColor, d);
}

// A label lies on what is behind it unless the item itself names a colour; unlike the label's font
// colour, no global item is asked.
Colour VisibleItem::label_bg_colour() {
    Colour d;
    d.transparent = true;
    if (printing_ && option_node(node_, "printlabelbgcolor"))
        return option_colour("printlabelbgcolor", option::kPrintBgLabelColor, d);
    return option_colour("labelbgcolor", option::kLabelBgColor, d);
}

Colour VisibleItem::label_font_colour() {
    Colour black;
    black.set(0, 0, 0, false);
    // Printing looks for the print option alone: an item with just labelfontcolor prints its label
    // in the global fontcolor, or in black without one.
    const char *own = printing_ ? "printlabelfontcolor" : "labelfontcolor";
    if (option_valid(type(), own) && option_node(node_, own))
        return option_colour(own, printing_ ? option::kPrintLabelFontColor : option::kLabelFontColor, black);
    if (!option_valid(type(), own)) return black;
    return global_colour("fontcolor", option::kFontColor, black);
}

// The nearest borderwidth counts, from the item, the page's global item or the form's. With none,
// or one without a literal, the border is drawn. "0" and a literal that gives no number switch it
// off.
bool VisibleItem::has_border() {
    if (!option_valid(type(), "borderwidth")) return false;
    VQSObject n = option_node(node_, "borderwidth");
    if (!n) n = option_node(page_global(), "borderwidth");
    if (!n) n = option_node(form_global(), "borderwidth");
    if (!n) return true;
    const std::optional<std::string> l = node_literal(n);
    if (!l) return true;
    return option_number(l).value_or(0) > 0;
}

bool VisibleItem::has_label_border() {
    if (!option_valid(type(), "labelborderwidth")) return false;
    return option_number(node_literal(option_node(node_, "labelborderwidth"))).value_or(0) > 0;
}

bool VisibleItem::is_visible() {
    // A type without the visible option is never shown, whereas a type that has it is shown unless
    // the literal is exactly "off".
    if (!option_valid(type(), "visible")) return false;
    VQSObject n = option_node(node_, "visible");
    return !n || node_literal(n).value_or("") != "off";
}

void VisibleItem::create_windows() {
    // A failure is registered but does not stop the rest: the later steps cope with a missing
    // widget, and the label and bounding box are still placed.
    if (!create_widget()) report_error(kMsgCreationFailure, name().c_str(), __LINE__);
    name_widget();
    PageHost *h = host();
    PaneSurface *p = pane();
    if (p) p->painted_changed(this); // a widget the pane finds under the mouse
    if (h && p && h->preference(pref::kDisplayBoundingBoxes)) {
        borderBox_ = make_border_box(p->surface());
    }
    position_widgets();
}

void VisibleItem::position_label() {
    PageHost *h = host();
    PaneSurface *p = pane();
    if (!label_ || !h || !p) return;
    // The label box scaled like a body.
    const ZoomRect l = zoom_box(ZoomRect{labelBox_.x, labelBox_.y, labelBox_.width, labelBox_.height}, h->zoom());
    const QRect placed(l.x, l.y, l.width, l.height);
    const bool shown = is_visible();
    // Nothing moved and nothing was shown or hidden, so no repaint is asked for.
    if (placed == label_->placed && shown == label_->shown) return;
    // Invalidated once with the old place and once more with the new, because invalidate_label()
    // works from what label_ holds at that moment. Without the first call the old text would stay
    // on the pane.
    invalidate_label();
    label_->placed = placed;
    label_->shown = shown;
    invalidate_label();
    p->painted_changed(this);
}

QRect VisibleItem::label_rect() const {
    const PaneSurface *p = pane();
    if (!label_ || !p) return {};
    // The stored place is free of scrolling and the offset is taken off when asked, so scrolling
    // does not make it out of date.
    return label_->placed.translated(-p->scroll_x(), -p->scroll_y());
}

void VisibleItem::invalidate_label() {
    PaneSurface *p = pane();
    if (!p || !label_shown()) return;
    const QRect r = label_rect();
    if (!r.isEmpty()) p->invalidate(r);
}

void VisibleItem::paint_label(QPainter &qp, const QRect &area) {
    if (!label_shown()) return;
    const QRect r = label_rect();
    if (r.isEmpty() || !r.intersects(area)) return;
    PageHost *h = host();
    const QString &text = label_->text;
    // Clipped to the label box, as a widget of its own would be.
    qp.save();
    // Replaces the clip of the painter; the save and restore around it give the caller's clip
    // back.
    qp.setClipRect(r);
    DrawZoomed(qp, r, QSize(labelBox_.width, labelBox_.height), h ? h->zoom() : 100,
               [this, &text](QPainter &painter, const QRect &at) { draw_item_label(painter, this, text, at); });
    qp.restore();
}

void VisibleItem::position_widgets() {
    PageHost *h = host();
    PaneSurface *p = pane();
    if (!h || !p) return;
    const int32_t z = h->zoom();
    if (borderBox_) {
        // The box begins 2 above the item and grows by the same amount: at 100 % an item at y 50
        // with height 10 gets a box at 48 with height 12. An item without height still gets 3, so
        // its frame can be seen.
        const int32_t bh = item_.height < 1 ? 3 : item_.height + 2;
        borderBox_->setGeometry(zoomed(item_.x, z) - p->scroll_x(), zoomed(item_.y - 2, z) - p->scroll_y(),
                                zoomed(item_.width + 1, z), zoomed(bh, z));
        borderBox_->show();
    }
    // Done before the return for a missing widget, because an item that is painted and has no
    // widget still has a label to move.
    position_label();
    if (!widget_) return;
    // Lines keep a thickness of at least 1 at any zoom; other widgets scale every side.
    const ZoomRect box{item_.x, item_.y, item_.width, item_.height};
    const ZoomRect r = type() == item_type::kLine ? zoom_line(box, z) : zoom_box(box, z);
    // Moved in place, never hidden on the way: hiding the widget that has the keyboard focus
    // would hand the focus to the next widget, and the pane would scroll back to show it.
    widget_->setGeometry(r.x - p->scroll_x(), r.y - p->scroll_y(), r.width, r.height);
    widget_->setVisible(is_visible());
}

void VisibleItem::invalidate_area() {
    PageHost *h = host();
    PaneSurface *p = pane();
    if (!h || !p) return;
    const PixelRect r = zoomed_box_rect(item_, h->zoom());
    p->invalidate(QRect(r.left - p->scroll_x(), r.top - p->scroll_y(), r.right - r.left, r.bottom - r.top));
}

void VisibleItem::notify_focus_event() {
    if (!widget_) return;
    QAccessibleEvent event(widget_.data(), QAccessible::Focus);
    QAccessible::updateAccessibility(&event);
}

void VisibleItem::validate_on_leave() {
    commit_typed_input(true, true);
    if (has_window()) visited_ = true;
}

bool VisibleItem::is_locked() const {
    // Despite the call's name, a value other than zero here means locked. A failed call counts as
    // not locked, and its error is cleared so that it does not surface in a later check.
    int32_t locked = 0;
    if (!node_) return false;
    if (ZFLIsWriteable(node_, 0, &locked) != 0) {
        ZEClearError(0);
        return false;
    }
    return locked != 0;
}

bool VisibleItem::is_signed() const {
    // The call reports zero for a signed item, so the start value of -1 stands for unsigned. A
    // failure is treated as unsigned as well.
    int32_t unsigned_ = -1;
    if (!node_) return false;
    if (ZFLIsSigned(node_, 0, &unsigned_) != 0) {
        ZEClearError(0);
        return false;
    }
    return unsigned_ == 0;
}

// Gives a message only where the user could correct the entry: an unmodifiable form, a locked item
// or a read-only one gives none. No result also means that the value passes its check or that
// there is no check record.
std::optional<std::string> VisibleItem::error_message() {
    if ((host() && !host()->modifiable()) || is_locked()) return std::nullopt;
    if (reference_literal(node_, "editstate") == "readonly") return std::nullopt;
    VQSObject record = nullptr;
    if (!node_ || ZFLGetCheckRec(node_, &record) != 0 || !record) {
        ZEClearError(0);
        return std::nullopt;
    }
    if (FTCheckValue(record, 0) == 0) return std::nullopt;
    char *message = FTGetMessageEx(record);
    std::string text = message ? message : "";
    // The library hands the message over, so it is freed once the text has been copied out of it.
    cp_freeA(message);
    if (text.empty()) text = "This entry is invalid. Please try again.";
    return text;
}

std::optional<std::string> VisibleItem::help_text() {
    if (!option_valid(type(), "help")) return std::nullopt;
    const std::optional<std::string> reference = node_literal(option_node(node_, "help"));
    if (!reference || reference->empty()) return std::nullopt;
    // The help option holds a reference to another item, resolved from this page. The text is that
    // item's value, and switching that item off with active set to "off" silences the help.
    VQSObject named = item_by_reference(page_node(), reference->c_str());
    if (!named || reference_literal(named, "active") == "off") return std::nullopt;
    return reference_literal(named, "value");
}

std::optional<std::string> VisibleItem::signature_note() {
    // Asked first because it says more: an item both locked and signed gets just the note that it
    // cannot be altered.
    if (is_locked()) return std::string("This item is digitally signed and cannot be altered");
    if (is_signed()) return std::string("This item is digitally signed");
    return std::nullopt;
}

std::string VisibleItem::accessible_name() {
    if (option_valid(type(), "acclabel")) {
        const std::string acc = reference_literal(node_, "acclabel").value_or("");
        if (!acc.empty()) return acc;
    }
    // Reads the node directly and not through label(), which returns an empty text without a label
    // font. The name is thus announced even where no label can be drawn.
    return option_valid(type(), "label") ? node_literal(label_node()).value_or("") : std::string();
}

void VisibleItem::name_widget() {
    if (!widget_) return;
    const QString name = QString::fromStdString(accessible_name());
    if (widget_->accessibleName() != name) widget_->setAccessibleName(name);
}

std::string VisibleItem::build_description(bool spoken, bool error, bool help, bool signature) {
    std::string out = spoken ? this->spoken() : std::string();
    auto add = [&out](const std::optional<std::string> &t) {
        // Each part is joined with a blank in front: "Name" and the help text "Type here" give
        // "Name Type here". Missing and empty parts add nothing, not even the blank.
        if (t && !t->empty()) out += " " + *t;
    };
    if (error) add(error_message());
    if (help) add(help_text());
    if (signature) add(signature_note());
    return out;
}

void VisibleItem::refresh() {
    if (widget_) widget_->update();
    else invalidate_area();
    invalidate_label();
}

void VisibleItem::on_appearance_changed(int32_t code) {
    // A change of visibility needs the widget shown or hidden and the label placed again, which a
    // plain repaint would not do. The area is invalidated so that what lies behind appears.
    if (code == option_code::kVisible) {
        position_widgets();
        invalidate_area();
        return;
    }
    refresh();
}

// ---- InteractiveItem

InteractiveItem::~InteractiveItem() = default;

// Having no label text is a success with nothing to make; false is returned only when there is a
// label but no pane. The new label starts unshown with an empty rectangle, and position_label()
// gives it both.
bool InteractiveItem::create_label() {
    const std::optional<std::string> l = label();
    if (!l || l->empty()) return true;
    if (!pane()) return false;
    if (!label_) label_ = PaintedLabel{QString::fromStdString(*l), {}, false};
    return true;
}

// The accessible name may be taken from the label, so it is renewed together with the painted
// text.
void InteractiveItem::on_label_changed() {
    update_label();
    name_widget();
    refresh();
}

void InteractiveItem::update_label() {
    if (!label_) {
        create_label();
        position_widgets();
    } else {
        // A label that already exists keeps its place and its entry even when the text becomes
        // empty. The boxes are not measured here.
        label_->text = QString::fromStdString(label().value_or(""));
        invalidate_label();
    }
}

Colour InteractiveItem::font_colour() {
    if (!is_active()) {
        Colour grey;
        grey.set(192, 192, 192, false);
        return grey;
    }
    return VisibleItem::font_colour();
}

// ---- BoxItem

bool holds_colour(int32_t code, const std::vector<std::string> &arguments, Colour *out) {
    // Tells whether the arguments really give a colour, so that the caller can go on to the next
    // owner if not. The output is written only when the answer is true.
    if (arguments.empty() || !Colour::is_valid_colour(arguments)) return false;
    const Colour first = Colour::from_arguments(code, arguments, Colour{});
    // The parser may return its default, which looks like a colour that was read. A second parse
    // with a default whose blue is 254 tells them apart: white read from the arguments keeps blue
    // 255, while a returned default shows 254.
    if (first.red == 255 || first.green == 255 || first.blue == 255 || !first.transparent) {
        Colour probe;
        probe.set(255, 255, 254, false);
        if (Colour::from_arguments(code, arguments, probe).blue == 254) return false;
    }
    *out = first;
    return true;
}

// Searches the owners of a box from near to far and keeps the answer until the host's appearance
// generation changes. Generation 0 means that changes are not tracked, so nothing kept is used.
// Printing has its own colours and neither reads nor fills the kept one.
Colour BoxItem::default_bg_colour() {
    const PageHost *h = host();
    const uint64_t generation = h ? h->appearance_generation() : 0;
    if (!printing_ && defaultBg_ && generation != 0 && generation == defaultBgGeneration_) return *defaultBg_;
    VQSObject page = page_node(), form = form_node();
    Colour result;
    if (page && form) {
        // The box, the toolbar it lies in, the page's global item, the form's global item.
        std::vector<VQSObject> owners{node_};
        // A box in a toolbar takes the toolbar's colour before the page's; the second argument of
        // its first location entry names that toolbar.
        if (is_toolbar_node(node_)) {
            const std::optional<std::string> tb = reference_literal(node_, "itemlocation[0][1]");
            owners.push_back(tb ? item_by_reference(page, tb->c_str()) : nullptr);
        }
        owners.push_back(page_global());
        owners.push_back(form_global());
        bool found = false;
        for (size_t i = 0; i < owners.size() && !found; ++i) {
            if (!owners[i]) continue;
            // Both options of one owner are tried before the next owner is asked, so when
            // printing, a bgcolor on the box itself goes before a printbgcolor on the page.
            if (printing_)
                found = holds_colour(option::kPrintBgColor, argument_literals(option_node(owners[i], "printbgcolor")),
                                     &result);
            if (!found)
                found = holds_colour(option::kBgColor, argument_literals(option_node(owners[i], "bgcolor")), &result);
        }
        if (!found) result = Colour{};
    }
    if (!printing_) {
        defaultBg_ = result;
        defaultBgGeneration_ = generation;
    }
    return result;
}

void BoxItem::draw(QPainter &qp, int32_t zoom, int32_t scrollX, int32_t scrollY) {
    if (!is_visible()) return;
    tb::ui::Painter p(qp);
    const bool system = host() && host()->preference(pref::kUseSystemColors);
    tb::ui::Pen pen;
    if (has_border()) {
        // Whole-number division: 100 to 199 % give a width of 1, 200 % gives 2, and below 100 % it
        // is 0.
        pen.width = zoom / 100;
        pen.colour = system ? tb::ui::colour_ref(QPalette().color(QPalette::WindowText)) : 0;
    } else {
        pen.style = tb::ui::PenStyle::none;
    }
    tb::ui::Brush brush;
    const Colour bg = bg_colour();
    // Tested before transparency, so with system colours even a transparent box is filled.
    if (system) brush.colour = tb::ui::colour_ref(QPalette().color(QPalette::Base));
    else if (bg.transparent) brush.style = tb::ui::BrushStyle::none;
    else brush.colour = bg.colorref() & 0xFFFFFF;
    p.selectPen(pen);
    p.selectBrush(brush);
    const PixelRect r = zoomed_box_rect(item_, zoom);
    p.rectangle(r.left - scrollX, r.top - scrollY, r.right - scrollX, r.bottom - scrollY);
}

// ---- LabelItem

namespace {
// The bytes of the picture an item's image option names (empty without one).
std::vector<uint8_t> image_bytes(VQSObject item) {
    if (!option_node(item, "image")) return {};
    uint8_t *data = nullptr; // kept by the node until its next binary read
    int32_t count = 0;
    // A failure is registered once as an image error and otherwise treated like a missing picture,
    // so a label goes on with its text.
    if (ZFLGetBinMemLiteralByRef(item, "image->mimedata", 0, &data, &count) != 0 || !data || count <= 0) {
        ZEClearError(0);
        report_error(7998, "Error Creating Image", __LINE__);
        return {};
    }
    return std::vector<uint8_t>(data, data + count);
}
} // namespace

// Opens the reader above, which is local to this file, to other item code.
std::vector<uint8_t> image_option_bytes(VQSObject item) { return image_bytes(item); }

LabelItem::~LabelItem() = default;

// Reads the size from the picture's header without building the image, because measuring needs
// only that. Zero by zero stands for no usable picture.
void LabelItem::image_size(int32_t &width, int32_t &height) {
    width = height = 0;
    if (!option_valid(type(), "image")) return;
    const std::vector<uint8_t> bytes = image_bytes(node_);
    int w = 0, h = 0;
    if (!bytes.empty() && GetImageSizeFromHeader(bytes.data(), bytes.size(), w, h) == 0) {
        width = w;
        height = h;
    }
}

void LabelItem::register_item() {
    VisibleItem::register_item();
    load_image();
}

void LabelItem::load_image() {
    // Dropped first, so that a picture removed or no longer readable does not stay on show. One
    // that fails to load is not kept either, and the label's drawing then falls back to the text.
    image_.reset();
    if (!option_valid(type(), "image")) return;
    const std::vector<uint8_t> bytes = image_bytes(node_);
    if (bytes.empty()) return;
    auto image = std::make_unique<FormImage>(bytes.data(), bytes.size(), ImageGamma{});
    if (!image->failed()) image_ = std::move(image);
}

int32_t LabelItem::line_spacing() { return line_spacing_option(); }

Colour LabelItem::font_colour() {
    if (!is_active()) {
        Colour grey;
        grey.set(192, 192, 192, false);
        return grey;
    }
    return VisibleItem::font_colour();
}

Colour LabelItem::default_bg_colour() {
    Colour c;
    c.transparent = true;
    return c;
}

// Keeps the colours and border between paints, since reading them goes through the option nodes.
// They are read again when the host's generation moves on, and at every call while it is 0.
const LabelItem::Look &LabelItem::look() {
    const PageHost *h = host();
    const uint64_t generation = h ? h->appearance_generation() : 0;
    if (generation == 0 || generation != lookGeneration_) {
        look_.bg = bg_colour();
        look_.font = font_colour();
        look_.border = has_border();
        lookGeneration_ = generation;
    }
    return look_;
}

// Stricter than the general rule: a label has a border only if its own borderwidth is above zero.
// Global settings are not asked, and a missing option means none.
bool LabelItem::has_border() {
    return option_number(node_literal(option_node(node_, "borderwidth"))).value_or(0) > 0;
}

bool LabelItem::create_widget() {
    PaneSurface *p = pane();
    if (!p) return false;
    take_control_id();
    widget_ = make_label_widget(p->surface(), this, value().value_or(""));
    return true;
}

void LabelItem::detach_widget() {
    // The widget keeps a bare pointer to this item. After this it holds null, and its paint event
    // returns at once.
    detach_item_widget(widget_.data());
}

void LabelItem::on_value_changed() {
    set_label_widget_text(widget_.data(), value().value_or(""));
    invalidate_area();
}

// ---- LineItem

void LineItem::measure(int32_t prevX, int32_t prevY, int32_t prevWidth, int32_t prevHeight) {
    // The general measuring runs first because the line's shape starts from its width and height.
    // Only those two are then changed; the position stays where the flow put it.
    MeasurableItem::measure(prevX, prevY, prevWidth, prevHeight);
    std::string chars, lines;
    size_literals(chars, lines);
    const std::string thickness = reference_literal(node_, "thickness").value_or("");
    const LineShape s = line_shape(chars, lines, thickness, item_.width, item_.height);
    item_.width = s.width;
    item_.height = s.height;
}

bool LineItem::has_border() {
    // A type without the option counts as bordered here, where the general rule says no.
    if (!option_valid(type(), "borderwidth")) return true;
    return VisibleItem::has_border();
}

bool LineItem::create_widget() {
    PaneSurface *p = pane();
    if (!p) return false;
    take_control_id();
    widget_ = make_line_widget(p->surface(), this);
    return true;
}

void LineItem::register_colours() {
    // A line is filled with its font colour and has neither label nor background to draw, so this
    // one colour is all that is registered.
    if (PageHost *h = host(); h && h->palette()) h->palette()->add(font_colour().colorref(), 1);
}

// ---- the lists

bool is_toolbar_node(VQSObject node) {
    // Only the first location entry counts, and its keyword must be exactly "within". The name
    // must lead to a toolbar that is a child of the same page, so a toolbar of another page does
    // not qualify.
    const std::optional<std::string> kw = reference_literal(node, "itemlocation[0][0]");
    if (kw != "within") return false;
    const std::optional<std::string> target = reference_literal(node, "itemlocation[0][1]");
    if (!target) return false;
    VQSObject page = parent_of(node);
    VQSObject named = item_by_reference(page, target->c_str());
    return named && node_type(named) == item_type::kToolbar && parent_of(named) == page;
}

// Whether any child of the page is a tool bar: without one no item lies within a tool bar,
// and the page's items need not be asked where they lie.
static bool has_toolbar_child(const std::vector<VQSObject> &children) {
    return std::any_of(children.begin(), children.end(),
                       [](VQSObject c) { return node_type(c) == item_type::kToolbar; });
}

MeasurableItem *ItemList::item_for_node(VQSObject node) {
    if (!node) return nullptr;
    const std::string name = node_name(node);
    MeasurableItem *item = name.empty() ? nullptr : get_by_key(name);
    // Names can be repeated, and the list holds the last item entered under one. Comparing the
    // node keeps a caller from getting the item of a namesake.
    return item && item->node() == node ? item : nullptr;
}

MeasurableItem *ItemList::create_item(VQSObject node, bool forPrinting) {
    MeasurableItem *item = nullptr;
    switch (node_type(node)) {
    case item_type::kBox: item = new BoxItem(this, node, forPrinting); break;
    case item_type::kLabel: item = new LabelItem(this, node, forPrinting); break;
    case item_type::kLine: item = new LineItem(this, node, forPrinting); break;
    case item_type::kRadio:
        hasRadio_ = true;
        item = make_radio_item(this, node, forPrinting);
        break;
    case item_type::kCheck: item = make_check_item(this, node, forPrinting); break;
    case item_type::kSpacer: item = make_spacer_item(this, node); break;
    case item_type::kButton: item = make_button_item(this, node, forPrinting); break;
    case item_type::kField: item = make_field_item(this, node, forPrinting); break;
    case item_type::kList:
    case item_type::kPopup:
    case item_type::kComboBox: item = make_list_kind_item(this, node, forPrinting); break;
    default: return nullptr;
    }
    // Called on the finished object, because a virtual call inside a constructor would not reach
    // the derived class. Entering the item may delete an earlier one of the same name, so pointers
    // to that one end here.
    item->register_item();
    return item;
}

// Makes the items of a page in the order of its nodes, for either the toolbar or the body, so a
// page with both needs two calls. Each item is made, registered, laid out against the one before
// and given its windows before the next begins, which lets location entries refer to earlier
// items.
void ItemList::create_items(VQSObject pageNode, bool forPrinting, bool inToolbar, bool createWidgets) {
    std::vector<VQSObject> children = node_children(pageNode);
    if (children.empty()) return;
    // A global item at the head of the page only holds settings and takes no place in the flow.
    size_t first = node_type(children[0]) == item_type::kGlobal ? 1 : 0;
    const bool toolbars = has_toolbar_child(children);
    if (inToolbar && !toolbars) return;
    const OptionReadScope reads;
    // From here until it is reset, the items take their globals through global_item(). The kept
    // answers are dropped on both sides of the loop, so none from an earlier build is used and
    // none outlives this one.
    building_ = true;
    pageGlobal_ = formGlobal_ = KeptGlobal{};
    Box prev{0, 0, 0, 0};
    for (size_t i = first; i < children.size(); ++i) {
        if (toolbars && is_toolbar_node(children[i]) != inToolbar) continue;
        MeasurableItem *item = create_item(children[i], forPrinting);
        if (!item) continue;
        item->layout(prev.x, prev.y, prev.width, prev.height);
        // Taken before the item may be deleted below, since the next one is still placed after it.
        prev = item->item_box();
        if (const std::string n = item->name(); n.empty() || get_by_key(n) != item) {
            // Not entered (no name, or the entry failed): it places the next item, and goes.
            delete item;
            continue;
        }
        if (createWidgets)
            if (auto *v = dynamic_cast<VisibleItem *>(item)) v->create_windows();
    }
    building_ = false;
    pageGlobal_ = formGlobal_ = KeptGlobal{};
}

VQSObject ItemList::global_item(VQSObject owner, bool ofForm) {
    KeptGlobal &kept = ofForm ? formGlobal_ : pageGlobal_;
    if (!owner) return nullptr;
    // The answer is kept per owner even when it is null, so a page without a global item is
    // searched once and not for each of its items.
    if (kept.owner != owner) {
        kept.owner = owner;
        kept.global = item_by_reference(owner, ofForm ? "global.global" : "global");
    }
    return kept.global;
}

ItemList::CellGroup *ItemList::cell_group(const std::string &group, uint64_t generation) {
    // Without a generation there is no way to tell when a group goes stale, so none is kept and
    // the caller gets null. A new generation clears all groups, and with them the pointers handed
    // out before.
    if (generation == 0) return nullptr;
    if (generation != cellGroupsGeneration_) {
        cellGroups_.clear();
        cellGroupsGeneration_ = generation;
    }
    return &cellGroups_[group];
}

// Places the entered items again in list order, chaining each to the box before it as the build
// does. Items that were made but not entered are gone and no longer take up room.
void ItemList::layout_items() {
    Box prev{0, 0, 0, 0};
    ListCursor c = nullptr;
    while (MeasurableItem *item = get_next(c)) {
        item->layout(prev.x, prev.y, prev.width, prev.height);
        prev = item->item_box();
    }
}

bool ItemList::add_item(MeasurableItem *item) {
    const std::string n = item->name();
    if (n.empty()) return false;
    // Looked up before the new item goes in, because afterwards the name leads to the new one. The
    // older item is deleted only once the newer is entered; when false is returned, the item still
    // belongs to the caller.
    MeasurableItem *old = get_by_key(n);
    if (!add(item, n)) return false;
    if (old && old != item) delete old;
    return true;
}

void ItemList::remove_item(const std::string &name, bool deleteItem) {
    MeasurableItem *item = get_by_key(name);
    remove(name);
    if (deleteItem && item) {
        // Detached first, so that the widget no longer points to the item while both are torn
        // down. Without deleteItem the item is only taken off the list and is left to the caller.
        if (auto *v = dynamic_cast<VisibleItem *>(item)) v->detach_widget();
        delete item;
    }
}

void BoxItemList::build(VQSObject pageNode, bool inToolbar, ItemList &items) {
    const std::vector<VQSObject> children = node_children(pageNode);
    const bool toolbars = has_toolbar_child(children);
    if (inToolbar && !toolbars) return;
    for (VQSObject child : children) {
        if (node_type(child) != item_type::kBox || (toolbars && is_toolbar_node(child) != inToolbar)) continue;
        const std::string n = node_name(child);
        // Refers to boxes already held by the item list, so create_items() must have run before.
        // The cast also drops a name under which the list now holds an item of another type.
        if (auto *box = dynamic_cast<BoxItem *>(items.get_by_key(n))) add(box, n);
    }
}

} // namespace tb::viewer
