#pragma once

#include "gnx/types/gnx_types.h"

// Carrier constants, indexed [system][frequency value].
namespace gnx::gnss_const {

inline constexpr double lightSpeed = 299792458.0;
// Earth rotation rate over the speed of light: the rotation during a signal's flight per metre of range.
inline constexpr double earthRotation = 2.432387791e-13;

inline constexpr int NSYS = types::System::maxId;
inline constexpr int NFREQ = types::Frequency::maxId;

inline constexpr double frequency[NSYS][NFREQ] = {
    {1575.42e6, 1575.42e6, 1227.60e6, 1227.60e6, 1176.45e6, 1176.45e6},   // GPS
    {1602.0e6, 1602.0e6, 1246.0e6, 1246.0e6, 1202.025e6, 1202.025e6},     // GLONASS
    {1575.42e6, 1561.098e6, 1268.52e6, 1207.14e6, 1191.795e6, 1176.45e6}, // BeiDou
    {1575.42e6, 1278.75e6, 1207.14e6, 1191.795e6, 1176.45e6, 1176.45e6},  // Galileo
    {1575.42e6, 1278.75e6, 1207.14e6, 1191.795e6, 1176.45e6, 1176.45e6},  // SBAS
    {1575.42e6, 1575.42e6, 1227.60e6, 1227.60e6, 1176.45e6, 1176.45e6},   // IRN
};

// Carrier step per GLONASS frequency channel.
inline constexpr double frequency_step[NSYS][NFREQ] = {
    {0, 0, 0, 0, 0, 0},
    {0.5625e6, 0.5625e6, 0.4375e6, 0.4375e6, 0, 0},
    {0, 0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0, 0},
};

namespace details {
struct Table {
    double v[NSYS][NFREQ];
};
constexpr Table lambdaTable() {
    Table t{};
    for (int s = 0; s < NSYS; ++s)
        for (int f = 0; f < NFREQ; ++f) t.v[s][f] = lightSpeed / frequency[s][f];
    return t;
}
constexpr Table epsTable() {
    Table t{};
    for (int s = 0; s < NSYS; ++s)
        for (int f = 0; f < NFREQ; ++f) t.v[s][f] = frequency_step[s][f] / frequency[s][f];
    return t;
}
inline constexpr Table lambdaValues = lambdaTable();
inline constexpr Table epsValues = epsTable();
}  // namespace details

// Wavelength of channel 0 and relative frequency step per channel.
inline constexpr const double (&lambda)[NSYS][NFREQ] = details::lambdaValues.v;
inline constexpr const double (&eps)[NSYS][NFREQ] = details::epsValues.v;

}  // namespace gnx::gnss_const
