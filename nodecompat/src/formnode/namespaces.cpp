// Form-node methods: namespace (filled in as the area is built).
#include "formnode/slots.h"

namespace tb::nodecompat {

void fill_namespace_slots(FormNodeTable &) {}

} // namespace tb::nodecompat
