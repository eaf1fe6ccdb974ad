#pragma once

#include <cstdint>

// Keplerian orbit and clock parameters of the broadcast ephemerides.
namespace spacecraft::orbit {

using f4 = float;
using f8 = double;
using i8 = std::int64_t;

inline constexpr double pi = 3.1415926535898;

struct OrbitConstants {
    f8 sqrt_mu;
    f8 omega;    // Earth rotation, rad/s
    f8 relCoef;  // F, s/m^(1/2)
};

inline constexpr OrbitConstants gpsOrbitConst{19964981.843217388, 7.2921151467e-05, -4.442807633e-10};
inline constexpr OrbitConstants bdsOrbitConst{19964980.385665298, 7.292115e-05, -4.442807633e-10};
inline constexpr OrbitConstants galOrbitConst{19964980.385665298, 7.2921151467e-05, -4.442807309e-10};

struct KeplerParameters {
    f8 rootA = 0, rootAdot = 0, m0 = 0, dn = 0, dnDot = 0, ecc = 0, coEcc = 0, argPer = 0, omega0 = 0,
       omegaDot = 0, inc0 = 0, incDot = 0;
};
// Derived once per ephemeris by finalizeKepler.
struct KeplerParametersExt {
    f8 meanMotion = 0;   // corrected mean motion at the reference time
    f8 extOmega = 0;     // node longitude at the reference time, Earth-fixed
    f8 extOmegaDot = 0;  // its rate, Earth-fixed
    f8 relCoef = 0;      // F times the eccentricity
};
struct OrbitHarmonicTerms {
    f4 crc = 0, crs = 0, cuc = 0, cus = 0, cic = 0, cis = 0;
};
struct OrbitReterenceTime {
    i8 toe = 0;  // seconds of the system's week
};
struct OrbitFlags {
    std::uint8_t isHealthy : 1;
    std::uint8_t isGeo : 1;
    OrbitFlags() : isHealthy(0), isGeo(0) {}
};

struct OrbitParameters : KeplerParameters, KeplerParametersExt, OrbitHarmonicTerms, OrbitReterenceTime, OrbitFlags {
    // Fills the derived part; a BeiDou GEO keeps the inertial node rate, its rotation comes later.
    void finalizeKepler(const OrbitConstants& c);
};

struct ClockParameters {
    f8 af0 = 0, af1 = 0, af2 = 0;
    i8 toc = 0;  // seconds of the system's week
};

}  // namespace spacecraft::orbit

// The broadcast ephemeris records handed to the calculators.
namespace spacecraft::zek {

struct UniversalGpsPart {
    std::uint32_t tow = 0;
    float tgd = 0;
    float fitInterval = 14400;  // s
    std::int16_t wn = 0;
    std::int16_t iodc = -1;
    std::int16_t iode = -1;
    std::uint8_t svIndex = 0;
    std::int8_t ura = 0;
};
struct GpsEphemeris : UniversalGpsPart, orbit::OrbitParameters, orbit::ClockParameters {};

struct GalEphemerisPart {
    std::uint8_t svIndex = 0;
    std::int32_t tow = 0;
    std::int16_t wn = 0;
    std::int16_t iod = -1;
    float tgdE1E5a = 0, tgdE1E5b = 0;
    std::uint8_t sisa = 0;
};
struct GalEphemeris : GalEphemerisPart, orbit::OrbitParameters, orbit::ClockParameters {};

struct BdsEphemerisPart {
    std::uint8_t svIndex = 0;
    std::int32_t tow = 0;
    std::int16_t wn = 0;
    std::uint8_t ura = 0;
    std::int16_t iodc = -1;
    std::int16_t iode = -1;
    float tgd1 = 0, tgd2 = 0;
};
struct BdsEphemeris : BdsEphemerisPart, orbit::OrbitParameters, orbit::ClockParameters {};

struct SbasEphemeris {
    enum : int { BAD_URA = 15, MIN_SBAS_SV = 120 };
    double r[3] = {0, 0, 0};  // m
    float v[3] = {0, 0, 0};   // m/s
    float w[3] = {0, 0, 0};   // m/s^2
    float af0 = 0, af1 = 0;
    std::int32_t tod = 0, tow = 0, wn = 0, iod = -1, ura = BAD_URA;
    std::uint8_t svIndex = 0;
};

struct GlnEphemeris {
    std::uint8_t svIndex = 0;
    std::int8_t fcn = 0;
    std::int16_t dne = 0;
    std::int32_t tk = 0;   // frame time, s of the GLONASS day
    std::int32_t tb = -1;  // reference time, s of the GLONASS day
    std::uint8_t age = 0;
    double r[3] = {0, 0, 0};  // km
    float v[3] = {0, 0, 0};   // km/s
    float w[3] = {0, 0, 0};   // km/s^2
    double tauSys = 0;
    float tau = 0;  // s
    float gamma = 0;
    bool gloM = false;
    float tgps = 0;
    float dtaun = 0;
    std::int16_t Na = 0, Nt = 0;
    std::uint8_t Ft = 0, N4 = 0;
    bool isHealthy = false;
};

}  // namespace spacecraft::zek
