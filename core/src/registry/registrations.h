// Ending a registration, which the look-ups share with the registrations: inside a look-up's
// call (a criteria handler's or an interface listener's) the look-up may still hold the
// record, so a registration ended there ends for everyone at once and is removed when the
// outermost look-up of the thread returns.
#pragma once

#include <cstdint>

#include "tamberly/vqs_object.h"

namespace tb::core {

// Counts a look-up in progress on this thread for as long as it lives; the last one to end
// removes the registrations that its calls ended.
class LookupInProgress {
public:
    explicit LookupInProgress(int32_t loc);
    ~LookupInProgress();
    LookupInProgress(const LookupInProgress &) = delete;
    LookupInProgress &operator=(const LookupInProgress &) = delete;

private:
    int32_t loc_;
};

// Whether a call of this thread's look-ups ended obj's registration.
bool ended_inside_lookup(VQSObject obj);

} // namespace tb::core
