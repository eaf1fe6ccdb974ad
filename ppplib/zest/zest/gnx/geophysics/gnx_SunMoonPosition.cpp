/*
 * Computes the sun and moon from short series in inertial axes and turns them into earth-fixed
 * ones. getPos drives the work: eci2ecef builds the matrix U and yields the sidereal angle,
 * getPosECI supplies the inertial vectors, and apply multiplies them by U. Both steps take their
 * lunar and solar angles from ast_args. utc2sid and cis2cts form a separate, simpler path that
 * rotates about the z axis alone, without precession or nutation.
 */
#include "zest/zest/gnx/geophysics/gnx_SunMoonPosition.h"

#include <cmath>

namespace {

constexpr double kArcsec = 4.84813681109536e-6;
constexpr double kDeg = 0.017453292519943295;
constexpr double kTwoPi = 6.283185307179586;

// Row-major 3 x 3 helpers.
void rot(int axis, double a, double* R) {
    // Turns the axes, not the vector: 90 degrees about axis 3 maps (1, 0, 0) to (0, -1, 0). An
    // axis other than 1 or 2 is taken as 3.
    const double c = std::cos(a), s = std::sin(a);
    for (int k = 0; k < 9; ++k) {
        R[k] = 0.0;
    }
    if (axis == 1) {
        R[0] = 1.0;
        R[4] = c;
        R[5] = s;
        R[7] = -s;
        R[8] = c;
    } else if (axis == 2) {
        R[0] = c;
        R[2] = -s;
        R[4] = 1.0;
        R[6] = s;
        R[8] = c;
    } else {
        R[0] = c;
        R[1] = s;
        R[3] = -s;
        R[4] = c;
        R[8] = 1.0;
    }
}

void mul(const double* A, const double* B, double* C) {
    // The product is built in T first, so C may be the same array as A or B; rot3 and eci2ecef
    // rely on this.
    double T[9];
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            T[i * 3 + j] = A[i * 3] * B[j] + A[i * 3 + 1] * B[3 + j] + A[i * 3 + 2] * B[6 + j];
        }
    }
    for (int k = 0; k < 9; ++k) {
        C[k] = T[k];
    }
}

// R_a(x) R_b(y) R_c(z)
void rot3(int a, double x, int b, double y, int c, double z, double* out) {
    double A[9], B[9], C[9];
    rot(a, x, A);
    rot(b, y, B);
    rot(c, z, C);
    mul(A, B, out);
    mul(out, C, out);
}

Vect3d apply(const double* U, const Vect3d& v) {
    return Vect3d(U[0] * v.x + U[1] * v.y + U[2] * v.z, U[3] * v.x + U[4] * v.y + U[5] * v.z,
                  U[6] * v.x + U[7] * v.y + U[8] * v.z);
}

}  // namespace

// T counts Julian centuries from J2000. In each row the first coefficient is in degrees and the
// others in arcseconds per power of T, hence the factor 3600 on the first alone. The order of f is
// fixed, as callers index it: getPosECI reads the first four and eci2ecef the last.
void ast_args(double T, double* f) {
    static const double fc[5][5] = {
        {134.96340251, 1717915923.2178, 31.8792, 0.051635, -0.0002447},
        {357.52910918, 129596581.0481, -0.5532, 0.000136, -0.00001149},
        {93.27209062, 1739527262.8478, -12.7512, -0.001037, 0.00000417},
        {297.85019547, 1602961601.209, -6.3706, 0.006593, -0.00003169},
        {125.04455501, -6962890.2665, 7.4722, 0.00764261, 0.0},
    };
    const double tt[4] = {T, T * T, T * T * T, T * T * T * T};
    for (int i = 0; i < 5; ++i) {
        double v = fc[i][0] * 3600.0;
        for (int j = 0; j < 4; ++j) {
            v += fc[i][j + 1] * tt[j];
        }
        // fmod keeps the sign, so an angle may be negative; that does no harm because the results
        // feed only sines and cosines.
        f[i] = std::fmod(v * kArcsec, kTwoPi);
    }
}

void nut_iau1980(double T, const double* f, double* dpsi, double* deps) {
    double psi = 0.0, eps = 0.0;
    for (const gnxgeo::NutationTerm& term : gnxgeo::NUTATION_IAU1980) {
        double arg = 0.0;
        for (int j = 0; j < 5; ++j) {
            arg += term.multiplier[j] * f[j];
        }
        // Longitude terms go with the sine and obliquity terms with the cosine, each amplitude
        // drifting linearly with T. The sums are in 0.0001 arcsecond until the final scaling to
        // radians.
        psi += (term.psiSin + term.psiSinRate * T) * std::sin(arg);
        eps += (term.epsCos + term.epsCosRate * T) * std::cos(arg);
    }
    *dpsi = psi * 4.84813681109536e-10;
    *deps = eps * 4.84813681109536e-10;
}

double utc2sid(const DayTime& time) {
    const double T = (time.getJulianDate() - 2451545.0) / 36525.0;
    double h = std::fmod((24110.54841 + 8640184.812866 * T + 0.093104 * T * T - 6.2e-6 * T * T * T) / 3600.0 +
                             time.msOfDay / 3.6e6,
                         24.0);
    // fmod can return a negative remainder, so this brings the sidereal time into 0 to 24 hours.
    if (h < 0.0) {
        h += 24.0;
    }
    return h;
}

