// The two classes every call between bindings travels in: the marshal parameter and the
// marshal request ("com.vexo.marshal.MarshalParameter", "com.vexo.marshal.MarshalRequest"),
// and what their registrations share.
#pragma once

#include <cstdint>

#include "capiruntime/marshal/parameter_record.h"
#include "modulekit/classes.h"
#include "tamberly/vqs_object.h"

struct TBMethodName;

namespace tb::ctransl {

// The private record of a marshal parameter (null for null or another object).
tb::marshal::MarshalParameterRecord *parameter_record(VQSObject parameter);

// Frees a packed sequence of `code` elements the way a parameter frees its own: strings
// wiped, counted objects released, then the array.
void free_sequence_data(uint32_t code, void *data, int32_t count);

// Registration once per object system; a failure leaves the guard unset, so a later call
// tries again.
int32_t VQS_MarshalParameter_RegisterClass();
int32_t VQS_MarshalRequest_RegisterClass();

// Registers a class on the root with one own level of narrow slots, counted objects, its
// creation and delete listeners and its generated method-name map.
int32_t register_marshal_class(const char16_t *name, uint32_t version, uint32_t minVersion, EPV *own,
                               const ::TBMethodName *map, int32_t mapCount, VQSDeleteListenerProc onCreation,
                               VQSDeleteListenerProc onDestruction, int32_t location, modulekit::ClassGuard &guard);

} // namespace tb::ctransl
