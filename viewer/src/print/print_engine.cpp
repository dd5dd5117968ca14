// Printing a form (see print_engine.h).
#include "print/print_engine.h"

#include <QPainter>

#include <algorithm>
#include <map>
#include <optional>

#include "XFDL.h"
#include "drawing/scaling_dc.h"
#include "formNodeP.h"
#include "images/image_header.h"
#include "items/button_item.h"
#include "items/button_widget.h"
#include "items/check_item.h"
#include "items/field_item.h"
#include "items/items.h"
#include "items/list_items.h"
#include "items/node_access.h"
#include "items/radio_item.h"
#include "items/radio_widget.h"
#include "items/rich_field_cache.h"
#include "page/page_view.h"
#include "page/pane_geometry.h"
#include "platform/ascii.h"
#include "print/print_decorator.h"
#include "print/print_errors.h"
#include "print/printed_radios.h"
#include "tamberly/legacy_errors.h"
#include "viewerkit/colours.h"
#include "viewerkit/messages.h"

namespace tb::viewer {
namespace {

namespace tf = tb::ui::text_flags;

using namespace print_errors;
// Forms from this version on have the `printing` option computes can react to.
constexpr uint32_t kPrintingOptionVersion = 0x600ffff;

// The engine's failures: at the location "Error", message 118, with their own text.
#define PRINT_ERROR(kind, cause, text) TB_PRINT_ERROR(kind, cause, kLocError, kMsgCallFailed, text)

// What the items of a printed page ask of a page: no window, the run's preferences.
struct PrintHost : WindowlessHost {
    // Borrowed, not copied: the preferences have to outlive the host, and with it the page's
    // items.
    const PrintPreferences &prefs;
    explicit PrintHost(const PrintPreferences &p) : prefs(p) {}
    // Without a preference callback each preference an item asks for reads as false.
    bool preference(uint32_t id) const override { return prefs.preference ? prefs.preference(id) : false; }
    bool modifiable() const override { return false; }
};

// A radio button as it prints: the item's look with the value its group prints with, so
// the choice made for paper never reaches the form.
class PrintedRadio : public ToggleHost {
  public:
    // The item is borrowed and `on` is decided beforehand by printed_radios; the object lives just
    // for one drawing call in print_body.
    PrintedRadio(RadioItem *item, bool on) : item_(item), on_(on) {}
    ToggleLook toggle_look() override {
        // The look is a copy, so overwriting `on` changes what is drawn and leaves the item's own
        // value alone.
        ToggleLook look = item_->toggle_look();
        look.on = on_;
        return look;
    }
    void toggle_clicked() override {}
    void toggle_key(const KeyStroke &) override {}
    void toggle_notify(int) override {}
    std::string toggle_name() override { return {}; }

