// The marshaller ("com.vexo.marshal.Marshaller"): the table that picks the request class
// for a pair of language ids (0 any caller, 1 C, 2 Java) and the factory of requests and
// marshal types ("com.vexo.marshal.MarshalType"); and the C-style proxy calls that turn a
// C call on an object of another binding into a marshal request of its language.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "tamberly/tb_export.h"
#include "tamberly/vqs_object.h"

namespace tb::core {

inline constexpr uint32_t kLanguageAny = 0;
inline constexpr uint32_t kLanguageC = 1;
inline constexpr uint32_t kLanguageJava = 2;

// Registers the two classes once per object system.
TBStatus VQS_Marshaller_RegisterClass();
TBStatus VQS_MarshalType_RegisterClass();
// Makes the marshaller and registers it with the global interface registry, which keeps
// the only reference.
TBStatus marshaller_start(VQSObject registry);

// The proxy handler's entries (procedures 404, 743 narrow; 659, 744 wide). `flags` is the
// caller's call-flag word, handed to the request's RunOperation.
int32_t C_VProxyHandlerImpl(VQSObject object, const char *interfaceName, const char *methodName,
                            const char *signature, va_list args);
int32_t C_VProxyHandlerExImpl(VQSObject object, const char *interfaceName, const char *methodName,
                              const void *flags, const char *signature, va_list args);
int32_t C_VProxyHandlerWImpl(VQSObject object, const TBWChar *interfaceName, const TBWChar *methodName,
                             const TBWChar *signature, va_list args);
int32_t C_VProxyHandlerExWImpl(VQSObject object, const TBWChar *interfaceName, const TBWChar *methodName,
                               const void *flags, const TBWChar *signature, va_list args);

} // namespace tb::core
