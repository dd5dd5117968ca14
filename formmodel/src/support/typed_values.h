// Typed values ("com.vexo.VQSUserData") and voting members ("com.vexo.util.VotingMember")
// made by the module's classes.
#pragma once

#include <cstdint>

#include "support/report.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/vqs_object.h"

namespace tb::formmodel {

// A new empty typed value with `room` bytes of its own for the caller's record; null when
// it cannot be made. Made by the class's token once the class is registered, so that each
// value costs no search of the class table by name (the same object the class's name
// makes).
VQSObject new_typed_value(int32_t room = 0);

// A new typed value holding a text (null: the empty text), an unsigned long, a boolean or
// an address; null when it cannot be made.
VQSObject typed_text(const char16_t *text, Blame blame = {});
VQSObject typed_unsigned(uint32_t value, Blame blame = {});
VQSObject typed_boolean(bool value, Blame blame = {});
// A boolean argument of a document work, which reads -1 as yes and 0 as no.
VQSObject typed_work_boolean(bool value, Blame blame = {});
VQSObject typed_raw(void *address, Blame blame = {});
// A new typed value holding an object (a node argument of a document work).
VQSObject typed_object(VQSObject object, Blame blame = {});

// A voting member whose vote is `vote` (method id 2040) and whose electable object is
// `electable`; null after a failure, which is recorded (kind 32, message 118) and returned
// through `status`.
VQSObject new_voting_member(VQSObject electable, VQSProc vote, Blame blame, int32_t *status);

} // namespace tb::formmodel
