// Points the library's own failure reports and the generated functions' seam at the
// error system, through the exported legacy functions.
#pragma once

namespace tb::legacy {

// Called by the start-up once the library is bound to core. Installs the routes when
// the error functions' procedures can be fetched; false (nothing changed) otherwise.
bool install_routes();
// Back to the defaults of the report and frame seams.
void remove_routes();

} // namespace tb::legacy
