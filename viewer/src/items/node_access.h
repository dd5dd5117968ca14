// Reading a form node's options for the items: option nodes by name, their literals and
// the literals of their arguments, item names, type codes and form versions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "items/item_types.h"
#include "tamberly/vqs_object.h"

namespace tb::viewer {

// The option node of an item (null when it has none).
VQSObject option_node(VQSObject item, const char *option);
// The literal of a node (absent when it has none).
std::optional<std::string> node_literal(VQSObject node);
// The character set the viewer's narrow reads of literals name: the library's narrow
// default is Latin-1, which turns every other character into '?', while the viewer's
// narrow texts are UTF-8 throughout.
inline constexpr const char *kLiteralCharSet = "UTF-8";
// The literal a reference names from a node ("size[0]", "global.bgcolor").
std::optional<std::string> reference_literal(VQSObject node, const char *reference);
// An item named by a reference from a node ("global", "global.global").
VQSObject item_by_reference(VQSObject node, const char *reference);
// The child of a node with that name (a page of a form, an item of a page), or null.
VQSObject child_named(VQSObject node, const std::string &name);
// The children of a node, in order.
std::vector<VQSObject> node_children(VQSObject node);
// The first child of a node (a page's `global` item), or null.
VQSObject first_child(VQSObject node);
// The literals of an option's arguments (an argument without one gives "").
std::vector<std::string> argument_literals(VQSObject option);
// The item's own name.
std::string node_name(VQSObject node);
// The item type code of a node (0 without a node).
int32_t node_type(VQSObject node);
// The form a node belongs to: its topmost ancestor (the node itself when it has no
// parent; null without a node).
VQSObject form_of(VQSObject node);
// The parent of a node (null without one).
VQSObject parent_of(VQSObject node);
// The packed version of a form node (0 without one).
uint32_t form_version_of(VQSObject formNode);
// Whether an option is valid for an item type.
bool option_valid(int32_t itemType, const char *option);
// The same by the option's code.
bool option_valid_code(int32_t itemType, int32_t optionCode);

} // namespace tb::viewer
