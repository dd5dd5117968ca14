// Form-node methods: literal (filled in as the area is built).
#include "formnode/slots.h"

namespace tb::nodecompat {

void fill_literal_slots(FormNodeTable &) {}

} // namespace tb::nodecompat
