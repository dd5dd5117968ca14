// The list kinds and their cells (see list_items.h).
#include "items/list_items.h"

#include <QCoreApplication>

#include <algorithm>

#include "FTCheckRec.h"
#include "drawing/scaling_dc.h"
#include "drawing/zoom.h"
#include "formNodeP.h"
#include "items/activated_event.h"
#include "items/date_picker.h"
#include "platform/ui/message_box.h"
#include "items/node_access.h"
#include "items/option_reads.h"
#include "items/probe_errors.h"
#include "page/page_view.h"
#include "tamberly/legacy_errors.h"
#include "viewerkit/messages.h"

namespace tb::viewer {
namespace {
constexpr uint32_t kFirstOfGroup = 0x30001, kNextOfGroup = 0x30000, kByName = 0x20000;
constexpr uint32_t kVersion60 = 0x6000000;
constexpr int32_t kOptionLabel = 16408, kOptionValue16 = 16438;

std::string words(std::initializer_list<std::string> parts) {
    std::string out;
    for (const std::string &p : parts)
        if (!p.empty()) out += p + " ";
    return out;
}

// The list-like item a widget shows, while the two still belong together.
ListItem *list_item_of(QWidget *widget) {
    if (auto *l = qobject_cast<ListControl *>(widget)) return dynamic_cast<ListItem *>(l->owner());
    if (auto *p = qobject_cast<PopupWidget *>(widget)) return dynamic_cast<ListItem *>(p->owner());
    return nullptr;
}

// What a chosen select cell writes into the value: its name when it lives on the item's
// page, else its page's name, a dot and its name.
std::string cell_reference(VQSObject cell, VQSObject itemNode) {
    VQSObject page = ZFLGetParent(cell);
    if (page == ZFLGetParent(itemNode)) return node_name(cell);
    return node_name(page) + "." + node_name(cell);
}
} // namespace

// ---- CellItem

CellItem::~CellItem() {
    detach_from_list(true);
    // Out of its node's chain: the neighbours link past it, and the node's newest cell
    // item becomes the one before it when it was the newest.
    if (prev_) prev_->next_ = next_;
    if (next_) next_->prev_ = prev_;
    if (!node_ || prev_) return;
    if (PageViewWidget::cell_item(node_) == this) PageViewWidget::set_cell_item(node_, next_);
}

std::optional<std::string> CellItem::measure_text() {
    std::string l = label().value_or("");
    return l.empty() ? value().value_or("") : l;
}

std::string CellItem::cell_display_text() { return *measure_text(); }

void CellItem::register_item() {
    MeasurableItem::register_item();
    int32_t w = 0, h = 0;
    FontEntry *font = owner_ ? owner_->value_font() : nullptr;
    const PageHost *host = owner_ ? owner_->host() : nullptr;
    const uint64_t generation = host ? host->appearance_generation() : 0;
    const bool chained = node_ && owner_ && !owner_->printing();
    auto *newest = chained ? dynamic_cast<CellItem *>(PageViewWidget::cell_item(node_)) : nullptr;
    if (newest && generation != 0 && newest->measuredGeneration_ == generation && newest->measuredFont_ == font) {
        // Another list of the page measured this cell in the same font since the form last
        // changed: its text and size are this one's.
        w = newest->item_.width;
        h = newest->item_.height;
        measuredValue_ = newest->measuredValue_;
    } else {
        const std::string l = label().value_or("");
        const std::string text = l.empty() ? value().value_or("") : l;
        measuredValue_ = l.empty() && !text.empty();
        if (font) font->measureText(text, &w, &h, false);
    }
    measuredFont_ = font;
    measuredGeneration_ = generation;
    item_ = Box{0, 0, w, h};
    body_ = item_;
    if (!chained) return;
    next_ = newest;
    if (newest) newest->prev_ = this;
    PageViewWidget::set_cell_item(node_, this);
}

bool CellItem::is_active() {
    if (!node_) return false;
    const std::string v = value().value_or("");
    if (!v.empty()) {
        if (VQSObject n = value_node(); n && static_cast<int16_t>(ZFLGetFormatResult(n)) != 0) return false;
    }
    return MeasurableItem::is_active();
}

bool CellItem::selects() { return node_ && cell_task_type(node_) == task_type::kSelect; }

void CellItem::on_value_changed() {
    if (owner_) owner_->cell_changed(this, kOptionValue16);
}

void CellItem::on_label_changed() {
    if (owner_) owner_->cell_changed(this, kOptionLabel);
}

void CellItem::detach_from_list(bool keepSelection) {
    if (!owner_) return;
    ListItem *owner = owner_;
    owner_ = nullptr;
    owner->cell_detached(this, keepSelection);
}

// ---- ListItem

ListItem::~ListItem() { drop_cells(); }

void ListItem::drop_cells() {
    if (ListControl *l = entry_list()) l->clear_cells();
    if (!cells_) return;
    ListCursor c = nullptr;
    while (MeasurableItem *m = cells_->get_next(c))
        if (auto *cell = dynamic_cast<CellItem *>(m)) cell->forget_list();
    cells_.reset();
}

void ListItem::register_item() {
    InteractiveItem::register_item();
    rebuild_cells();
}

void ListItem::rebuild_cells() {
    drop_cells();
    cells_ = std::make_unique<ItemList>(list_ ? list_->fonts() : nullptr, list_ ? list_->pane() : nullptr,
                                        list_ ? list_->host() : nullptr);
    cellCount_ = 0;
    const std::string group = reference_literal(node_, "group").value_or("");
    if (group.empty() || !node_) return;
    // The group's cells as the form's group look-up walks them; the lists of a page that
    // show one group walk it once while the form stays unchanged.
    const PageHost *h = host();
    ItemList::CellGroup *kept = list_ ? list_->cell_group(group, h ? h->appearance_generation() : 0) : nullptr;
    std::vector<VQSObject> walked;
    std::vector<VQSObject> &cells = kept ? kept->cells : walked;
    if (!kept || !kept->walked) {
        const ProbeErrors probe;
        cells.clear();
        for (VQSObject cell = ZFLDereference(node_, group.c_str(), item_type::kCell, kFirstOfGroup); cell;
             cell = ZFLDereference(cell, group.c_str(), item_type::kCell, kNextOfGroup))
            cells.push_back(cell);
        if (kept) kept->walked = true;
    }
    for (VQSObject cell : cells) {
        auto *c = new CellItem(cells_.get(), cell, this);
        c->register_item();
        if (const std::string n = c->name(); n.empty() || cells_->get_by_key(n) != c) delete c;
        else ++cellCount_;
    }
}

void ListItem::measure_cells(int32_t &widest, int32_t &total) {
    widest = total = 0;
    if (!font_) return;
    const PageHost *h = host();
    const uint64_t generation = h ? h->appearance_generation() : 0;
    ListCursor c = nullptr;
    while (MeasurableItem *m = cells_ ? cells_->get_next(c) : nullptr) {
        int32_t w = 0, ht = 0;
        auto *cell = dynamic_cast<CellItem *>(m);
        if (cell && cell->measured_value_in(font_, generation)) {
            // Measured from its value in this font since the form last changed.
            w = cell->cell_width();
            ht = cell->cell_height();
        } else {
            std::string v = m->value().value_or("");
            if (v.empty()) v.assign(1, ' ');
            font_->measureText(v, &w, &ht, false);
        }
        widest = std::max(widest, w);
        total += ht;
    }
}

CellItem *ListItem::cell_at(int32_t index) {
    if (!cells_ || index < 0) return nullptr;
    ListCursor c = nullptr;
    int32_t i = 0;
    while (MeasurableItem *m = cells_->get_next(c)) {
        if (i++ == index) return dynamic_cast<CellItem *>(m);
    }
    return nullptr;
}

int32_t ListItem::index_of_value() {
    const std::string v = value().value_or("");
    if (v.empty() || !cells_) return -1;
    VQSObject named = nullptr;
    {
        const ProbeErrors probe;
        named = ZFLDereference(page_node(), v.c_str(), 0, kByName);
    }
    if (!named) return -1;
    ListCursor c = nullptr;
    int32_t i = 0;
    while (MeasurableItem *m = cells_->get_next(c)) {
        if (m->node() == named) {
            auto *cell = dynamic_cast<CellItem *>(m);
            return cell && cell->is_active() && cell->selects() ? i : -1;
        }
        ++i;
    }
    return -1;
}

void ListItem::select_value_cell(bool rebuild) {
    if (selecting_) return;
    selecting_ = true;
    const int32_t index = index_of_value();
    if (ListControl *l = entry_list()) l->select(index);
    if (auto *p = dynamic_cast<PopupWidget *>(widget_.data())) p->update();
    if (index < 0 && !value().value_or("").empty()) {
        if (rebuild) {
            rebuild_cells();
            fill_widget();
        } else {
            set_value_text("", std::nullopt);
            commit_input();
        }
    }
    selecting_ = false;
}

void ListItem::cell_changed(CellItem *cell, int32_t optionCode) {
    if (ListControl *l = entry_list()) l->update_cell(cell, optionCode);
    if (type() != item_type::kComboBox) select_value_cell(false);
    if (widget_) widget_->update();
}

void ListItem::cell_detached(CellItem *cell, bool keepSelection) {
    if (!keepSelection && type() != item_type::kComboBox) select_value_cell(false);
    if (ListControl *l = entry_list()) l->remove_cell(cell);
}

void ListItem::fill_widget() {
    ListControl *l = entry_list();
    if (!l) return;
    l->clear_cells();
    ListCursor c = nullptr;
    while (MeasurableItem *m = cells_ ? cells_->get_next(c) : nullptr)
        if (auto *cell = dynamic_cast<CellItem *>(m)) l->add_cell(cell);
    if (type() != item_type::kComboBox) select_value_cell(false);
}

namespace {
int32_t g_choicesPosted = 0; // UI thread only
} // namespace

int32_t ListItem::choices_posted() { return g_choicesPosted; }

void ListItem::post_choice(int32_t index, Choice how) {
    const QPointer<QWidget> widget = widget_;
    if (!widget) return;
    ++g_choicesPosted;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [widget, index, how] {
            --g_choicesPosted;
            if (ListItem *item = widget ? list_item_of(widget.data()) : nullptr) item->take_choice(index, how);
        },
        Qt::QueuedConnection);
}

