/*
 * Defines the GPS, Galileo and NavIC ephemeris records and the stores that compute orbits, clock
 * corrections and usability limits from them. The shared template turns a record into Kepler
 * elements and passes them to one common orbit routine, while each derived store supplies its
 * gravity constant, Earth rate, relativistic coefficient and acceptance rules through virtual
 * functions. Free template helpers turn the raw week and seconds of a record into comparable
 * times, and the record's type selects the week modulus. Time arguments must be on the scale that
 * the store's getSysTime yields.
 */
#pragma once

#include <cmath>
#include <cstdint>

#include "ephemeris/SvEph.h"

// GPS LNAV ephemeris (also QZSS). Angles in rad, rates in rad/s, times in s.
struct GpsEphData {
    // Second of week at reception. Together with week it dates the record, and toe and toc are
    // resolved to the week nearest to it, so a wrong value shifts every age by whole weeks.
    int32_t rxTow = 0;
    uint8_t health = 0;
    uint8_t codeOnL2 = 0;
    int32_t week = 0;
    uint8_t l2PDataFlag = 0;
    int32_t ura = 0;
    int32_t iodc = 0;
    double tgd = 0;
    int32_t toc = 0;
    double af0 = 0, af1 = 0, af2 = 0;
    int32_t iode = 0;
    double crs = 0;
    double deltaN = 0;
    double m0 = 0;
    double cuc = 0;
    double ecc = 0;
    double cus = 0;
    double sqrtA = 0;
    int32_t toe = 0;
    // 0 selects the 4-hour fit in SvEphGps::maxAge; with any other value iodc decides.
    uint32_t fitInterval = 0;
    double cic = 0;
    double omega0 = 0;
    double cis = 0;
    double i0 = 0;
    double crc = 0;
    double omega = 0;
    double omegaDot = 0;
    double idot = 0;
};

// Galileo I/NAV or F/NAV ephemeris.
struct GalEphData {
    int32_t rxTow = 0;
    int16_t week = 0;
    uint8_t health = 0;     // 2 bits per signal: E1-B, E5b, E5a
    uint8_t dvs = 0;        // data validity per signal: bit 0 E1-B, bit 1 E5b, bit 2 E5a
    uint8_t navSource = 0;  // bit 0 E1-B I/NAV, bit 1 E5b I/NAV, bit 2 E5a F/NAV
    float bgdE1E5a = 0;
    float bgdE1E5b = 0;
    int32_t toc = 0;
    double af0 = 0;
    float af1 = 0, af2 = 0;
    int16_t iodNav = 0;
    double m0 = 0, deltaN = 0, ecc = 0, sqrtA = 0, omega0 = 0, i0 = 0, omega = 0, omegaDot = 0, idot = 0;
    float cuc = 0, cus = 0, crc = 0, crs = 0, cic = 0, cis = 0;
    int32_t toe = 0;
};

// NavIC ephemeris.
struct IrnssEphData {
    uint8_t health = 0;  // bit 2 set: unhealthy
    uint8_t iodec = 0;
    int32_t ura = 0;
    int32_t week = 0;
    int32_t rxTow = 0;
    int32_t toc = 0;
    int32_t toe = 0;
    double af0 = 0, af1 = 0, af2 = 0, tgd = 0;
    double cuc = 0, cus = 0, cic = 0, cis = 0, crc = 0, crs = 0;
    double deltaN = 0, idot = 0, omegaDot = 0, omega0 = 0, m0 = 0, ecc = 0, sqrtA = 0, omega = 0, i0 = 0;
};

// Week counter modulus of each record type.
constexpr int ephWeekModulus(const GpsEphData&) {
    return 1024;
}
// The argument serves overload selection only, which lets the templates below find the modulus
// from the record type. A new record type needs its own overload before they compile.
constexpr int ephWeekModulus(const GalEphData&) {
    return 4096;
}
constexpr int ephWeekModulus(const IrnssEphData&) {
    return 1024;
}

