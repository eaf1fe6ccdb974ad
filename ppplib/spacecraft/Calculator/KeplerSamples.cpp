/*
 * Turns a Keplerian orbit and a clock polynomial into five satellite positions, their relativistic
 * terms and the clock coefficients around a requested time. keplerEvaluate checks validity and
 * age, has keplerSamples and clockSamples fill in the numbers, and writes the metadata last, so a
 * refused call leaves the output with eid -1. The orbit's derived fields must already have been
 * filled by finalizeKepler, because the sampling reads them without checking.
 */
#include "spacecraft/Calculator/KeplerSamples.h"

#include <cmath>

namespace spacecraft::details {

namespace {
constexpr double kTolerance = 1e-12;
constexpr int kMaxCorrections = 5;
constexpr double kCos5 = 0.9961946980917455;
constexpr double kSin5 = 0.08715574274765817;
constexpr double kGeoRotation = 7.292115e-5;

// Newton's method on E - e sin E = M from E; false if the fifth correction is still too large.
bool solveKepler(double M, double e, double& E, double& sinE, double& cosE) {
    for (int k = 0; k < kMaxCorrections; ++k) {
        sinE = std::sin(E);
        cosE = std::cos(E);
        const double d = (E - e * sinE - M) / (1.0 - e * cosE);
        E -= d;
        if (std::fabs(d) < kTolerance) {
            // sinE and cosE still belong to the anomaly before this correction, so they are taken
            // again at the accepted E.
            sinE = std::sin(E);
            cosE = std::cos(E);
            return true;
        }
    }
    return false;
}
}  // namespace

// Issues 1 to 24 count hours and 25 to 31 count days, each with 300 s added: 24 gives 86700 s, 25
// gives 300 + 2 * 86400 = 173100 s.
double bdsAgeLimit(int iod) {
    if (iod <= 0) return 3900.0;
    if (iod <= 24) return 300.0 + 3600.0 * iod;
    if (iod <= 31) return 300.0 + 86400.0 * (iod - 23);
    return 300.0;
}

bool keplerSamples(const orbit::OrbitParameters& o, double first, duration h, ApproximantData& out) {
    const double e = o.ecc;
    double E = 0.0, sinE = 0.0, cosE = 1.0, nPrev = 0.0;
    for (int k = 0; k < positionSize; ++k) {
        // Both times are reduced to the day first, so a toe of 93600 s of week and a sample at
        // 7000 s of day differ by 7000 - 7200 = -200 s.
        const double dt = dayDifference(first + k * h, static_cast<double>(o.toe));
        // Half the rate, because M is the integral of a mean motion that changes linearly over dt.
        const double n = o.meanMotion + o.dnDot * dt / 2;
        const double M = o.m0 + n * dt;
        // The first sample starts from M, the next ones from the previous anomaly moved on by h.
        E = k == 0 ? M : E + h * nPrev / (1.0 - e * cosE);
        if (!solveKepler(M, e, E, sinE, cosE)) return false;
        // Kept with cosE for the next starting value, where n / (1 - e cos E) is the rate of E.
        nPrev = n;

        const double nu = std::atan2(o.coEcc * sinE, cosE - e);
        const double phi = nu + o.argPer;
        const double s2 = std::sin(2 * phi), c2 = std::cos(2 * phi);
        const double u = phi + o.cuc * c2 + o.cus * s2;
        const double sqrtA = o.rootA + o.rootAdot * dt;
        // The square of sqrtA without its term in rootAdot squared.
        const double A = o.rootA * (o.rootA + 2 * o.rootAdot * dt);
        const double r = A * (1.0 - e * cosE) + o.crc * c2 + o.crs * s2;
        const double i = o.inc0 + o.incDot * dt + o.cic * c2 + o.cis * s2;
        const double Omega = o.extOmega + o.extOmegaDot * dt;
        const double xp = r * std::cos(u), yp = r * std::sin(u);
        const double cO = std::cos(Omega), sO = std::sin(Omega), ci = std::cos(i), si = std::sin(i);
        double X = xp * cO - yp * ci * sO, Y = xp * sO + yp * ci * cO, Z = yp * si;
        // finalizeKepler leaves the Earth's rotation out of a GEO's node rate, so it is applied
        // here: first a 5 degree tilt about X, then a turn about Z by the angle rotated since toe.
        // The two do not commute.
        if (o.isGeo) {
            const double Y1 = Y * kCos5 - Z * kSin5, Z1 = Y * kSin5 + Z * kCos5;
            const double a = kGeoRotation * dt, ca = std::cos(a), sa = std::sin(a);
            const double X2 = X * ca + Y1 * sa, Y2 = -X * sa + Y1 * ca;
            X = X2;
            Y = Y2;
            Z = Z1;
        }
        out.positions[k] = phx::PosXYZ(X, Y, Z);
        out.relativisticBiases[k] = o.relCoef * lightSpeed * sinE * sqrtA;
    }
    return true;
}

void clockSamples(const orbit::ClockParameters& c, double t, ApproximantData& out) {
    const double dt = dayDifference(t, static_cast<double>(c.toc));
    out.clockCoeffs[0] = (c.af0 + (c.af1 + c.af2 * dt) * dt) * lightSpeed;
    out.clockCoeffs[1] = (c.af1 + 2 * c.af2 * dt) * lightSpeed;
    // The quadratic term is already folded into the offset and rate at t.
    out.clockCoeffs[2] = 0.0;
}

bool keplerEvaluate(const orbit::OrbitParameters& o, const orbit::ClockParameters& c, const void* origin, int eid,
                    double tow, double maxAge, Time t, duration h, ApproximantData& out) {
    out.invalidate();
    if (eid < 0 || !o.isHealthy) return false;
    // Wraps over midnight: t = 5 with h = 5 gives 86395.
    const double first = Time::reduce(t.value() - 2 * h);
    // The age is that of the earliest sample, not of t. With h = 5 and a limit of 14400, a t 14395
    // s before toe is refused, as its first sample lies 14405 s away.
    if (std::fabs(dayDifference(first, static_cast<double>(o.toe))) > maxAge) return false;
    if (!keplerSamples(o, first, h, out)) return false;
    clockSamples(c, t.value(), out);
    out.referenceTime = t;
    out.eid = eid;
    out.timeOfEphemeris = static_cast<SecondsOfDay>(phx::SecondsOfDay::reduce(o.toe));
    out.timeOfFrame = static_cast<SecondsOfDay>(phx::SecondsOfDay::reduce(static_cast<std::int64_t>(tow)));
    out.frequencyNumber = 0;
    out.origin = origin;
    return true;
}

}  // namespace spacecraft::details
