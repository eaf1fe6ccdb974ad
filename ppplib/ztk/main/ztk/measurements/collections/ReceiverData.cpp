/*
 * Interpolates antenna phase-centre tables by elevation and rederives what depends on the
 * receiver's place: local axes, zenith delay and the antenna offsets turned into ECEF.
 */
#include "ztk/main/ztk/measurements/collections/ReceiverData.h"

#include <cmath>

#include "ztk/main/ztk/measurements/LocalFrame.h"
#include "ztk/main/ztk/measurements/collections/PhaseCenterVariation.h"

namespace mm {

double PhaseCenterVariation::operator()(const double& elevation) const {
    // Zenith angle in steps of 5 degrees: elevation 42 degrees gives x = 9.6, so the result is 0.6
    // of entry 10 plus 0.4 of entry 9.
    const double x = (1.0 - elevation / (M_PI / 2.0)) * 18.0;
    const int k = static_cast<int>(x);
    if (k < 0) {
        return value[0];
    }
    // At the horizon k is 18, and entry k + 1 would lie past the table.
    if (k > 17) {
        return value[18];
    }
    const double f = std::fmod(x, 1.0);
    return f * value[k + 1] + (1.0 - f) * value[k];
}

void PhaseCenterVariation::set(const double* values) {
    for (int k = 0; k < 19; ++k) {
        value[k] = values[k];
    }
}

PhaseCenterVariation& PhaseCenterVariation::operator*=(double s) {
    for (double& v : value) {
        v *= s;
    }
    return *this;
}

ReceiverData::ReceiverData() : troposphereModel(&gpt) {}

void ReceiverData::update(Vect3d const& p) {
    position = p;
    p.xyzllh(geodetic);
    localFrame(geodetic.x, geodetic.y, north, east, up);
    // The day and the geodetic position go in before the delays are read, so dayOfYear must be
    // current when update is called.
    troposphereModel->setDayOfYear(dayOfYear);
    troposphereModel->initialize(geodetic);
    zenithTroposphere = troposphereModel->dryZenithDelay() + troposphereModel->wetZenithDelay();
    for (int s = 0; s < 4; ++s) {
        for (int b = 0; b < 3; ++b) {
            for (int k = 0; k < 3; ++k) {
                const double* lp = phaseOffsetLocal[s][b];
                const double* lc = codeOffsetLocal[s][b];
                phaseOffset[s][b][k] = lp[0] * north[k] + lp[1] * east[k] + lp[2] * up[k];
                codeOffset[s][b][k] = lc[0] * north[k] + lc[1] * east[k] + lc[2] * up[k];
            }
        }
    }
}

}  // namespace mm
