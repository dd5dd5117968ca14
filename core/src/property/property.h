// Properties: the descriptor class, the property manager singleton, the flat binding
// setters and the bulk registration, standard property access by path and the standard
// property monitor.
#pragma once

#include <cstdint>

#include "tamberly/vqs_object.h"

// One record of a bulk property registration (the API library's legacy header).
struct VQSPropertyTableEntry;

namespace tb::core {

inline constexpr const char16_t *kPropertyClass = u"com.Tamberly.Property";
inline constexpr uint32_t kPropertyVersion = 0x01000300u;
inline constexpr const char16_t *kPropertyManagerClass = u"com.Tamberly.PropertyManager";
inline constexpr uint32_t kPropertyManagerVersion = 0x01010300u;
inline constexpr uint32_t kPropertyManagerMinVersion = 0x01000300u;
// The format of a bulk registration table.
inline constexpr uint32_t kPropertyTableFormat = 0x01000300u;

inline constexpr const char16_t *kPropertyAccessInterface = u"com.Tamberly.PropertyAccess";
inline constexpr const char16_t *kStandardPropertyAccessClass = u"com.Tamberly.StandardPropertyAccess";
inline constexpr const char16_t *kPropertyMonitorInterface = u"com.Tamberly.PropertyMonitor";
inline constexpr const char16_t *kStandardPropertyMonitorClass = u"com.Tamberly.StandardPropertyMonitor";
inline constexpr uint32_t kPropertyInterfaceVersion = 0x01000300u;

// A property's access and update functions, each with names of its own string kind.
using PropertyAccessProc = int16_t (*)(VQSObject object, const char *name, int32_t index, VQSObject property,
                                       int32_t mode, VQSObject value, TBWChar **context);
using PropertyAccessProcW = int16_t (*)(VQSObject object, const TBWChar *name, int32_t index, VQSObject property,
                                        int32_t mode, VQSObject value, TBWChar **context);
using PropertyUpdateProc = int16_t (*)(VQSObject object, const char *name, VQSObject property, void *node);
using PropertyUpdateProcW = int16_t (*)(VQSObject object, const TBWChar *name, VQSObject property, void *node);

// How an object keeps a property's value.
enum : int32_t {
    kBindingNone = 0,     // not bound yet
    kBindingVariable = 1, // a field of a data record the object stores under a name
    kBindingFunction = 2, // an access function
    kBindingNoStorage = 3 // a container list (content type 4)
};

// What a property's value is.
enum : int32_t {
    kContentString = 0,
    kContentBoolean = 3, // a 32-bit word: 0 true, -1 false
    kContentContainer = 4
};

// Property flags.
enum : uint32_t {
    kPropEmptyIsAbsent = 0x1,
    kPropAbsentKeeps = 0x2,
    kPropOnNodeChange = 0x4,
    kPropOnParsed = 0x8
};

// A descriptor's own data. Strings are owned (cp_ allocation); the descriptor is filled
// before it is filed and then only read, except for the binding setters.
struct PropertyData {
    TBWChar *name;
    TBWChar *className;
    uint32_t classVersion;
    TBWChar *propertyClassName;
    uint32_t propertyClassVersion;
    int16_t nodeType;
    TBWChar *localNodeName;
    TBWChar *namespaceURI;
    uint32_t startVersion;
    uint32_t endVersion;
    int32_t contentType;
    TBWChar *defaultValue;
    VQSProc updateFunction;
    int32_t updateNarrow; // -1 narrow, 0 wide
    uint32_t flags;
    int32_t bindingKind;
    int32_t variableOffset;
    VQSProc accessFunction;
    int32_t accessNarrow; // -1 narrow, 0 wide
    TBWChar *containerIdRef;
};

// The descriptor's data, or null when the object is not a descriptor.
PropertyData *property_data(VQSObject property);

// Registers "com.Tamberly.Property" and "com.Tamberly.PropertyManager" (once per
// object system).
TBStatus register_property_classes();
// Creates the manager and registers it in the global interface registry.
TBStatus VQS_PropertyManager_RunOnStartup();
// The registered manager with one reference for the caller, or null.
VQSObject property_manager();

// The manager's methods (wide).
int32_t VQS_PropertyManager_GetPropertyList(VQSObject manager, const TBWChar *className, uint32_t classVersion,
                                            VQSObject **properties, int32_t *count);
int32_t VQS_PropertyManager_RegisterProperty(VQSObject manager, const TBWChar *name, const TBWChar *className,
                                             uint32_t classVersion, const TBWChar *propertyClassName,
                                             uint32_t propertyClassVersion, int16_t nodeType,
                                             const TBWChar *localNodeName, const TBWChar *namespaceURI,
                                             uint32_t startVersion, uint32_t endVersion, int32_t contentType,
                                             const TBWChar *defaultStringValue, uint32_t flags, VQSObject *property);
int32_t VQS_PropertyManager_GetProperty(VQSObject manager, const TBWChar *className, uint32_t classVersion,
                                        const TBWChar *propertyName, VQSObject *property);

// The flat binding setters and the bulk registration (reached through the procedure table).
int32_t Property_SetVariable(VQSObject property, int32_t kind, int32_t offset);
int32_t Property_SetFunction(VQSObject property, PropertyAccessProc function);
int32_t Property_SetFunctionW(VQSObject property, PropertyAccessProcW function);
int32_t Property_SetUpdateFunction(VQSObject property, PropertyUpdateProc function);
int32_t Property_SetUpdateFunctionW(VQSObject property, PropertyUpdateProcW function);
int32_t Property_SetContainerIDRefW(VQSObject property, const TBWChar *reference);
int32_t PropertyManager_BulkRegisterProperties(uint32_t formatVersion, const VQSPropertyTableEntry *entries,
                                               int32_t count);

// ---- standard property access ----

// Registers "com.Tamberly.StandardPropertyAccess" and its query converter.
TBStatus register_property_access_class();

int32_t VQS_StandardPropertyAccess_GetStringDataByPath(VQSObject access, const TBWChar *path, TBWChar **out);
int32_t VQS_StandardPropertyAccess_GetDataByPath(VQSObject access, const TBWChar *path, VQSObject *out);
int32_t VQS_StandardPropertyAccess_SetStringDataByPath(VQSObject access, const TBWChar *path, const TBWChar *value);
int32_t VQS_StandardPropertyAccess_SetDataByPath(VQSObject access, const TBWChar *path, VQSObject data);

// One step of a property path: the name, the index (-1 when none) and what follows.
struct PathStep {
    int32_t status;   // 0, or 107 for an index that does not fit 32 bits
    bool hasIndex;
    int32_t index;
    // Views into the blank-free path the step was split from.
    size_t nameLength;
    size_t restOffset; // start of the rest; equal to the path's length when none
};
// Splits a path with its blanks already removed.
PathStep split_property_path(const char16_t *path, size_t length);

// ---- standard property monitor ----

// Registers "com.Tamberly.StandardPropertyMonitor" and its query converters.
TBStatus register_property_monitor_class();
int32_t VQS_StandardPropertyMonitor_ForceUpdate(VQSObject monitor);
int32_t VQS_StandardPropertyMonitor_UpdateViaParsed(VQSObject monitor);
// Steps 3 and 4 of a property update that need no DOM: whether the binding and the
// content type fit, and whether several value nodes are allowed. 0, or the failure
// registered at the update's location.
int32_t property_monitor_check_binding(VQSObject property, bool severalNodes);

} // namespace tb::core
