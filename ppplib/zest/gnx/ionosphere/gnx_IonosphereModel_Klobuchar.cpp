/*
 * Evaluates the GPS broadcast delay from stored parameters, time and receiver. Targets are reduced
 * step by step, from satellite to local ENU to elevation and azimuth, and all paths end in
 * evaluate, which only reads the stored state. Set parameters, time and receiver, in any order,
 * before asking for a delay.
 */
#include "gnx/ionosphere/gnx_IonosphereModel_Klobuchar.h"

#include <cmath>

#include "phx/3d/Convertions.h"

namespace gnx {

namespace {
constexpr double kKloPi = 3.14159265358979323846;
constexpr double kKloLight = 299792458.0;

// Each component is the dot product with one local unit axis, a pure rotation that keeps the
// length.
phx::VecENU toLocal(const phx::Axes3d<phx::XYZ, phx::ENU>& axes, double dx, double dy, double dz) {
    return phx::VecENU(axes.east.x * dx + axes.east.y * dy + axes.east.z * dz,
                       axes.north.x * dx + axes.north.y * dy + axes.north.z * dz,
                       axes.up.x * dx + axes.up.y * dy + axes.up.z * dz);
}
}  // namespace

IonosphereModel& IonosphereModel_Klobuchar::withTime(Time t) {
    timeGPS = t.value();
    return *this;
}

IonosphereModel& IonosphereModel_Klobuchar::withReceiver(const phx::PosXYZ& receiver) {
    phx::PosBLH blh;
    phx::convert(blh, receiver);
    // The origin is the converted position, so that origin and axes belong to one point.
    phx::convert(affine.origin, blh);
    // At latitude and longitude 0 these give east (0, 1, 0), north (0, 0, 1) and up (1, 0, 0).
    const double sB = std::sin(blh.b), cB = std::cos(blh.b), sL = std::sin(blh.l), cL = std::cos(blh.l);
    affine.axes.east = phx::VecXYZ(-sL, cL, 0.0);
    affine.axes.north = phx::VecXYZ(-sB * cL, -sB * sL, cB);
    affine.axes.up = phx::VecXYZ(cB * cL, cB * sL, sB);
    // Radians to semicircles, the unit of the broadcast formulas: 45 degrees becomes 0.25.
    phi_u = blh.b / kKloPi;
    lam_u = blh.l / kKloPi;
    return *this;
}

IonosphereModel_Klobuchar& IonosphereModel_Klobuchar::withParameters(const KlobucharParameters& p) {
    // The cast assigns the parameter base alone, so time and receiver survive.
    static_cast<KlobucharParameters&>(*this) = p;
    return *this;
}

double IonosphereModel_Klobuchar::atSatellite(const phx::PosXYZ& s) const {
    const phx::VecENU enu =
        toLocal(affine.axes, s.x - affine.origin.x, s.y - affine.origin.y, s.z - affine.origin.z);
    return atDirection(enu);
}

double IonosphereModel_Klobuchar::atDirection(const phx::VecXYZ& d) const {
    return atDirection(toLocal(affine.axes, d.x, d.y, d.z));
}

double IonosphereModel_Klobuchar::atDirection(const phx::VecENU& d) const {
    phx::VecDEA dea;
    phx::convert(dea, d);
    return evaluate(dea);
}

double IonosphereModel_Klobuchar::atDirection(const phx::VecDEA& d) const { return evaluate(d); }

double IonosphereModel_Klobuchar::evaluate(const phx::VecDEA& d) const {
    const double E = d.elevation / kKloPi;
    // The azimuth of the broadcast algorithm counts from north towards east.
    const double A = kKloPi / 2 - d.azimuth;
    // Earth-centred angle to the pierce point in semicircles: about 0.0005 at the zenith (E = 0.5)
    // and 0.1025 at the horizon (E = 0).
    const double psi = 0.0137 / (E + 0.11) - 0.022;
    double phiI = phi_u + psi * std::cos(A);
    double cosPhiI;
    // The latitude limit keeps the cosine, a divisor below, away from zero; the constant is
    // cos(0.416 pi).
    if (phiI > 0.416 || phiI < -0.416) {
        phiI = phiI > 0 ? 0.416 : -0.416;
        cosPhiI = 0.260841506289897;
    } else {
        cosPhiI = std::cos(phiI * kKloPi);
    }
    const double lamI = lam_u + psi * std::sin(A) / cosPhiI;
    const double phiM = phiI + 0.064 * std::cos((lamI - 1.617) * kKloPi);
    // One semicircle of longitude is 43200 s of local time, so 0.5 (90 degrees east) adds 6 hours.
    const double t = phx::DSecondsOfDay::reduce(43200.0 * lamI + timeGPS);
    double per = beta[0] + phiM * (beta[1] + phiM * (beta[2] + phiM * static_cast<double>(beta[3])));
    // The floor of 20 hours also keeps the division by per valid.
    if (per < 72000.0) per = 72000.0;
    double amp = alpha[0] + phiM * (alpha[1] + phiM * (alpha[2] + phiM * static_cast<double>(alpha[3])));
    if (amp < 0.0) amp = 0.0;
    // The phase is zero at 14:00 local time, the daily peak. With per = 72000 the daytime branch
    // spans about 5 hours either side.
    const double x = 2.0 * kKloPi * (t - 50400.0) / per;
    const double q = 0.53 - E;
    // Slant factor: about 1.0004 at the zenith and 3.38 at the horizon.
    const double F = 1.0 + 16.0 * q * q * q;
    double delay;
    if (std::fabs(x) >= 1.57) {
        delay = F * 5e-9;
    } else {
        // Cosine series cut after the fourth power; at the 1.57 limit it still gives about 0.02,
        // so the delay steps slightly there.
        const double x2 = x * x;
        delay = F * (5e-9 + amp * (1.0 - x2 / 2.0 + x2 * x2 / 24.0));
    }
    return delay * kKloLight;
}

}  // namespace gnx
