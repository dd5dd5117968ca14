// The marshal request that runs operations on Java objects: see java_request.cpp.
#pragma once

#include <cstdint>

#include "tamberly/vqs_object.h"

namespace tb::core::java {

inline constexpr const char16_t *kJavaRequestClass = u"com.vexo.marshal.Sun_MarshalRequest";
inline constexpr const char *kJavaRequestClassNarrow = "com.vexo.marshal.Sun_MarshalRequest";
inline constexpr uint32_t kJavaRequestVersion = 0x01000300u;

// Registers the class once per process (its base, the C binding's marshal request, may
// come later: it is needed only when a request is made).
TBStatus register_java_request_class();

} // namespace tb::core::java
