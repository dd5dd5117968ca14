// Form-node methods: lifecycle (filled in as the area is built).
#include "formnode/slots.h"

namespace tb::nodecompat {

void fill_lifecycle_slots(FormNodeTable &) {}

} // namespace tb::nodecompat
