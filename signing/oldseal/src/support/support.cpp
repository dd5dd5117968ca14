/*
 * Brackets a call of an old engine with two log lines, the second written on scope exit.
 */
#include "support/support.h"

#include "tamberly/debuglog.h"

namespace tb::oldseal {

// Only the pointer is kept, so the name must outlive the object, as a literal does.
OldCall::OldCall(const char *name) : name_(name) { ActualOnDebugStringf("Calling %s", name_); }
OldCall::~OldCall() { ActualOnDebugStringf("Finished %s", name_); }

} // namespace tb::oldseal