// Time of a second of week (toe, toc) that a record received at (week, rxTow) refers to: the week
// before or after the reception week when the second lies more than half a week away.
util::GpsWeekSecond ephRefTime(int week, int modulus, int rxTow, int second);

// Reduces the week first, so records that carry a full week number and records that carry a
// truncated one give the same time.
template <class R>
util::GpsWeekSecond ephRxTime(const R& r) {
    return util::GpsWeekSecond(r.week % ephWeekModulus(r), r.rxTow);
}
// Whether record a was received before record b.
template <class R>
bool receivedBefore(const R& a, const R& b) {
    // The subtraction wraps the week, so a record from week 1023 still counts as earlier than one
    // from week 0.
    return (ephRxTime(a) - ephRxTime(b)) < 0.0;
}
template <class R>
util::GpsWeekSecond ephToeTime(const R& r) {
    return ephRefTime(r.week, ephWeekModulus(r), r.rxTow, r.toe);
}
template <class R>
util::GpsWeekSecond ephTocTime(const R& r) {
    return ephRefTime(r.week, ephWeekModulus(r), r.rxTow, r.toc);
}

bool operator==(const GpsEphData& a, const GpsEphData& b);
bool operator<(const GpsEphData& a, const GpsEphData& b);
bool operator==(const GalEphData& a, const GalEphData& b);
bool operator<(const GalEphData& a, const GalEphData& b);
bool operator==(const IrnssEphData& a, const IrnssEphData& b);
bool operator<(const IrnssEphData& a, const IrnssEphData& b);

void getIodData(const GpsEphData& r, IodData& out);
void getIodData(const GalEphData& r, IodData& out);
void getIodData(const IrnssEphData& r, IodData& out);

// Newton solution of Kepler's equation.
class KeplerMotion {
  public:
    // E receives the last iterate; true when the iteration did NOT converge.
    bool solve(double e, double M, double& E) const;

    // Starting from E = M, five Newton steps suffice for small eccentricities; if the fifth still
    // moves E by more than tolerance, the solution counts as failed.
    int32_t maxIter = 5;
    double tolerance = 1e-12;
};

// Position, velocity and acceleration on a broadcast Kepler orbit with harmonic corrections; A is held
// constant in the derivatives. Shared by every Kepler-orbit store.
struct KeplerElements {
    // n is the corrected mean motion, omega1 the node rate relative to the rotating Earth, and toe
    // the plain second of week. computePosition fills this by position, and as every member is a
    // double, a changed order would compile and give wrong orbits.
    double A, n, m0, ecc, omega, cuc, cus, crc, crs, cic, cis, i0, idot, omega0, omegaEarth, omega1, toe;
};
// tk is the time since toe in seconds and may be negative. Returns false, without writing the
// outputs, when Kepler's equation does not converge.
bool keplerPoint(const KeplerMotion& km, const KeplerElements& el, double tk, double pos[3], double vel[3],
                 double acc[3]);

// Common part of the Kepler-orbit stores. EphData must have the harmonic, angle and time fields
// read in computePosition, plus overloads for the week modulus; sqrtA and deltaN are optional
// because they are reached through virtual functions.
template <class EphData>
class SvEphGpsBase : public SvEphStored<EphData, util::GpsWeekSecond> {
  public:
    using Base = SvEphStored<EphData, util::GpsWeekSecond>;
    using Point = typename Base::Point;
    using Base::Base;

    // The three ages are signed: negative means that t lies before the reception, clock or orbit
    // reference time.
    double getEphAge(const EphData& r, const util::GpsWeekSecond& t) const override {
        return t - ephRxTime(r);
    }
    double getClockAge(const EphData& r, const util::GpsWeekSecond& t) const override {
        return t - ephTocTime(r);
    }
    double getPosAge(const EphData& r, const util::GpsWeekSecond& t) const override {
        return t - ephToeTime(r);
    }

