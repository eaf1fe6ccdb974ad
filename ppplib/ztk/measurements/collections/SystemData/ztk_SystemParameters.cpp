/*
 * Allocates and frees the noise parameters of each used frequency.
 */
#include "ztk/measurements/collections/SystemData/ztk_SystemParameters.h"

#include "ztk/ztk_allocation.h"

namespace ztk::collections {

void Parameters::reserve(gnx::types::UsedFrequencies frequencies) {
    for (int f = 0; f < count; ++f) {
        if (!frequencies.contains(f)) continue;
        parameters[f] = allocation::Memory::allocate<MeasurementParameters>(1);
    }
}

void Parameters::release() {
    for (MeasurementParameters*& p : parameters) {
        allocation::Memory::free<MeasurementParameters>(p, 1);
        // Cleared so that a later release, such as the destructor's, does not free the slot twice.
        p = nullptr;
    }
}

}  // namespace ztk::collections
