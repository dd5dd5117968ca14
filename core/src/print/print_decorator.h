// The print decorator interface: the core registers the class with placeholder methods
// that fail (144 "The function is currently unimplemented." at the method's location, the
// out-parameters given cleared); implementations replace the slots. The viewer gives every
// object of this class its own procedures when it starts; without it the placeholders
// answer.
#pragma once

#include "tamberly/vqs_object.h"

namespace tb::core {

inline constexpr const char16_t *kPrintDecoratorClass = u"com.vexo.viewer.printing.PrintDecorator";

TBStatus VQS_PrintDecorator_RegisterClass();

} // namespace tb::core
