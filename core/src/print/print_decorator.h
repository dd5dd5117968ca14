// The print decorator interface: the core registers the class with placeholder methods
// that fail; implementations replace the slots.
#pragma once

#include "tamberly/vqs_object.h"

namespace tb::core {

inline constexpr const char16_t *kPrintDecoratorClass = u"com.vexo.viewer.printing.PrintDecorator";

TBStatus VQS_PrintDecorator_RegisterClass();

} // namespace tb::core
