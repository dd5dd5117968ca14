// The radio item and its rings (see radio_item.h).
#include "items/radio_item.h"

#include <QPalette>

#include <cstdio>

#include "formNodeP.h"
#include "items/node_access.h"
#include "items/option_reads.h"
#include "items/probe_errors.h"
#include "items/radio_widget.h"
#include "platform/ui/message_box.h"
#include "tamberly/formnode_functions.h"
#include "tamberly/legacy_errors.h"
#include "tamberly/xfdl_functions.h"
#include "viewerkit/messages.h"

namespace tb::viewer {
namespace {
// Creates radio items, writes their group's values and describes them for speech and print.
// link_radio_rings joins the members of each group through next_, and the display, write and
// teardown code walks that ring until it returns to its start or meets null. A selection is
// planned for the whole ring first, then shown in the widgets, then written in one call. The rings
// therefore have to be linked before choosing one member can clear the others.
constexpr int32_t kReferenceCreates = 0x10001;
constexpr int32_t kLocation = 7020, kMsgInternalCall = 118;

// The value node of an item, made when it is missing; null when it cannot be made or a
// signature locks it.
VQSObject writable_value(VQSObject item) {
    // Declared first so that it outlives both probing calls below: errors from a failed lookup or
    // lock test are dropped on every return path.
    const ProbeErrors probe;
    VQSObject v = item ? ZFLDereference(item, "value", 0, kReferenceCreates) : nullptr;
    forget_option_reads();
    if (!v) return nullptr;
    int32_t locked = 0;
    if (ZFLIsWriteable(v, 0, &locked) != 0 || locked != 0) return nullptr;
    return v;
}
} // namespace

InteractiveItem *make_radio_item(ItemList *list, VQSObject node, bool printing) {
    return new RadioItem(list, node, printing);
}

RadioItem::~RadioItem() {
    if (next_ && next_ != this) {
        // Finds the member pointing here and joins it to the one after. With A, B, C and B going,
        // p moves from C to A, and A then points to C. With two members the other would point to
        // itself, so it gets null and counts as unlinked.
        RadioItem *p = next_;
        while (p->next_ && p->next_ != this) p = p->next_;
        if (p->next_ == this) p->next_ = next_ == p ? nullptr : next_;
    }
    next_ = nullptr;
}

bool RadioItem::create_widget() {
    PaneSurface *p = pane();
    if (!p || !create_label()) return false;
    // The id must be taken before the widget is built, since the constructor receives it.
    take_control_id();
    auto *w = new RadioButtonWidget(p->surface(), this, controlId_);
    widget_ = w;
    if (value().value_or("") == bundle_string(toggle_text::kOnValue, 0, false)) w->switch_on();
    w->update();
    return true;
}

void RadioItem::on_value_changed() {
    // Updates this member's widget only; the ring is not walked here. There may be no widget yet.
    if (ToggleWidget *w = toggle_widget()) w->set_state(value_on() ? 1 : 0);
    refresh();
}

int32_t RadioItem::commit_input() {
    // Tested before the signature, so an item that is both read-only and signed stays silent.
    if (read_only()) return 0;
    if (signature_locked()) {
        tb::ui::beep();
        return 0;
    }
    select_in_group(true);
    return InteractiveItem::commit_input();
}

int32_t RadioItem::set_value_text(const std::string &, const std::optional<std::string> &) {
    ZERegisterStrErrorEx(nullptr, __FILE__, __DATE__ " " __TIME__, __LINE__, 8, 0, kLocation, kMsgInternalCall,
                         "A radio button's value cannot be set as text.");
    return -1;
}

VQSObject RadioItem::writable_value_node() { return writable_value(node_); }

std::optional<std::string> RadioItem::group() {
    const std::optional<std::string> g = reference_literal(node_, "group");
    if (!g || g->empty()) return std::nullopt;
    groupCopy_ = *g;
    return g;
}

void RadioItem::show_group_state(bool selectThis) {
    RadioItem *m = this;
    // The body runs before the test, so an unlinked radio, whose next_ is null, still updates its
    // own widget.
    do {
        if (ToggleWidget *w = m->toggle_widget()) w->set_state(selectThis ? (m == this ? 1 : 0) : (m->value_on() ? 1 : 0));
        m = m->next_;
    } while (m && m != this);
}

// All or nothing: one member without a writable value node cancels the plan before any literal is
// written. nodes[i] pairs with literals[i]; choosing B in the ring A, B, C gives B "on", C "off",
// A "off".
std::optional<RadioItem::GroupWrite> RadioItem::plan_selection() {
    GroupWrite plan;
    VQSObject own = writable_value_node();
    if (!own) return std::nullopt;
    plan.nodes.push_back(own);
    plan.literals.push_back(bundle_string(toggle_text::kOn, 0, false));
    const std::string off = bundle_string(toggle_text::kOff, 0, false);
    for (RadioItem *m = next_; m && m != this; m = m->next_) {
        VQSObject v = m->writable_value_node();
        if (!v) return std::nullopt;
        plan.nodes.push_back(v);
        plan.literals.push_back(off);
    }
    return plan;
}

bool RadioItem::select_in_group(bool markModified) {
    const std::optional<GroupWrite> plan = plan_selection();
    if (!plan) return false;
    if (markModified)
        if (PageHost *h = host()) h->mark_modified();
    // Passes true because the values are not written yet; reading them here would show the old
    // choice.
    show_group_state(true);
    std::vector<const char *> texts;
    // These pointers refer to the strings inside plan, which must stay alive and unchanged until
    // the write returns.
    texts.reserve(plan->literals.size());
    for (const std::string &t : plan->literals) texts.push_back(t.c_str());
    const auto n = static_cast<int32_t>(plan->nodes.size());
    const bool written = ZFLSetLiteralsEx(plan->nodes.data(), n, texts.data(), n, nullptr, 0) == 0;
    forget_option_reads();
    return written;
}

std::string RadioItem::position_text() {
    int position = 1, total = 1;
    const std::optional<std::string> g = group();
    if (g) {
        int count = 0, hidden = 0, mine = 0;
        VQSObject last = nullptr;
        for (VQSObject child : node_children(page_node())) {
            if (node_type(child) != item_type::kRadio || reference_literal(child, "group") != g) continue;
            ++count;
            if (reference_literal(child, "visible") == "off") ++hidden;
            if (child == node_) mine = count;
            last = child;
        }
        // Below two members the answer stays 1 of 1. With four radios and the third hidden, total
        // is 4 - 1 = 3, and the last one reads 3 of 3 rather than 4 of 3.
        if (count >= 2) {
            total = count - hidden;
            position = last == node_ ? total : mine;
        }
    }
    char text[64];
    std::snprintf(text, sizeof text, "%d %s %d", position, bundle_string(toggle_text::kOf, 0, false).c_str(), total);
    return text;
}

std::string RadioItem::spoken_text(bool toggled) {
    std::string out;
    auto add = [&out](const std::string &t) {
        if (!t.empty()) out += t + " ";
    };
    add(label().value_or(""));
    add(reference_literal(node_, "acclabel").value_or(""));
    const std::string on = bundle_string(toggle_text::kOn, 0, false), off = bundle_string(toggle_text::kOff, 0, false);
    std::string v = value().value_or("");
    // Whatever is not "on", a missing value included, turns to "on".
    if (toggled) v = v == on ? off : on;
    out += bundle_string(toggle_text::kRadioButton, 0, false) + " " + position_text() + " " +
           bundle_string(!v.empty() && v != off ? toggle_text::kSelected : toggle_text::kNotSelected, 0, false) + " ";
    if (edit_state(true) == 1) out += ". " + bundle_string(toggle_text::kReadOnly, 0, false) + " ";
    return out;
}

void RadioItem::print(ScalingDC &dc, const Edges &box, const RadioPrintStyle &style) {
    // Needs no widget of its own: the painter is static and takes the look from this item.
    RadioButtonWidget::print(this, dc, box.left, box.top, box.right, box.bottom, style);
}

void link_radio_rings(ItemList &items) {
    if (!items.has_radio_items()) return;
    std::vector<RadioItem *> radios;
    ListCursor c = nullptr;
    while (MeasurableItem *item = items.get_next(c))
        if (auto *r = dynamic_cast<RadioItem *>(item)) radios.push_back(r);
    std::vector<bool> linked(radios.size(), false);
    for (size_t i = 0; i < radios.size(); ++i) {
        if (linked[i]) continue;
        std::vector<RadioItem *> members{radios[i]};
        // Radios already taken by an earlier group are skipped, and one without a group stays
        // alone in members.
        if (const std::optional<std::string> g = radios[i]->group()) {
            for (size_t j = i + 1; j < radios.size(); ++j)
                if (!linked[j] && radios[j]->group() == g) {
                    members.push_back(radios[j]);
                    linked[j] = true;
                }
        }
        linked[i] = true;
        // The modulo closes the ring: of three members, 0 points to 1, 1 to 2 and 2 back to 0.
        for (size_t m = 0; m < members.size(); ++m)
            members[m]->set_next_in_group(members.size() > 1 ? members[(m + 1) % members.size()] : nullptr);
        size_t on = 0;
        // Starting at the last member covers the case of none on. For off, on, on the count is 2
        // and the third is chosen, which writes "off" to the second. Settling passes false, so it
        // does not mark the document modified.
        RadioItem *lastOn = members.back();
        for (RadioItem *m : members)
            if (m->value_on()) ++on, lastOn = m;
        if (on == 1) members.front()->show_group_state(false);
        else lastOn->select_in_group(false);
    }
}

} // namespace tb::viewer
