// The binding record every class of the adapter keeps in its instance data, and the
// listeners that make and free it.
#pragma once

#include <cstdint>

#include "oldseal.h"
#include "tamberly/vqs_object.h"

namespace tb::oldseal {

enum ClassIndex : int32_t { kFactoryIndex, kEngineIndex, kStoreIndex, kCertificateIndex, kSignatureIndex, kClassCount };

// The data token of each class (set by its registration).
extern int32_t g_tokens[kClassCount];

// Creation and deletion listeners of the class at `index`.
int16_t binding_created(VQSObject object, ClassIndex index);
int16_t binding_destroyed(VQSObject object, ClassIndex index);

template <ClassIndex I> int16_t created(VQSObject o) { return binding_created(o, I); }
template <ClassIndex I> int16_t destroyed(VQSObject o) { return binding_destroyed(o, I); }

} // namespace tb::oldseal
