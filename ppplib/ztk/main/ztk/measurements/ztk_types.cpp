#include "ztk/main/ztk/measurements/ztk_types.h"

namespace types {
namespace {

constexpr double kCarrier[SYSTEM_COUNT][BAND_COUNT] = {
    {1575.42e6, 1227.60e6, 1176.45e6},
    {1602.0e6, 1246.0e6, 1202.025e6},
    {1561.098e6, 1207.14e6, 1268.52e6},
    {1575.42e6, 1176.45e6, 1278.75e6},
};

// GLONASS FDMA spacing (0.5625 and 0.4375 MHz are both 9/25632 of the nominal carrier); BeiDou's band 0
// with k = 1 is B1C at 1575.42 MHz and band 1 with k = 1 is B2a at 1176.45 MHz; Galileo's band 1 steps
// from E5a to E5 (k = 1) and E5b (k = 2).
constexpr double kStep[SYSTEM_COUNT][BAND_COUNT] = {
    {0.0, 0.0, 0.0},
    {9.0 / 25632.0, 9.0 / 25632.0, 0.0},
    {1.0 / 109.0, -3.0 / 118.0, 0.0},
    {0.0, 3.0 / 230.0, 0.0},
};

bool inRange(int system, int band) {
    return system >= 0 && system < SYSTEM_COUNT && band >= 0 && band < BAND_COUNT;
}

}  // namespace

double carrierFrequency(int system, int band) {
    return inRange(system, band) ? kCarrier[system][band] : 0.0;
}

double nominalWaveLength(int system, int band) {
    return inRange(system, band) ? SPEED_OF_LIGHT / kCarrier[system][band] : 0.0;
}

double channelStep(int system, int band) {
    return inRange(system, band) ? kStep[system][band] : 0.0;
}

double waveLength(int system, int band, int channel) {
    return nominalWaveLength(system, band) / (1.0 + channel * channelStep(system, band));
}

int gpsChanToInner(int channel) {
    if (channel >= 1 && channel <= 32) {
        return channel;
    }
    return channel >= 72 && channel <= 81 ? channel - 39 : 0;
}

int gpsInnerToChan(int inner) {
    if (inner >= 1 && inner <= 32) {
        return inner;
    }
    return inner >= 33 && inner <= 42 ? inner + 39 : 0;
}

int gpsInnerToPrn(int inner) {
    if (inner >= 1 && inner <= 32) {
        return inner;
    }
    return inner >= 33 && inner <= 42 ? inner + 160 : 0;
}

}  // namespace types
