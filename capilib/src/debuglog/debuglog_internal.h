// The debug log's internal entry points for the debug dumps: the level after examining
// the switch, and the next dump file of each kind (full path, numbered from 1 under the
// log's lock).
#pragma once

#include <string>

namespace tb::capi {

int debug_log_level();
std::string next_sign_message_dump_path();
std::string next_document_dump_path();

} // namespace tb::capi
