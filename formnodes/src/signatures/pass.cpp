// The pass of verifications on this thread: its typed value, made by the outermost scope
// and let go when that scope ends, and its place in the engines' object data.
#include "signatures/pass.h"

#include "SecurityEngine.h"
#include "VQSUserData.h"
#include "modulekit/verification_pass.h"
#include "tamberly/legacy_errors.h"
#include "tamberly/legacy_objects.h"

namespace tb::nodecompat::digisign {
namespace {

struct OpenPass {
    int depth = 0;
    VQSObject value = nullptr; // null when it could not be made: each verification a pass of its own
};

OpenPass &open_pass() {
    static thread_local OpenPass open;
    return open;
}

} // namespace

VerificationPass::VerificationPass() {
    OpenPass &open = open_pass();
    if (open.depth++ == 0) open.value = VQSObject_AllocateObjectW(u"com.vexo.VQSUserData", 0x01030300u, -1, 0);
}

VerificationPass::~VerificationPass() {
    OpenPass &open = open_pass();
    if (--open.depth == 0 && open.value) {
        VQSObject_ReleaseRef(open.value);
        open.value = nullptr;
    }
}

EngineInPass::EngineInPass(VQSObject engine) {
    VQSObject value = open_pass().value;
    if (!engine || !value) return;
    // An engine that keeps no object data verifies as a pass of its own: its refusal is
    // not the verification's, and leaves no record where the thread held none.
    const bool clean = ZEIsError() != 0;
    if (SecurityEngine_SetObjectDataW(engine, modulekit::kVerificationPassKey, value) == 0)
        engine_ = engine;
    else if (clean && ZEIsError() == 0)
        ZEClearError(0);
}

EngineInPass::~EngineInPass() {
    // Taken out again: an engine kept with its signature for a later pass must not carry
    // this one.
    if (engine_) SecurityEngine_SetObjectDataW(engine_, modulekit::kVerificationPassKey, nullptr);
}

} // namespace tb::nodecompat::digisign
