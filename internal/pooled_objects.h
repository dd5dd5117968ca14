#pragma once
// The bound of a class's pool of ended objects, shared by the core, which keeps it, and by
// the tests that fill the pools before they measure what a form leaves behind.
#include <cstdint>

namespace tb::core {

// The most objects a class's pool keeps for later allocations; an object that ends beyond
// them is freed.
inline constexpr int32_t kPooledObjectsMost = 8192;

} // namespace tb::core
