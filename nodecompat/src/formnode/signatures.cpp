// Form-node methods: signature (filled in as the area is built).
#include "formnode/slots.h"

namespace tb::nodecompat {

void fill_signature_slots(FormNodeTable &) {}

} // namespace tb::nodecompat
