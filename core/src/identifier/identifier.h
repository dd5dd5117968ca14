// The identifier factory: new random UUIDs as text, and its class and singleton.
//
// An identifier is a version-4 UUID of RFC 4122 (122 random bits from the kernel's
// getrandom, the version and variant bits set) in its standard text form, upper-cased:
// 36 characters, "-" at offsets 8, 13, 18 and 23.
#pragma once

#include <cstdint>

#include "tamberly/vqs_object.h"

namespace tb::core {

inline constexpr int32_t kUuidTextLength = 36;

// Writes a new identifier and its terminator into text (room for 37 characters).
// 0, or the errno of a failing getrandom.
int32_t make_uuid_text(char *text);

// The method IDFGetUUID: *identifier gets a new narrow string (cp_freeA). The flag is
// not read. 0, or -1 (107, 108, 118 with the generator's errno).
int16_t VQS_IdentifierFactory_IDFGetUUID(VQSObject factory, int32_t flag, char **identifier);

// Registers "com.vexo.util.IdentifierFactory"; a registered class is left as it is.
TBStatus VQS_IdentifierFactory_RegisterClass();
// Start-up step: allocates the one factory and registers it in the global registry under
// its class name. -1 when the allocation fails, else the registry's status.
TBStatus identifier_factory_start();

} // namespace tb::core
