// The services' tests: one program over the offscreen system (offscreen_system.h).
#pragma once

#include "offscreen_system.h"

namespace tb::viewer::test {

inline ::testing::Environment *const g_system = ::testing::AddGlobalTestEnvironment(new OffscreenSystem("viewerkit_test"));

} // namespace tb::viewer::test
