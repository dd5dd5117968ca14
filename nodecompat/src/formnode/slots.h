// The form node's method table is filled area by area: each source file of the class puts
// its methods into their slots. Slots left empty keep the interface's default body
// ("The function is currently unimplemented.").
#pragma once

#include <type_traits>

#include "formNodeP_impl.h"
#include "vqxkit/classes.h"

namespace tb::nodecompat {

using FormNodeTable = vqxkit::Table<formNodeP_SlotCount>;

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

} // namespace tb::nodecompat

// Puts `proc` into the slot of method `Method`, checked against the slot's wide prototype.
#define NC_SLOT(table, Method, proc)                                                               \
    do {                                                                                           \
        static_assert(std::is_same_v<decltype(&(proc)), formNodeP_##Method##_SlotW>,               \
                      "the procedure of " #Method " has the slot's prototype");                   \
        (table).set(formNodeP_Slot_##Method, &(proc));                                             \
    } while (0)

// The location id a method reports under: its implementation id, one below the id of its
// C function.
#define NC_LOC(Method) (formNodeP_ID_##Method - 1)
