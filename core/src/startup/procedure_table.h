// The procedure table behind the API library's flat legacy functions: 818 procedure ids,
// each with the core function that implements it (or none) and its string kind, offered
// through the interface "com.vexo.VQS_API".
#pragma once

#include <cstdint>

#include "tamberly/vqs_object.h"

namespace tb::core {

inline constexpr int32_t kProcedureCount = 818;
inline constexpr const char16_t *kProcedureTableClass = u"com.vexo.VQS_API";
inline constexpr uint32_t kProcedureTableVersion = 0x01020300u;
inline constexpr uint32_t kProcedureTableMinVersion = 0x01010300u;
inline constexpr uint32_t kProcedureTableOldVersion = 0x01000300u;

// One entry of the table as built (generated from the legacy tables).
struct LegacyProcedure {
    int32_t id;
    VQSProc proc; // null: no function yet
    int32_t kind; // -1 narrow, 0 wide
};
extern const LegacyProcedure kLegacyProcedures[];
extern const int32_t kLegacyProcedureCount;

// The three methods of the interface.
int16_t VQSCoreGetProcedure(VQSObject api, int32_t procId, intptr_t *procedure);
int32_t VQSCoreGetProcedureMultibyte(VQSObject api, int32_t procId, int32_t *kind);
int32_t VQSCoreSetProcedure(VQSObject api, int32_t procId, intptr_t procedure, int32_t kind);
// The replacement of VQSCoreGetProcedure in the object kept for modules built against
// the old interface: records message 849 and refuses.
int16_t VQS_VQS_API_OldCoreGetProcedure(VQSObject api, int32_t procId, intptr_t *procedure);

// Registers the class (once per process), fills the table from the generated entries
// and registers the two interface objects in the global registry: the current one
// (0x01020300, accepting 0x01010300) and the one for old modules (0x01000300).
TBStatus register_procedure_table();
// Drops the objects' registry entries of a start-up that is undone, and forgets the
// class registration: the object system's shutdown that follows drops every class, so
// the next start-up registers the class again.
void unregister_procedure_table();

// Tests only: the table as built again, without the entries set at run time.
void refill_procedure_table_for_tests();

} // namespace tb::core
