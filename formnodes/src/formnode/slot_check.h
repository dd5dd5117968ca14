// Puts a method into its slot of the form-node table, checking at compile time that the
// method has the slot's wide prototype (the table itself takes any procedure).
#pragma once

#include <type_traits>

#include "formnode/slots.h"

#define NC_SLOT(table, name, fn)                                                 \
    static_assert(std::is_same_v<decltype(&fn), formNodeP_##name##_SlotW>, #fn); \
    (table).set(formNodeP_Slot_##name, &fn)
