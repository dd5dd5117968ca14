// Xerces-C's start and termination, tied to the life of the document wrappers.
#define XDOM_SOURCE "xdom/module/lifetime"
#include "module/lifetime.h"

#include <mutex>

#include <xercesc/util/PlatformUtils.hpp>

#include "support/report.h"

namespace tb::xdom {
namespace {

// Holds one process-wide record, behind a single mutex, of whether Xerces-C runs, how many
// document wrappers live and whether a stop is owed. A start cancels an owed stop. A stop with
// wrappers alive only marks it as owed, and the call that brings the count to zero then terminates
// the library.
struct State {
    std::mutex lock;
    bool running = false;
    bool stopPending = false;
    int64_t documents = 0;
};
State &state() {
    static State s;
    return s;
}

// Terminates under the state's lock; any exception becomes an error record.
TBStatus terminate_locked(State &s, int32_t location) {
    s.stopPending = false;
    if (!s.running) return 0;
    // Cleared before the call, so a Terminate that throws still counts as stopped and the next
    // xerces_start initialises again.
    s.running = false;
    try {
        xercesc::XMLPlatformUtils::Terminate();
    } catch (...) {
        XDOM_CALL(location, 0);
        return -1;
    }
    return 0;
}

} // namespace

TBStatus xerces_start(int32_t location) {
    State &s = state();
    std::lock_guard<std::mutex> g(s.lock);
    s.stopPending = false;
    if (s.running) return 0;
    try {
        xercesc::XMLPlatformUtils::Initialize();
    } catch (...) {
        XDOM_CALL(location, 0);
        return -1;
    }
    s.running = true;
    return 0;
}

TBStatus xerces_stop(int32_t location) {
    State &s = state();
    std::lock_guard<std::mutex> g(s.lock);
    if (s.documents > 0) {
        s.stopPending = s.running;
        return 0;
    }
    return terminate_locked(s, location);
}

bool xerces_running() {
    State &s = state();
    std::lock_guard<std::mutex> g(s.lock);
    return s.running;
}

void document_wrapper_made() {
    State &s = state();
    std::lock_guard<std::mutex> g(s.lock);
    ++s.documents;
}

void document_wrapper_gone() {
    State &s = state();
    std::lock_guard<std::mutex> g(s.lock);
    if (s.documents > 0) --s.documents;
    // With two wrappers and a stop owed, the first call leaves the count at 1 and the second
    // terminates. The status is dropped here, so a failure shows only in its error record.
    if (s.documents == 0 && s.stopPending) terminate_locked(s, kLocXercesSide);
}

int64_t live_document_wrappers() {
    State &s = state();
    std::lock_guard<std::mutex> g(s.lock);
    return s.documents;
}

} // namespace tb::xdom
