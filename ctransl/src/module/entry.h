// The start-up of ctransl.vqx: the marshal classes, the class stubs of binding 1 installed
// on event 24003, the root proxy classes and the generated proxy classes.
#pragma once

#include <cstdint>

#include "gen/ctransl_gen_rt.h"
#include "tamberly/vqs_object.h"

namespace tb::ctransl {

// One row of the class-stub table: an interface class, its version and its stub.
using ClassStubRow = rt::StubRow;

int32_t CTransl_Init(VQSObject registry);

int32_t C_To_Init();
int16_t C_To_ListenerOnStartup(VQSObject listener, VQSObject event);
int32_t C_From_Init();
int32_t MatrixTable();
int32_t VQS_VQSObjectProxy_RegisterClass();
int32_t VQS_VQSObjectProxy2_RegisterClass();
// Installs every row of the class-stub table for binding 1; the first failure is returned.
int32_t install_class_stubs();
// Tests replace the class-stub table (null restores the generated one).
void set_class_stub_table_for_tests(const ClassStubRow *rows, int32_t count);

} // namespace tb::ctransl
