#pragma once

#include "DayTime.h"
#include "mathlib/3dUtil.h"

namespace gnxgeo {
struct NutationTerm {
    int multiplier[5];  // l, l', F, D, Omega
    double psiSin, psiSinRate, epsCos, epsCosRate;
};
extern const NutationTerm NUTATION_IAU1980[106];
}  // namespace gnxgeo

// Fundamental lunisolar arguments l, l', F, D, Omega (radians) at T Julian centuries from J2000.
void ast_args(double T, double* f);
// IAU 1980 nutation in longitude and obliquity (radians).
void nut_iau1980(double T, const double* f, double* dpsi, double* deps);
// Greenwich mean sidereal time (hours) of a UTC epoch, and a vector turned by it.
double utc2sid(const DayTime& time);
Vect3d cis2cts(const Vect3d& v, const DayTime& time);

// Sun and moon from low-precision series, turned into the earth-fixed frame by precession, nutation and
// apparent sidereal time (no polar motion). t: GPS seconds since 2000-01-01 12:00; leapSeconds: GPS - UTC.
class SunMoonPosition {
  public:
    virtual ~SunMoonPosition() = default;
    void getPosECI(double t, double leapSeconds, Vect3d& sun, Vect3d& moon) const;
    // Earth-fixed = U x inertial (U row-major 3 x 3); returns the mean sidereal time (radians).
    double eci2ecef(double t, double leapSeconds, double* U, long secondsOfDay) const;
    double getPos(double t, long secondsOfDay, double leapSeconds, Vect3d* sun, Vect3d* moon) const;
};