    void predict(const util::GpsWeekSecond& t, Point& from, Point& to) const override {
        const double dt = t - from.time;
        // The extrapolation below keeps acceleration constant, which holds for short gaps only. At
        // 0.2 s or more, to is left unchanged, its time included, so a caller can tell by to.time
        // that nothing was computed.
        if (std::fabs(dt) >= 0.2) {
            return;
        }
        to.time = t;
        to.index = from.index;
        for (int i = 0; i < 3; ++i) {
            to.acc[i] = from.acc[i];
            // With vel 3000 m/s, acc 0.5 m/s² and dt 0.1 s, the position moves by 300.0025 m. from
            // and to must be separate objects, since the position line still needs the old
            // velocity.
            to.vel[i] = from.vel[i] + dt * from.acc[i];
            to.pos[i] = from.pos[i] + (from.vel[i] + 0.5 * dt * from.acc[i]) * dt;
        }
    }

    bool computePosition(const EphData& r, const util::GpsWeekSecond& t, Point& out) const override {
        const double tk = getPosAge(r, t);
        out.time = t;
        const double sq = getSqrt(r, tk);
        const double sqRef = getSqrtRef(r, tk);
        // The semi-major axis comes from the root at tk, the mean motion from the reference root.
        // Keeping them apart lets a derived store model an axis that changes with time.
        KeplerElements el{sq * sq,
                          std::sqrt(getMu()) / (sqRef * sqRef * sqRef) + getMeanMotion(r, tk),
                          r.m0,
                          r.ecc,
                          r.omega,
                          r.cuc,
                          r.cus,
                          r.crc,
                          r.crs,
                          r.cic,
                          r.cis,
                          r.i0,
                          r.idot,
                          r.omega0,
                          getOmegaEarth(),
                          getOmega1(r),
                          static_cast<double>(r.toe)};
        return keplerPoint(kepler, el, tk, out.pos, out.vel, out.acc);
    }

    double getRelCor(double dt, const EphData& r, double& rate) const override {
        rate = 0.0;
        const double s = getSqrt(r, dt);
        const double n = std::sqrt(getMu()) / (s * s * s) + getMeanMotion(r, dt);
        double E = 0.0;
        if (kepler.solve(r.ecc, r.m0 + n * dt, E)) {
            // Without convergence both the correction and its rate are 0.
            return 0.0;
        }
        const double F = getRelCoef();
        // Time derivative of the returned F e sqrtA sin E, using dE/dt = n / (1 - e cos E).
        rate = F * r.ecc * s * std::cos(E) * n / (1.0 - r.ecc * std::cos(E));
        return F * r.ecc * s * std::sin(E);
    }

    // The node rate is given in inertial space; taking off the Earth's rate makes keplerPoint
    // deliver Earth-fixed coordinates.
    virtual double getOmega1(const EphData& r) const { return r.omegaDot - getOmegaEarth(); }
    virtual double getMu() const = 0;
    virtual double getOmegaEarth() const = 0;
    virtual double getRelCoef() const = 0;
    // Records without sqrtA and deltaN (B-CNAV1) override these three.
    virtual double getSqrt(const EphData& r, double) const {
        // The compile-time test lets the template accept records that lack the field. The 0.0
        // fallback is no usable value, as the mean motion divides by the cube of this root.
        if constexpr (requires { r.sqrtA; }) {
            return r.sqrtA;
        }
        return 0.0;
    }
    virtual double getSqrtRef(const EphData& r, double tk) const { return getSqrt(r, tk); }
    virtual double getMeanMotion(const EphData& r, double) const {
        if constexpr (requires { r.deltaN; }) {
            return r.deltaN;
        }
        return 0.0;
    }

  protected:
    KeplerMotion kepler;
};

class SvEphGps : public SvEphGpsBase<GpsEphData> {
  public:
    explicit SvEphGps(int maxCount) : SvEphGpsBase(maxCount) {}

