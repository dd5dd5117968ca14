// The pass of verifications on this thread: its typed value, made by the outermost scope
// and let go when that scope ends, and its place in the engines' object data.
#include "signatures/pass.h"

#include <type_traits>
#include <utility>

#include "SecurityEngine.h"
#include "Signature.h"
#include "VQSUserData.h"
#include "modulekit/verification_pass.h"
#include "tamberly/legacy_errors.h"
#include "tamberly/legacy_objects.h"

namespace tb::nodecompat::digisign {
namespace {

struct OpenPass {
    int depth = 0;
    VQSObject value = nullptr; // null when it could not be made: each verification a pass of its own
    VQSObject named = nullptr; // the signatures named for the pass (a typed value's object list), or null
};

OpenPass &open_pass() {
    static thread_local OpenPass open;
    static_assert(std::is_trivially_destructible_v<OpenPass>); // see platform/thread_record.h
    return open;
}

} // namespace

VerificationPass::VerificationPass() {
    OpenPass &open = open_pass();
    if (open.depth++ == 0) open.value = VQSObject_AllocateObjectW(u"com.vexo.VQSUserData", 0x01030300u, -1, 0);
}

VerificationPass::~VerificationPass() {
    OpenPass &open = open_pass();
    if (--open.depth != 0) return;
    for (VQSObject *held : {&open.value, &open.named})
        if (*held) {
            VQSObject_ReleaseRef(*held);
            *held = nullptr;
        }
}

void VerificationPass::name_signatures(const std::vector<VQSObject> &signatures) {
    OpenPass &open = open_pass();
    if (!open.value || open.named || signatures.empty()) return;
    // Naming is a help to the engines, never a failure of the verification.
    const bool clean = ZEIsError() != 0;
    VQSObject named = VQSObject_AllocateObjectW(u"com.vexo.VQSUserData", 0x01030300u, -1, 0);
    if (!named || VQUDSetObjectList(named, signatures.data(), static_cast<int32_t>(signatures.size())) != 0) {
        if (named) VQSObject_ReleaseRef(named);
        if (clean && ZEIsError() == 0) ZEClearError(0);
        return;
    }
    open.named = named;
    // The engines are told of the named signatures now, before any of them verifies, so that
    // what one engine starts ahead (an engine that wraps others tells them in their terms)
    // covers the signatures of all the engines of the pass, whichever verifies first. What an
    // engine keeps of it belongs to the pass's value, which every engine of the pass shares:
    // one engine of each factory is told (the first signature's of that factory), so that the
    // telling costs the list once for each kind of engine, not once for each signature.
    std::vector<std::pair<VQSObject, VQSObject>> told; // factory, engine: one reference each
    for (VQSObject signature : signatures) {
        VQSObject engine = nullptr, factory = nullptr;
        if (!signature || Signature_GetEngine(signature, &engine) != 0 || !engine ||
            SecurityEngine_GetSecurityEngineFactory(engine, &factory) != 0) {
            if (engine) VQSObject_ReleaseRef(engine);
            continue;
        }
        bool seen = false;
        for (const auto &[f, e] : told) seen = seen || f == factory;
        if (seen) {
            if (factory) VQSObject_ReleaseRef(factory);
            VQSObject_ReleaseRef(engine);
        } else {
            told.emplace_back(factory, engine);
        }
    }
    for (const auto &[factory, engine] : told) {
        { EngineInPass telling(engine, true); }
        if (factory) VQSObject_ReleaseRef(factory);
        VQSObject_ReleaseRef(engine);
    }
    if (clean && ZEIsError() == 0) ZEClearError(0);
}

EngineInPass::EngineInPass(VQSObject engine, bool named) {
    const OpenPass &open = open_pass();
    if (!engine || !open.value) return;
    // An engine that keeps no object data verifies as a pass of its own: its refusal is
    // not the verification's, and leaves no record where the thread held none.
    const bool clean = ZEIsError() != 0;
    if (SecurityEngine_SetObjectDataW(engine, modulekit::kVerificationPassKey, open.value) != 0) {
        if (clean && ZEIsError() == 0) ZEClearError(0);
        return;
    }
    engine_ = engine;
    if (!named || !open.named) return;
    named_ = true;
    if (SecurityEngine_SetObjectDataW(engine, modulekit::kVerificationPassSignaturesKey, open.named) != 0 && clean &&
        ZEIsError() == 0)
        ZEClearError(0);
}

EngineInPass::~EngineInPass() {
    // Taken out again: an engine kept with its signature for a later pass must not carry
    // this one.
    if (!engine_) return;
    if (named_) SecurityEngine_SetObjectDataW(engine_, modulekit::kVerificationPassSignaturesKey, nullptr);
    SecurityEngine_SetObjectDataW(engine_, modulekit::kVerificationPassKey, nullptr);
}

} // namespace tb::nodecompat::digisign