CellItem *ListItem::choosable_cell(int32_t index) {
    ListControl *entries = entry_list();
    CellItem *cell = cell_at(index);
    if (!cell || !entries || !entries->is_cell_enabled(index)) return nullptr;
    if (edit_state(true) == 1 || is_locked()) {
        // The value may not change: the list shows the value's row again.
        entries->select(index_of_value());
        if (widget_) widget_->update();
        return nullptr;
    }
    return cell;
}

CellItem *ListItem::cell_named(const std::string &name, int32_t *index) {
    if (index) *index = -1;
    ListCursor c = nullptr;
    int32_t i = 0;
    while (MeasurableItem *m = cells_ && !name.empty() ? cells_->get_next(c) : nullptr) {
        if (m->name() == name) {
            if (index) *index = i;
            return dynamic_cast<CellItem *>(m);
        }
        ++i;
    }
    return nullptr;
}

void ListItem::run_cell_task(VQSObject cellNode) {
    if (PageHost *h = host(); h && cellNode) h->run_task(cellNode, cell_task_type(cellNode));
}

void ListItem::take_choice(int32_t index, Choice how) {
    CellItem *cell = choosable_cell(index);
    if (!cell || !node_) return;
    const std::string name = cell->name();
    VQSObject cellNode = cell->node();
    const bool selects = cell->selects() && cell->is_active();
    // The item goes with its widget (a task or a compute may take the page away).
    const QPointer<QWidget> widget = widget_;
    auto here = [this, &widget] { return widget && list_item_of(widget.data()) == this; };
    std::string chosen;
    if (selects) {
        chosen = cell_reference(cellNode, node_);
        run_cell_task(cellNode);
        if (!here()) return;
    }
    if (value().value_or("") != chosen) {
        set_value_text(chosen, std::nullopt);
        commit_input();
        if (!here()) return;
        if (!cell_named(name)) {
            // The value's change rebuilt the cells without this one.
            if (!chosen.empty()) {
                set_value_text("", std::nullopt);
                commit_input();
            }
            return;
        }
    }
    if (selects) return;
    int32_t at = -1;
    cell = cell_named(name, &at);
    if (!cell) return;
    if (type() == item_type::kList) {
        // The row stays marked though the value names no cell: Enter or a double click on
        // it runs the cell's task.
        if (ListControl *l = entry_list()) l->select(at);
        if (how != Choice::Chosen) return;
    }
    // Last: the task may take the page, and this item, away.
    run_cell_task(cell->node());
}

