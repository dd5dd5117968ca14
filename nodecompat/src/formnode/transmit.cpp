// Form-node methods: transmit (filled in as the area is built).
#include "formnode/slots.h"

namespace tb::nodecompat {

void fill_transmit_slots(FormNodeTable &) {}

} // namespace tb::nodecompat
