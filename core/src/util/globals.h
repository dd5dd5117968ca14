// The globals table and the string tables: the core's process-wide store.
//
// Globals are pointer-sized values registered under non-zero 32-bit ids, through which
// components that share no header find each other's data. String tables answer narrow
// strings by a non-zero id from tables the callers give: lookup functions for id ranges
// (asked first, in registration order), static arrays, then entries read from text files.
//
// The store exists from ZGInitialize to ZGShutdown; while it does not exist every
// operation answers 107. It has a reader/writer lock of its own, so lookups from any
// thread are safe against registrations and against shutdown; lookup functions are
// called outside the lock.
//
// Every operation but the life-cycle ones takes a context first that is not read
// (callers pass null). Statuses are 16-bit and, unlike most of the system, returned
// without an error record except where said.
#pragma once

#include <cstdint>

namespace tb::core {

// Statuses of the store.
inline constexpr int16_t ZG_INVALID = 107;       // "Invalid Parameters."
inline constexpr int16_t ZG_NO_MEMORY = 108;     // "Out of memory."
inline constexpr int16_t ZG_BAD_FILE_TABLE = 109; // "Invalid file table."
inline constexpr int16_t ZG_NO_STRING = 110;     // "No such string."
inline constexpr int16_t ZG_NO_GLOBAL = 111;     // "No such global."

// Global ids known to the system.
inline constexpr uint32_t ZG_TEMP_FOLDER = 303;
inline constexpr uint32_t ZG_PROGRAM_NAME = 1002;
inline constexpr uint32_t ZG_ERROR_FORM_PROVIDER = 1060;
inline constexpr uint32_t ZG_ERROR_FORM_RESOURCE = 1062;
inline constexpr uint32_t ZG_GLOBAL_LISTS = 1900;
inline constexpr uint32_t ZG_FORM_LIBRARY_DATA = 12051;

// One entry of a static string table, as its owner lays it out.
struct ZGStaticEntry {
    uint32_t id;
    const char *string;
};

// A lookup function for a range of ids: function(store, id, out string). Status 0 means it
// produced the string (a new narrow string the caller frees with cp_freeA); any other
// status means it has none.
using ZGUserLookupProc = int16_t (*)(void *store, uint32_t id, char **string);

// ---- life cycle ----
// Run by ZGInitialize before the store exists (once set, for every start). The start-up
// sets it to arm the shutdown at process end, which a live store makes do its work.
void ZGSetStartHook(void (*hook)());
int16_t ZGInitialize();    // creates the store if absent: 0, or 108
int16_t ZGResetGlobals();  // start flag from -1 to 0: 0 (107 without a store)
int16_t ZGShutdown();      // frees the store; 0
int16_t ZGIsInitialized(); // 0 while the store exists, -1 otherwise

// ---- globals ----
int16_t ZGRegisterGlobal(void *context, uint32_t id, intptr_t value);    // 0, 107, 108
int16_t ZGLookUpGlobal(void *context, uint32_t id, intptr_t *value);     // 0, 111 (value 0), 107
int16_t ZGDeRegisterGlobal(void *context, uint32_t id);                  // 0, 111, 107
int16_t ZGIsValidGlobal(void *context, uint32_t id);                     // 0, -1, 107

// ---- string tables ----
// Keeps the table pointer and count (not a copy): 0; 107 for a null table or count < 1.
int16_t ZGRegisterStaticTable(void *context, const ZGStaticEntry *table, int32_t entryCount);
// Reads "name<TAB>id<TAB>text" lines from a regular file: 0; 107; 109 when it cannot be
// opened as one; 108. Lines longer than ZG_MAX_FILE_LINE characters are skipped.
int16_t ZGRegisterFileTable(void *context, const char *path);
inline constexpr int32_t ZG_MAX_FILE_LINE = 65536;
// Adds the function for each comma-separated item of the ranges text ("12", "10-20"):
// 0; 107 and 108 registered (location 104). An unreadable item is reported (type 2,
// message 138) and kept as a range that no id matches.
int16_t ZGRegisterUserTable(void *context, const char *ranges, ZGUserLookupProc function);
// A new narrow copy of the string with the id: 0; 110 with null out; 107; 108.
int16_t ZGLookUpString(void *context, uint32_t id, char **string);

// ---- resources ----
// Modules on this platform carry no resource sections: a lookup finds nothing, which is
// not a failure (out data null, handle unchanged, 0). Null outs: -1 with 107 (loc 146).
int16_t ZGLoadResource(void *context, const char *type, int32_t resourceId, void **data, intptr_t *handle);
// Clears both: 0; -1 with 107 (location 147) for a null out.
int16_t ZGReleaseResource(void *context, void **data, intptr_t *handle);

// A new narrow string from message 244 "sarvekGlobal library v%lu" with 23; null with 108.
char *ZGGetLibVersion();


} // namespace tb::core
