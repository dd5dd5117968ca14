// The process-wide callback list and idle processing.
//
// A program registers a function under a numeric type and gets a unique id (1, 2, ...,
// never reused). Callbacks of type 1 are idle callbacks, run by ZUIdle from the idle
// loop of the program that drives the system: on every pass (interval 0), once at the
// next pass (interval -2), or when more than `interval` milliseconds have passed since
// their registration or last run. Any callback can be run directly with ZUCallCallback.
// The list runs from the newest registration to the oldest.
//
// The list is guarded by its own lock, which is never held while a callback function
// runs: a function may register and deregister callbacks, its own included, and other
// threads may do so while a pass is running. A record whose function ZUIdle is running
// is only marked when it is deregistered, and removed once the function returns.
//
// Statuses are 16-bit: 0 success, -1 failure (registered unless said otherwise).
#pragma once

#include <cstdint>

namespace tb::core {

// Called as function(id, argument1, argument2, userData); ZUIdle passes 0 and 0 as the
// two arguments. The result is not used.
using ZUCallbackProc = int16_t (*)(int32_t id, intptr_t argument1, intptr_t argument2, intptr_t userData);

inline constexpr int32_t ZU_IDLE_CALLBACK = 1; // the type run by ZUIdle
inline constexpr int32_t ZU_IDLE_EVERY_PASS = 0;
inline constexpr int32_t ZU_IDLE_ONCE = -2;

// Adds a record at the head of the list and requests idle processing; the id goes to
// *id when id is not null. -1 with 107 for a null function, 108 when memory runs out.
int16_t ZURegisterCallback(int32_t type, ZUCallbackProc function, int32_t *id, intptr_t userData,
                           int32_t interval);
// Removes the record (or marks it while ZUIdle runs it). Unknown id: 1866, -1.
int16_t ZUDeRegisterCallback(int32_t id);
// Copies out the record's fields; every out-argument is required (107). An unknown id
// leaves the outs untouched and still answers 0.
int16_t ZUGetCallbackInfo(int32_t id, int32_t *type, ZUCallbackProc *function, intptr_t *userData,
                          int32_t *interval);
// Runs the callback now with the two arguments. Unknown id: -1 without a record.
int16_t ZUCallCallback(int32_t id, intptr_t argument1, intptr_t argument2);
// The ids of every record of the type, newest first, in a new block the caller frees
// with zt_free (null with count 0 when there are none).
int16_t ZUGetCallbacks(int32_t type, int32_t **ids, int32_t *count);
// Removes every record (those running under ZUIdle once their function returns).
void ZUDestroyCallbacks();
// One idle pass: runs the idle callbacks that are due. Registrations made during the
// pass are first visited by the next pass.
int16_t ZUIdle();

// The due test of a timed idle callback: 0 when the callback clock is past its last run
// (or registration) plus its interval, to the microsecond; -1 when not yet, or for an
// unknown id. Registers nothing and changes nothing.
int16_t ZUCallbackTimeReached(int32_t id);

// The idle request: ZUNeedIdle asks for an idle pass, ZUIsIdleNeeded answers 0 while one
// is asked for and -1 otherwise; ZUIdle clears the request when it starts.
void ZUNeedIdle();
int16_t ZUIsIdleNeeded();

// The clock of the due test in microseconds. It is monotonic, so a change of the wall
// clock neither stalls nor floods timed callbacks. Tests install their own; null
// restores the default.
using CallbackClock = int64_t (*)();
void set_callback_clock(CallbackClock clock);

} // namespace tb::core