    util::GpsWeekSecond getSysTime(const util::DateTime& t) const override;
    // Bit 5 alone decides, so a record with health 0x1F still passes.
    bool checkHealth(const GpsEphData& r) const override { return (r.health & 0x20) == 0; }
    double computeTimeCor(const GpsEphData& r, double dt) const override {
        return r.af0 + (r.af1 + r.af2 * dt) * dt;
    }
    double computeTimeCorDt(const GpsEphData& r, double dt) const override { return r.af1 + 2 * r.af2 * dt; }
    int getIod(const GpsEphData& r) const override { return r.iode; }
    double getMaxClockAge(const GpsEphData& r) const override { return maxAge(r); }
    double getMaxPosAge(const GpsEphData& r) const override { return maxAge(r); }
    float getRangeRMS(const GpsEphData& r) const override;
    double getTgd(const GpsEphData& r) const override { return r.tgd; }
    // The orbit issue must match the low 8 bits of the clock issue: iodc 496 requires iode 240.
    bool isValidEph(const GpsEphData& r) const override { return r.toc == r.toe && r.iode == r.iodc % 256; }
    double getMu() const override { return 3.986005e14; }
    double getOmegaEarth() const override { return 7.2921151467e-5; }
    double getRelCoef() const override { return -4.442807633e-10; }

    // Half the fit interval plus 2100 s.
    static double maxAge(const GpsEphData& r);
};

class SvEphGal : public SvEphGpsBase<GalEphData> {
  public:
    explicit SvEphGal(int maxCount) : SvEphGpsBase(maxCount) {}

    // No SISA index reaches the store; this is the nominal Galileo SISA (index 107).
    static constexpr float kRangeRms = 3.12f;

    util::GpsWeekSecond getSysTime(const util::DateTime& t) const override;
    bool checkHealth(const GalEphData& r) const override;
    double computeTimeCor(const GalEphData& r, double dt) const override {
        return r.af0 + (r.af1 + r.af2 * dt) * dt;
    }
    double computeTimeCorDt(const GalEphData& r, double dt) const override {
        return r.af1 + 2.0 * r.af2 * dt;
    }
    int getIod(const GalEphData& r) const override { return r.iodNav; }
    // Fixed limits, as the record has no fit interval: 9300 s from toc for the clock and from toe
    // for the orbit.
    double getMaxClockAge(const GalEphData&) const override { return 9300.0; }
    double getMaxPosAge(const GalEphData&) const override { return 9300.0; }
    float getRangeRMS(const GalEphData&) const override { return kRangeRms; }
    double getTgd(const GalEphData& r) const override { return r.bgdE1E5a; }
    bool isValidEph(const GalEphData& r) const override;
    double getMu() const override { return 3.986004418e14; }
    double getOmegaEarth() const override { return 7.2921151467e-5; }
    double getRelCoef() const override { return -4.442807309e-10; }
};

class SvEphIrnss : public SvEphGpsBase<IrnssEphData> {
  public:
    explicit SvEphIrnss(int maxCount) : SvEphGpsBase(maxCount) {}

    util::GpsWeekSecond getSysTime(const util::DateTime& t) const override;
    bool checkHealth(const IrnssEphData& r) const override { return (r.health & 0x04) == 0; }
    double computeTimeCor(const IrnssEphData& r, double dt) const override {
        return r.af0 + (r.af1 + r.af2 * dt) * dt;
    }
    double computeTimeCorDt(const IrnssEphData& r, double dt) const override {
        return r.af1 + 2 * r.af2 * dt;
    }
    int getIod(const IrnssEphData& r) const override { return r.iodec; }
    double getMaxClockAge(const IrnssEphData& r) const override { return maxAge(r); }
    double getMaxPosAge(const IrnssEphData& r) const override { return maxAge(r); }
    float getRangeRMS(const IrnssEphData& r) const override;
    double getTgd(const IrnssEphData& r) const override { return r.tgd; }
    double getMu() const override { return 3.986005e14; }
    double getOmegaEarth() const override { return 7.2921151467e-5; }
    double getRelCoef() const override { return -4.442807633e-10; }

    // Limit in seconds for both clock and orbit age, derived from how far toe and toc lie from
    // reception.
    static double maxAge(const IrnssEphData& r);
};

// URA upper bounds of BeiDou and NavIC (index 0 to 14; 10000 m above).
float uraUpperBound(int index);
// Nominal URA of GPS and SBAS (index 0 to 14; 10000 m above).
float uraNominal(int index);
