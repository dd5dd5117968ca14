// Form-node methods: reference (filled in as the area is built).
#include "formnode/slots.h"

namespace tb::nodecompat {

void fill_reference_slots(FormNodeTable &) {}

} // namespace tb::nodecompat
