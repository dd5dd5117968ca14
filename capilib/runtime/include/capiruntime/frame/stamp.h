// The build stamp that the error records of the generated C functions carry beside their
// source ("gen_c/stubs/<Interface>_stub"): the build's date and time in the layout of
// asctime, such as "Tue Jun 14 22:07:38 2005", taken from SOURCE_DATE_EPOCH when the
// build sets it (a reproducible build), else from the time the build was configured.
#pragma once

namespace tb::frame {

const char *stub_stamp();

} // namespace tb::frame