std::optional<std::string> ListItem::error_message() {
    if (edit_state(true) == 1 || !node_) return std::nullopt;
    VQSObject record = nullptr;
    if (ZFLGetCheckRec(node_, &record) != 0 || !record) {
        ZEClearError(0);
        return std::nullopt;
    }
    if (!value_node()) FTSetInputStringEx(record, "");
    if (FTCheckValue(record, 0) == 0) return std::nullopt;
    return VisibleItem::error_message();
}

QColor ListItem::list_bg_colour() {
    const Colour c = bg_colour();
    return c.transparent ? QColor(Qt::white) : c.qcolor();
}

QFont ListItem::list_font() { return font_ ? font_->font() : QFont(); }

int32_t ListItem::list_zoom() { return host() ? host()->zoom() : 100; }

void ListItem::list_notify(int code) {
    if (code == 1 || code == 2) {
        if (type() == item_type::kList)
            if (ListControl *l = entry_list()) post_choice(l->selection(), code == 2 ? Choice::Chosen : Choice::Moved);
        return;
    }
    if (PaneSurface *p = pane()) p->on_command(controlId_, code, widget_.data());
}

bool ListItem::popup_set_activated(bool on) {
    if (!node_) return false;
    // Written as the item's own change: under the document's compute suppression, then the
    // change pass is told whose change it is. Written bare, the pass took "on" for a
    // compute asking to activate the popup and wrote it back to "off": the list never
    // opened.
    ActivatedEvent(this, host()).set_activated(on ? kActivatedOn : kActivatedOff);
    return reference_literal(node_, "activated").value_or("") == "on";
}

