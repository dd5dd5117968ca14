// What the object-model classes of the nodes and requirements share: taking an object's
// own lock and the small reference helpers. Their classes register through
// support/classes.h.
#pragma once

#include <cstdint>

#include "tamberly/legacy_objects.h"
#include "support/classes.h"
#include "tamberly/vqs_object.h"

namespace tb::formmodel::nodes {

// The classes of this part register through the module's one routine.
using formmodel::ClassDefinition;
using formmodel::ClassGuard;
using formmodel::kClassFlags;
using formmodel::kClassVersion;
using formmodel::register_class;
using formmodel::Table;

// Tests start the object system afresh for each case: every class of this part registers
// again and the state the conversions share is made again.
void forget_classes_for_tests();

// References: null objects are ignored.
int32_t add_ref(VQSObject object);
int32_t release(VQSObject object);

// The object's own read/write lock, taken with the default time limit; the release
// functions give back what the take functions took.
int32_t lock_read(VQSObject object);
int32_t lock_write(VQSObject object);
int32_t unlock_read(VQSObject object);
int32_t unlock_write(VQSObject object);

// 0 when the two objects are the same object (the object's base `Equals`), -1 otherwise;
// the status of a failing `Equals` is returned through `status`.
int32_t same_object(VQSObject a, VQSObject b, int32_t *status);

} // namespace tb::formmodel::nodes
