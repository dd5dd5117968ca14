// Form-node methods: navigation (filled in as the area is built).
#include "formnode/slots.h"

namespace tb::nodecompat {

void fill_navigation_slots(FormNodeTable &) {}

} // namespace tb::nodecompat