ListMeasureInput ListItem::measure_input(bool labelAlways) {
    ListMeasureInput in;
    measure_cells(in.widestCell, in.cellsHeight);
    std::string chars, lines;
    size_literals(chars, lines);
    in.characters = size_number(chars);
    in.lines = size_number(lines);
    const std::string l = label().value_or("");
    if (labelFont_ && (labelAlways || !l.empty())) {
        labelFont_->measureLabel(l, form_version_at_least(kVersion60) || label_border_width() != 0, &in.labelWidth,
                                 &in.labelHeight);
    }
    if (font_) {
        in.lineHeight = font_->lineHeight();
        if (in.characters > 0 && in.lines > 0)
            font_->measureCells(in.characters, in.lines, &in.cellsBoxWidth, &in.cellsBoxHeight, false);
        int32_t h = 0;
        font_->measureCells(kEmptyComboCharacters, 1, &in.emptyComboWidth, &h, false);
    }
    return in;
}

void ListItem::place_measured(const ListSizes &s, int32_t prevY, int32_t prevHeight) {
    item_ = Box{kFormMarginX, prevY + prevHeight + kFormMarginY, s.itemWidth, s.itemHeight};
    labelBox_ = Box{item_.x, item_.y, s.labelWidth, s.labelHeight};
    body_ = Box{item_.x, item_.y + s.labelHeight, s.bodyWidth, s.bodyHeight};
}

std::string ListItem::cell_label_or_value(CellItem *cell) { return cell ? cell->cell_display_text() : std::string(); }

// ---- ListBoxItem

void ListBoxItem::measure(int32_t, int32_t prevY, int32_t, int32_t prevHeight) {
    place_measured(measure_list(measure_input(true)), prevY, prevHeight);
}

