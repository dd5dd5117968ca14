// The text of an operation that the target's class chain does not know: message 359,
// "%1$s %2$08lx %3$s" (class name, version in eight hexadecimal digits, operation).
#pragma once

#include <cstdint>
#include <string>

namespace tb::ctransl {

std::string unknown_operation_text(const char *className, uint32_t version, const char *operation);

} // namespace tb::ctransl
