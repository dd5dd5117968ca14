// What the source files of the form service share: its method table, its location ids
// and a holder for counted references.
#pragma once

#include <cstdint>

#include "XFDL_impl.h"
#include "formmodel/owned.h"
#include "formnode/node.h"
#include "modulekit/classes.h"

namespace tb::nodecompat::service {

using formmodel::OwnedRef;

using ServiceTable = modulekit::Table<XFDL_SlotCount>;

// The methods of each source file go into their slots.
void fill_read_slots(ServiceTable &table);  // reading and creating forms
void fill_code_slots(ServiceTable &table);  // keyword codes, base64, conversions, literal batches

// The listener procedure of the root node of every form read (events 24111, 24112).
int16_t handle_root_node_event(VQSObject listener, VQSObject event);

inline constexpr uint32_t kEventFormDrawn = 24111;
inline constexpr uint32_t kEventSignatureChanged = 24112;
inline constexpr int32_t kListenerOrder = 2001;
inline constexpr int32_t kHandleEventId = 658;
inline constexpr uint32_t kListenerVersion = 0x01000300u;

// A new listener object whose VQXHandleEvent is `proc`, or null after the error record at
// `location`.
VQSObject new_listener(int16_t (*proc)(VQSObject, VQSObject), int32_t location);

} // namespace tb::nodecompat::service
