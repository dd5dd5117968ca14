// Which bindings are bound to which form option: the look-up behind the check that refuses
// a second binding of one option, so that the check costs the same however many bindings a
// model holds.
#pragma once

#include <cstdint>
#include <vector>

#include "bindings/binding_record.h"
#include "tamberly/vqs_object.h"

namespace tb::bindmodel::bindings {

// Records that `binding` is bound to `option` now, in place of what it was recorded with
// before (`rec->indexedKey`), under a key kept with the option's node by the DOM module:
// no reference on the node is held, so the bindings never keep their form alive. A node
// that is not one of the DOM module's is not recorded. 0, or 108 when memory ran out
// (nothing changed then).
int32_t index_bound(VQSObject binding, BindingRecord *rec, VQSObject option);

// Forgets what `binding` was recorded with (nothing when it was recorded with nothing).
void unindex_bound(VQSObject binding, BindingRecord *rec);

// The bindings recorded as bound to `option` (without references). A binding recorded
// there may since have come to bind another node: the caller asks each one. Every binding
// whose bound option is `option` is among them. False when memory ran out.
bool bound_to(VQSObject option, std::vector<VQSObject> *out);

} // namespace tb::bindmodel::bindings
