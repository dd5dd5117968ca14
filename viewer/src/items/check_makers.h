// The makers of check, radio and spacer items, for the item list's factory: declared
// apart from the items themselves so that the list and these items include one another in
// one direction only.
#pragma once

#include "tamberly/vqs_object.h"

namespace tb::viewer {

class ItemList;
class InteractiveItem;
class MeasurableItem;

InteractiveItem *make_check_item(ItemList *list, VQSObject node, bool printing);
InteractiveItem *make_radio_item(ItemList *list, VQSObject node, bool printing);
MeasurableItem *make_spacer_item(ItemList *list, VQSObject node);

} // namespace tb::viewer
