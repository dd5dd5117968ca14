// Shared fixture of the module's tests: the core runs in this process for the whole test
// program, the API library's functions reach it, and the module's error records are
// captured.
#pragma once

#include "dom_report.h"
#include "in_process_core_fixture.h"

namespace domtest {

using inprocess::g_records;
using inprocess::Rec;
using DomCore = inprocess::InProcessCore<&tb::dom::set_report_sink>;

} // namespace domtest
