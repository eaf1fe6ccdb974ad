/*
 * Resets a Solution for reuse: positions, biases, clock terms, counters and both matrices go back
 * to empty, and valid drops to false.
 */
#include "ztk/task/PositioningCatchers/data/catchers_Solution.h"

namespace catchers {

void Solution::clear() {
    valid = false;
    position = phx::PosXYZ();
    dPos = phx::VecXYZ();
    for (auto& row : channelBias) {
        for (double& v : row) v = 0.0;
    }
    clockError = windUp = 0.0;
    numAnomalies = numMeasurements = numVariables = degreesOfFreedom = epochsProcessed = 0;
    state.reset(0, 0);
    stateCov.reset(0, 0);
}

}  // namespace catchers
