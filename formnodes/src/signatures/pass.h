// The pass of verifications a form-node operation runs: all the signatures that one
// operation verifies (every signature of the form as a read or the form's verification
// checks them, or one signature with those it approves and re-checks) are one pass, and
// each signature's engine is told of it while it verifies (modulekit/verification_pass.h),
// so that what an engine waits for on the network (a revocation list) is asked once a pass.
// A pass that verifies every signature of a form names them all to the engines of those
// signatures before the first one is verified, so that an engine can ask for what each of
// them needs at once (an engine that wraps others names its signatures to them in theirs).
// Passes are per thread: two forms verified on two threads are two passes.
#pragma once

#include <vector>

#include "tamberly/vqs_object.h"

namespace tb::nodecompat::digisign {

// Opens a pass on this thread for its lifetime; within an open pass it joins that one.
class VerificationPass {
  public:
    VerificationPass();
    ~VerificationPass();
    VerificationPass(const VerificationPass &) = delete;
    VerificationPass &operator=(const VerificationPass &) = delete;

    // Names the signature objects the pass is about to verify; a pass named before (the
    // one this scope joined) keeps its names.
    void name_signatures(const std::vector<VQSObject> &signatures);
};

// Tells `engine` (null: nothing) of this thread's open pass for the holder's lifetime, and
// with `named` of the signatures named for it (what the naming does, once for each engine).
class EngineInPass {
  public:
    explicit EngineInPass(VQSObject engine, bool named = false);
    ~EngineInPass();
    EngineInPass(const EngineInPass &) = delete;
    EngineInPass &operator=(const EngineInPass &) = delete;

  private:
    VQSObject engine_ = nullptr; // told of the pass, untold at the end
    bool named_ = false;         // told of the named signatures too
};

} // namespace tb::nodecompat::digisign
