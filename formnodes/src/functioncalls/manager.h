// The function-call manager's records and constants, shared by its slots and its tests.
//
// The manager keeps no state of its own: every package implementation (an object of
// com.vexo.xfdl.FunctionCall registered in the global registry) carries, as the registry
// property FCI_Package_List, a VQSUserData whose raw value is that implementation's
// package table. The table goes with the property (the user data's delete listener
// destroys it), and with it every function and instance record.
#pragma once

#include <cstdint>
#include <string>

#include "tamberly/legacy_lists.h"
#include "tamberly/vqs_object.h"

namespace tb::nodecompat::fcm {

inline constexpr const char16_t *kManagerClass = u"com.vexo.xfdl.FunctionCallManager";
inline constexpr uint32_t kManagerVersion = 0x01020300u;
inline constexpr uint32_t kManagerMinVersion = 0x01000300u;
inline constexpr const char16_t *kFunctionCallInterface = u"com.vexo.xfdl.FunctionCall";
// The interface version the manager asks the registry for when it looks up a package.
inline constexpr uint32_t kFunctionCallVersion = 0x01010300u;
// Numeric key of the registry property that holds an implementation's package table.
inline constexpr uint32_t kPackageListKey = 13712;

// Function flags.
enum : uint32_t {
    FCI_FLAG_NOTIFY_FREE = 0x01,
    FCI_FLAG_NOTIFY_INSTANCE_FREE = 0x02,
    FCI_FLAG_INSTANCES = 0x04,
    FCI_FLAG_NOTIFY_REGISTER = 0x08,
    FCI_FLAG_NOTIFY_INSTANCE_NEW = 0x10,
    FCI_FLAG_CHECK_PARAMS = 0x20,
};

// Reasons passed to a package's evaluation.
enum : int16_t {
    FCI_REASON_EVALUATE = 1,
    FCI_REASON_INSTANCE_FREE = 2,
    FCI_REASON_FUNCTION_FREE = 3,
    FCI_REASON_REGISTER = 4,
    FCI_REASON_INSTANCE_NEW = 5,
};

// Parameter kinds.
enum : int16_t {
    FCI_PARAM_STRING = 0x01,
    FCI_PARAM_ARRAY = 0x02,
    FCI_PARAM_OPTIONAL = 0x04,
    FCI_PARAM_REPEATING = 0x08,
    FCI_PARAM_REGISTERED = 0x10,
};

// Statuses and messages of the manager.
inline constexpr int16_t kStatusNotAvailable = 13700; // "The function is not available on this computer."
enum : int32_t {
    kMsgNotAvailable = 13700,
    kMsgBadParameterSpec = 13707, // "The calling parameter for the function was not recognized."
    kMsgTooFewArguments = 13708,  // "The function requires more parameters than it was passed. ..."
    kMsgStringExpected = 13709,   // "The function requires a string parameter where a different ..."
    kMsgArrayExpected = 13710,    // "The function requires an array parameter where a different ..."
    kMsgTooManyArguments = 13711, // "The function was passed too many parameters. ..."
};

struct PackageEntry;

// One registered function of one implementation.
struct FunctionEntry {
    VQSObject implementation = nullptr; // not counted: the record hangs on that object's entry
    PackageEntry *package = nullptr;
    char16_t *name = nullptr;
    uint32_t id = 0;
    uint32_t flags = 0;
    char16_t *parameterTypes = nullptr;
    int16_t parameterCount = 0;
    int16_t *kinds = nullptr;
    uint32_t version = 0;
    char16_t *description = nullptr;
    VQSObject functionData = nullptr; // the implementation's word
    ZULList *instances = nullptr;     // keyed by instance key
};

struct PackageEntry {
    char16_t *name = nullptr;
    ZULList *functions = nullptr; // keyed by function name
};

// One call site of a function that keeps instances.
struct InstanceEntry {
    FunctionEntry *function = nullptr;
    VQSObject instanceData = nullptr; // the implementation's word
    intptr_t key = 0;
};

// Parses a parameter type text ("S,S,SO", "SR", "AO", ...) into parameter kinds. A
// token that starts with a letter other than "S" or "A" fails with 13707 and its text in
// `badToken`; a comma at the very end adds one parameter of kind 0. Returns 0, 13707, or
// 108 when memory ran out.
int32_t parse_parameter_types(const char16_t *parameterTypes, int16_t **kinds, int16_t *count,
                              const char16_t **badToken, int32_t *badLength);

// Splits a call's names: without a package the function text is cut at its last "." (no
// "." at all: package "system"); a given package is used unchanged, and a "." in the
// function name is then kept. False when memory ran out.
bool resolve_names(const char16_t *package, const char16_t *function, std::u16string *packageOut,
                   std::u16string *functionOut);

} // namespace tb::nodecompat::fcm
