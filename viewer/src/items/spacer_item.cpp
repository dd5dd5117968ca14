// The spacer item (see spacer_item.h).
#include "items/spacer_item.h"

#include <cstdlib>

#include "items/node_access.h"

namespace tb::viewer {
namespace {
constexpr uint32_t kVersion51 = 0x5010000;

bool is_number(const std::string &s) {
    size_t i = (!s.empty() && (s[0] == '-' || s[0] == '+')) ? 1 : 0;
    if (i >= s.size()) return false;
    for (; i < s.size(); ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}
} // namespace

MeasurableItem *make_spacer_item(ItemList *list, VQSObject node) { return new SpacerItem(list, node); }

std::optional<std::string> SpacerItem::measure_text() {
    if (!option_valid(type(), "label")) return std::nullopt;
    return node_literal(label_node()).value_or("");
}

int32_t SpacerItem::line_spacing() {
    if (!option_valid(type(), "linespacing") || !form_version_at_least(kVersion51)) return 0;
    const std::optional<std::string> l = node_literal(linespacing_node());
    return l && is_number(*l) ? std::atoi(l->c_str()) : 0;
}

} // namespace tb::viewer
