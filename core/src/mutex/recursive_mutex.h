// The core's recursive mutex and the process-wide lock settings.
//
// A ZUMutex has one owner thread at a time and a recursion count; the owner may take it
// again as often as it likes and must release it as often. Waits take a time-out in
// milliseconds: 0 do not wait, -1 the default lock time-out (60000 unless changed),
// -2 no limit, any other value a limit. A wait that runs out answers 1897 without an
// error record. Only the owner may release; a release by another thread is refused.
//
// Several mutexes are taken together only through ZUWaitFor2Mutexes or
// ZUWaitForNMutexes, which take all or none and never sleep holding part of the set, so
// two threads taking overlapping sets in any order cannot deadlock.
//
// Records are pooled: ZURemoveMutex returns a record to a free pool and ZUCreateMutex
// hands out the most recently returned one first.
#pragma once

#include <cstdint>

namespace tb::core {

struct ZUMutex;

// Reserved time-out values (milliseconds).
inline constexpr int32_t ZU_TIMEOUT_NO_WAIT = 0;
inline constexpr int32_t ZU_TIMEOUT_DEFAULT = -1;
inline constexpr int32_t ZU_TIMEOUT_INFINITE = -2;
// The default lock time-out at start-up.
inline constexpr int32_t ZU_DEFAULT_LOCK_TIMEOUT = 60000;

// Statuses.
inline constexpr int16_t ZU_OK = 0;
inline constexpr int16_t ZU_FAILED = -1;
inline constexpr int16_t ZU_TIMED_OUT = 1897;

// Thread-safe flag values (0 = locking on, -1 = every wait and release is a no-op).
inline constexpr int16_t ZU_THREADSAFE_ON = 0;
inline constexpr int16_t ZU_THREADSAFE_OFF = -1;

// A new free mutex in *mutex (pooled record first). 0, or -1 with 107/108.
int16_t ZUCreateMutex(ZUMutex **mutex);
// Puts the record back to free and into the pool; sets *mutex to null on success.
int16_t ZURemoveMutex(ZUMutex **mutex);
// Acquires (recursively for the owner): 0, 1897 on time-out, -1 on a bad argument.
int16_t ZUWaitForMutex(ZUMutex *mutex, int32_t timeout);
// Releases one level of ownership: 0, or -1 (registered) when the caller does not own it.
int16_t ZUReleaseMutex(ZUMutex *mutex);
// Takes both or neither: 0, 1897 on time-out, -1 on a bad argument or failed back-off.
int16_t ZUWaitFor2Mutexes(ZUMutex *first, ZUMutex *second, int32_t timeout);
// Takes all count mutexes or none; count 0 gives 0.
int16_t ZUWaitForNMutexes(ZUMutex **mutexes, int32_t count, int32_t timeout);

int16_t ZUSetDefaultLockTimeout(int32_t milliseconds);
int16_t ZUGetDefaultLockTimeout(int32_t *milliseconds);
// Accepts only ZU_THREADSAFE_ON and ZU_THREADSAFE_OFF (else 107, -1).
int16_t ZUSetThreadSafeFlag(int16_t flag);
int16_t ZUGetThreadSafeFlag(int16_t *flag);

// Writes every acquisition and release of the mutex (null: of all mutexes) to the
// debug log until the matching stop.
int16_t ZUStartMonitoringMutex(ZUMutex *mutex);
int16_t ZUStopMonitoringMutex(ZUMutex *mutex);

// The calling thread's operating-system id.
int16_t ZUGetCurrentThreadID(uint32_t *threadId);
// 0 when equal, -1 otherwise.
int16_t ZUCompareThreadIDs(uint32_t first, uint32_t second);
// Suspends the calling thread; always 0.
int16_t ZUSleep(int32_t milliseconds);

} // namespace tb::core
