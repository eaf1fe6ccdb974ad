/*
 * Keeps the offsets in vars in step with the state vector of the base filter. An insert or remove
 * goes to the base filter and then shifts the start of the blocks behind it, while a clear leaves
 * the offsets alone. Arguments count from the start of a block, so they are meaningful only while
 * vars matches the filter.
 */
#include "ztk/task/AmbiguityEstimation/processor/AmbiguityFilter.h"

namespace ambiguity {

void AmbiguityFilterBase::reset() {
    Base::reset(0);
    vars = VariableIndex{};
}

// With iTroposphereDelay 4 and one delay present, i = 1 inserts at state 5 and moves the
// ionosphere start from 5 to 6.
void AmbiguityFilterBase::insertTroposphereDalay(int i) {
    insert(vars.iTroposphereDelay + i, troposphere.initialSigma);
    ++vars.numTroposphereDelays;
    ++vars.iIonosphereDelay;
    ++vars.iAmbiguity;
}
void AmbiguityFilterBase::clearTroposphereDalay(int i) { clear(vars.iTroposphereDelay + i, troposphere.initialSigma); }
void AmbiguityFilterBase::removeTroposphereDalay(int i) {
    remove(vars.iTroposphereDelay + i);
    --vars.numTroposphereDelays;
    --vars.iIonosphereDelay;
    --vars.iAmbiguity;
}

void AmbiguityFilterBase::insertIonosphereDalay(int i) {
    insert(vars.iIonosphereDelay + i, ionospere.initialSigma);
    ++vars.numIonosphereDelays;
    ++vars.iAmbiguity;
}
void AmbiguityFilterBase::clearIonosphereDalay(int i) { clear(vars.iIonosphereDelay + i, ionospere.initialSigma); }
void AmbiguityFilterBase::removeIonosphereDalay(int i) {
    remove(vars.iIonosphereDelay + i);
    --vars.numIonosphereDelays;
    --vars.iAmbiguity;
}

void AmbiguityFilterBase::insertAmbiguity(int i) {
    insert(vars.iAmbiguity + i, ambiguity.initialSigma);
    ++vars.numAmbiguities;
}
void AmbiguityFilterBase::clearAmbiguity(int i) { clear(vars.iAmbiguity + i, ambiguity.initialSigma); }
void AmbiguityFilterBase::removeAmbiguity(int i) {
    remove(vars.iAmbiguity + i);
    --vars.numAmbiguities;
}

}  // namespace ambiguity
