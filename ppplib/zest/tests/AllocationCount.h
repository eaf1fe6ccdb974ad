#pragma once

#include <atomic>

namespace rtkbench {
// Defined with the counting allocator in AllocationCount.cpp.
inline std::atomic<long long> allocations{0};
}  // namespace rtkbench
