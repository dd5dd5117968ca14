// The external event channel: the flat ZEC functions behind the API library's legacy
// forwarders (procedure ids 335 to 347, narrow strings).
//
// A program starts its channel with ZECInitialize, names itself with ZECSetIdentifier
// (which opens its listening socket and starts the receiving thread), sends records with
// ZECSendEvent and takes the received ones with ZECReceiveEvent(ZEC_MSG_POKE). The state
// lives in the global value table under key 2700; every function but ZECInitialize,
// ZECGetLibVersion, ZECGetAppPath and ZECFreeEventRecord answers 111 (with message 2721)
// while it does not exist. Statuses are 16-bit, 0 for success.
//
// The state's functions are meant for one thread of the program (its main thread);
// records arrive on the channel's own receiving thread and wait in its queue.
#pragma once

#include <cstdint>

#include "tamberly/zec_event.h"

namespace tb::core {

// ---- keys of the global value table ----
inline constexpr uint32_t kZecStateGlobal = 2700;      // "external code globals"
inline constexpr uint32_t kZecConfigFileGlobal = 2701; // "application config file" (narrow text)

// ---- messages ----
inline constexpr int32_t kMsgZecLibVersion = 179;      // "externalCode library v%lu"
inline constexpr int32_t kMsgZecNotInitialized = 2721; // "The external code library has not been initialized"
// The status of a function called before ZECInitialize: the table's status for a missing key.
inline constexpr int16_t kZecNotInitialized = 111;

// ---- locations ----
inline constexpr int32_t kLocZecInitialize = 2702;
inline constexpr int32_t kLocZecShutdown = 2703;
inline constexpr int32_t kLocZecSetIdentifier = 2704;
inline constexpr int32_t kLocZecSetAppDir = 2705;
inline constexpr int32_t kLocZecGetAppDir = 2706;
inline constexpr int32_t kLocZecSendEvent = 2707;
inline constexpr int32_t kLocZecSendToClient = 2709;
inline constexpr int32_t kLocZecBroadcastEvent = 2710;
inline constexpr int32_t kLocZecReceiveEvent = 2711;
inline constexpr int32_t kLocZecCreateRecord = 2712;
inline constexpr int32_t kLocZecFreeRecord = 2713;
inline constexpr int32_t kLocZecLaunchApp = 2715;
inline constexpr int32_t kLocZecSendMessage = 2716;
inline constexpr int32_t kLocZecReceiveMessage = 2717;
inline constexpr int32_t kLocZecBuildAppList = 2724;
inline constexpr int32_t kLocZecBroadcastShutdown = 2726;
inline constexpr int32_t kLocZecGetLibVersion = 2731;
inline constexpr int32_t kLocZecGetAppPath = 2732;
inline constexpr int32_t kLocZecGetWakeDescriptor = 2733;

// The version that ZECGetLibVersion reports.
inline constexpr unsigned long kZecLibVersion = 16;
// The identifier of the command-line client.
inline constexpr const char *kZecClientIdentifier = "ZELK_CLI";

// ---- the flat functions (the first argument is reserved: callers pass 0) ----
// A new narrow "externalCode library v16" (cp_freeA); null with 108.
char *ZECGetLibVersion();
// Creates the state (replacing and closing an earlier one).
int16_t ZECInitialize(intptr_t reserved);
// Closes the listening socket, stops the receiving thread, frees the state.
int16_t ZECShutdown(intptr_t reserved);
// A new record of type ZEC_PLAIN carrying the configuration file (key 2701), the channel
// window and the identifier.
int16_t ZECCreateEventRecord(intptr_t reserved, ZECEventRecord **record);
// Frees the record and sets the variable to null; a null record is no error.
int16_t ZECFreeEventRecord(intptr_t reserved, ZECEventRecord **record);
// Answers under the identifier ([A-Za-z0-9_]{1,64}, case not regarded) from now on; the
// window argument is not used (the channel window is the process id).
int16_t ZECSetIdentifier(intptr_t reserved, intptr_t window, const char *identifier);
int16_t ZECSetApplicationDirPath(intptr_t reserved, const char *folder);
// A new copy of the application folder (cp_freeA), or null when none is set.
int16_t ZECGetApplicationDirPath(intptr_t reserved, char **folder);
// Sends the record to the program that answers under the name and waits for its word;
// starts a program of the start-up table when none answers (never for a result, an
// acknowledgement or a shutdown).
int16_t ZECSendEvent(intptr_t reserved, const char *application, ZECEventRecord *record);
int16_t ZECSendEventToSarvekClient(intptr_t reserved, ZECEventRecord *record);
// Sends a ZEC_SHUTDOWN record to every other program of the channel.
int16_t ZECBroadcastAppShutdown(intptr_t reserved);
// ZEC_MSG_POKE: the oldest received record (null and 0 when none waits). ZEC_MSG_CLOSE:
// the oldest received record as well, but when none waits the program stops answering
// under its identifier (its socket goes; a sender caught in between is told that nobody
// listens), the identifier and the channel window are cleared, and no record comes: a
// program that ends takes records this way until none comes, so that it serves every
// record it acknowledged and takes no new one. The other three message numbers: 0 and no
// record; any other number fails.
int16_t ZECReceiveEvent(intptr_t reserved, uint32_t message, uintptr_t firstParameter, intptr_t secondParameter,
                        ZECEventRecord **record);
// The channel's wake-up descriptor: readable while received records wait. A consumer
// watches it (poll, a QSocketNotifier) and then calls ZECReceiveEvent(ZEC_MSG_POKE) until
// no record comes; the call that finds the queue empty resets the descriptor. It stays
// the same until ZECShutdown (or another ZECInitialize) closes it; the caller must not
// close it.
int16_t ZECGetWakeDescriptor(intptr_t reserved, int32_t *descriptor);
// The executable of the process whose id the window is (/proc/<pid>/exe).
int16_t ZECGetAppPath(intptr_t reserved, intptr_t window, char **path);

// Sends the record to every other listening program (never starting one); -1 when one
// send failed, the others are still served.
int16_t ZECBroadcastEvent(ZECEventRecord *record);

} // namespace tb::core
