// Probing calls of the form-node interface (is there a check record, may this node be
// written) register errors when the answer is no. A guard drops the errors registered
// while it lives, unless errors were already pending when it was made: those, and the
// ones after them, stay for the page's error display.
#pragma once

#include "tamberly/legacy_errors.h"

namespace tb::viewer {

class ProbeErrors {
  public:
    ProbeErrors() : pending_(ZEIsError() == 0) {}
    ~ProbeErrors() {
        if (!pending_) ZEClearError(0);
    }
    ProbeErrors(const ProbeErrors &) = delete;
    ProbeErrors &operator=(const ProbeErrors &) = delete;

  private:
    bool pending_;
};

} // namespace tb::viewer