Vect3d cis2cts(const Vect3d& v, const DayTime& time) {
    // The factor is pi / 12, radians per hour: 6 hours give 90 degrees, and (1, 0, 0) becomes (0,
    // -1, 0).
    const double th = utc2sid(time) * 0.2617993877991494;
    const double c = std::cos(th), s = std::sin(th);
    return Vect3d(v.x * c + v.y * s, v.y * c - v.x * s, v.z);
}

void SunMoonPosition::getPosECI(double t, double leapSeconds, Vect3d& sun, Vect3d& moon) const {
    const double T = (t - leapSeconds) / 86400.0 / 36525.0;
    double f[5];
    ast_args(T, f);
    const double eps = (23.439291 - 0.0130042 * T) * kDeg;
    const double ce = std::cos(eps), se = std::sin(eps);

    const double M = (357.5277233 + 35999.05034 * T) * kDeg;
    // Mean longitude plus the correction for the elliptical orbit, in radians. At T = 0 this is
    // 280.46 - 0.084, about 280.376 degrees.
    const double ls = (280.46 + 36000.77 * T) * kDeg + (1.914666471 * std::sin(M) + 0.019994643 * std::sin(2 * M)) * kDeg;
    const double rs = 149597870691.0 * (1.000140612 - 0.016708617 * std::cos(M) - 0.000139589 * std::cos(2 * M));
    // The sun is taken to lie exactly in the ecliptic, so tilting by eps is enough to reach
    // equatorial axes, in metres.
    sun.set(rs * std::cos(ls), rs * ce * std::sin(ls), rs * se * std::sin(ls));

    const double l = f[0], lp = f[1], F = f[2], D = f[3];
    const double lm = (218.32 + 481267.883 * T + 6.29 * std::sin(l) - 1.27 * std::sin(l - 2 * D) +
                       0.66 * std::sin(2 * D) + 0.21 * std::sin(2 * l) - 0.19 * std::sin(lp) - 0.11 * std::sin(2 * F)) *
                      kDeg;
    const double bm = (5.13 * std::sin(F) + 0.28 * std::sin(l + F) - 0.28 * std::sin(F - l) - 0.17 * std::sin(F - 2 * D)) *
                      kDeg;
    const double pm = (0.9508 + 0.0518 * std::cos(l) + 0.0095 * std::cos(l - 2 * D) + 0.0078 * std::cos(2 * D) +
                       0.0028 * std::cos(2 * l)) *
                      kDeg;
    // Distance follows from the parallax: the mean 0.9508 degrees gives about 384,400 km.
    const double rm = 6378137.0 / std::sin(pm);
    const double cb = std::cos(bm), sb = std::sin(bm);
    moon.set(rm * cb * std::cos(lm), rm * (ce * cb * std::sin(lm) - se * sb), rm * (se * cb * std::sin(lm) + ce * sb));
}

double SunMoonPosition::eci2ecef(double t, double leapSeconds, double* U, long secondsOfDay) const {
    // This T adds fixed seconds to t while getPosECI subtracts leapSeconds, so the two values are
    // not interchangeable.
    const double T = (t + 19.0 + 32.184) / 86400.0 / 36525.0;
    double f[5];
    ast_args(T, f);
    const double T2 = T * T, T3 = T2 * T;
    const double ze = (2306.2181 * T + 0.30188 * T2 + 0.017998 * T3) * kArcsec;
    const double z = (2306.2181 * T + 1.09468 * T2 + 0.018203 * T3) * kArcsec;
    const double th = (2004.3109 * T - 0.42665 * T2 - 0.041833 * T3) * kArcsec;
    double P[9];
    rot3(3, -z, 2, th, 3, -ze, P);

    const double eps = (84381.448 - 46.815 * T - 0.00059 * T2 + 0.001813 * T3) * kArcsec;
    double dpsi, deps;
    nut_iau1980(T, f, &dpsi, &deps);
    double N[9];
    rot3(1, -eps - deps, 3, -dpsi, 1, eps, N);

    // Tu refers to the start of the day; the time elapsed since then is added below at the faster
    // sidereal rate, where 86400 s count as about 86636.6.
    const double Tu = (t - secondsOfDay) / 86400.0 / 36525.0;
    const double gmst =
        std::fmod(24110.54841 + 8640184.812866 * Tu + 0.093104 * Tu * Tu - 6.2e-6 * Tu * Tu * Tu +
                      1.002737909350795 * (secondsOfDay - leapSeconds),
                  86400.0) *
        M_PI / 43200.0;
    // Nutation shifts the equinox, so the apparent angle is used for the rotation, while the
    // function returns the mean angle gmst.
    const double gast = gmst + dpsi * std::cos(eps) + (0.00264 * std::sin(f[4]) + 0.000063 * std::sin(2 * f[4])) * kArcsec;
    double R[9];
    rot(3, gast, R);
    // U becomes R N P, so a vector meets precession first, then nutation, then the earth's spin.
    // Matrix products do not commute, so this order must stay.
    mul(R, N, U);
    mul(U, P, U);
    return gmst;
}

double SunMoonPosition::getPos(double t, long secondsOfDay, double leapSeconds, Vect3d* sun, Vect3d* moon) const {
    double U[9];
    // Runs even when both sun and moon are null, because gmst is the return value; either pointer
    // may be null on its own.
    const double gmst = eci2ecef(t, leapSeconds, U, secondsOfDay);
    if (sun || moon) {
        Vect3d s, m;
        getPosECI(t, leapSeconds, s, m);
        if (sun) {
            *sun = apply(U, s);
        }
        if (moon) {
            *moon = apply(U, m);
        }
    }
    return gmst;
}
