#pragma once

#include "ztk/main/ztk/measurements/collections/Satellite.h"
#include "ztk/main/ztk/measurements/slot/FrequencyBandData.h"

// Factors that scale a measurement's zenith sigma by elevation and SNR (larger means less weight).
// elevationMask is in degrees.
namespace mm {

using WeightingFunction = double (*)(const Measurement& m, const Satellite& s, double elevationMask);

double uniformMapping(const Measurement& m, const Satellite& s, double elevationMask);
double sinElevationMapping(const Measurement& m, const Satellite& s, double elevationMask);
double civilRapoportMapping(const Measurement& m, const Satellite& s, double elevationMask);
double protectedRapoportMapping(const Measurement& m, const Satellite& s, double elevationMask);
double civilRapoportMappingSmoothedRange(const Measurement& m, const Satellite& s, double elevationMask);
double protectedRapoportMappingSmoothedRange(const Measurement& m, const Satellite& s, double elevationMask);
double mappingElevationAndSNR(const Measurement& m, const Satellite& s, double elevationMask);
double wlifDefaultMapping(const Measurement& m, const Satellite& s, double elevationMask);

}  // namespace mm
