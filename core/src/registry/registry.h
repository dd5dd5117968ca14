// The global interface registry ("com.vexo.vqx.VQX"): components publish the objects
// they implement under an interface name, a version range and criteria, and find them
// again by name, version and criteria. Interface listeners answer lookups beside the
// registrations; registration listeners hear of every registration under a name or a
// derived name (event 24007); event listeners receive the registry's events (start-up
// and shutdown), lowest order first.
//
// Start-up calls register_registry_classes(), then VQXInitialize() which creates the
// registry and registers it under its own name; shutdown calls VQXShutdown().
#pragma once

#include <cstdint>

#include "generic/global_vqx.h"
#include "tamberly/vqs_object.h"

namespace tb::core {

inline constexpr const char16_t *kRegistryClass = u"com.vexo.vqx.VQX";
inline constexpr uint32_t kRegistryVersion = 0x01020300u;
inline constexpr uint32_t kRegistryMinVersion = 0x01000300u;
inline constexpr const char16_t *kCriteriaHandlerClass = u"com.vexo.vqx.VQXCriteriaMatchingHandler";
inline constexpr uint32_t kCriteriaHandlerVersion = 0x01000300u;

// Match kinds of a lookup.
enum : int16_t { kMatchPartial = 1, kMatchFull = 2, kMatchNone = 3 };

// Events the registry sends.
inline constexpr uint32_t kEventRegistered = 24007;

// Messages of the registry.
inline constexpr int32_t kMsgInvalidRef = 500;       // "The VQXRef provided was invalid."
inline constexpr int32_t kMsgNullCriterion = 501;    // "The criteria provided cannot be NULL."
inline constexpr int32_t kMsgUnimplemented = 144;    // "The function is currently unimplemented."

// The registry's own level (level 1): its slots, prototypes and method-name map come from
// the generated implementation header. The folder-scan slot is named here for the
// extension loader, which installs that method.
inline constexpr int32_t kVQXLevel = 1;
inline constexpr int32_t kVQXSlotScanForExtensions = 9;

// Registers the generic interface, typed value, event, callback and criteria-handler
// classes (each once per process); start-up calls it before VQXInitialize.
TBStatus register_registry_classes();
// Registers "com.vexo.vqx.VQX" once and allocates one registry object (null on failure).
VQSObject VQS_VQX_RegisterClass();
// Creates the registry's lists and object and registers the object under its own name.
TBStatus VQXInitialize();
// VQXGetGlobalVQX(): the registry object (generic/global_vqx.h).
// Frees every registration, the lists and the registry object, then shuts the object
// system down. The class registration flags of this area are reset too.
TBStatus VQXShutdown();
// Resets the once-per-process registration flags of this area (the object system's
// classes were dropped).
void reset_registry_classes();

// Whether a call of the registry that runs a program's code (a look-up asking criteria
// handlers and interface listeners, a registration or notification telling listeners of
// registrations or of the registry's events, a folder scan initialising modules) is in
// progress on the calling thread: the system is not shut down from inside one, since the
// call still holds what the shutdown would free.
bool registry_call_in_progress();
// Counts one such call on the calling thread for as long as it lives.
class RegistryCall {
public:
    RegistryCall();
    ~RegistryCall();
    RegistryCall(const RegistryCall &) = delete;
    RegistryCall &operator=(const RegistryCall &) = delete;
};

// Default criteria-handler method: reports message 144. The class does not declare its
// slots wide, so the placeholder has the narrow prototype.
TBStatus VQS_VQXCriteriaMatchingHandler_VQXInterfaceMatchCriteria(VQSObject handler, VQSObject candidate,
                                                                  uint32_t version, uint32_t reserved,
                                                                  const char *const *criteria, int32_t count,
                                                                  uint32_t *score, int16_t *match);

// Whole-text wildcard match, case-sensitive: '*' any run, '?' one character, '\' takes the
// next character literally.
bool match_wildcards(const char16_t *pattern, const char16_t *text);

// ---- the methods (the registry argument is only checked for null) ----
TBStatus VQXRegisterInterface(VQSObject vqx, VQSObject obj, const char16_t *name, uint32_t version,
                              uint32_t minVersion, uint32_t implVersion, uint32_t flags,
                              const char16_t *const *criteria, int32_t count, VQSObject handler);
TBStatus VQXDeregisterInterface(VQSObject vqx, VQSObject obj);
// `reserved` is ignored.
TBStatus VQXRegisterInterfaceListener(VQSObject vqx, const char16_t *name, uint32_t reserved,
                                      VQSObject listener);
TBStatus VQXDeregisterInterfaceListener(VQSObject vqx, const char16_t *name, VQSObject listener);
TBStatus VQXLookupInterface(VQSObject vqx, const char16_t *name, uint32_t version, uint32_t reserved,
                            const char16_t *const *criteria, int32_t count, int16_t *match,
                            VQSObject *out);
// Counts are 32-bit: no limit below the lists' own.
TBStatus VQXGetInterfaceNameList(VQSObject vqx, char16_t ***names, int32_t *count);
TBStatus VQXGetInterfaceInstances(VQSObject vqx, const char16_t *name, uint32_t version,
                                  VQSObject **objects, int32_t *count);
// A property is named by a string key or by a non-zero numeric key, never both.
TBStatus VQXSetInterfaceProperty(VQSObject vqx, VQSObject obj, const char16_t *key, uint32_t numKey,
                                 VQSObject value, VQSObject *lock);
TBStatus VQXGetInterfaceProperty(VQSObject vqx, VQSObject obj, const char16_t *key, uint32_t numKey,
                                 VQSObject *value, VQSObject *lock);
TBStatus VQXGetInterfaceName(VQSObject vqx, VQSObject obj, char16_t **name);
TBStatus VQXGetInterfaceVersion(VQSObject vqx, VQSObject obj, uint32_t *value);
TBStatus VQXGetMinInterfaceVersion(VQSObject vqx, VQSObject obj, uint32_t *value);
TBStatus VQXGetInterfaceFlags(VQSObject vqx, VQSObject obj, uint32_t *value);
TBStatus VQXGetInterfaceCriteriaList(VQSObject vqx, VQSObject obj, char16_t ***criteria, int32_t *count);
TBStatus VQXGetInterfaceCriteriaHandler(VQSObject vqx, VQSObject obj, VQSObject *handler);
TBStatus VQXSetInterfaceName(VQSObject vqx, VQSObject obj, const char16_t *name);
TBStatus VQXSetInterfaceVersion(VQSObject vqx, VQSObject obj, uint32_t value);
TBStatus VQXSetMinInterfaceVersion(VQSObject vqx, VQSObject obj, uint32_t value);
TBStatus VQXSetInterfaceFlags(VQSObject vqx, VQSObject obj, uint32_t value);
TBStatus VQXSetInterfaceCriteriaList(VQSObject vqx, VQSObject obj, const char16_t *const *criteria,
                                     int32_t count);
TBStatus VQXSetInterfaceCriteriaHandler(VQSObject vqx, VQSObject obj, VQSObject handler);
TBStatus VQXGetInterfaceListeners(VQSObject vqx, const char16_t *name, VQSObject **listeners,
                                  int32_t *count);
TBStatus VQXRegisterListener(VQSObject vqx, VQSObject listener, uint32_t type, int32_t order);
TBStatus VQXDeregisterListener(VQSObject vqx, VQSObject listener, uint32_t type);
TBStatus VQXNotifyListeners(VQSObject vqx, VQSObject event);
TBStatus VQXGetInterfaceImplementationVersion(VQSObject vqx, VQSObject obj, uint32_t *value);
TBStatus VQXSetInterfaceImplementationVersion(VQSObject vqx, VQSObject obj, uint32_t value);
TBStatus VQXIsListener(VQSObject vqx, uint32_t type, int16_t *answer);
// The registry keeps no change seed: the answer is always -1.
TBStatus VQXGetRegisteredInterfaceInstanceChangeSeed(VQSObject vqx, int32_t *seed);
TBStatus VQXRegisterListenerForRegistration(VQSObject vqx, VQSObject listener, const char16_t *name,
                                            int32_t order);
TBStatus VQXDeregisterListenerForRegistration(VQSObject vqx, VQSObject listener, const char16_t *name);
TBStatus VQXNotifyListenersOfRegistration(VQSObject vqx, VQSObject obj, const char16_t *name);
TBStatus VQXIsListenerForRegistration(VQSObject vqx, const char16_t *name, int16_t *answer);

} // namespace tb::core
