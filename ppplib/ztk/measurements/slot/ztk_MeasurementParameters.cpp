/*
 * Computes the sigma growth factors from the elevation, in two cases together with the signal
 * strength.
 */
#include "ztk/measurements/slot/ztk_MeasurementParameters.h"

namespace ztk {

namespace {
constexpr double minWeight = 0.1;
}

double uniformMapping(const Measurement&, const slot::SatelliteGeometry&) { return 1.0; }

double sinElevationMapping(const Measurement&, const slot::SatelliteGeometry& g) {
    return g.sinElevation > 0.001 ? 1.0 / g.sinElevation : 1000.0;
}

double civilSNRCurveMapping(const Measurement& m, const slot::SatelliteGeometry& g) {
    // At sinElevation 0.5 the limit is 37: snr 35 gives 10, snr 40 gives 2.
    return m.snr < 28 + 18 * g.sinElevation ? 1.0 / minWeight : 1.0 / g.sinElevation;
}

double protectedSNRCurveMapping(const Measurement& m, const slot::SatelliteGeometry& g) {
    return m.snr < 36 * g.sinElevation - 7 ? 1.0 / minWeight : 1.0 / g.sinElevation;
}

}  // namespace ztk
