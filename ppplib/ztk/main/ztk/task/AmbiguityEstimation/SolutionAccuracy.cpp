/*
 * Inverts the normal matrix of the phase geometry into a covariance, and orders the used-satellite
 * table. Both evaluations dereference `phaseIterator` and `model`, which start out null, so these
 * have to be set first.
 */
#include "ztk/main/ztk/task/AmbiguityEstimation/Solution.h"

#include <cstdlib>

#include "ztk/main/ztk/task/GeometryNormals.h"

namespace pppTask {

bool Solution::evaluateRMS(Matrix3& M) const {
    geometryNormals(M, *phaseIterator, *model, true, false, false);
    return mtx::informationToCovariation(M);
}

bool Solution::evaluateDOP(Matrix3& M) const {
    geometryNormals(M, *phaseIterator, *model, false, true, false);
    // Moves the clock from first to last place; column and row must roll alike to keep the matrix
    // symmetric.
    M.ltRolCol(0, 3);
    M.upRolRow(0, 3);
    return mtx::informationToCovariation(M);
}

int Solution::compareUsedSatellites(void const* a, void const* b) {
    auto const& x = *static_cast<UsedSatellite const*>(a);
    auto const& y = *static_cast<UsedSatellite const*>(b);
    if (x.systemCode != y.systemCode) {
        return x.systemCode < y.systemCode ? -1 : 1;
    }
    if (x.number != y.number) {
        return x.number < y.number ? -1 : 1;
    }
    return 0;
}

void Solution::sortUsedSatellites() {
    std::qsort(usedSatellites, static_cast<std::size_t>(usedCount), sizeof(UsedSatellite),
               &compareUsedSatellites);
}

}  // namespace pppTask