void ListBoxItem::layout(int32_t prevX, int32_t prevY, int32_t prevWidth, int32_t prevHeight) {
    MeasurableItem::layout(prevX, prevY, prevWidth, prevHeight);
    // A list narrower or lower than its cells makes room for a scroll bar.
    int32_t widest = 0, total = 0;
    measure_cells(widest, total);
    const int32_t s = kListScrollBar;
    if (item_.width < widest + kListFrame && !placement_.heightSet) {
        if (!placement_.bottomFixed) {
            item_.height += s;
            body_.height += s;
        } else if (!placement_.topFixed) {
            item_.y -= s;
            body_.y -= s;
            item_.height += s;
            body_.height += s;
        }
    }
    if (item_.height < total + kListFrame + labelBox_.height && !placement_.widthSet) {
        if (!placement_.rightFixed) {
            item_.width += s;
            body_.width += s;
        } else if (!placement_.leftFixed) {
            item_.x -= s;
            body_.x -= s;
            item_.width += s;
            body_.width += s;
        }
    }
}

bool ListBoxItem::create_widget() {
    PaneSurface *p = pane();
    if (!p || !create_label()) return false;
    take_control_id();
    auto *l = new ListControl(p->surface(), this, body_.width);
    widget_ = l;
    entries_ = l;
    fill_widget();
    return true;
}

void ListBoxItem::detach_widget() {
    if (ListControl *l = list_widget()) {
        l->clear_cells();
        l->detach();
    }
}

ListControl *ListBoxItem::list_widget() const { return qobject_cast<ListControl *>(widget_.data()); }

void ListBoxItem::position_widgets() {
    position_label();
    ListControl *l = list_widget();
    PaneSurface *p = pane();
    if (!l || !p || !host()) return;
    const int32_t z = host()->zoom();
    l->apply_zoom(z);
    const ZoomRect r = zoom_list(ZoomRect{body_.x - 1, body_.y - 1, body_.width + 2, body_.height + 2}, z);
    l->hide();
    l->setGeometry(r.x - p->scroll_x(), r.y - p->scroll_y(), r.width, r.height);
    if (is_visible()) l->show();
}

void ListBoxItem::on_value_changed() {
    select_value_cell(true);
    refresh();
}

void ListBoxItem::fill_widget() { ListItem::fill_widget(); }

std::string ListBoxItem::spoken_text() {
    std::string out = words({label().value_or(""), reference_literal(node_, "acclabel").value_or("")});
    const int32_t i = index_of_value();
    if (CellItem *c = i >= 0 ? cell_at(i) : nullptr)
        out += words({cell_label_or_value(c), bundle_string(7881, 0, false)}); // "selected"
    else
        out += words({bundle_string(7887, 0, false)}); // "nothing selected"
    if (edit_state(true) == 1) out += ". " + bundle_string(7888, 0, false) + " "; // "read only"
    return out;
}

void ListBoxItem::print(ScalingDC &dc, const QRect &box) {
    ListControl::PrintJob job;
    job.box = box;
    job.value = value().value_or("");
    job.active = is_active();
    job.font = font_;
    job.lineHeight = font_ ? font_->lineHeight() : 0;
    job.bodyWidth = body_.width;
    job.fontColour = font_colour().colorref() & 0xFFFFFF;
    ListCursor c = nullptr;
    while (MeasurableItem *m = cells_ ? cells_->get_next(c) : nullptr) {
        auto *cell = dynamic_cast<CellItem *>(m);
        if (!cell) continue;
        const std::string t = cell->cell_display_text();
        int32_t w = 0, h = 0;
        if (font_) font_->measureText(t, &w, &h, false);
        job.widestText = std::max(job.widestText, w);
        ListControl::PrintedCell pc;
        pc.text = QString::fromStdString(t).toStdU16String();
        pc.name = cell->name();
        pc.active = cell->is_active();
        job.cells.push_back(std::move(pc));
    }
    ListControl::print(dc, job);
}

// ---- PopupItem

