// Form-node methods: writing (filled in as the area is built).
#include "formnode/slots.h"

namespace tb::nodecompat {

void fill_writing_slots(FormNodeTable &) {}

} // namespace tb::nodecompat
