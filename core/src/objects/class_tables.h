// What the core's object-system classes share to build and register their classes and
// to reach an object's methods: method tables built in place, class registration with a
// method-name map, and the counted-or-not release of an object. Below the generic
// interface, the registry, events and typed values, which all use it.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "tamberly/vqs_object.h"

struct TBMethodName; // one entry of a generated method-name map

namespace tb::core {

// A method table with `count` slots at `version`, built in place.
class TableBuffer {
  public:
    TableBuffer(int32_t count, uint32_t version);
    EPV *epv() { return reinterpret_cast<EPV *>(storage_.data()); }
    TableBuffer &set(int32_t slot, VQSProc proc) {
        epv()->slots[slot] = proc;
        return *this;
    }

  private:
    std::vector<unsigned char> storage_;
};

// Registers a class with one table per level (null for a level taken over from the
// base) and its method-name map for the last level, given as names in slot order.
TBStatus register_class_tables(const char16_t *name, uint32_t version, uint32_t minVersion,
                               const char16_t *baseName, uint32_t baseVersion, int32_t flags,
                               std::initializer_list<EPV *> levels, const char16_t *const *names,
                               int32_t nameCount);

// The same with the generated method-name map of the last level (name → slot, sorted by
// name): the names are laid out in slot order for the object system.
TBStatus register_generated_class(const char16_t *name, uint32_t version, uint32_t minVersion,
                                  const char16_t *baseName, uint32_t baseVersion, int32_t flags,
                                  std::initializer_list<EPV *> levels, const ::TBMethodName *map,
                                  int32_t mapCount);

// A generated method-table struct (an EPV header followed by one typed field per slot)
// seen as the EPV it is laid out as.
template <class Table> EPV *as_epv(Table &table) { return reinterpret_cast<EPV *>(&table); }

// The table fields are typed with the narrow prototype of their slot. An implementation
// that takes wide strings (its class declares its slots wide) is checked against the
// slot's wide prototype `SlotW` and stored in the narrow-typed field.
template <class SlotA, class SlotW> SlotA wide_slot(SlotW proc) { return reinterpret_cast<SlotA>(proc); }

// Location id of the core implementation of the method in `slot` of an interface whose
// method ids start at `baseId`.
constexpr int32_t impl_location(int32_t baseId, int32_t slot) { return baseId + 10 + 3 * slot; }

// Compile-time check that a wide class-name constant spells the generated narrow name.
constexpr bool same_name(const char16_t *wide, const char *narrow) {
    for (; *wide || *narrow; ++wide, ++narrow)
        if (*wide != static_cast<unsigned char>(*narrow)) return false;
    return true;
}

// True when the object carries the reference-counted flag.
bool is_counted(VQSObject object);
// Releases a counted object, deletes an uncounted one; null does nothing.
TBStatus release_or_delete(VQSObject object);
// The slot `slot` of the object's table at `level`, or null when the object has no such
// table, the table is older than `minVersion` or the slot is empty.
VQSProc method_slot(VQSObject object, int32_t level, int32_t slot, uint32_t minVersion);

} // namespace tb::core
