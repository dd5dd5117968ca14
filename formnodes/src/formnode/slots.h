// The form node's method table is filled area by area: each source file of the class puts
// its methods into their slots. Slots left empty keep the interface's default body
// ("The function is currently unimplemented.").
#pragma once

#include "formNodeP_impl.h"
#include "modulekit/classes.h"

namespace tb::nodecompat {

using FormNodeTable = modulekit::Table<formNodeP_SlotCount>;

void fill_lifecycle_slots(FormNodeTable &table);   // creating and destroying nodes
void fill_navigation_slots(FormNodeTable &table);  // walking, naming, placing
void fill_literal_slots(FormNodeTable &table);     // text and binary literals
void fill_reference_slots(FormNodeTable &table);   // references and computes
void fill_writing_slots(FormNodeTable &table);     // writing, merging, duplicating
void fill_format_slots(FormNodeTable &table);      // formats, flags, properties
void fill_namespace_slots(FormNodeTable &table);   // namespaces and attributes
void fill_validation_slots(FormNodeTable &table);  // schemas, requirements, data model
void fill_enclosure_slots(FormNodeTable &table);   // enclosures and data instances
void fill_transmit_slots(FormNodeTable &table);    // transmit marking and filters
void fill_signature_slots(FormNodeTable &table);   // signatures (no engine yet)
void fill_verification_slots(FormNodeTable &table); // verifying, removing and listing signatures

} // namespace tb::nodecompat