void PopupItem::measure(int32_t, int32_t prevY, int32_t, int32_t prevHeight) {
    ListMeasureInput in = measure_input(false);
    if (font_)
        font_->measureCells(std::max(1, in.characters), std::max(1, in.lines), &in.cellsBoxWidth, &in.cellsBoxHeight,
                            false);
    int32_t w = 0, h = 0;
    if (font_) font_->measureText(popup_label(), &w, &h, false);
    in.labelWidth = w;
    in.labelHeight = 0;
    place_measured(measure_popup(in), prevY, prevHeight);
}

bool PopupItem::create_widget() {
    PaneSurface *p = pane();
    if (!p) return false;
    take_control_id();
    auto *w = new PopupWidget(p->surface(), this, body_.width, body_.height);
    widget_ = w;
    entries_ = w->list();
    fill_widget();
    return true;
}

void PopupItem::detach_widget() {
    if (PopupWidget *w = popup_widget()) {
        w->list()->clear_cells();
        w->detach();
    }
}

PopupWidget *PopupItem::popup_widget() const { return qobject_cast<PopupWidget *>(widget_.data()); }

void PopupItem::position_widgets() {
    PopupWidget *w = popup_widget();
    PaneSurface *p = pane();
    if (!w || !p || !host()) return;
    const int32_t z = host()->zoom();
    const int32_t lineHeight = font_ ? font_->lineHeight() : body_.height - kListFrame;
    w->set_zoom(z);
    w->hide();
    w->setGeometry(z * body_.x / 100 - p->scroll_x(), z * body_.y / 100 - p->scroll_y(), z * body_.width / 100,
                   z * (lineHeight + kListFrame) / 100);
    if (is_visible()) w->show();
}

void PopupItem::on_value_changed() {
    select_value_cell(true);
    refresh();
}

void PopupItem::on_label_changed() {
    select_value_cell(false);
    refresh();
}

std::string PopupItem::display_text() {
    const std::string v = value().value_or("");
    if (!v.empty()) {
        VQSObject cell = nullptr;
        {
            const ProbeErrors probe;
            cell = ZFLDereference(ZFLGetParent(node_), v.c_str(), 0, kByName);
        }
        if (cell) {
            const std::string mine = reference_literal(node_, "group").value_or("");
            const std::string theirs = reference_literal(cell, "group").value_or("");
            if (!mine.empty() && mine == theirs) {
                const std::optional<std::string> t = reference_literal(cell, "type");
                if (reference_literal(cell, "active").value_or("") != "off" && (!t || *t == "select"))
                    return reference_literal(cell, "value").value_or("");
                return {};
            }
        }
    }
    return popup_label();
}

std::string PopupItem::popup_label() { return reference_literal(node_, "label").value_or(""); }

bool PopupItem::passes_key_on(const KeyStroke &key) { return classify_key(key) != 2; }

std::string PopupItem::spoken_text() {
    std::string out = words({reference_literal(node_, "acclabel").value_or("")});
    const int32_t i = index_of_value();
    if (CellItem *c = i >= 0 ? cell_at(i) : nullptr)
        out += words({c->value().value_or(""), bundle_string(7881, 0, false)}); // "selected"
    else
        out += words({popup_label()});
    out += words({bundle_string(7033, 0, false)}); // "This is a popup list. ..."
    if (edit_state(true) == 1) out += ". " + bundle_string(7888, 0, false) + " ";
    return out;
}

void PopupItem::print(ScalingDC &dc, const QRect &box) {
    const int32_t lineHeight = font_ ? font_->lineHeight() : 0;
    PopupWidget::print(dc, box, lineHeight + kListFrame, QString::fromStdString(display_text()).toStdU16String(),
                       font_, font_colour().colorref() & 0xFFFFFF, justify());
}

// ---- ComboBoxItem

ComboBoxItem::~ComboBoxItem() {
    if (ComboField *e = edit_.data()) {
        e->detach();
        delete e;
    }
}

void ComboBoxItem::register_item() {
    dateFormat_ = false;
    for (VQSObject child : node_children(option_node(node_, "format"))) {
        const QString l = QString::fromStdString(node_literal(child).value_or(""));
        if (l.compare(QStringLiteral("date"), Qt::CaseInsensitive) == 0) dateFormat_ = true;
    }
    ListItem::register_item();
}

