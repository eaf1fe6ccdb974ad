#include <cstdlib>

#include "ztk/main/ztk/task/AmbiguityEstimation/Solution.h"

namespace pppTask {

namespace {

// Accumulates the normal matrix of (clock, x, y, z); with firstOfSystem only one interface per system
// contributes, so a system formed several ways does not count its geometry twice.
void accumulate(Matrix3& M, mm::MeasurementIterator const& it, MeasurementModel& model, bool weighted,
                bool firstOfSystem) {
    M.reset(4, 4);
    model.formDesign = true;
    model.formVector = false;
    model.firstColumn = 0;
    model.hasTroposphere = false;
    model.weighted = weighted;
    bool seen[4] = {false, false, false, false};
    for (int k = 0; k < it.count; ++k) {
        mm::InterfaceAbstract const& i = *it.interfaces[k];
        if (firstOfSystem) {
            const int s = i.systemType();
            if (s >= 0 && s < 4) {
                if (seen[s]) {
                    continue;
                }
                seen[s] = true;
            }
        }
        i.form(model, false);
        mtx::assemble(M, model.design);
    }
    mtx::symmetrizeFromTriL(M);
}

}  // namespace

bool Solution::evaluateRMS(Matrix3& M) const {
    accumulate(M, *phaseIterator, *model, true, false);
    return mtx::informationToCovariation(M);
}

bool Solution::evaluateDOP(Matrix3& M) const {
    accumulate(M, *phaseIterator, *model, false, true);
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
    std::qsort(usedSatellites, static_cast<std::size_t>(usedCount), sizeof(UsedSatellite), &compareUsedSatellites);
}

}  // namespace pppTask
