// Adapters between the object system's functions and the prototypes their flat
// (procedure-table) forms have: 32-bit results where the object system answers 16 bits,
// records of flat C types where it keeps its own, and the toolkit version.
#pragma once

#include <cstdint>

#include "tamberly/argsmap.h"
#include "tamberly/vqs_object.h"

// The flat form's opaque class token (the core's class record).
struct VQSClassTokenRecord;

namespace tb::core::flat {

// A 16-bit status widened with its sign (so -1 stays -1): `Status32<&F>::call` has F's
// arguments and a 32-bit result.
template <auto F> struct Status32;
template <class... A, TBStatus (*F)(A...)> struct Status32<F> {
    static int32_t call(A... a) { return static_cast<int32_t>(F(a...)); }
};

// The slot-kind setter with a 32-bit result (the object system's own answers 16 bits).
int32_t VQSObject_SetFunctionMultibyte(VQSObject object, int32_t level, int32_t slot, int32_t kind);

// One entry of the list of classes a class extends, level by level, as the flat
// registration passes it: the class name (null: none at that level), its version and a
// value that is kept.
struct ClassEntry {
    const char16_t *name;
    uint32_t version;
    intptr_t value;
};

// Registration of a class as the implementation of an interface, with its ClassExtends
// entries in flat records; a negative count is refused (107).
int32_t VQSObject_RegisterImplementation(const char16_t *name, uint32_t version, const char16_t *baseName,
                                         uint32_t baseVersion, int32_t flags, const VQSClassDescriptor *descriptor,
                                         const ClassEntry *entries, int32_t count);

// The toolkit's version: major, minor in the two high bytes, the build in the low 16 bits.
uint32_t VQSGetVODVersion();

// VQSObject_GetClassToken with the flat prototype's token type, so that a caller through
// the procedure table calls a function of exactly the type it names.
int32_t GetClassToken(const char16_t *name, uint32_t version, ::VQSClassTokenRecord **token);

} // namespace tb::core::flat