bool ComboBoxItem::has_date_format() { return dateFormat_; }

bool ComboBoxItem::date_mode() {
    return dateFormat_ && form_version_at_least(0x06010000) &&
           (reference_literal(node_, "group").value_or("").empty() || cellCount_ == 0);
}

void ComboBoxItem::measure(int32_t, int32_t prevY, int32_t, int32_t prevHeight) {
    place_measured(measure_combo(measure_input(false)), prevY, prevHeight);
}

bool ComboBoxItem::create_widget() {
    PaneSurface *p = pane();
    if (!p || !create_label()) return false;
    take_control_id();
    auto *e = new ComboField(p->surface(), this, -1);
    edit_ = e;
    if (font_) e->set_base_font(font_->font());
    e->set_alignment(alignment());
    on_edit_state_changed();
    apply_text_colours(e);
    e->set_border(has_border());
    e->set_text(value().value_or(""));
    e->document()->setModified(false);
    auto *b = new ComboButton(p->surface(), this, body_.width, body_.height, e);
    widget_ = b;
    entries_ = b->list();
    fill_widget();
    return true;
}

void ComboBoxItem::on_appearance_changed(int32_t optionCode) {
    if (ComboField *e = edit_.data(); e && optionCode == option_code::kJustify) e->set_alignment(alignment());
    ListItem::on_appearance_changed(optionCode);
}

void ComboBoxItem::detach_widget() {
    if (ComboButton *b = button()) {
        b->list()->clear_cells();
        b->detach();
        b->detach_combo();
    }
    if (ComboField *e = edit_.data()) e->detach();
}

ComboButton *ComboBoxItem::button() const { return qobject_cast<ComboButton *>(widget_.data()); }

void ComboBoxItem::position_widgets() {
    position_label();
    ComboButton *b = button();
    ComboField *e = edit_.data();
    PaneSurface *p = pane();
    if (!b || !e || !p || !host()) return;
    const int32_t z = host()->zoom();
    const int32_t lineHeight = font_ ? font_->lineHeight() : body_.height - kListFrame;
    const int32_t part = z * b->part_width() / 100, h = z * (lineHeight + kListFrame) / 100;
    const int32_t x = z * body_.x / 100 - p->scroll_x(), y = z * body_.y / 100 - p->scroll_y();
    const int32_t w = z * body_.width / 100;
    b->set_zoom(z);
    b->hide();
    e->hide();
    b->setGeometry(x + w - part, y, part, h);
    e->setGeometry(x, y, w - part, h);
    e->apply_zoom(z);
    if (is_visible()) {
        b->show();
        e->show();
    }
}

void ComboBoxItem::on_value_changed() {
    // An edit part that shows the value already keeps its text and caret.
    if (ComboField *e = edit_.data(); e && e->get_value(false, false) != value().value_or("")) {
        e->set_text(value().value_or(""));
        e->document()->setModified(false);
    }
    refresh();
}

void ComboBoxItem::fill_widget() {
    ListItem::fill_widget();
    if (ComboField *e = edit_.data()) e->set_text(value().value_or(""));
}

void ComboBoxItem::refresh() {
    // The edit part is drawn as a field: a value that fails its format shows the error
    // colour there, as it does in a field with the same format.
    if (ComboField *e = edit_.data()) {
        apply_text_colours(e);
        e->update();
    }
    ListItem::refresh();
}

int32_t ComboBoxItem::commit_input() {
    const std::string text = edit_ ? edit_->get_value(false, false) : value().value_or("");
    if (is_locked()) {
        if (!text.empty()) tb::ui::beep();
        return 0;
    }
    const int32_t first = set_value_text(text, std::nullopt);
    const int32_t second = InteractiveItem::commit_input();
    return first != 0 ? first : second;
}

void ComboBoxItem::commit_typed_input(bool beep, bool onlyWhenLeft) {
    if (ComboField *e = edit_.data()) e->commit_typed_input(beep, onlyWhenLeft);
}

