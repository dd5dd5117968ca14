// Extension modules and the extension context.
//
// A module is a shared library whose file name ends in ".vqx" (any case) and which
// exports `C_ExtensionInit` (extension object, registry) → 16-bit status, 0 for success.
// VQXScanForExtensions walks a folder, loads each module and runs its initialisation
// with a fresh "com.vexo.vqx.Extension" object; while it runs, the top frame of the
// calling thread's extension context holds "CONTEXT_VQX_PATHNAME", the module's full path.
//
// The extension context keeps one frame stack per thread, so scans running on two threads
// at once never see each other's frames. A frame maps narrow keys to objects (one
// reference held on each counted object); strings are kept as typed values.
//
// Modules stay loaded until the process ends. Each module file (by its resolved path) is
// initialised at most once per start of the core, however many folders lead to it and
// however many scans on other threads meet it at the same time (those wait until its
// initialisation has ended).
//
// A folder to scan, or a module file, that other users can write (group- or
// world-writable, or owned by someone other than the process's user and root) is passed
// over with a debug-log line naming it: it would let them choose the code that the
// process loads. A folder passed over is treated as a missing one.
#pragma once

#include <cstdint>

#include "generic/generic_interface.h"
#include "tamberly/vqs_object.h"

namespace tb::core {

inline constexpr const char16_t *kExtensionClassName = u"com.vexo.vqx.Extension";
inline constexpr const char16_t *kExtensionContextClassName = u"com.vexo.vqx.ExtensionContext";
inline constexpr uint32_t kExtensionVersion = 0x01000300u;
inline constexpr const char *kContextPathKey = "CONTEXT_VQX_PATHNAME";
// Level of the own method table of both classes (root, generic interface, own).
inline constexpr int32_t kExtensionLevel = 2;
// Method id under which the module's routine is installed in an Extension object.
inline constexpr int32_t kExtensionInitMethodId = 507;

// Scan modes.
inline constexpr int16_t kScanFull = 0;      // "locales" first, subfolders, event 24000
inline constexpr int16_t kScanTopOnly = -1;  // as full, but no subfolder other than "locales"
inline constexpr int16_t kScanNested = 1;    // subfolders descended, no "locales" rule, no event

inline constexpr int32_t kEventFolderScanned = 24000;

using ExtensionInitProc = TBStatus (*)(VQSObject extension, VQSObject registry);

// ---- the classes (registered once per process; 0 or the failing status) ----
TBStatus VQS_Extension_RegisterClass();
TBStatus VQS_ExtensionContext_RegisterClass();

// Slot 0 of Extension: the placeholder that a scan replaces with the module's routine.
TBStatus VQS_Extension_ExtensionInit(VQSObject extension, VQSObject registry);

// Slots 0-5 of ExtensionContext (narrow strings; 0 or -1 after a record). Each works on
// the calling thread's frame stack.
int32_t VQS_ExtensionContext_PushContext(VQSObject context);
int32_t VQS_ExtensionContext_PopContext(VQSObject context);
int32_t VQS_ExtensionContext_SetObject(VQSObject context, const char *key, VQSObject value);
int32_t VQS_ExtensionContext_GetObject(VQSObject context, const char *key, VQSObject *value);
int32_t VQS_ExtensionContext_SetString(VQSObject context, const char *key, const char *value);
// *value is a new copy (free with cp_freeA) or null when no frame holds an object there.
int32_t VQS_ExtensionContext_GetString(VQSObject context, const char *key, char **value);
// Frames on the calling thread's stack (for tests and checks).
int32_t extension_context_depth(VQSObject context);

// The context the scans use (the start-up's singleton); null until set. The holder keeps
// one reference.
TBStatus set_extension_context(VQSObject context);
VQSObject extension_context(); // with a reference for the caller, or null

// ---- events raised on the registry ----
// True when a listener for the type is registered with the registry.
bool registry_has_listener(VQSObject registry, int32_t type);
// Sends an event of the type with the registry as source and, when `data` is given, a
// typed value holding that string; 0, or the failing status (a listener's included).
// Without a registry nothing is sent.
int16_t registry_notify(VQSObject registry, int32_t type, const char16_t *data);

// ---- the scan ----
TBStatus VQXScanForExtensions(VQSObject registry, const char16_t *path, int16_t mode);
// Undoes what start-up set here, for a core that is stopped or whose start failed: drops
// the context, forgets which module files were initialised (the libraries stay loaded;
// the next start initialises them again).
void reset_extensions();
// The shutdown step of the extensions: modules are never unloaded; 0.
TBStatus VQXShutdownAutoExtensions();

} // namespace tb::core

namespace tb::core {
// Lets both classes register again (the object system dropped its classes).
void reset_extension_classes();
} // namespace tb::core
