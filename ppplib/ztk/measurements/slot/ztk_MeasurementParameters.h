/*
 * Defines the observations of one signal and the noise model that gives them a sigma. A NoiseModel
 * multiplies its zenith sigma by the factor its mapping function returns for the measurement and
 * geometry.
 */
#pragma once

#include <cstdint>

#include "ztk/measurements/ztk_Satellite.h"

namespace ztk {

struct MeasurementData {
    double range = 0, phase = 0, doppler = 0;
};
struct MeasurementSNR {
    float snr = 0;  // dB-Hz
    float snr20 = 0;
};
struct MeasurementTracking {
    std::uint16_t trackingTime = 0;
};
// One signal of one satellite.
struct Measurement : MeasurementData, MeasurementSNR, MeasurementTracking {};

// Factors by which a zenith sigma grows for a measurement.
using MappingFunction = double (*)(const Measurement&, const slot::SatelliteGeometry&);
double uniformMapping(const Measurement& m, const slot::SatelliteGeometry& g);
double sinElevationMapping(const Measurement& m, const slot::SatelliteGeometry& g);
double civilSNRCurveMapping(const Measurement& m, const slot::SatelliteGeometry& g);
double protectedSNRCurveMapping(const Measurement& m, const slot::SatelliteGeometry& g);

struct NoiseModel {
    double sigmaZenith = 0;  // m
    // Called without a null check, so it must point to a function.
    MappingFunction mappingFunction = &uniformMapping;

    double sigma(const Measurement& m, const slot::SatelliteGeometry& g) const {
        return sigmaZenith * mappingFunction(m, g);
    }
    double dispersion(const Measurement& m, const slot::SatelliteGeometry& g) const {
        // A zenith sigma of 5 m at sinElevation 0.5 with sinElevationMapping gives 10 m, hence a
        // dispersion of 100.
        const double s = sigma(m, g);
        return s * s;
    }
};

struct MeasurementParameters {
    NoiseModel range{5.0, &sinElevationMapping};
    // One hundredth of the range sigma, so phase weighs 10000 times as much in variance terms.
    NoiseModel phase{0.05, &sinElevationMapping};
    std::int16_t maskSNR = 0;
};

}  // namespace ztk
