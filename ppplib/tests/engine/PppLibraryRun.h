#pragma once

// One epoch of the recorded data set into the library, in the service layer's calling order.

#include <functional>

#include "PppRealData.h"
#include "pppLibInterface.h"

namespace pppdata {

// The single-point position and clock go in as the approximate position (and as the record's own),
// the settings with the first epoch; `edit` may change the record before it goes in. False when epoch
// k has no single-point solution (then nothing goes in).
inline bool feedEpoch(pppLibInterface& ppp, Harness const& h, int k, pppEngineParams const& params,
                      ppp::RecState& epoch, std::function<void(ppp::RecState&)> const& edit = {}) {
    Vect3d approximate;
    double clock = 0.0;
    if (!h.singlePoint(k, approximate, clock)) {
        return false;
    }
    if (ppp.epochsProcessed() == 0) {
        ppp.setRoverPosition(approximate);
        ppp.importSettings(params);
    }
    h.fill(k, epoch);
    epoch.position.position = approximate;
    if (edit) {
        edit(epoch);
    }
    ppp.setInputSource(0);
    ppp.importExtRoverMeasurements(epoch, clock, Vect3d(0.0, 0.0, 0.0));
    ppp.run();
    return true;
}

}  // namespace pppdata
