// The print decorator behind the PD* C functions (PDStartPrintRun, PDGetMetrics,
// PDGetDecorations, PDFinishPrintRun): once the viewer has installed it, every object of
// the core's class "com.vexo.viewer.printing.PrintDecorator" answers through a
// PrintDecorator of its own (print_decorator.h), the same class the print engine uses.
//
// Where nothing is installed (a program other than the viewer), the core's placeholders
// answer: every method fails with message 144 "The function is currently unimplemented."
// at the method's location and clears the out-parameters it was given.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tb::viewer {

// Installs the decorator: a listener on the class's creation gives each new object of
// exactly that class (classes derived from it keep their own methods) the four
// procedures and a decorator of its own; one on its deletion releases that decorator with
// its texts. Call once per start of the object system, before the first decorator object
// exists: the object system takes no class listeners after that. 0, or the failing
// status with its error registered.
int32_t install_print_decorator();

// The decorators alive: objects made since the installation and not yet deleted.
size_t live_print_decorators();

} // namespace tb::viewer
