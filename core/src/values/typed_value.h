// Typed values ("com.vexo.VQSUserData"): one value of one of ten kinds with a free-value
// flag that says whether the typed value frees or releases what it holds. The raw kind
// holds a pointer-sized word. The slots follow the generated method table.
//
// Booleans are 16-bit: 0 true, -1 false (the free-value flag, the boolean kind, the copy
// flags and comparison results).
#pragma once

#include <cstdint>

#include "containers/lists.h"
#include "tamberly/vqs_object.h"

namespace tb::core {

inline constexpr const char16_t *kUserDataClass = u"com.vexo.VQSUserData";
inline constexpr uint32_t kUserDataVersion = 0x01030300u;
inline constexpr uint32_t kUserDataMinVersion = 0x01000300u;
inline constexpr int32_t kUserDataLevel = 1;

// Kinds of value.
enum : int32_t {
    kUDEmpty = 0,
    kUDString = 1,
    kUDShort = 2,
    kUDUnsignedShort = 3,
    kUDLong = 4,
    kUDUnsignedLong = 5,
    kUDBoolean = 6,
    kUDInterface = 7,
    kUDRaw = 8,
    kUDObjectList = 9,
    kUDOctetList = 10
};

// Message of a getter or list operation used on a value of another kind.
inline constexpr int32_t kMsgUserDataWrongKind = 627;

TBStatus VQS_VQSUserData_RegisterClass();
void reset_typedvalue_class();

// A new empty typed value (one reference for the caller), or null after a record.
VQSObject new_typed_value();

TBStatus VQUDGetType(VQSObject ud, int32_t *kind);
TBStatus VQUDGetFreeValueFlag(VQSObject ud, int16_t *flag);
TBStatus VQUDSetFreeValueFlag(VQSObject ud, int16_t flag);
TBStatus VQUDClear(VQSObject ud);
TBStatus VQUDGetString(VQSObject ud, char16_t **out);
TBStatus VQUDSetString(VQSObject ud, const char16_t *value);
// Narrow (UTF-8) form: the typed value keeps a wide copy.
TBStatus VQUDSetStringA(VQSObject ud, const char *value);
TBStatus VQUDGetShort(VQSObject ud, int16_t *out);
TBStatus VQUDSetShort(VQSObject ud, int16_t value);
TBStatus VQUDGetUnsignedShort(VQSObject ud, uint16_t *out);
TBStatus VQUDSetUnsignedShort(VQSObject ud, uint16_t value);
TBStatus VQUDGetLong(VQSObject ud, int32_t *out);
TBStatus VQUDSetLong(VQSObject ud, int32_t value);
TBStatus VQUDGetUnsignedLong(VQSObject ud, uint32_t *out);
TBStatus VQUDSetUnsignedLong(VQSObject ud, uint32_t value);
TBStatus VQUDGetBoolean(VQSObject ud, int16_t *out);
TBStatus VQUDSetBoolean(VQSObject ud, int16_t value);
TBStatus VQUDGetInterface(VQSObject ud, VQSObject *out);
TBStatus VQUDSetInterface(VQSObject ud, VQSObject value);
TBStatus VQUDGetRaw(VQSObject ud, intptr_t *out);
TBStatus VQUDSetRaw(VQSObject ud, intptr_t value);
TBStatus VQUDSetObjectList(VQSObject ud, const VQSObject *objects, int32_t count);
TBStatus VQUDGetObjectList(VQSObject ud, VQSObject **out, int32_t *count);
TBStatus VQUDGetOctetList(VQSObject ud, int16_t copy, uint8_t **out, int32_t *length);
// With `copy` false the typed value keeps the caller's buffer as it is and never frees it.
TBStatus VQUDSetOctetList(VQSObject ud, int16_t copy, const uint8_t *bytes, int32_t length);
TBStatus VQUDAddToObjectList(VQSObject ud, VQSObject object, int16_t duplicates, int16_t byIdentity,
                             int16_t *added);
TBStatus VQUDRemoveFromObjectList(VQSObject ud, VQSObject object, int16_t byIdentity);

// The class's Equals (base-level slot 10): *result 0 when equal, -1 when not.
int32_t VQS_VQSUserData_Equals(VQSObject ud, VQSObject other, int32_t *result);

// Delete listener of a raw typed value that holds a list: destroys the list.
TBStatus VQUDDeleteList(VQSObject ud);

} // namespace tb::core
