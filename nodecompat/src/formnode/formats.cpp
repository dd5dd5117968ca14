// Form-node methods: format (filled in as the area is built).
#include "formnode/slots.h"

namespace tb::nodecompat {

void fill_format_slots(FormNodeTable &) {}

} // namespace tb::nodecompat
