// Points the library's own failure reports and the generated functions' seam at the
// error system, through the exported legacy functions.
#pragma once

namespace tb::legacy {

// Called by the start-up once the library is bound to core. Installs the routes when
// the error functions' procedures can be fetched; false (nothing changed) otherwise.
bool install_routes();
// Called by the start-up just before the core's start-up call: the routes are put in
// place as soon as the core being started can take them (its registry offers the
// "com.vexo.VQS_API" interface), so that the modules it loads reach it.
void install_start_routes();
// True when the global VQX object offers the "com.vexo.VQS_API" interface (looked up
// without any report): the procedures can be fetched.
bool interface_ready();
// Back to the defaults of the report and frame seams.
void remove_routes();

} // namespace tb::legacy
