/*
 * Holds the result of one positioning run with its state vector, covariance and statistics.
 * Readers should test valid before the other fields, since clear leaves some values of the
 * previous solution in place.
 */
#pragma once

#include <cstdint>

#include "mtx/Matrix/containers/Matrix.h"
#include "phx/3d/phx_types.h"

namespace catchers {

// One positioning solution.
struct Solution {
    // The numbers are explicit with a gap at 7, so inserting an entry does not renumber the
    // others.
    enum Type : std::uint32_t {
        NONE = 0,
        CODE_STAND_ALONE = 1,
        DIFF_CODE = 2,
        DELTA_PHASE = 3,
        DELTA_DIFF_PHASE = 4,
        DIFF_PHASE_FLOAT = 5,
        DIFF_PHASE_FIXED = 6,
        PHASE_FIXED = 8
    };

    phx::PosXYZ position;
    phx::VecXYZ dPos;
    double channelBias[6][6] = {};
    double clockError = 0, windUp = 0, falsePositivesProbability = 0, falseNegativesProbability = 0,
           threshold_sumResidualSquares = 0, sumResidualSquares = 0;
    Type type = NONE;
    bool valid = false;
    int numAnomalies = 0, numMeasurements = 0, numVariables = 0, degreesOfFreedom = 0, epochsProcessed = 0;
    mtx::MatrixR state;
    mtx::MatrixR stateCov;

    // Empties the solution; the probabilities, thresholds and type stay.
    void clear();
};

}  // namespace catchers
