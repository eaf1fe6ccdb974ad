/*
 * Computes the tropospheric delay of a satellite signal with five interchangeable models, each
 * supplying zenith delays and mapping factors for a dry and a wet part. The UNB3 and Niell models
 * interpolate latitude tables and map with chain fractions, while the three Goad-Goodman models
 * integrate a quartic refractivity profile through hopfieldSeries. Day, weather and sensor height
 * go in first, initialize combines them with the position, and the mapping functions then only
 * read that state. A setter called later generally takes full effect at the next initialize.
 * Latitudes arrive in radians and heights in metres.
 */
#include "gnx/troposphere/gnx_TroposphereModel.h"

#include <cmath>

#include "gnx/troposphere/tropoDefines.h"

namespace gnx {

namespace td = tropoDefines;

namespace {
constexpr double kRad2Deg = 57.29577951308232;
constexpr double kYearRate = 0.017202423838958484;  // 2 pi / 365.25
constexpr double kR = 6378137.0;

// Linear in |phi| between the table rows, clamped to the 15 and 75 degree rows.
double tableAt(const double (&row)[5], double absPhi) {
    // The two early returns keep i within 0 to 3, so row[i + 1] stays inside the table. At 40
    // degrees i is 1 and f is 10 / 15, which takes the UNB3 mean temperature from 294.15 two
    // thirds of the way to 283.15, about 286.82 K.
    if (absPhi <= 15.0) return row[0];
    if (absPhi >= 75.0) return row[4];
    const int i = static_cast<int>((absPhi - 15.0) / 15.0);
    const double f = (absPhi - (15.0 + 15.0 * i)) / 15.0;
    return row[i] + (row[i + 1] - row[i]) * f;
}

// Niell's height correction, built once on first use.
const ChainFraction& heightFraction() {
    static const ChainFraction f = [] {
        ChainFraction c;
        c.set(2.53e-5, 5.49e-3, 1.14e-3);
        return c;
    }();
    return f;
}

// Niell coefficients at latitude phi (degrees) and day: hydrostatic with the seasonal term, wet by latitude.
void niellFractions(double phi, int day, ChainFraction& dry, ChainFraction& wet) {
    // The dry tables get the signed latitude because the season depends on the hemisphere; the wet
    // ones have no amplitudes and need only the absolute value.
    dry.set(nbuInterpolate(td::NeillDryA, td::NeillDryA1, phi, day),
            nbuInterpolate(td::NeillDryB, td::NeillDryB1, phi, day),
            nbuInterpolate(td::NeillDryC, td::NeillDryC1, phi, day));
    const double a = std::fabs(phi);
    wet.set(tableAt(td::NeillWetA, a), tableAt(td::NeillWetB, a), tableAt(td::NeillWetC, a));
}

// Sum over k = 1..9 of alpha_k r^k / k; `trimmed` leaves out the two highest terms when b^2 < 1e-35
// and takes 1/7 as 0.1428571 (the height-aware variant's form).
double hopfieldSeries(double a, double b, double r, bool trimmed) {
    const double a2 = a * a, b2 = b * b;
    // The alphas are the coefficients of (1 + a x + b x^2)^4, so the sum is its integral from 0 to
    // r. The callers choose a and b so that the bracket falls from 1 at the start of the ray to
    // about 0 at the layer top. At zenith a = -1 / h, b = 0 and r = h give h (1 - 2 + 2 - 1 + 1/5)
    // = h / 5.
    const double alpha[9] = {1.0,
                             4.0 * a,
                             6.0 * a2 + 4.0 * b,
                             4.0 * a * (a2 + 3.0 * b),
                             a2 * a2 + 12.0 * a2 * b + 6.0 * b2,
                             4.0 * a * b * (a2 + 3.0 * b),
                             b2 * (6.0 * a2 + 4.0 * b),
                             4.0 * a * b * b2,
                             b2 * b2};
    const int terms = trimmed && b2 < 1e-35 ? 7 : 9;
    double sum = 0.0, rk = 1.0;
    for (int k = 1; k <= terms; ++k) {
        rk *= r;
        const double inv = trimmed && k == 7 ? 0.1428571 : 1.0 / k;
        sum += alpha[k - 1] * rk * inv;
    }
    return sum;
}

TroposphereDelayModel_Base::Weather unb3SeaLevel(double phi, int day) {
    return {nbuInterpolate(td::NBZT0, td::NBZTa, phi, day), nbuInterpolate(td::NBZP0, td::NBZPa, phi, day),
            nbuInterpolate(td::NBZW0, td::NBZWa, phi, day), true, true};
}

// These are the averages of the 15 degree row, whose amplitudes are zero, so they hold on any day.
constexpr TroposphereDelayModel_Base::Weather kUnb3Equator{299.65, 1013.25, 26.31, true, true};
// Humidity is in percent here, not a vapour pressure; the Goad-Goodman models convert it
// themselves.
constexpr TroposphereDelayModel_Base::Weather kGoadGoodmanDefault{293.15, 980.0, 50.0, true, false};
}  // namespace

double waterVapourPressure(double rh, double t) {
    // At 300 K theta is 1 and the factor is about 0.354 hPa per percent, so 50 percent gives about
    // 17.7 hPa.
    const double theta = 300.0 / t;
    return rh * 2.409e9 * theta * theta * theta * theta * std::exp(-22.64 * theta);
}

double nbuInterpolate(const double (&average)[5], const double (&amplitude)[5], double phi, int day) {
    const double a = std::fabs(phi);
    // The cosine peaks on day 28, so the northern value is then average minus amplitude; flipping
    // the sign in the south stands for a shift of half a year. At 45 degrees on day 28 the UNB3
    // temperature is 283.15 - 11 = 272.15 K in the north and 294.15 K in the south.
    double seasonal = std::cos((day - 28) * kYearRate);
    if (phi < 0) seasonal = -seasonal;
    return tableAt(average, a) - tableAt(amplitude, a) * seasonal;
}

bool TroposphereDelayModel_Base::setDayOfYear(int day) {
    if (day >= 1 && day <= 366) {
        dayOfYear_ = day;
        return true;
    }
    // A rejected day also discards the one set before.
    dayOfYear_ = BAD_DOY;
    return false;
}

// Models without a sensor height inherit this; false tells the caller that the height was ignored.
bool TroposphereDelayModel_Base::setWeatherHeight(const double&) { return false; }

// ---- UNB3 ---------------------------------------------------------------------------------------

TroposphereModel_NBU::TroposphereModel_NBU() : TroposphereDelayModel_Base(kUnb3Equator) {}

bool TroposphereModel_NBU::setWeather(const double& t, const double& p, const double& rh) {
    const double tk = t + 273.15;
    // Humidity is stored as vapour pressure, the form the wet formula takes. With useInterpolation
    // off, the values count as measured at the station and get no height reduction.
    weather_ = {tk, p, waterVapourPressure(rh, tk), true, false};
    return true;
}

bool TroposphereModel_NBU::defaultWeather() {
    if (dayOfYear_ == BAD_DOY) valid_ = false;
    // The latitude is the one left by the last initialize, and the zenith delays are computed only
    // there. The position therefore has to be initialized before this call, and initialize has to
    // run again after it.
    weather_ = unb3SeaLevel(latitude_ * kRad2Deg, dayOfYear_);
    return true;
}

double TroposphereModel_NBU::evaluateDryZenithDelay(double x) const {
    if (!valid_) return 0.0;
    // x is ln(1 - beta H / T), so this is the barometric power law. At 1000 m with beta 0.0063 and
    // T 299.65, x is about -0.02125 and the exponent 5.423, giving a factor of 0.891 and a
    // pressure near 903 hPa.
    const double reduce = weather_.useInterpolation ? std::exp(x * 9.80665 / (beta_ * 287.054)) : 1.0;
    return (0.022276538616 / gamma_) * weather_.pressure * reduce;
}

double TroposphereModel_NBU::evaluateWetZenithDelay(double x) const {
    if (!valid_) return 0.0;
    const double rd = 287.054;
    const double reduce =
        weather_.useInterpolation ? std::exp(((lambda_ + 1.0) * 9.80665 / (beta_ * rd) - 1.0) * x) : 1.0;
    return 109.654628 / (gamma_ * (lambda_ + 1.0) - beta_ * rd) * reduce * weather_.humidity / weather_.temperature;
}

void TroposphereModel_NBU::initialize(const phx::PosBLH& position) {
    const double B = position.lat, H = position.height;
    latitude_ = B;
    // The evaluate functions read valid_, beta_, lambda_ and gamma_, so these must be in place
    // before the delays are computed below.
    valid_ = weather_.valid;
    heightKM_ = H / 1000.0;
    const double phi = B * kRad2Deg;
    // The lapse rates come from the tables even when the weather was measured.
    beta_ = nbuInterpolate(td::NBZB0, td::NBZBa, phi, dayOfYear_);
    lambda_ = nbuInterpolate(td::NBZL0, td::NBZLa, phi, dayOfYear_);
    gamma_ = 9.784 * (1.0 - 0.00266 * std::cos(2.0 * B) - 2.8e-7 * H);
    niellFractions(phi, dayOfYear_, dryFraction_, wetFraction_);
    if (weather_.valid) {
        const double x = std::log(1.0 - beta_ * H / weather_.temperature);
        dryZenithDelay_ = evaluateDryZenithDelay(x);
        wetZenithDelay_ = evaluateWetZenithDelay(x);
    } else {
        dryZenithDelay_ = wetZenithDelay_ = 0.0;
    }
}

double TroposphereModel_NBU::dryMappingFunction(const double& s) const {
    if (!valid_ || s < 0) return 0.0;
    // The floor of 0.001 bounds 1 / s at 1000 near the horizon, in the height term only.
    const double sp = s > 0.001 ? s : 0.001;
    const double inv = s <= 0.001 ? 1000.0 : 1.0 / sp;
    // The height term is the receiver height in km times the gap between 1 / s and the height
    // fraction. Both are 1 at s = 1, so the mapping is 1 at zenith at any height.
    return dryFraction_(s) + heightKM_ * (inv - heightFraction()(sp));
}

double TroposphereModel_NBU::wetMappingFunction(const double& s) const {
    if (!valid_ || s < 0) return 0.0;
    return wetFraction_(s);
}

// ---- Niell --------------------------------------------------------------------------------------

TroposphereModel_Neill::TroposphereModel_Neill() : TroposphereDelayModel_Base(kUnb3Equator) {}

bool TroposphereModel_Neill::setWeather(const double& t, const double& p, const double& rh) {
    const double tk = t + 273.15;
    weather_ = {tk, p, waterVapourPressure(rh, tk), true, false};
    return true;
}

bool TroposphereModel_Neill::defaultWeather() {
    if (dayOfYear_ == BAD_DOY || !validPosition_) valid_ = false;
    // As in the UNB3 model, the latitude comes from an earlier initialize.
    weather_ = unb3SeaLevel(position_.lat * kRad2Deg, dayOfYear_);
    return true;
}

void TroposphereModel_Neill::initialize(const phx::PosBLH& position) {
    validPosition_ = true;
    position_ = position;
    valid_ = weather_.valid;
    niellFractions(position.lat * kRad2Deg, dayOfYear_, dryFraction_, wetFraction_);
    receiverHeightKM_ = position.height / 1000.0;
    // Neither zenith delay uses the weather, which decides only valid_ here. At 1000 m the dry
    // delay is 2.29951 * exp(-0.116), about 2.048 m.
    dryZenithDelay_ = 2.29951 * std::exp(-0.000116 * position.height);
    wetZenithDelay_ = 0.1;
}

double TroposphereModel_Neill::dryMappingFunction(const double& s) const {
    // Below this sine the result is 0 rather than a clamped value, which also keeps 1 / s finite.
    if (!valid_ || s < 0.0009) return 0.0;
    return dryFraction_(s) + receiverHeightKM_ * (1.0 / s - heightFraction()(s));
}

double TroposphereModel_Neill::wetMappingFunction(const double& s) const {
    if (!valid_ || s < 0.0009) return 0.0;
    return wetFraction_(s);
}

// ---- Goad-Goodman -------------------------------------------------------------------------------

TroposphereModel_GoadGoodman::TroposphereModel_GoadGoodman() : TroposphereDelayModel_Base(kGoadGoodmanDefault) {
    derive();
}

TroposphereModel_GoadGoodman::TroposphereModel_GoadGoodman(double t, double p, double rh)
    : TroposphereDelayModel_Base(kGoadGoodmanDefault) {
    // setWeather already runs derive, so the zenith delays and layer heights are ready after
    // construction.
    TroposphereModel_GoadGoodman::setWeather(t, p, rh);
}

void TroposphereModel_GoadGoodman::derive() {
    const double tk = weather_.temperature, p = weather_.pressure;
    const double e = waterVapourPressure(weather_.humidity, tk);
    const double nd = 7.7624e-5 * p / tk;
    // For the default 980 hPa and 293.15 K, nd is about 2.595e-4 and the delay about 2.230 m.
    dryZenithDelay_ = nd * 8594.77738843657;
    const double nw = (371900.0 / tk - 12.92) * 1e-6 * e / tk;
    wetZenithDelay_ = nw * 2540.042008403691;
    // The pressure cancels, since nd is proportional to p. What remains is a layer height in
    // metres that grows with temperature, about 42996 at 293.15 K.
    dryMapCoeff_ = 0.011385 * p / nd;
    wetMapCoeff_ = (1255.0 / tk + 0.5) * 0.011385 * e / nw;
}

bool TroposphereModel_GoadGoodman::setWeather(const double& t, const double& p, const double& rh) {
    weather_ = {t + 273.15, p, rh, true, false};
    derive();
    return true;
}

bool TroposphereModel_GoadGoodman::defaultWeather() { return setWeather(20.0, 980.0, 50.0); }

void TroposphereModel_GoadGoodman::initialize(const phx::PosBLH&) {
    // The position is not used, because the layers start at sea level. The call is still needed:
    // until valid_ is set, the mapping functions return 0.
    derive();
    valid_ = weather_.valid;
}

double TroposphereModel_GoadGoodman::mappingFunction(double a, double b, double r) {
    return hopfieldSeries(a, b, r, false);
}

double TroposphereModel_GoadGoodman::layerMapping(double h, double s) const {
    const double c2 = 1.0 - s * s;
    // This is the slant distance from the surface to a sphere h above it, by the law of cosines.
    // At s = 1 it reduces to h.
    const double r = std::sqrt((kR + h) * (kR + h) - kR * kR * c2) - kR * s;
    return mappingFunction(-s / h, -c2 / (2.0 * kR * h), r);
}

double TroposphereModel_GoadGoodman::dryMappingFunction(const double& s) const {
    if (!valid_ || s < 0) return 0.0;
    // The divisor is the constant that multiplies nd in derive, a fifth of the dry layer height at
    // 293 K (42973.9 / 5). It cancels in delay times mapping, so the two must change together; the
    // wet pair works the same way.
    return layerMapping(dryMapCoeff_, s) / 8594.77738843657;
}

double TroposphereModel_GoadGoodman::wetMappingFunction(const double& s) const {
    if (!valid_ || s < 0) return 0.0;
    return layerMapping(wetMapCoeff_, s) / 2540.042008403691;
}

// ---- Goad-Goodman with heights ------------------------------------------------------------------

TroposphereModel_GoadGoodmanHeight::TroposphereModel_GoadGoodmanHeight()
    : TroposphereDelayModel_Base(kGoadGoodmanDefault) {}

TroposphereModel_GoadGoodmanHeight::TroposphereModel_GoadGoodmanHeight(double t, double p, double rh)
    : TroposphereDelayModel_Base({t + 273.15, p, rh, true, false}) {}

bool TroposphereModel_GoadGoodmanHeight::setWeather(const double& t, const double& p, const double& rh) {
    weather_ = {t + 273.15, p, rh, true, false};
    return true;
}

bool TroposphereModel_GoadGoodmanHeight::setWeatherHeight(const double& height) {
    weatherHeight_ = height;
    return true;
}

bool TroposphereModel_GoadGoodmanHeight::defaultWeather() { return setWeather(20.0, 980.0, 50.0); }

void TroposphereModel_GoadGoodmanHeight::initialize(const phx::PosBLH& position) {
    const double H = position.height, T = weather_.temperature, P = weather_.pressure, RH = weather_.humidity;
    receiverHeight_ = H;
    // Temperature is carried from the sensor down to sea level at 6.5 K per km, and q is the ratio
    // of the two. A sensor at 100 m reading 293.15 K gives t0 = 293.8, and 980 hPa becomes about
    // 991.5 hPa.
    const double t0 = T + 0.0065 * weatherHeight_;
    const double q = t0 / (t0 - 0.0065 * weatherHeight_);
    const double hd = 11.385 / (0.077624 / t0);
    const double fd = (hd - H) / hd;
    // (hd - H) / 5 is the integral of the quartic profile above the receiver, and fd^4 scales the
    // sea-level refractivity to the receiver height.
    dryZenithDelay_ = (hd - H) * 0.2 * (P * std::pow(q, 5.245958751393534) / 1000.0) * (0.077624 / t0) *
                      (fd * fd * fd * fd);
    // Magnus formula in kelvin: T - 35.85 equals the Celsius value plus 237.3. At 20 degrees
    // Celsius m is about 3.83, so 6.11 * m is a saturation pressure near 23.4 hPa.
    const double m = std::pow(10.0, 7.5 * (T - 273.15) / (T - 35.85));
    const double o = (371.9 / t0 - 0.01292) / t0;
    const double hw = (1255.0 / t0 + 0.05) * 11.385 / o;
    const double fw = (hw - H) / hw;
    wetZenithDelay_ = (hw - H) * 0.2 * (RH * 6.11e-5 * m * std::pow(q, 20.983835005574136)) * o * (fw * fw * fw * fw);
}

double TroposphereModel_GoadGoodmanHeight::mappingFunction(double a, double b, double r) {
    return hopfieldSeries(a, b, r, true);
}

double TroposphereModel_GoadGoodmanHeight::layerMapping(double h, double s) const {
    // Negative sines are treated as the horizon, and the radicand is floored at 0 so that the root
    // stays real.
    const double sp = s < 0 ? 0.0 : s;
    const double c2 = 1.0 - sp * sp;
    const double rp = receiverHeight_ + kR;
    const double radicand = (kR + h) * (kR + h) - rp * rp * c2;
    const double r = std::sqrt(radicand > 0 ? radicand : 0.0) - rp * sp;
    const double thickness = h - receiverHeight_;
    // At zenith r equals the thickness and the series gives a fifth of it, so the last factor
    // makes the mapping 1.
    return mappingFunction(-sp / thickness, -c2 / (2.0 * kR * thickness), r) * 5.0 / thickness;
}

double TroposphereModel_GoadGoodmanHeight::dryMappingFunction(const double& s) const {
    // This layer height must stay equal to hd in initialize, or mapping and zenith delay describe
    // different layers. It is rebuilt from the current weather on each call, whereas the zenith
    // delay waits for initialize.
    return layerMapping(146.66855611666494 * (weather_.temperature + 0.0065 * weatherHeight_), s);
}

double TroposphereModel_GoadGoodmanHeight::wetMappingFunction(const double& s) const {
    const double t0 = weather_.temperature + 0.0065 * weatherHeight_;
    return layerMapping((1255.0 / t0 + 0.05) * 11.385 / ((371.9 / t0 - 0.01292) / t0), s);
}

// ---- Modified Goad-Goodman ----------------------------------------------------------------------

TroposphereModel_ModGoadGoodman::TroposphereModel_ModGoadGoodman()
    : TroposphereDelayModel_Base(kGoadGoodmanDefault) {}

bool TroposphereModel_ModGoadGoodman::setWeather(const double& t, const double& p, const double& rh) {
    weather_ = {t + 273.15, p, rh, true, false};
    return true;
}

bool TroposphereModel_ModGoadGoodman::setWeatherHeight(const double& height) {
    referenceHeight_ = height;
    return true;
}

bool TroposphereModel_ModGoadGoodman::defaultWeather() {
    weather_ = kGoadGoodmanDefault;
    referenceHeight_ = 0.0;
    return true;
}

namespace {
// Zenith integral of the quartic refractivity profile over a layer of thickness d (km).
double zenithIntegral(double d) {
    // With a = -1 / d the bracket comes to 1 - 2 + 2 - 1 + 0.2, so the result is d / 5; 43 km
    // gives 8.6.
    const double a = -1.0 / d;
    return d * (1.0 + d * (2.0 * a + d * (2.0 * a * a + d * (a * a * a + 0.2 * a * a * a * a * d))));
}
}  // namespace

void TroposphereModel_ModGoadGoodman::initialize(const phx::PosBLH& position) {
    heightKM_ = position.height / 1000.0;
    // This early return leaves the layer heights and scales as they were.
    if (heightKM_ < -600.0) {
        dryZenithDelay_ = wetZenithDelay_ = 0.0;
        radius_ = 6378.137;
        return;
    }
    const double href = referenceHeight_;
    // Sea-level temperature in Celsius, which the Magnus term below needs; T0 is the same in
    // kelvin. For a reference height of 100 m, 20 degrees becomes 20.65, 980 hPa about 991.6 and
    // 50 percent about 53.3.
    const double t0 = (weather_.temperature - 273.15) + 0.0065 * href;
    const double T0 = t0 + 273.15;
    const double p0 = weather_.pressure * std::pow(1.0 + 2.26e-5 * href, 5.225);
    const double rh0 = weather_.humidity * std::exp(6.396e-4 * href);
    const double m = std::pow(10.0, 7.5 * t0 / (t0 + 237.3));
    dryHeightKM_ = 0.14666855611666496 * T0;
    const double dd = dryHeightKM_ - heightKM_;
    const double zd = zenithIntegral(dd);
    dryScale_ = 1.0 / zd;
    const double fd = dd / dryHeightKM_;
    // The factor 1000 turns the integral from kilometres into metres.
    dryZenithDelay_ = (7.7624e-5 / T0) * p0 * (fd * fd * fd * fd) * 1000.0 * zd;
    const double rw = (0.3719 / T0 - 1.292e-5) / T0;
    wetHeightKM_ = (1255.0 / T0 + 0.05) * 1.1385e-5 / rw;
    const double dw = wetHeightKM_ - heightKM_;
    const double zw = zenithIntegral(dw);
    wetScale_ = 1.0 / zw;
    const double fw = dw / wetHeightKM_;
    wetZenithDelay_ = rh0 * 0.0611 * m * rw * (fw * fw * fw * fw) * 1000.0 * zw;
    radius_ = heightKM_ + 6378.137;
}

double TroposphereModel_ModGoadGoodman::layerMapping(double layerKM, double scale, double s) const {
    const double rp = radius_;
    const double d = layerKM - heightKM_;
    const double c2 = 1.0 - s * s;
    const double q = std::sqrt((1.0 + d / rp) * (1.0 + d / rp) - c2);
    // One Newton step, starting from q - s, towards the root of s u + c2 u^2 / 2 = d / rp, where
    // the profile reaches zero; r is rp times that root. At zenith c2 is 0 and r is exactly d.
    const double r = rp * (d / rp + 0.5 * (q - s) * (q - s) * c2) / (s + c2 * (q - s));
    // 7.8392797e-5 is 1 / (2 * 6378.137), so the curvature term uses the sea-level radius. The
    // scale is 5 / d, which makes the mapping 1 at zenith.
    return hopfieldSeries(-s / d, -c2 * 7.8392797e-5 / d, r, false) * scale;
}

double TroposphereModel_ModGoadGoodman::dryMappingFunction(const double& s) const {
    return layerMapping(dryHeightKM_, dryScale_, s);
}

double TroposphereModel_ModGoadGoodman::wetMappingFunction(const double& s) const {
    return layerMapping(wetHeightKM_, wetScale_, s);
}

}  // namespace gnx
