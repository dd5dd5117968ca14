// Fixture of the interface classes' unit tests: the core runs in this process for the
// whole test program, the API library's functions reach it, and the declarations' error
// records are captured.
#pragma once

#include "in_process_core_fixture.h"
#include "capiruntime/skel/skel_frame.h"

namespace idltest {

using inprocess::g_records;
using inprocess::Rec;
using IdlCore = inprocess::InProcessCore<&tb::skel::set_report_sink>;

} // namespace idltest
