// Form-node methods: validation (filled in as the area is built).
#include "formnode/slots.h"

namespace tb::nodecompat {

void fill_validation_slots(FormNodeTable &) {}

} // namespace tb::nodecompat
