/*
 * Computes tropospheric slant delays in metres, ionospheric delays in seconds and area corrections
 * from a reference station's gradients. Tropo::init() turns the weather in set, or sea-level
 * values from the GPT tables, into delay terms and layer data; eval(), evalDry() and map() then
 * read these for a given sine of elevation, so init() has to run first and again after a change to
 * set. FKP3 and IonoModel keep no results between calls.
 */
#include "atmlib/Atm.h"

#include <cmath>

#include "atmlib/GptTables.h"

namespace ATM {

void TropoSettings::fromRTKSettings(AtmSettings& s) {
    meteoModel = s.meteoModel;
    temperature = s.temperature;
    pressure = s.pressure;
    humidity = s.humidity;
    refHeight = s.refHeight;
    geoidModel = s.geoidModel;
    tropoType = s.tropoType;
}

// The base has its own weather, but geoidModel and tropoType are shared with the rover, so both
// stations run the same model.
void TropoSettings::fromRTKSettingsBase(AtmSettings& s) {
    meteoModel = s.meteoModelBase;
    temperature = s.temperatureBase;
    pressure = s.pressureBase;
    humidity = s.humidityBase;
    refHeight = s.refHeightBase;
    geoidModel = s.geoidModel;
    tropoType = s.tropoType;
}

// f[i] holds i!, up to 19!. Legendre55::init() reads at most index 2 * 9 = 18, so a higher degree
// would need a longer table.
Legendre55::Factorial20::Factorial20() {
    f[0] = 1.0;
    for (int i = 1; i < 20; ++i) {
        f[i] = f[i - 1] * i;
    }
}

const Legendre55::Factorial20 Legendre55::dfac;

// Sums the explicit series for each unnormalised P_nm, without the (-1)^m sign factor. The running
// i equals n(n+1)/2 + m because m runs inside n; expand() relies on the tables having the same
// order.
void Legendre55::init(const Vect3d& llh) {
    const double t = std::sin(llh.lat);
    int i = 0;
    for (int n = 0; n <= 9; ++n) {
        for (int m = 0; m <= n; ++m, ++i) {
            double sum = 0.0;
            for (int k = 0; k <= (n - m) / 2; ++k) {
                const double term = dfac[2 * n - 2 * k] / (dfac[k] * dfac[n - k] * dfac[n - m - 2 * k]) *
                                    std::pow(t, n - m - 2 * k);
                sum += (k % 2 == 0) ? term : -term;
            }
            const double p = std::pow(2.0, -n) * std::sqrt(std::pow(1.0 - t * t, m)) * sum;
            m_aP[i] = p * std::cos(m * llh.lon);
            m_bP[i] = p * std::sin(m * llh.lon);
        }
    }
}

namespace {
double expand(const double* a, const double* b, const Legendre55& l) {
    double s = 0.0;
    for (int i = 0; i < 55; ++i) {
        s += a[i] * l.aP(i) + b[i] * l.bP(i);
    }
    return s;
}
}  // namespace

// N is the geoid's height above the ellipsoid, hence the subtraction: 200 m with N = 42.9 m
// becomes 157.1 m.
void boehmGeoidHeight(const Vect3d& llh, Vect3d& pos, Legendre55& legendre55) {
    const double N = expand(gpt::a_geoid, gpt::b_geoid, legendre55);
    pos.set(llh.lat, llh.lon, llh.hgt - N);
}

void boehm(double doy, double& p0, double& t0, Legendre55& legendre55) {
    // The annual term is 1 at day 0, about 0.326 at day 72 and -1 half a year on.
    const double g = std::cos(6.283185307179586 * doy / 365.25);
    p0 = expand(gpt::ap_mean, gpt::bp_mean, legendre55) + g * expand(gpt::ap_amp, gpt::bp_amp, legendre55);
    t0 = expand(gpt::at_mean, gpt::bt_mean, legendre55) + g * expand(gpt::at_amp, gpt::bt_amp, legendre55);
}

// Restarts from set on each call, because initRapoport() overwrites P, T and rho. type is a copy,
// so a new set.tropoType takes effect at the next init().
void Tropo::init(const Vect3d& llh, double doy) {
    rho = set.humidity;
    refH = 0.0;
    type = set.tropoType;
    Vect3d pos = llh;
    Legendre55 legendre;
    const bool needLegendre = set.geoidModel || set.meteoModel;
    if (needLegendre) {
        legendre.init(llh);
    }
    if (set.geoidModel) {
        boehmGeoidHeight(llh, pos, legendre);
    }
    if (set.meteoModel) {
        // The model gives sea-level values; the humidity is brought there from its reference height.
        boehm(doy, P, T, legendre);
        // refH stays 0 in this branch, so the reference height is not applied a second time below.
        rho = set.humidity * std::exp(6.396e-4 * set.refHeight);
    } else {
        P = set.pressure;
        T = set.temperature;
        refH = set.refHeight;
    }
    if (type == TYPES::Rapoport) {
        initRapoport(pos, 3);
    } else if (type == TYPES::UNBabc) {
        initUNBabc(pos, 3);
    }
}

namespace {
double lapseRate(double temperature, int advance) {
    return (advance == 1 || advance == 3) ? 0.00593 + 3.59e-5 * temperature : 0.0065;
}
}  // namespace

// Shifts P, T and rho in place from refH to sea level; a second call without init() would shift
// them again when refH is not 0.
void Tropo::initRapoport(Vect3d& llh, int advance) {
    const double L = lapseRate(T, advance);
    P = P * std::pow(1.0 + 2.26e-5 * refH, 5.225);
    rho = rho * std::exp(6.396e-4 * refH);
    T = T + refH * L;
    Tk = T + 273.15;
    H0 = llh.hgt / 1000.0;
    cosLat = std::cos(llh.lat);
    rad = H0 + 6378.137;
    Hd = 0.14666855611666496 * Tk;
    // Vapour pressure in hPa; 0.0611 is 6.11 with the percent of rho divided out. 50 % at 20 deg C
    // gives 11.695.
    e = rho * 0.0611 * std::pow(10.0, 7.5 * T / (T + 237.3));
    refSea = (0.3719 / Tk - 1.292e-5) / Tk;
    Hw = (1255.0 / Tk + 0.05) * 1.1385e-5 / refSea;
    // Refractivity falls with the fourth power of the distance to the layer top. The factor 1000
    // turns the kilometres of map() into metres of delay.
    wet = e * refSea * std::pow((Hw - H0) / Hw, 4) * 1000.0;
    dry = 7.7624e-5 / Tk * P * std::pow((Hd - H0) / Hd, 4) * 1000.0;
}

// Unlike initRapoport(), carries the weather from refH to the station's height and leaves P, T and
// rho as they are.
void Tropo::initUNBabc(Vect3d& llh, int advance) {
    const double h = llh.hgt;
    const double d = h - refH;
    const double L = lapseRate(T, advance);
    P_h = P * std::pow(1.0 - 2.26e-5 * d, 5.225);
    rho_h = rho * std::exp(-6.396e-4 * d);
    T_h = T - d * L;
    Tk = T_h + 273.15;
    e = rho_h * 0.06108 * std::exp((17.1486 * Tk - 4684.1331) / (Tk - 38.45));
    fg = 1.0 / (1.0 - 0.00266 * std::cos(2.0 * llh.lat)) - 2.8e-7 * h;
    const double l = (1255.0 / Tk + 0.05) * 0.0022768 * e;
    wet = (advance == 2 || advance == 3) ? fg * l : l;
    dry = fg * 0.0022768 * P_h;
    H0 = h / 1000.0;
    cosLat = std::cos(llh.lat);
}

// Integrates (1 - z/dH)^4 along the path, z being the height gained. With z = r*x +
// r^2*c/(2*6378.137) the integrand is (1 + a*r + b*r^2)^4, and al[k] is its coefficient of
// r^(k-1). Straight up this gives dH/5.
double Tropo::map(double sinEl, double h) const {
    const double x = sinEl;
    const double r0 = rad;
    const double dH = h - H0;
    const double delta = dH / r0;
    const double c = 1.0 - x * x;
    const double s = std::sqrt((1.0 + delta) * (1.0 + delta) - c) - x;
    // One Newton step from the spherical path length s towards the root of delta = x*s + c*s^2/2,
    // the height formula that the polynomial uses.
    const double r = r0 * (delta + 0.5 * c * s * s) / (x + c * s);
    const double a = -x / dH;
    const double b = -7.8392797e-5 * c / dH;
    const double a2 = a * a, b2 = b * b;
    const double al[10] = {0.0,
                           1.0,
                           4.0 * a,
                           6.0 * a2 + 4.0 * b,
                           4.0 * a * (a2 + 3.0 * b),
                           a2 * a2 + 12.0 * a2 * b + 6.0 * b2,
                           4.0 * a * b * (a2 + 3.0 * b),
                           b2 * (6.0 * a2 + 4.0 * b),
                           4.0 * a * b2 * b,
                           b2 * b2};
    // The two highest terms vanish for a nearly flat path.
    const int top = (b2 < 1e-35 || std::isnan(b2)) ? 7 : 9;
    // Horner form of the sum of al[k] * r^k / k, the integral from 0 to r.
    double sum = 0.0;
    for (int k = top; k >= 1; --k) {
        sum = r * (al[k] / k + sum);
    }
    return sum;
}

namespace {
double continued(double x, double a, double b, double c) {
    return x + a / (x + b / (x + c));
}
}  // namespace

double Tropo::mapDryUNBabc(double sinEl) const {
    const double a = (1.18972 - 0.026855 * H0 + 0.10664 * cosLat) / 1000.0;
    // The divisor is 1 + b / (1 + c) for this b and c, which makes the result 1 at the zenith;
    // change them together. The wet version is built the same way.
    return (1.0 + a / 1.0032995336531) / continued(sinEl, a, 0.0035716, 0.082456);
}

double Tropo::mapWetUNBabc(double sinEl) const {
    const double a = (0.6112 - 0.035348 * H0 - 0.01526 * cosLat) / 1000.0;
    return (1.0 + a / 1.0017479329394463) / continued(sinEl, a, 0.0018576, 0.062741);
}

bool Tropo::outOfRange(double sinEl) const {
    return std::fabs(H0) > 19.0 || sinEl <= 0.0;
}

double Tropo::evalRapoport(double sinEl) const {
    return outOfRange(sinEl) ? 0.0 : wet * map(sinEl, Hw) + dry * map(sinEl, Hd);
}

double Tropo::evalDryRapoport(double sinEl) const {
    return outOfRange(sinEl) ? 0.0 : dry * map(sinEl, Hd);
}

double Tropo::evalUNBabc(double sinEl) const {
    return outOfRange(sinEl) ? 0.0 : wet * mapWetUNBabc(sinEl) + dry * mapDryUNBabc(sinEl);
}

double Tropo::evalDryUNBabc(double sinEl) const {
    return outOfRange(sinEl) ? 0.0 : dry * mapDryUNBabc(sinEl);
}

double Tropo::eval(double sinEl) const {
    switch (type) {
        case TYPES::Rapoport:
            return evalRapoport(sinEl);
        case TYPES::UNBabc:
            return evalUNBabc(sinEl);
        default:
            return 0.0;
    }
}

double Tropo::evalDry(double sinEl) const {
    switch (type) {
        case TYPES::Rapoport:
            return evalDryRapoport(sinEl);
        case TYPES::UNBabc:
            return evalDryUNBabc(sinEl);
        default:
            return 0.0;
    }
}

// Wet mapping without a range check. The unit depends on the model: Rapoport returns a length in
// km, UNBabc a ratio.
double Tropo::map(double sinEl) const {
    switch (type) {
        case TYPES::Rapoport:
            return map(sinEl, Hw);
        case TYPES::UNBabc:
            return mapWetUNBabc(sinEl);
        default:
            return 0.0;
    }
}

// bLLH must be set first. Differences are in radians and gradients in ppm, so 6.37 (Earth radius
// in 1000 km) gives metres: N0 = 2 and 1e-4 rad north give 0.001274.
double FKP3::EvalIonoFree(Vect3d& LLH, FKPParam& p) const {
    return 6.37 * (p.N0 * (LLH.lat - bLLH->lat) + p.E0 * (LLH.lon - bLLH->lon) * std::cos(bLLH->lat));
}

double FKP3::EvalIono(Vect3d& LLH, double elv, FKPParam& p) const {
    const double q = 0.53 - elv / M_PI;
    const double H = 1.0 + 16.0 * q * q * q;
    return 4.963636363636364 * H *
           (p.Ni * (LLH.lat - bLLH->lat) + p.Ei * (LLH.lon - bLLH->lon) * std::cos(bLLH->lat));
}

IonoModel::IonoModel() : tow(0), wn(0), alpha{0, 0, 0, 0}, beta{0, 0, 0, 0} {}

double IonoModel::getIonoDelay(double dTime, float elv, Vect3d& NEU, Vect3d& LLH) const {
    constexpr double pi = 3.141592653589793;
    const double E = elv / pi;
    // A direction straight up has no azimuth; it is taken as north.
    const double hz = std::sqrt(NEU.n * NEU.n + NEU.e * NEU.e);
    const double cosA = hz > 0.0 ? NEU.n / hz : 1.0;
    const double sinA = hz > 0.0 ? NEU.e / hz : 0.0;
    const double psi = 0.0137 / (E + 0.11) - 0.022;
    double phiI = LLH.lat / pi + psi * cosA;
    double cosPhiI;
    // The limit, 74.88 degrees, keeps the divisor of the longitude step away from zero; the
    // constant is cos(0.416 * pi).
    if (phiI > 0.416) {
        phiI = 0.416;
        cosPhiI = 0.260841506289897;
    } else if (phiI < -0.416) {
        phiI = -0.416;
        cosPhiI = 0.260841506289897;
    } else {
        cosPhiI = std::cos(pi * phiI);
    }
    const double lamI = LLH.lon / pi + psi * sinA / cosPhiI;
    const double phiM = phiI + 0.064 * std::cos(pi * (lamI - 1.617));
    // One semicircle of longitude is 43200 s of local time. fmod keeps the sign, so -21600 has to
    // become 64800.
    double t = std::fmod(dTime + 43200.0 * lamI, 86400.0);
    if (t < 0.0) {
        t += 86400.0;
    }
    double amp = alpha[0] + phiM * (alpha[1] + phiM * (static_cast<double>(alpha[2]) + phiM * alpha[3]));
    if (amp < 0.0) {
        amp = 0.0;
    }
    double per = beta[0] + phiM * (beta[1] + phiM * (static_cast<double>(beta[2]) + phiM * beta[3]));
    if (per < 72000.0) {
        per = 72000.0;
    }
    const double x = 2.0 * pi * (t - 50400.0) / per;
    const double q = 0.53 - E;
    const double F = 1.0 + 16.0 * q * q * q;
    const double x2 = x * x;
    // 2.4649 is 1.57 squared: beyond about a quarter period from the 14:00 peak the cosine series
    // is dropped and the constant night term remains.
    if (x2 < 2.4649) {
        return F * (5e-9 + amp * (1.0 - x2 / 2.0 + x2 * x2 / 24.0));
    }
    return F * 5e-9;
}

}  // namespace ATM
