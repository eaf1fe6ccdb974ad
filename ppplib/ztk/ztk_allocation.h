#pragma once

#include "utx/Allocation.h"

namespace ztk::allocation {
// The PPP task's own allocation statistics.
struct ZTK_tag {};
using Memory = utx::allocation::SlowMemory<ZTK_tag>;
}  // namespace ztk::allocation
