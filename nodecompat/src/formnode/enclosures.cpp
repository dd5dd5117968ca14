// Form-node methods: enclosure (filled in as the area is built).
#include "formnode/slots.h"

namespace tb::nodecompat {

void fill_enclosure_slots(FormNodeTable &) {}

} // namespace tb::nodecompat