void ComboBoxItem::on_edit_state_changed() {
    ComboField *e = edit_.data();
    if (!e) return;
    e->set_read_only(edit_state(true) == 1);
    e->set_write_only(edit_state(false) == 2);
    e->update();
}

bool ComboBoxItem::field_has_check() {
    VQSObject record = nullptr;
    const bool has = node_ && ZFLGetCheckRec(node_, &record) == 0 && record;
    if (!has) ZEClearError(0);
    return has;
}

void ComboBoxItem::take_choice(int32_t index, Choice) {
    CellItem *cell = choosable_cell(index);
    if (!cell || !node_) return;
    const std::string name = cell->name();
    VQSObject cellNode = cell->node();
    const bool selects = cell->selects() && cell->is_active();
    const QPointer<QWidget> widget = widget_;
    auto here = [this, &widget] { return widget && list_item_of(widget.data()) == this; };
    std::string text;
    if (selects) {
        text = cell->value().value_or("");
        run_cell_task(cellNode);
        if (!here()) return;
    }
    if (ComboField *e = edit_.data()) e->set_text(text);
    commit_input();
    if (!here() || selects) return;
    if (CellItem *again = cell_named(name)) run_cell_task(again->node());
}

void ComboBoxItem::combo_show_date_picker() {
    const std::string current = edit_ ? edit_->get_value(false, false) : value().value_or("");
    const QPointer<QWidget> widget = widget_;
    std::optional<std::string> picked;
    if (datePickerForTest) {
        picked = datePickerForTest(current);
    } else {
        VQSObject valueNode = nullptr;
        {
            const ProbeErrors probe;
            valueNode = ZFLDereference(node_, "value", 0, 0x10001);
            forget_option_reads();
        }
        // The calendar waits in an event loop of its own: the page's timers keep still.
        const ApiCallScope busy;
        picked = show_date_picker(edit_ ? static_cast<QWidget *>(edit_.data()) : widget_.data(), valueNode, current);
    }
    if (!picked) return; // cancelled: the value stays and nothing is committed
    if (!widget || list_item_of(widget.data()) != this) return; // the page went while the calendar showed
    // The date is written under the document's compute-suppression count, as an item's
    // `activated` is: the change pass waits while the form's computes react to the write,
    // then runs once for it.
    PageHost *h = host();
    if (h) h->hold_change_pass(true);
    if (ComboField *e = edit_.data()) {
        e->set_text(*picked);
        e->moveCursor(QTextCursor::End);
    }
    commit_input();
    if (h) {
        h->hold_change_pass(false);
        h->apply_form_changes();
    }
}

std::string ComboBoxItem::spoken_text() {
    std::string out = words({label().value_or(""), reference_literal(node_, "acclabel").value_or("")});
    const int32_t state = edit_state(false);
    if (state != 2) {
        const std::string v = value().value_or("");
        if (!v.empty()) out += words({bundle_string(7886, 0, false), v}); // "contains"
        else out += words({bundle_string(7885, 0, false)});                // "is empty"
    }
    out += words({bundle_string(7034, 0, false)}); // "This is an editable combobox. ..."
    if (edit_state(true) == 1) out += ". " + bundle_string(7888, 0, false) + " ";
    if (state == 2) out += words({bundle_string(7889, 0, false)});
    return out;
}

void ComboBoxItem::print(ScalingDC &dc, const QRect &box) {
    const int32_t lineHeight = font_ ? font_->lineHeight() : 0;
    PopupWidget::print(dc, box, lineHeight + kListFrame, QString::fromStdString(value().value_or("")).toStdU16String(),
                       font_, font_colour().colorref() & 0xFFFFFF, justify());
}

MeasurableItem *make_list_kind_item(ItemList *list, VQSObject node, bool printing) {
    switch (node_type(node)) {
    case item_type::kList: return new ListBoxItem(list, node, printing);
    case item_type::kPopup: return new PopupItem(list, node, printing);
    case item_type::kComboBox: return new ComboBoxItem(list, node, printing);
    default: return nullptr;
    }
}

} // namespace tb::viewer
