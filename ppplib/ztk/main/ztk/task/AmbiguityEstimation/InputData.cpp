/*
 * Sizes an ambiguity group's sets from the manager's slot counts, and deletes the measurement and
 * combination interfaces held by the input data.
 */
#include "ztk/main/ztk/task/AmbiguityEstimation/InputData.h"

namespace pppTask {

int AmbiguityGroup::allocate(mm::MeasurementManager const& manager) {
    const int before = memory;
    for (int s = 0; s < 4; ++s) {
        if (manager.system[s]) {
            memory += sets[s].allocate(manager.numSlots(static_cast<types::System>(s)));
        }
    }
    return memory - before;
}

// The wide-lane and ambiguity set pointers are not deleted here.
InputData::~InputData() {
    for (int s = 3; s >= 0; --s) {
        delete phaseWideLaneIonoFree3[s];
        delete phaseSingle[s];
        delete codeSingle[s];
        delete phaseIonoFree[s];
        delete codeIonoFree3[s];
        delete codeIonoFree[s];
    }
}

}  // namespace pppTask
