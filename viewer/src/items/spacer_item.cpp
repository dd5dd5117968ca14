// The spacer item (see spacer_item.h).
#include "items/spacer_item.h"

#include "items/node_access.h"

namespace tb::viewer {

// Makes an item that only takes up room, measured by its label's literal text, or by an empty
// string when the label yields none.
MeasurableItem *make_spacer_item(ItemList *list, VQSObject node) { return new SpacerItem(list, node); }

std::optional<std::string> SpacerItem::measure_text() {
    if (!option_valid(type(), "label")) return std::nullopt;
    return node_literal(label_node()).value_or("");
}

int32_t SpacerItem::line_spacing() { return line_spacing_option(); }

} // namespace tb::viewer