  private:
    RadioItem *item_;
    bool on_;
};

// Whether an item prints: its `printvisible` (forms of 6.1 on, where the option is
// valid and set), else its `visible`.
bool print_visible(VisibleItem *item) {
    // Any value but "off" prints the item, even one whose `visible` is off; an absent or empty
    // `printvisible` falls through to `visible`.
    if (item->form_version() >= 0x06010000u && option_valid(item->type(), "printvisible")) {
        const std::string v = reference_literal(item->node(), "printvisible").value_or("");
        if (!v.empty()) return v != "off";
    }
    return item->is_visible();
}

// The page's background on paper: the first colour given of the page's printbgcolor and
// bgcolor, then the form's; white without one.
Colour page_background(VQSObject page) {
    Colour white;
    VQSObject form = page ? ZFLGetParent(page) : nullptr;
    // The page's own global item comes before the form's, so a page with just a bgcolor beats a
    // form with a printbgcolor.
    VQSObject owners[2] = {child_named(page, "global"), item_by_reference(form, "global.global")};
    for (VQSObject owner : owners) {
        if (!owner) continue;
        for (auto [name, code] : {std::pair<const char *, int32_t>{"printbgcolor", option::kPrintBgColor},
                                  std::pair<const char *, int32_t>{"bgcolor", option::kBgColor}}) {
            const std::vector<std::string> args = argument_literals(option_node(owner, name));
            // A colour that is missing or not valid does not end the search; the next option or
            // owner is tried.
            if (!args.empty() && Colour::is_valid_colour(args)) return Colour::from_arguments(code, args, white);
        }
    }
    return white;
}

// A transparent colour becomes a brush that fills nothing, so a rectangle drawn with it leaves
// what lies beneath. Otherwise the low 24 bits of the colorref are the colour.
tb::ui::Brush brush_of(const Colour &c) {
    tb::ui::Brush b;
    if (c.transparent) b.style = tb::ui::BrushStyle::none;
    else b.colour = c.colorref() & 0xFFFFFF;
    return b;
}

// For filling without an outline: the page background, and items or labels without a border.
tb::ui::Pen null_pen() {
    tb::ui::Pen p;
    p.style = tb::ui::PenStyle::none;
    return p;
}

tb::ui::Pen solid_pen(uint32_t colour) {
    tb::ui::Pen p;
    p.width = 0;
    p.colour = colour & 0xFFFFFF;
    return p;
}

// The page being printed on this thread (RunningPrintItems). Printing and the computes it
// starts run on one thread; a nested run keeps the outer page and gives it back.
thread_local ItemList *t_printingItems = nullptr;
// Print runs under way on this thread (PrintRunning), nested ones counted.
thread_local int t_printRuns = 0;

// A count and not a flag, so the end of a nested run does not make PrintRunning answer false while
// the outer run goes on. The destructor lowers it on each way out; a copy would lower it twice,
// hence no copying.
struct PrintRunScope {
    PrintRunScope() { ++t_printRuns; }
    ~PrintRunScope() { --t_printRuns; }
    PrintRunScope(const PrintRunScope &) = delete;
    PrintRunScope &operator=(const PrintRunScope &) = delete;
};

// One page of the form as items laid out for paper (the form pane's items), offered to
// measurements while it lives.
struct PrintedPage {
    // The order of the members matters: the items are built with pointers to the fonts and the
    // host, so both must be constructed before them and destroyed after them. `outer` takes the
    // previous page before the constructor body replaces it.
    PrintHost host;
    FontList fonts;
    ItemList items;
    ItemList *outer;
    PrintedPage(VQSObject page, const PrintPreferences &prefs)
        : host(prefs), items(&fonts, nullptr, &host), outer(t_printingItems) {
        // The list is published after its items exist, so a measurement asked for during creation
        // still gets the outer page, or none.
        items.create_items(page, true, false, false);
        t_printingItems = &items;
    }
    // Pages must end in the reverse order of their creation, as locals do; otherwise the pointer
    // would be set back to a list already gone.
    ~PrintedPage() { t_printingItems = outer; }
    PrintedPage(const PrintedPage &) = delete;
    PrintedPage &operator=(const PrintedPage &) = delete;
    // Chosen by class and not by visibility: hidden items are in the result and are dropped later
    // by print_item. The pointers belong to `items` and end with this page.
    std::vector<VisibleItem *> visible() {
        std::vector<VisibleItem *> out;
        ListCursor c = nullptr;
        while (MeasurableItem *i = items.get_next(c))
            if (auto *v = dynamic_cast<VisibleItem *>(i)) out.push_back(v);
        return out;
    }
};

// Where a sheet stands within its page.
struct SheetPlace {
    // Both count from zero; print_item multiplies them by the plan's steps to find the part of the
    // page this sheet shows.
    int32_t column = 0, row = 0;
    int32_t header = 0;      // h
    int32_t sheetBottom = 0; // P + h on a page tiled downwards, else 0
};

// Draws the items of one sheet. print_item decides whether an item prints, moves it to sheet
// coordinates and paints its frame, then leaves the caption to print_label and the content to
// print_body. What it refers to belongs to print_page and must outlive it.
class PagePrinter {
  public:
    PagePrinter(ScalingDC &dc, const PrintPreferences &prefs, const SheetPlan &plan,
                const std::map<VisibleItem *, bool> &radios)
        : dc_(dc), prefs_(prefs), plan_(plan), radios_(radios) {}

    // 0, or -1 after registering the failure.
    int print_item(VisibleItem *item, const SheetPlace &at);

  private:
    void print_label(VisibleItem *item, const Edges &box, const SheetPlace &at);
    void print_body(VisibleItem *item, const Edges &body, const SheetPlace &at);

