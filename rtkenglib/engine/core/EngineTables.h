#pragma once

// Carrier frequencies of the engine's systems (TYPES::SysType) and frequency types
// (TYPES::FreqType, wide lanes last), with the step per channel number: GLONASS FDMA channel, or
// the alternative BeiDou second-band and Galileo third-band signals.
namespace ENGINE {

constexpr int kSystems = 4;
constexpr int kFreqTypes = 5;
constexpr double kLightSpeed = 299792458.0;

inline constexpr double kFreq0[kSystems][kFreqTypes] = {
    {1575420000.0, 1227600000.0, 1176450000.0, 347820000.0, 398970000.0},
    {1602000000.0, 1246000000.0, 1202025000.0, 356000000.0, 399975000.0},
    {1561098000.0, 1207140000.0, 1268520000.0, 353958000.0, 292578000.0},
    {1575420000.0, 1278750000.0, 1176450000.0, 296670000.0, 398970000.0}};

inline constexpr double kFreqStep[kSystems][kFreqTypes] = {{0.0, 0.0, 0.0, 0.0, 0.0},
                                                            {562500.0, 437500.0, 0.0, 125000.0, 562500.0},
                                                            {0.0, -30690000.0, 0.0, 30690000.0, 0.0},
                                                            {0.0, 0.0, 15345000.0, 0.0, -15345000.0}};

// Component bands of a wide-lane type (coefficients +1 and -1).
inline constexpr int kWideLaneBands[2][2] = {{0, 1}, {0, 2}};

// GLONASS inter-frequency phase bias (m) of a receiver pair, [rover maker][base maker]; it enters a
// channel's phase in cycles as bias * (1/lambda - 1/lambda of the reference).
inline constexpr double kGlnBiasTable[6][6] = {{0.0, -67.9, 19.06, 0.0, -141.5, 11.0},
                                                {67.9, 0.0, 86.96, 67.9, -73.6, 78.9},
                                                {-19.06, -86.96, 0.0, -19.06, -160.56, -8.06},
                                                {0.0, -67.9, 19.06, 0.0, -141.5, 11.0},
                                                {141.5, 73.6, 160.56, 141.5, 0.0, 152.5},
                                                {-11.0, -78.9, 8.06, -11.0, -152.5, 0.0}};

inline double frequency(int sys, int type, int k) {
    return kFreq0[sys][type] + k * kFreqStep[sys][type];
}

}  // namespace ENGINE
