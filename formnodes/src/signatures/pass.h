// The pass of verifications a form-node operation runs: all the signatures that one
// operation verifies (every signature of the form as a read or the form's verification
// checks them, or one signature with those it approves and re-checks) are one pass, and
// each signature's engine is told of it while it verifies (modulekit/verification_pass.h),
// so that what an engine waits for on the network (a revocation list) is asked once a pass.
// Passes are per thread: two forms verified on two threads are two passes.
#pragma once

#include "tamberly/vqs_object.h"

namespace tb::nodecompat::digisign {

// Opens a pass on this thread for its lifetime; within an open pass it joins that one.
class VerificationPass {
  public:
    VerificationPass();
    ~VerificationPass();
    VerificationPass(const VerificationPass &) = delete;
    VerificationPass &operator=(const VerificationPass &) = delete;
};

// Tells `engine` (null: nothing) of this thread's open pass for the holder's lifetime.
class EngineInPass {
  public:
    explicit EngineInPass(VQSObject engine);
    ~EngineInPass();
    EngineInPass(const EngineInPass &) = delete;
    EngineInPass &operator=(const EngineInPass &) = delete;

  private:
    VQSObject engine_ = nullptr; // told of the pass, untold at the end
};

} // namespace tb::nodecompat::digisign