    ScalingDC &dc_;
    const PrintPreferences &prefs_;
    const SheetPlan &plan_;
    const std::map<VisibleItem *, bool> &radios_;
};

// Moves a box by (-dx, -dy) and turns its size into edges; right and bottom lie one past the box.
// With x 520, width 100 and dx 500 the edges are 20 and 120.
Edges edges_of(const Box &b, int dx, int dy) {
    return Edges{b.x - dx, b.y - dy, b.x + b.width - dx, b.y + b.height - dy};
}

// The label's background and border are drawn even when its text is empty. Pen and brush are left
// changed; print_item restores them.
void PagePrinter::print_label(VisibleItem *item, const Edges &box, const SheetPlace &at) {
    tb::ui::Painter *p = dc_.painter();
    const std::string text = item->label().value_or("");
    const bool active = item->is_active();
    Colour fore = item->label_font_colour();
    // An inactive item prints light grey text on white, but a transparent background stays
    // transparent so that the page still shows through.
    if (!active) fore.set(192, 192, 192, false);
    Colour back = item->label_bg_colour();
    if (!active && !back.transparent) back.set(255, 255, 255, false);
    const bool border = item->has_label_border();
    p->selectBrush(brush_of(back));
    p->selectPen(border ? solid_pen(0) : null_pen());
    dc_.Rectangle(box.left, box.top, box.right, box.bottom);
    if (text.empty()) return;
    ItemTextSource source;
    source.label = QString::fromStdString(text).toStdU16String();
    source.labelFont = item->label_font();
    source.labelFontColour = fore.colorref();
    source.labelBackColour = back.colorref();
    source.labelHasBorder = border;
    dc_.DrawItemText(box, at.header, at.sheetBottom, at.row, source, u"", option_code::kLabel, tf::vcenter,
                     plan_.overlap);
}

// Draws the content inside a frame that print_item has already painted. The item's class selects
// the branch; an item matching none of them keeps its bare frame.
void PagePrinter::print_body(VisibleItem *item, const Edges &r, const SheetPlace &at) {
    const int32_t type = item->type();
    // Edges are exclusive, while the button's drawing call takes the last column and row inside:
    // edges 20 and 120 become 20 and 119.
    const int32_t bottomInclusive = r.bottom - 1, rightInclusive = r.right - 1;
    if (auto *b = dynamic_cast<ButtonItem *>(item)) {
        ButtonWidget::print(b, dc_, r.left, r.top, rightInclusive, bottomInclusive, at.header, at.sheetBottom, at.row);
    } else if (auto *c = dynamic_cast<CheckItem *>(item)) {
        c->print(dc_, r);
    } else if (auto *radio = dynamic_cast<RadioItem *>(item)) {
        // The value chosen for paper comes first; a radio missing from the map prints with its own
        // value.
        const auto found = radios_.find(item);
        PrintedRadio printed(radio, found != radios_.end() ? found->second : radio->value_on());
        RadioPrintStyle style;
        style.asChecks = prefs_.radiosAsChecks;
        style.withoutValues = prefs_.radiosWithoutValues;
        RadioButtonWidget::print(&printed, dc_, r.left, r.top, r.right, r.bottom, style);
    } else if (auto *f = dynamic_cast<FieldItem *>(item)) {
        FieldItem::PrintOptions o;
        o.singleLineAsLine = prefs_.singleLineFieldsAsLines;
        o.scrollBars = prefs_.scrollBarsOnFields;
        // The row is handed over counted from one here, whereas the button and text calls get it
        // counted from zero.
        o.placement = PrintPlacement{at.header, at.sheetBottom, at.row + 1, plan_.overlap};
        f->print(dc_, QRect(r.left, r.top, r.right - r.left, r.bottom - r.top), o);
    } else if (auto *combo = dynamic_cast<ComboBoxItem *>(item)) {
        combo->print(dc_, QRect(r.left, r.top, r.right - r.left, r.bottom - r.top));
    } else if (auto *popup = dynamic_cast<PopupItem *>(item)) {
        popup->print(dc_, QRect(r.left, r.top, r.right - r.left, r.bottom - r.top));
    } else if (auto *list = dynamic_cast<ListBoxItem *>(item)) {
        list->print(dc_, QRect(r.left, r.top, r.right - r.left, r.bottom - r.top));
    } else if (auto *label = dynamic_cast<LabelItem *>(item); label && type == item_type::kLabel) {
        Edges in = r;
        // A border takes one unit on each side and the image keeps one more. A bordered label from
        // 0 to 100 gives an inner box from 1 to 99, so the image starts at 2 and is 96 wide.
        if (label->has_border()) in = Edges{r.left + 1, r.top + 1, r.right - 1, r.bottom - 1};
        if (const FormImage *image = label->image(); image && image->dib()) {
            image->dib()->Print(dc_, in.left + 1, in.top + 1, in.right - in.left - 2, in.bottom - in.top - 2,
                                kImageResize);
            // An image replaces the label's value: no text is drawn over it.
            return;
        }
        // Printed as a button face: the value word-wrapped, centred vertically, across the
        // room the label's face wraps it in on the screen (inset by 3 at the left and 2 at
        // the right), so that its lines break and stand where the face shows them.
        ItemTextSource source;
        source.displayText = QString::fromStdString(label->value().value_or("")).toStdU16String();
        source.justify = label->justify();
        source.valueFont = label->value_font();
        source.fontColour = label->font_colour().colorref();
        source.backColour = label->bg_colour().colorref();
        source.omitsExternalLeading = label->omits_external_leading();
        source.lineSpacing = label->line_spacing();
        dc_.DrawItemText(Edges{r.left + 3, r.top + 3, r.right - 2, r.bottom - 3}, at.header, at.sheetBottom, at.row,
                         source, u"", kOptionValue, tf::wordBreak | tf::vcenter, 0);
    }
}

// Returns 0 for an item it skips as well as for one it draws; -1 means there is no painter. On the
// drawing path the painter's pen, brush, text colour and background mode are put back before
// returning.
int PagePrinter::print_item(VisibleItem *item, const SheetPlace &at) {
    const int32_t type = item->type();
    if (type == item_type::kSpacer || !print_visible(item)) return 0;
    tb::ui::Painter *p = dc_.painter();
    if (!p) return -1;
    // The offsets turn page positions into sheet positions. In row 0 with a header of 40, dy is
    // -40 and an item at y 10 lands at 50, below the header band. In row 1 with a row step of 900,
    // dy is 860 and an item at y 900 lands at 40, directly below the band.
    const int dx = at.column * plan_.columnStep - plan_.offset, dy = at.row * plan_.rowStep - at.header;
    const Edges body = edges_of(item->body_box(), dx, dy);
    const Edges labelBox = edges_of(item->label_box(), dx, dy);
    const bool active = item->is_active();

    const tb::ui::Pen pen0 = p->pen();
    const tb::ui::Brush brush0 = p->brush();
    // The setter returns the previous value, so the current one is read by setting a dummy and
    // putting the old value back at once; the background mode below is read the same way.
    const tb::ui::ColourRef text0 = p->setTextColour(0);
    p->setTextColour(text0);
    const bool transparent0 = p->setTransparentBackground(true);
    p->setTransparentBackground(transparent0);
    auto restore = [&] {
        p->selectPen(pen0);
        p->selectBrush(brush0);
        p->setTextColour(text0);
        p->setTransparentBackground(transparent0);
    };

    const bool labelled = type == item_type::kCheck || type == item_type::kComboBox || type == item_type::kField ||
                          type == item_type::kList || type == item_type::kRadio;
    // An empty label box means there is no label to print; the body is drawn all the same.
    if (labelled && labelBox.bottom > labelBox.top && labelBox.right > labelBox.left) {
        // With a label height of 20, an overlap of 30 and the sheet ending at 800, a body starting
        // at 790 is put off because 810 passes the end. sheetBottom is 0 on a page of one row,
        // which switches the test off. Nothing has been drawn yet, so nothing needs restoring.
        const int labelHeight = labelBox.bottom - labelBox.top;
        // A short label whose item starts below this sheet goes with its item to the next.
        if (labelHeight < plan_.overlap && at.sheetBottom > 0 && body.top + labelHeight > at.sheetBottom) return 0;
        print_label(item, labelBox, at);
        // The label's pen and brush must not leak into the drawing of the body.
        restore();
    }

    Colour fore = item->font_colour();
    if (!active) fore.set(192, 192, 192, false);
    Colour back = item->bg_colour();
    if (!active && !back.transparent) back.set(255, 255, 255, false);
    // A line item is painted as a filled rectangle in its font colour; forcing the colour opaque
    // keeps brush_of from giving a brush that fills nothing.
    if (type == item_type::kLine) {
        back = item->font_colour();
        back.transparent = false;
    }
    if (!fore.transparent) p->setTextColour(fore.colorref() & 0xFFFFFF);
    p->selectBrush(brush_of(back));
    p->setTransparentBackground(back.transparent);

    // On a continuation row only the last line of the overlap band is printed again.
    std::optional<Edges> savedClip;
    if (at.sheetBottom > 0 && at.row > 0 && item->value_font()) {
        // With a header of 40, an overlap of 30 and a line height of 12, the clip starts at 59, so
        // 40 to 58 of the band stay empty for this item. A body starting at or below 70 lies
        // outside the band and needs no clip.
        const int lineHeight = item->value_font()->lineHeight();
        if (lineHeight < plan_.overlap && body.top < at.header + plan_.overlap) {
            savedClip = dc_.GetClipBox();
            dc_.SetClipRect(Edges{body.left, at.header + plan_.overlap - lineHeight + 1, body.right,
                                  std::min(body.bottom, at.sheetBottom)});
        }
    }
    const bool lineField = type == item_type::kField && prefs_.singleLineFieldsAsLines;
    // The frame gets no outline for an item without a border, for a line, and for a field when
    // single-line fields print as lines.
    p->selectPen(!item->has_border() || lineField || type == item_type::kLine ? null_pen() : solid_pen(0));
    // Radio buttons get a round frame unless the preferences print them as check boxes.
    if (type == item_type::kRadio && !prefs_.radiosAsChecks) dc_.Ellipse(body.left, body.top, body.right, body.bottom);
    else dc_.Rectangle(body.left, body.top, body.right, body.bottom);
    // From here on the pen carries the font colour for the content; with a transparent font colour
    // the frame's pen stays selected.
    if (!fore.transparent) p->selectPen(solid_pen(fore.colorref()));
    // Boxes and lines consist of their frame alone.
    if (type != item_type::kBox && type != item_type::kLine) print_body(item, body, at);
    if (savedClip) dc_.SetClipRect(savedClip);
    restore();
    return 0;
}

// The six decoration texts in the header and footer bands of a sheet, in the font of the
// page's global item.
void draw_decorations(ScalingDC &dc, const FontEntry *font, const SheetDecorations &texts, int32_t right,
                      int32_t header, int32_t footerTop, int32_t footer) {
    // Without the global item's font nothing is drawn, though the bands keep the height that
    // metrics gave them.
    tb::ui::Painter *p = dc.painter();
    if (!p || !font) return;
    const tb::ui::ColourRef text0 = p->setTextColour(0);
    const bool transparent0 = p->setTransparentBackground(true);
    auto band = [&](size_t from, int32_t top, int32_t height) {
        if (height <= 0) return;
        // One text with a line break switches vertical centring off for all three of the band, so
        // that their first lines start at the same height.
        bool single = true;
        for (size_t i = from; i < from + 3; ++i)
            if (texts[i] && texts[i]->find('\n') != std::string::npos) single = false;
        static const unsigned kAlign[3] = {tf::left, tf::center, tf::right};
        for (size_t i = 0; i < 3; ++i) {
            const auto &t = texts[from + i];
            if (!t || t->empty()) continue;
            unsigned format = tf::editControl | tf::noPrefix | tf::externalLeading | tf::expandTabs | kAlign[i];
            if (single) format |= tf::singleLine | tf::vcenter;
            // All three boxes span the whole band; the alignment flag alone sends a text to the
            // left, centre or right. The right one ends 2 short of the edge.
            Edges box{0, top, right, top + height};
            if (i == 2) box.right -= 2;
            const std::u16string text = QString::fromStdString(*t).toStdU16String();
            dc.DrawText(text, box, format | tf::noClip, font);
        }
    };
    band(0, 0, header);
    // Entries 0 to 2 are the header's texts and 3 to 5 the footer's.
    band(3, footerTop, footer);
    p->setTransparentBackground(transparent0);
    p->setTextColour(text0);
}

// The printed values of the page's radio buttons, chosen on a copy.
std::map<VisibleItem *, bool> printed_radios(const std::vector<VisibleItem *> &items) {
    // The two lists run in step: entry i of the states, and of the values returned for them,
    // belongs to radio i. The items themselves are not changed.
    std::vector<RadioItem *> radios;
    std::vector<RadioState> states;
    for (VisibleItem *v : items)
        if (auto *r = dynamic_cast<RadioItem *>(v)) {
            radios.push_back(r);
            states.push_back(RadioState{platform::same_ignoring_case(r->value().value_or(""), "on"), r->group().value_or("")});
        }
    const std::vector<bool> on = PrintedRadioValues(states);
    std::map<VisibleItem *, bool> out;
    for (size_t i = 0; i < radios.size(); ++i) out[radios[i]] = on[i];
    return out;
}

// The state of the job being printed. The drawing context works through the painter, so it is
// declared after it and destroyed first. It exists while a job is open and is null between jobs.
struct JobState {
    QPainter painter;
    std::unique_ptr<ScalingDC> dc;
    bool open = false;
    bool sheetDrawn = false; // a sheet of this job was begun
    int jobs = 0;
};

bool start_job(PrintSink &sink, JobState &job, const std::string &name) {
    // Counted before anything can fail, so the first job has number 1 and a failed start uses up
    // its number.
    ++job.jobs;
    // The order counts: the sink prepares the job before it is asked for its device, and the
    // painter begins on that device. On failure `open` stays false and a later end_job does
    // nothing.
    if (!sink.prepare_job(job.jobs, name) || !sink.device() || !job.painter.begin(sink.device())) {
        PRINT_ERROR(kKindNew, 0, "Printer Driver's StartDoc() Failed");
        return false;
    }
    QPaintDevice *d = sink.device();
    job.dc = std::make_unique<ScalingDC>(job.painter, d->logicalDpiX(), d->logicalDpiY(), true);
    job.open = true;
    // The painter's begin already provides a first sheet, so print_page asks the sink for a new
    // one just from the second sheet of the job on.
    job.sheetDrawn = false;
    return true;
}

// Does nothing and succeeds when no job is open, so PrintPages can call it at the end whether or
// not the last job is already closed.
bool end_job(PrintSink &sink, JobState &job, bool abort) {
    if (!job.open) return true;
    // The context must go before the painter ends, since it draws through that painter.
    job.dc.reset();
    if (abort) sink.abort_job();
    const bool ended = job.painter.end();
    job.open = false;
    // A painter that fails to end is an error for a job meant to print, not for one being aborted.
    if (!abort && !ended) {
        PRINT_ERROR(kKindNew, 0, "Printer Driver's EndDoc() Failed");
        return false;
    }
    return true;
}

// One page on its sheets: 0, or -1 when the run ends (cancelled or failed).
int print_page(PrintSink &sink, JobState &job, VQSObject page, const PrintSettings &settings, PageLayout layout,
               const PrintPreferences &prefs, PrintDecorator *decorator, const std::function<bool()> &cancelled) {
    PrintedPage printed(page, prefs);
    const std::vector<VisibleItem *> items = printed.visible();
    // A page without visible-class items takes no sheet and does not reach the decorator's counts.
    // A page whose items are all hidden is not empty in this sense and still gets its sheets.
    if (items.empty()) return 0;
    const std::map<VisibleItem *, bool> radios = printed_radios(items);

    // The page's extent: the farthest right and bottom edges of its items plus the margins,
    // within the planned bounds.
    int32_t K = 0, L = 0;
    {
        // The sums are 64-bit so that a large position plus a large size cannot overflow before
        // BoundedPageExtent limits the result. All measurable items count here, not just those in
        // `items`.
        int64_t right = 0, bottom = 0;
        ListCursor c = nullptr;
        while (MeasurableItem *m = printed.items.get_next(c)) {
            const Box &b = m->item_box();
            right = std::max(right, int64_t{b.x} + b.width);
            bottom = std::max(bottom, int64_t{b.y} + b.height);
        }
        K = BoundedPageExtent(right + kFormMarginX);
        L = BoundedPageExtent(bottom + kFormMarginY);
    }
    QPaintDevice *device = sink.device();
    // At least 1, because both are divisors below.
    const int dpiX = std::max(device->logicalDpiX(), 1), dpiY = std::max(device->logicalDpiY(), 1);
    // Device pixels to twips: 2550 pixels at 300 dpi are 2550 x 1440 / 300 = 12240 twips. The
    // product is taken in 64 bits.
    const int32_t Wp = static_cast<int32_t>(int64_t{device->width()} * kTwipsPerInch / dpiX);
    const int32_t Hp = static_cast<int32_t>(int64_t{device->height()} * kTwipsPerInch / dpiY);
    const int32_t Hpx = Hp / kTwipsPerFormPixel;

    int32_t h = 0, f = 0;
    const FontEntry *globalFont = nullptr;
    std::unique_ptr<MeasurableItem> global;
    // A page without a global item has no font for its bands: the line height is then 0, so
    // metrics gives 5 for a band that has a text.
    if (VQSObject g = child_named(page, "global")) {
        global = std::make_unique<MeasurableItem>(&printed.items, g);
        global->read_font(false);
        globalFont = global->value_font();
    }
    if (decorator) {
        const int32_t lineHeight = globalFont ? globalFont->lineHeight() : 0;
        if (!decorator->metrics(page, lineHeight, &h, &f)) {
            PRINT_ERROR(kKindCall, 0, kPrintErrorTitle);
            return -1;
        }
        // Each band gets at most a third of the sheet, which leaves at least a third for the page
        // itself however many lines the texts have.
        h = std::clamp(h, 0, Hpx / 3);
        f = std::clamp(f, 0, Hpx / 3);
    }

    // Two units meet here: the page, header and footer are in form pixels, the printable area in
    // twips. The same input is needed again by IsItemOnSheet.
    SheetInput in;
    in.pageWidth = K;
    in.pageHeight = L;
    in.printableWidth = Wp;
    in.printableHeight = Hp;
    in.header = h;
    in.footer = f;
    in.overlap = prefs.overlap;
    in.layout = layout;
    const SheetPlan plan = PlanSheets(in);
    // The plan's layout: a page too large to tile is shrunk onto one sheet.
    layout = plan.layout;
    const bool tiling = layout == PageLayout::TileOneDirection || layout == PageLayout::TileTwoDirections;
    // The form's own border setting wins; the preference applies when the form says nothing.
    const bool border = settings.border.value_or(prefs.formBorder);
    const Colour background = page_background(page);
    const int32_t P = plan.sheetHeight, Np = plan.sheetWidth, Z = plan.offset;

    // The page's natural size in twips, which prints it unscaled. Each fitted direction is
    // replaced by the room on the paper, independently of the other.
    int32_t extentX = K * kTwipsPerFormPixel, extentY = L * kTwipsPerFormPixel;
    if (plan.scale == SheetScale::FitWidth || plan.scale == SheetScale::FitBoth) extentX = Wp;
    if (plan.scale == SheetScale::FitHeight || plan.scale == SheetScale::FitBoth) extentY = plan.availableTwips;

    const int32_t sheets = plan.columns * plan.rows;
    for (const SheetPosition &s : SheetOrder(plan)) {
        // Asked before a new sheet is taken, so a cancelled run adds no blank one. No error is
        // registered; PrintPages tells this -1 from a failure by asking again.
        if (cancelled && cancelled()) return -1;
        // `sheetDrawn` belongs to the job and not to the page: in a shared job the first sheet of
        // the second page also needs a new sheet.
        if (job.sheetDrawn && !sink.new_sheet()) {
            PRINT_ERROR(kKindNew, 0, "Printer Driver's StartPage() Failed");
            return -1;
        }
        job.sheetDrawn = true;
        ScalingDC &dc = *job.dc;
        dc.SetScale(ScalingDC::kTwipsMode, K, L, 0, 0, extentX, extentY);
        // What is left of the page from this sheet on: a width of 1500 with a column step of 700
        // leaves 800 for column 1.
        const int32_t W = K - s.column * plan.columnStep, H = L - s.row * plan.rowStep;
        // The sheet's own extent at this scale, so the bands keep to the paper.
        const int32_t sheetRight = dc.scale().scales() ? dc.scale().ApplyInverse(Wp) : Np;
        const int32_t sheetBottom = dc.scale().scales() ? dc.scale().ApplyInverse(Hp) : Hpx;
        if (decorator) {
            SheetDecorations texts;
            // Called once per sheet, because each call raises the decorator's sheet count, and its
            // page count on the page's first sheet; a second call would shift the printed numbers.
            if (!decorator->decorations(page, s.sheetOfPage, sheets, &texts)) {
                PRINT_ERROR(kKindCall, 0, kPrintErrorTitle);
                return -1;
            }
            // Drawn before the page's clip is set, which can leave out the header and footer
            // bands.
            draw_decorations(dc, globalFont, texts, sheetRight, h, sheetBottom - f, f);
        }
        const Edges savedClip = dc.GetClipBox();
        Edges pageClip{0, 0, Np >= plan.scaledWidth ? std::max(K, Np) : static_cast<int32_t>(plan.scaledWidth),
                       std::max(L, P)};
        // The clip makes room for the bands. An untiled page has it moved down by the header; a
        // tiled one is limited to the sheet's own part, from h to P + h. Tiling in one direction
        // with the height fitted keeps the clip as it is.
        if (h != 0 || f != 0) {
            if (!tiling) {
                pageClip.top += h;
                pageClip.bottom += h;
            } else if (!(layout == PageLayout::TileOneDirection && plan.scale == SheetScale::FitHeight)) {
                pageClip = Edges{0, h, Np, P + h};
            }
        }
        dc.SetClipRect(pageClip);
        tb::ui::Painter *p = dc.painter();
        if (!background.transparent) {
            // On a tiled page the fill ends at the sheet's part or at the end of the page,
            // whichever comes first: with 900 to a sheet and 400 left, 400 is filled.
            const int32_t B = tiling ? std::min(P, H) : H;
            const tb::ui::Pen pen0 = p->selectPen(null_pen());
            const tb::ui::Brush brush0 = p->selectBrush(brush_of(background));
            dc.Rectangle(Z, h, Z + W, h + B);
            p->selectPen(pen0);
            p->selectBrush(brush0);
        }
        PagePrinter printer(dc, prefs, plan, radios);
        // A lower limit is given just when the page has several rows; 0 switches off the label and
        // overlap rules in print_item.
        const SheetPlace at{s.column, s.row, h, plan.rows > 1 ? P + h : 0};
        bool failed = false;
        // Boxes are printed in the first pass and everything else in the second, so a box's fill
        // cannot cover an item that stands before it in the list.
        for (int pass = 0; pass < 2 && !failed; ++pass) {
            for (VisibleItem *item : items) {
                if ((item->type() == item_type::kBox) != (pass == 0)) continue;
                if (cancelled && cancelled()) return -1;
                const Box &b = item->item_box();
                if (!IsItemOnSheet(in, plan, s.column, s.row, b.x, b.y, b.width, b.height)) continue;
                if (printer.print_item(item, at) != 0) {
                    // The item's name is the error's text, which shows where the page stopped.
                    PRINT_ERROR(kKindNew, 0, item->name().c_str());
                    failed = true;
                    break;
                }
                // An item's drawing may have narrowed the clip; the next one starts from the
                // page's clip again.
                dc.SetClipRect(pageClip);
            }
        }
        // Each side of the border is drawn on the sheets that hold that edge of the page, so
        // joined sheets show one frame: with two columns the left line is on the first and the
        // right line on the second.
        if (border) {
            const int32_t v = (tiling ? std::min(H, P) : H) - 1;
            const tb::ui::Pen pen0 = p->selectPen(solid_pen(0));
            if (s.row == 0) dc.DrawLine(Z, h, W - 1, 0);
            if (s.column == 0) dc.DrawLine(Z, h, 0, v);
            if (s.column == plan.columns - 1) dc.DrawLine(Z + W - 1, h, 0, v);
            if (s.row == plan.rows - 1) dc.DrawLine(Z, h + v, W - 1, 0);
            p->selectPen(pen0);
        }
        // Put back before a failure returns as well, so the context leaves this sheet with the
        // clip it came with.
        dc.SetClipRect(savedClip);
        if (failed) return -1;
    }
    return 0;
}

void set_printing_option(VQSObject form, const char *value) {
    // Forms of this version and older are left untouched.
    if (form_version_of(form) <= kPrintingOptionVersion) return;
    VQSObject global = item_by_reference(form, "global.global");
    VQSObject option = global ? ZFLDereference(global, "printing", 0, 0x10001) : nullptr;
    // A form without the option, or one that refuses the value, still prints. The error is cleared
    // because RunPrint would otherwise take it for a failure of the run.
    if (!option || set_literal_keeping_compute(option, value) != 0) ZEClearError(0);
}

} // namespace

// The fields are read once and stay fixed for the run; the callback below reads its preference
// anew at each call.
PrintPreferences ReadPrintPreferences(const ViewerPrefs &prefs) {
    PrintPreferences p;
    p.layout = prefs.printed_page_layout();
    p.pagesSeparately = prefs.get_bool(kPrefPrintPagesSeparately);
    p.formBorder = prefs.get_bool(kPrefPrintFormBorder);
    p.radiosAsChecks = prefs.get_bool(kPrefPrintRadiosAsChecks);
    p.radiosWithoutValues = prefs.get_bool(kPrefPrintRadiosWithoutValues);
    p.singleLineFieldsAsLines = prefs.get_bool(kPrefPrintSingleLineFieldsAsLines);
    p.scrollBarsOnFields = prefs.get_bool(kPrefPrintScrollbarsOnFields);
    p.overlap = prefs.get_int(kPrefPageOverlap);
    // Captures a copy of the preferences, so the callback stays usable after the caller's object
    // is gone. The check box style is a text to compare and not a switch, so it takes its own
    // reading.
    p.preference = [prefs](uint32_t id) {
        return id == kPrefCheckBoxStyle ? prefs.is_check_box_style_x() : prefs.get_bool(id);
    };
    return p;
}

// Null when no page is laid out on this thread. The list lives as long as its page is being
// printed, so callers must not keep the pointer.
ItemList *RunningPrintItems() { return t_printingItems; }

// Also true between two pages, when RunningPrintItems has no page to give.
bool PrintRunning() { return t_printRuns > 0; }

// Prints the pages in the order given, in one shared job or in a job for each. A failure or a
// cancellation ends the loop, and the job still open is then aborted.
PrintOutcome PrintPages(PrintSink &sink, VQSObject, const std::vector<VQSObject> &pages, const PrintSettings &settings,
                        PageLayout layout, const PrintPreferences &prefs, PrintDecorator *decorator,
                        const std::string &documentName, const std::function<bool()> &cancelled,
                        const std::function<void()> &betweenPages) {
    // Counted here as well as in RunPrint, so a direct call of this function also shows as a
    // running print.
    const PrintRunScope running;
    JobState job;
    bool failed = false, stopped = false;
    // An empty list of pages opens no job and ends as Printed.
    if (!prefs.pagesSeparately && !pages.empty() && !start_job(sink, job, documentName)) return PrintOutcome::Failed;
    for (size_t n = 0; n < pages.size(); ++n) {
        VQSObject page = pages[n];
        if (prefs.pagesSeparately && !start_job(sink, job, documentName)) {
            failed = true;
            break;
        }
        // The printer fonts are fitted per font entry, and the entries belong to the page's own
        // font list: the cache lives exactly as long as that list, so a later page never finds
        // an earlier page's font at a reused address.
        job.dc->CreateFontCache();
        const int r = print_page(sink, job, page, settings, layout, prefs, decorator, cancelled);
        // Must come before end_job, which destroys the context, and before the result is looked
        // at, so that a failed page drops its fonts too.
        job.dc->DestroyFontCache();
        if (r != 0) {
            stopped = true;
            // print_page gives -1 for both endings; the callback tells them apart, so it has to go
            // on answering true once the run is cancelled.
            failed = !(cancelled && cancelled());
            break;
        }
        if (prefs.pagesSeparately && !end_job(sink, job, false)) {
            failed = true;
            break;
        }
        // Three pages give two calls of betweenPages: none follows the last page.
        if (n + 1 == pages.size()) break;
        if (betweenPages) betweenPages();
        if (cancelled && cancelled()) {
            stopped = true;
            break;
        }
    }
    // With separate jobs the last one is normally closed already and this does nothing. After a
    // stop or a failure it aborts what is open.
    if (!end_job(sink, job, stopped || failed)) failed = true;
    if (failed) return PrintOutcome::Failed;
    return stopped ? PrintOutcome::Cancelled : PrintOutcome::Printed;
}

// Runs one request from start to end: finds the settings, prepares the decorator, lets the
// destination choose a sink, then prints with the form's `printing` option switched on and reports
// failures.
PrintOutcome RunPrint(const PrintRequest &request, const PrintPreferences &prefs, PrintServices &services) {
    auto report = [&](const std::string &title, const std::string &text) {
        if (services.report) services.report(title, text);
    };
    if (request.closed) {
        report(kPrintErrorTitle, kPrintClosedForm);
        return PrintOutcome::Refused;
    }
    // Refused without a message, unlike a closed form.
    if (!request.form) return PrintOutcome::Refused;
    const PrintSettings settings =
        ReadPrintSettings(FindPrintSettings(request.form, request.currentPage, request.item));
    PrintDecorator decorator;
    int32_t runId = 0;
    // The form node stands in when there is no settings option; the decorator recognises it and
    // looks the settings up from the form's global item.
    if (!decorator.start_run(settings.option ? settings.option : request.form, &runId)) {
        report(kPrintErrorTitle, "Print Decorator Init Error(3)");
        return PrintOutcome::Failed;
    }
    // Errors pending before the run are not the run's.
    const bool errorsBefore = ZEIsError() == 0;
    // Working copies: the destination gets pointers to both and may change them, while the
    // preferences and settings stay as read.
    PageLayout layout = prefs.layout;
    bool currentOnly = settings.currentPageOnly;
    // Held for the whole run: the dialog, and every page, so nothing of the page's timer,
    // change pass or timed actions runs between pages.
    ApiCallScope busy;
    std::unique_ptr<PrintSink> sink;
    if (services.destination)
        sink = services.destination(settings, ShowsPrintDialog(settings, request.userStarted), &layout, &currentOnly);
    // No sink means the destination was declined or no destination service was given. Nothing has
    // been switched on yet, so there is nothing to undo.
    if (!sink) return PrintOutcome::Cancelled;

    // From before the computes see `printing` on until after they see it off.
    const PrintRunScope running;
    // Switched on before the pages are chosen, so that choice reads the form after the option has
    // changed.
    set_printing_option(request.form, "on");
    if (services.progress) services.progress(true);
    const std::vector<VQSObject> pages = PagesToPrint(request.form, settings.pages, request.currentPage, currentOnly);
    // The headers and footers count the pages this run prints, whatever the dialog chose.
    decorator.set_pages_to_print(static_cast<int32_t>(pages.size()));
    const PrintOutcome outcome = PrintPages(*sink, request.form, pages, settings, layout, prefs, &decorator,
                                            request.documentName, services.cancelled, services.betweenPages);
    // Reached for each outcome of PrintPages, so the progress display and the option are switched
    // off after a failed or cancelled run too.
    if (services.progress) services.progress(false);
    set_printing_option(request.form, "off");
    // ZEIsError is read as 0 when an error is pending. An error that appeared during the run makes
    // it Failed even if all pages came out; with one pending beforehand, the outcome alone
    // decides.
    if (outcome == PrintOutcome::Failed || (!errorsBefore && ZEIsError() == 0)) {
        report("Error", kPrintFailed);
        // Clears the run's own errors; one that was there before the run is left for its owner.
        if (!errorsBefore) ZEClearError(0);
        return PrintOutcome::Failed;
    }
    return outcome;
}

} // namespace tb::viewer
