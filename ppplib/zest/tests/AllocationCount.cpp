// The counting global allocator of this test binary, kept out of unity batches so that the
// compiler never inlines its malloc/free pair into the tests' new/delete.
#include "mathadv/bench/AllocationCounter.h"
