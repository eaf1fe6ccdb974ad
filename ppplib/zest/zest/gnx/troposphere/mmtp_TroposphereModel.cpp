/*
 * Implements a family of troposphere models that share one pattern: set the day and weather,
 * initialize with a position, then ask for the slant delay at a given sine of elevation. The base
 * class multiplies stored zenith delays by the mapping functions of the derived class. The UNB3
 * and Niell models draw on one latitude table, the Goad-Goodman models integrate a fourth-power
 * refractivity profile along the path, and the GPT model evaluates spherical harmonics. Weather
 * fields differ in unit and meaning between the models, so a value set for one cannot be carried
 * over to another.
 */
#include "zest/zest/gnx/troposphere/mmtp_TroposphereModel.h"

#include <cmath>

#include "atmlib/GptTables.h"

namespace mmtp {
namespace {

constexpr double kPi = 3.14159265358979323846;

// UNB3 rows at 15, 30, 45, 60 and 75 degrees: pressure, temperature, water-vapour pressure, lapse rate,
// water-vapour decrease factor, then the Niell hydrostatic a, b, c; averages and seasonal amplitudes.
constexpr double kAverage[5][8] = {
    {1013.25, 299.65, 26.31, 6.30e-3, 2.77, 1.2769934e-3, 2.9153695e-3, 62.610505e-3},
    {1017.25, 294.15, 21.79, 6.05e-3, 3.15, 1.2683230e-3, 2.9152299e-3, 62.837393e-3},
    {1015.75, 283.15, 11.66, 5.58e-3, 2.57, 1.2465397e-3, 2.9288445e-3, 63.721774e-3},
    {1011.75, 272.15, 6.78, 5.39e-3, 1.81, 1.2196049e-3, 2.9022565e-3, 63.824265e-3},
    {1013.00, 263.65, 4.11, 4.53e-3, 1.55, 1.2045996e-3, 2.9024912e-3, 64.258455e-3},
};
constexpr double kAmplitude[5][8] = {
    {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0},
    {-3.75, 7.0, 8.85, 0.25e-3, 0.33, 1.2709626e-5, 2.1414979e-5, 9.0128400e-5},
    {-2.25, 11.0, 7.24, 0.32e-3, 0.46, 2.6523662e-5, 3.0160779e-5, 4.3497037e-5},
    {-1.75, 15.0, 5.36, 0.81e-3, 0.74, 3.4000452e-5, 7.2562722e-5, 84.795348e-5},
    {-0.50, 14.5, 3.39, 0.62e-3, 0.30, 4.1202191e-5, 11.723375e-5, 170.37206e-5},
};
// Niell wet a, b, c (no season).
constexpr double kWet[5][3] = {
    {5.8021897e-4, 1.4275268e-3, 4.3472961e-2},
    {5.6794847e-4, 1.5138625e-3, 4.6729510e-2},
    {5.8118019e-4, 1.4572752e-3, 4.3908931e-2},
    {5.9727542e-4, 1.5007428e-3, 4.4626982e-2},
    {6.1641693e-4, 1.7599082e-3, 5.4736038e-2},
};

// Niell height correction.
constexpr double kAht = 2.53e-5, kBht = 5.49e-3, kCht = 1.14e-3;
// The height-correction fraction evaluated at x = 1: 1 + 2.53e-5 / (1 + 5.49e-3 / (1 + 1.14e-3)).
// It must be recomputed if any of the three constants changes, or the correction no longer
// vanishes at the zenith.
constexpr double kHeightAtOne = 1.0000251620178218;

double tableValue(int column, bool wet, int row) {
    return wet ? kWet[row][column] : kAverage[row][column];
}

}  // namespace

double continuedFraction(double x, double a, double b, double c) {
    return x + a / (x + b / (x + c));
}

void ChainFraction::set(double a_, double b_, double c_) {
    a = a_;
    b = b_;
    c = c_;
    // The same fraction at x = 1, cached so that map(1) is exactly the ratio of two equal values
    // and the mapping function is 1 at the zenith.
    valueAtOne = 1.0 + a / (1.0 + b / (1.0 + c));
}

// Picks a column from kind, then interpolates linearly in absolute latitude between the 15 degree
// rows. At 40 degrees i is 2 and t is 10 / 15, so the average pressure lies between 1017.25 and
// 1015.75 at 1016.25. Outside 15 to 75 degrees the nearest row is used unchanged.
double nbuInterpolate(int dayOfYear, int kind, double latitudeDeg) {
    const bool wet = kind >= 9 && kind <= 11;
    int column;
    if (wet) {
        column = kind - 9;
    } else if (kind >= 2 && kind <= 8) {
        column = kind - 1;
    } else {
        column = 0;
    }
    const double a = std::fabs(latitudeDeg);
    const int i = static_cast<int>(std::floor(a / 15.0));
    // Southern seasons run half a year out of step, which adds pi to the phase.
    const double s = latitudeDeg < 0.0 ? 0.5 : 0.0;
    const double w = 2.0 * kPi * ((dayOfYear - 28) / 365.25 + s);
    double average, amplitude;
    if (i < 1 || i > 4) {
        const int row = i < 1 ? 0 : 4;
        average = tableValue(column, wet, row);
        amplitude = wet ? 0.0 : kAmplitude[row][column];
    } else {
        const double t = (a - 15.0 * i) / 15.0;
        const int r0 = i - 1, r1 = i;
        average = tableValue(column, wet, r0) + t * (tableValue(column, wet, r1) - tableValue(column, wet, r0));
        amplitude = wet ? 0.0 : kAmplitude[r0][column] + t * (kAmplitude[r1][column] - kAmplitude[r0][column]);
    }
    // On day 28 the cosine is 1 in the north, so the full amplitude is subtracted and the
    // temperature is at its yearly minimum; in the south the cosine is -1 and the amplitude is
    // added.
    return wet ? average : average - amplitude * std::cos(w);
}

bool TroposphereDelayModel::setDayOfYear(int d) {
    if (d >= 1 && d <= 366) {
        dayOfYear_ = d;
        dayOfYearValid_ = true;
    } else {
        // A rejected day leaves the previous number in place and only clears the flag.
        dayOfYearValid_ = false;
    }
    return dayOfYearValid_;
}

bool TroposphereDelayModel::setWeather(double const& t, double const& p, double const& h) {
    weather_.temperature = t + 273.15;
    weather_.pressure = p;
    weather_.humidity = h;
    weather_.valid = true;
    // Measured values are taken as they are; only the UNB3 delays read this flag, to decide
    // whether sea-level weather must be reduced to the station height.
    weather_.useInterpolation = false;
    return true;
}

bool TroposphereDelayModel::setWeatherHeight(double const&) {
    // False tells the caller that this model ignores a sensor height; the models that use one
    // override the method.
    return false;
}

bool TroposphereDelayModel::setWeather() {
    weather_.temperature = 293.15;
    weather_.pressure = 760.0;
    weather_.humidity = 20.0;
    weather_.valid = true;
    weather_.useInterpolation = false;
    return true;
}

double TroposphereDelayModel::operator()(double const& x) const {
    // Reads the stored delays and not the virtual getters, so a model that computes its zenith
    // delays on demand, as GPTModel does, has to override this operator too.
    return dryZenithDelay_ * dryMappingFunction(x) + wetZenithDelay_ * wetMappingFunction(x);
}

void TroposphereDelayModel::storePosition(Vect3d const& position) {
    position_[0] = position[0];
    position_[1] = position[1];
    position_[2] = position[2];
    validPosition_ = true;
}

// ---- UNB3 ----

NBUTroposphereModel::NBUTroposphereModel() {
    // Latitude 0 falls in the first row, whose amplitudes are zero, so day 0 has no effect and the
    // values are 299.65 and 26.31.
    weather_.temperature = nbuInterpolate(0, 2, 0.0);
    weather_.pressure = 1013.25;
    weather_.humidity = nbuInterpolate(0, 3, 0.0);
    weather_.valid = true;
    weather_.useInterpolation = true;
}

// Relative humidity (percent) becomes the water-vapour pressure (hPa).
bool NBUTroposphereModel::setWeather(double const& t, double const& p, double const& h) {
    const double T = t + 273.15;
    const double theta = 300.0 / T;
    weather_.temperature = T;
    weather_.pressure = p;
    weather_.useInterpolation = false;
    weather_.valid = true;
    // The humidity field of this model holds a pressure, unlike in the base class. At 20 degrees
    // Celsius and 50 percent, theta is 1.0234 and the result is about 11.4 hPa.
    weather_.humidity = h * 2.409e9 * std::pow(theta, 4) * std::exp(-22.64 * theta);
    return true;
}

bool NBUTroposphereModel::setWeather() {
    if (!dayOfYearValid_ || !validPosition_) {
        valid_ = false;
    }
    weather_.useInterpolation = true;
    // The latitude comes from the position stored by an earlier initialize. The zenith delays are
    // not touched here, so initialize must run again before the new weather counts.
    const double lat = latitudeDeg();
    weather_.temperature = nbuInterpolate(dayOfYear_, 2, lat);
    weather_.pressure = nbuInterpolate(dayOfYear_, 0, lat);
    weather_.humidity = nbuInterpolate(dayOfYear_, 3, lat);
    weather_.valid = true;
    return true;
}

void NBUTroposphereModel::initialize(Vect3d const& position) {
    storePosition(position);
    // Must be set before the two evaluate calls below, which return 0 while valid_ is false. They
    // also read beta_, lambda_ and gamma_, so those have to be filled first.
    valid_ = weather_.valid;
    const double lat = latitudeDeg();
    const double h = position_[2];
    const int d = dayOfYear_;
    beta_ = nbuInterpolate(d, 4, lat);
    lambda_ = nbuInterpolate(d, 5, lat);
    gamma_ = 9.784 * (1.0 - 0.00266 * std::cos(2.0 * position_[0]) - 2.8e-7 * h);
    dryFraction_.set(nbuInterpolate(d, 6, lat), nbuInterpolate(d, 7, lat), nbuInterpolate(d, 8, lat));
    wetFraction_.set(nbuInterpolate(d, 9, lat), nbuInterpolate(d, 10, lat), nbuInterpolate(d, 11, lat));
    if (weather_.valid) {
        // Both height reductions are powers of 1 - beta h / T, so its logarithm is taken once and
        // shared. The lapse over the station height must stay below the temperature for the
        // logarithm to exist.
        const double l = std::log(1.0 - beta_ * h / weather_.temperature);
        dryZenithDelay_ = evaluateDryZenithDelay(l);
        wetZenithDelay_ = evaluateWetZenithDelay(l);
    } else {
        dryZenithDelay_ = wetZenithDelay_ = 0.0;
    }
}

namespace {
constexpr double kRd = 287.054;
constexpr double kG = 9.80665;
}  // namespace

double NBUTroposphereModel::evaluateDryZenithDelay(double const& l) const {
    if (!valid_) {
        return 0.0;
    }
    // Pressure reduction by the lapse rate. With beta 6.30e-3, T 299.65 and h 1000 m the base is
    // 0.979 and the exponent 5.42, giving a factor of about 0.891 and turning 1013.25 hPa into
    // about 903 hPa.
    const double scale = weather_.useInterpolation ? std::exp(l * kG / (beta_ * kRd)) : 1.0;
    return 0.022276538615999996 / gamma_ * scale * weather_.pressure;
}

double NBUTroposphereModel::evaluateWetZenithDelay(double const& l) const {
    if (!valid_) {
        return 0.0;
    }
    // The vapour pressure falls off faster than the total pressure, with an exponent raised by
    // lambda_; the -1 accounts for the division by the sea-level temperature in the return
    // statement.
    const double f = weather_.useInterpolation ? std::exp(((lambda_ + 1.0) * kG / (beta_ * kRd) - 1.0) * l) : 1.0;
    return 109.65462799999999 / (gamma_ * (lambda_ + 1.0) - beta_ * kRd) * f * weather_.humidity /
           weather_.temperature;
}

double NBUTroposphereModel::dryMappingFunction(double const& x) const {
    if (!valid_ || x < 0.0) {
        return 0.0;
    }
    // Only the height term needs the floor, as it contains 1 / x; the Niell fraction itself stays
    // finite at the horizon. Below 0.001 the reciprocal is held at 1000.
    const double xc = x > 0.001 ? x : 0.001;
    const double inv = x > 0.001 ? 1.0 / x : 1000.0;
    return dryFraction_.map(x) +
           (inv - kHeightAtOne / continuedFraction(xc, kAht, kBht, kCht)) * position_[2] / 1000.0;
}

double NBUTroposphereModel::wetMappingFunction(double const& x) const {
    if (!valid_ || x < 0.0) {
        return 0.0;
    }
    return wetFraction_.map(x);
}

// ---- GPT / GMF ----

GPTModel::GPTModel() {
    weather_.pressure = 760.0;
    weather_.temperature = 293.15;
    weather_.humidity = 50.0;
    weather_.valid = true;
    weather_.useInterpolation = false;
}

// Evaluates the unnormalised Legendre functions up to degree 9 at the latitude and multiplies them
// by the cosine and sine of m times the longitude. The 55 products are stored degree by degree,
// with degree n starting at n (n + 1) / 2, so n = 2, m = 1 is element 4. The coefficient tables
// are summed in this same order.
void GPTModel::updateGTMCoeff() {
    static const double factorial[19] = {1.0,
                                         1.0,
                                         2.0,
                                         6.0,
                                         24.0,
                                         120.0,
                                         720.0,
                                         5040.0,
                                         40320.0,
                                         362880.0,
                                         3628800.0,
                                         39916800.0,
                                         479001600.0,
                                         6227020800.0,
                                         87178291200.0,
                                         1307674368000.0,
                                         20922789888000.0,
                                         355687428096000.0,
                                         6402373705728000.0};
    const double t = std::sin(position_[0]);
    const double lon = position_[1];
    int i = 0;
    for (int n = 0; n <= 9; ++n) {
        for (int m = 0; m <= n; ++m, ++i) {
            double sum = 0.0;
            for (int k = 0; k <= (n - m) / 2; ++k) {
                // The largest factorial needed is (2 x 9)!, which is why the table has 19 entries.
                // For n = 1, m = 0 the sum is 2t, and the power of two below turns it into t.
                sum += ((k % 2) ? -1.0 : 1.0) * factorial[2 * n - 2 * k] /
                       (factorial[k] * factorial[n - k] * factorial[n - m - 2 * k]) * std::pow(t, n - m - 2 * k);
            }
            const double p = std::pow(2.0, -n) * std::sqrt(std::pow(1.0 - t * t, m)) * sum;
            aP_[i] = p * std::cos(m * lon);
            bP_[i] = p * std::sin(m * lon);
        }
    }
    lastPosition_[0] = position_[0];
    lastPosition_[1] = position_[1];
    lastPosition_[2] = position_[2];
    coefficientsValid_ = true;
}

void GPTModel::initialize(Vect3d const& position) {
    storePosition(position);
    const double dLon = position_[1] - lastPosition_[1];
    const double dLat = position_[0] - lastPosition_[0];
    // The harmonics are costly, so they are kept until the station has moved more than 1e-5
    // radians, about 64 m in latitude. The comparison is with the place of the last update, so
    // small steps add up. The initial lastPosition_ is far outside any latitude, which forces the
    // first update.
    if (std::sqrt(dLon * dLon + dLat * dLat) > 1e-5) {
        updateGTMCoeff();
    }
    if (!weather_.valid || !dayOfYearValid_ || !coefficientsValid_) {
        valid_ = false;
        return;
    }
    valid_ = true;
    const double w = 2.0 * kPi * (dayOfYear_ - 28) / 365.25;
    const double g = std::cos(w);
    auto sum = [&](double const* A, double const* B) {
        double s = 0.0;
        for (int i = 0; i < 55; ++i) {
            s += A[i] * aP_[i] + B[i] * bP_[i];
        }
        return s;
    };
    using namespace ATM::gpt;
    using namespace ATM::gmf;
    undulation_ = sum(a_geoid, b_geoid);
    // The weather series refer to the geoid, so the ellipsoidal height is lowered by the
    // undulation, which has to be computed first. At ho = 1000 m the pressure factor is about
    // 0.887 and the temperature drops by 6.5 degrees.
    const double ho = position_[2] - undulation_;
    weather_.pressure = (sum(ap_mean, bp_mean) + g * sum(ap_amp, bp_amp)) * std::pow(1.0 - 2.26e-5 * ho, 5.225);
    weather_.temperature = sum(at_mean, bt_mean) + g * sum(at_amp, bt_amp) - 0.0065 * ho;
    // Pressure and temperature have now been replaced, while the humidity keeps the value from the
    // constructor or a setter. The mapping series are summed in units of 1e-5.
    ah_ = (sum(ah_mean, bh_mean) + g * sum(ah_amp, bh_amp)) * 1e-5;
    aw_ = (sum(aw_mean, bw_mean) + g * sum(aw_amp, bw_amp)) * 1e-5;
    const bool south = position_[0] < 0.0;
    const double psi = south ? kPi : 0.0;
    const double c10 = south ? 0.002 : 0.001;
    const double c11 = south ? 0.007 : 0.005;
    // The seasonal part vanishes at the equator, leaving 0.062. At 45 degrees north on day 28 it
    // adds (0.001 + 0.005) x 0.293, giving about 0.0638; psi moves the season by half a year in
    // the south.
    ch_ = 0.062 + (c10 + (std::cos(w + psi) + 1.0) * c11 / 2.0) * (1.0 - std::cos(position_[0]));
}

double GPTModel::dryZenithDelay() const {
    // Computed from the current weather at each call. At 45 degrees latitude the cosine is zero,
    // so 1013.25 hPa at height 0 gives about 2.307 m.
    return 0.0022768 * weather_.pressure /
           (1.0 - 0.00266 * std::cos(2.0 * position_[0]) - 2.8e-7 * position_[2]);
}

double GPTModel::wetZenithDelay() const {
    // The exponential needs kelvins, while this model keeps Celsius. At 20 degrees and 50 percent
    // e is about 11.85 hPa and the delay about 0.124 m.
    const double tk = weather_.temperature + 273.15;
    const double e = weather_.humidity * 0.01 * std::exp(-37.2465 + 0.213166 * tk - 2.56908e-4 * tk * tk);
    return 0.0122 + 0.00943 * e;
}

double GPTModel::operator()(double const& x) const {
    // The mapping functions of this class do not test valid_, so the check is made here.
    if (!valid_) {
        return 0.0;
    }
    return dryZenithDelay() * dryMappingFunction(x) + wetZenithDelay() * wetMappingFunction(x);
}

double GPTModel::dryMappingFunction(double const& x) const {
    // Cuts off below about 0.05 degrees of elevation and at negative ones, which keeps 1 / x
    // bounded.
    if (x < 9.138e-4) {
        return 0.0;
    }
    const double bh = 0.0029;
    // Numerator that makes the mapping function 1 at x = 1, where the height term is zero as well.
    const double top = 1.0 + ah_ / (1.0 + bh / (1.0 + ch_));
    return top / continuedFraction(x, ah_, bh, ch_) +
           (1.0 / x - kHeightAtOne / continuedFraction(x, kAht, kBht, kCht)) * position_[2] / 1000.0;
}

double GPTModel::wetMappingFunction(double const& x) const {
    if (x < 9.138e-4) {
        return 0.0;
    }
    const double bw = 0.00146, cw = 0.04391;
    return (1.0 + aw_ / (1.0 + bw / (1.0 + cw))) / continuedFraction(x, aw_, bw, cw);
}

}  // namespace mmtp

namespace mmtp {

// ---- Niell ----

void NeillTroposphereModel::initialize(Vect3d const& position) {
    storePosition(position);
    valid_ = weather_.valid;
    const double lat = latitudeDeg();
    const int d = dayOfYear_;
    // The 15 degree row has no season, so the table's latitude bands give the Niell coefficients directly.
    dryFraction_.set(nbuInterpolate(d, 6, lat), nbuInterpolate(d, 7, lat), nbuInterpolate(d, 8, lat));
    wetFraction_.set(nbuInterpolate(d, 9, lat), nbuInterpolate(d, 10, lat), nbuInterpolate(d, 11, lat));
    receiverHeightKM_ = position_[2] / 1000.0;
    // Depends on height alone: 2.29951 m at height 0 and about 2.048 m at 1000 m. The weather
    // decides only whether the model is valid, and the day of year acts through the hydrostatic
    // coefficients.
    dryZenithDelay_ = 2.29951 * std::exp(-1.16e-4 * position_[2]);
    wetZenithDelay_ = 0.1;
}

double NeillTroposphereModel::dryMappingFunction(double const& x) const {
    // Returning 0 this close to the horizon replaces the floor on x that the parent class uses.
    if (!valid_ || x < 9e-4) {
        return 0.0;
    }
    return dryFraction_.map(x) + (1.0 / x - kHeightAtOne / continuedFraction(x, kAht, kBht, kCht)) * receiverHeightKM_;
}

double NeillTroposphereModel::wetMappingFunction(double const& x) const {
    if (!valid_ || x < 9e-4) {
        return 0.0;
    }
    return wetFraction_.map(x);
}

// ---- Goad-Goodman ----

namespace {
constexpr double kEarthRadius = 6378137.0;
// The zenith delay is multiplied by its scale and layerMapping divides by the same one, so the
// scale cancels in the slant delay. Both uses must keep the same constant.
constexpr double GG_DRY_SCALE = 8594.77738843657;
constexpr double GG_WET_SCALE = 2540.042008403691;

// Coefficients alpha_1..alpha_9 of the series for layer coefficients a and b.
void seriesCoefficients(double a, double b, double* al) {
    // The values are the coefficients of r^0 to r^8 in (1 + a r + b r^2)^4. With a = 1 and b = 0
    // they are 1, 4, 6, 4, 1 and then zeros.
    const double a2 = a * a, b2 = b * b;
    al[0] = 1.0;
    al[1] = 4.0 * a;
    al[2] = 6.0 * a2 + 4.0 * b;
    al[3] = 4.0 * a * (a2 + 3.0 * b);
    al[4] = a2 * a2 + 12.0 * a2 * b + 6.0 * b2;
    al[5] = 4.0 * a * b * (a2 + 3.0 * b);
    al[6] = b2 * (6.0 * a2 + 4.0 * b);
    al[7] = 4.0 * a * b * b2;
    al[8] = b2 * b2;
}
}  // namespace

double GoadGoodmanTroposphereModel::mappingFunction(double a, double b, double r) {
    double al[9];
    seriesCoefficients(a, b, al);
    double sum = 0.0;
    // Horner evaluation from the highest power down. Dividing alpha_k by k and multiplying by r^k
    // integrates the fourth-power profile from 0 to r.
    for (int k = 9; k >= 1; --k) {
        sum = sum * r + al[k - 1] / k;
    }
    return sum * r;
}

GoadGoodmanTroposphereModel::GoadGoodmanTroposphereModel() : GoadGoodmanTroposphereModel(20.0, 980.0, 50.0) {}

GoadGoodmanTroposphereModel::GoadGoodmanTroposphereModel(double t, double p, double h) {
    setWeather(t, p, h);
}

bool GoadGoodmanTroposphereModel::setWeather(double const& t, double const& p, double const& h) {
    TroposphereDelayModel::setWeather(t, p, h);
    // Delays follow the weather at once, so the zenith values can be read before initialize; the
    // mapping functions return 0 until initialize has set valid_.
    computeDelays();
    return true;
}

void GoadGoodmanTroposphereModel::computeDelays() {
    const double T = weather_.temperature, P = weather_.pressure, H = weather_.humidity;
    const double theta = 300.0 / T;
    const double e = H * 2.409e9 * std::pow(theta, 4) * std::exp(-22.64 * theta);
    const double Nd = 7.7624e-5 * P / T;
    const double Nw = (371900.0 / T - 12.92) * 1e-6 * e / T;
    dryZenithDelay_ = Nd * GG_DRY_SCALE;
    wetZenithDelay_ = Nw * GG_WET_SCALE;
    // The pressure cancels, leaving a layer top in metres proportional to temperature, about 42996
    // m at 293.15 K. Pressure and humidity must be above zero, because Nd and Nw are divisors
    // here.
    dryMapCoeff_ = 0.011385 * P / Nd;
    wetMapCoeff_ = (1255.0 / T + 0.5) * (0.011385 / Nw) * e;
}

void GoadGoodmanTroposphereModel::initialize(Vect3d const&) {
    computeDelays();
    valid_ = weather_.valid;
}

double GoadGoodmanTroposphereModel::layerMapping(double x, double h, double divisor) const {
    if (!valid_ || x < 0.0) {
        return 0.0;
    }
    const double R = kEarthRadius;
    const double c = 1.0 - x * x;
    // Straight path from the earth's surface to a sphere h metres higher, by the law of cosines; c
    // is the squared cosine of the elevation. At the zenith r equals h, the series gives h / 5,
    // and the dry result is close to 1.
    const double r = R * (std::sqrt((1.0 + h / R) * (1.0 + h / R) - c) - x);
    return mappingFunction(-x / h, -c / (2.0 * R * h), r) / divisor;
}

double GoadGoodmanTroposphereModel::dryMappingFunction(double const& x) const {
    return layerMapping(x, dryMapCoeff_, GG_DRY_SCALE);
}

double GoadGoodmanTroposphereModel::wetMappingFunction(double const& x) const {
    return layerMapping(x, wetMapCoeff_, GG_WET_SCALE);
}

GoadGoodmanHeightTroposphereModel::GoadGoodmanHeightTroposphereModel()
    : GoadGoodmanHeightTroposphereModel(20.0, 980.0, 50.0) {}

GoadGoodmanHeightTroposphereModel::GoadGoodmanHeightTroposphereModel(double t, double p, double h) {
    TroposphereDelayModel::setWeather(t, p, h);
}

void GoadGoodmanHeightTroposphereModel::initialize(Vect3d const& position) {
    const double hr = position[2];
    receiverHeight_ = hr;
    const double T = weather_.temperature, P = weather_.pressure, H = weather_.humidity;
    const double hw = weatherHeight_;
    const double T0 = T + 0.0065 * hr;
    // Equals 1 for a sensor at height 0, and both powers of q below then have no effect.
    const double q = T0 / (T0 - 0.0065 * hw);
    const double g = 0.077624 / T0;
    const double topD = 11.385 / g;
    // Integral of (1 - height / top)^4 from the receiver to the layer top: a fifth of the
    // remaining thickness times the fourth power of the remaining fraction.
    dryZenithDelay_ = 0.2 * (topD - hr) * P * std::pow(q, 5.245958751393534) / 1000.0 * g *
                      std::pow((topD - hr) / topD, 4);
    // Saturation vapour pressure relative to that at 0 degrees Celsius; about 3.83 at 20 degrees.
    const double E = std::pow(10.0, 7.5 * (T - 273.15) / (T - 35.85));
    const double o = (371.9 / T0 - 0.01292) / T0;
    const double topW = (1255.0 / T0 + 0.05) * 11.385 / o;
    wetZenithDelay_ = 0.2 * (topW - hr) * H * 6.11e-5 * E * std::pow(q, 20.983835005574136) * o *
                      std::pow((topW - hr) / topW, 4);
}

double GoadGoodmanHeightTroposphereModel::mapping(double x, bool dry) const {
    const double R = kEarthRadius;
    const double T0 = weather_.temperature + 0.0065 * weatherHeight_;
    const double top = dry ? 146.66855611666494 * T0 : (1255.0 / T0 + 0.05) * 11.385 / ((371.9 / T0 - 0.01292) / T0);
    // Negative elevations are treated as the horizon, where other models return 0.
    const double xe = x < 0.0 ? 0.0 : x;
    const double hr = receiverHeight_;
    const double delta = top - hr;
    double radicand = ((top + R) / (hr + R)) * ((top + R) / (hr + R)) - (1.0 - xe * xe);
    // A receiver above the layer top can make this negative at low elevations; zero keeps the
    // square root real.
    if (radicand < 0.0) {
        radicand = 0.0;
    }
    const double r = (std::sqrt(radicand) - xe) * (hr + R);
    const double a = -xe / delta;
    const double b = -(1.0 - xe * xe) / (2.0 * R * delta);
    double al[9];
    seriesCoefficients(a, b, al);
    const double inv[9] = {1.0, 0.5, 1.0 / 3.0, 0.25, 0.2, 1.0 / 6.0, 0.1428571, 0.125, 1.0 / 9.0};
    // The last two coefficients contain b cubed and b to the fourth, so they are negligible when b
    // is tiny, as it is near the zenith.
    const int terms = b * b < 1e-35 ? 7 : 9;
    double sum = 0.0;
    for (int k = terms; k >= 1; --k) {
        sum = sum * r + al[k - 1] * inv[k - 1];
    }
    // At the zenith r equals delta and the sum is 1/5, so this factor normalises the mapping
    // function to 1.
    return 5.0 * sum * r / delta;
}

ModGoadGoodmanTroposphereModel::ModGoadGoodmanTroposphereModel() : ModGoadGoodmanTroposphereModel(20.0, 980.0, 50.0) {}

ModGoadGoodmanTroposphereModel::ModGoadGoodmanTroposphereModel(double t, double p, double h) {
    TroposphereDelayModel::setWeather(t, p, h);
}

bool ModGoadGoodmanTroposphereModel::setWeather() {
    TroposphereDelayModel::setWeather(20.0, 980.0, 50.0);
    // The default weather counts as sea-level weather, so an earlier reference height is dropped
    // with it.
    referenceHeight_ = 0.0;
    return true;
}

void ModGoadGoodmanTroposphereModel::initialize(Vect3d const& position) {
    heightKM_ = position[2] / 1000.0;
    const double href = referenceHeight_;
    // Pressure, humidity and temperature are first brought from the reference height down to sea
    // level. For 20 degrees Celsius at 100 m, t0 is 20.65 and the dry layer top below becomes
    // about 43.09 km.
    const double P0 = weather_.pressure * std::pow(1.0 + 2.26e-5 * href, 5.225);
    const double H0 = weather_.humidity * std::exp(6.396e-4 * href);
    const double t0 = weather_.temperature - 273.15 + 0.0065 * href;
    const double E = std::pow(10.0, 7.5 * t0 / (t0 + 237.3));
    const double T0 = t0 + 273.15;
    dryHeightKM_ = 0.14666855611666496 * T0;
    // This is the refractivity at the station scaled by 1000, since the mapping function of this
    // class returns kilometres. Only the product of the two is a delay in metres.
    dryZenithDelay_ = 7.7624e-5 / T0 * P0 * std::pow((dryHeightKM_ - heightKM_) / dryHeightKM_, 4) * 1000.0;
    const double m = (0.3719 / T0 - 1.292e-5) / T0;
    wetHeightKM_ = (1255.0 / T0 + 0.05) * 1.1385e-5 / m;
    wetZenithDelay_ = H0 * 0.0611 * E * m * std::pow((wetHeightKM_ - heightKM_) / wetHeightKM_, 4) * 1000.0;
    radius_ = 6378.137 + heightKM_;
}

double ModGoadGoodmanTroposphereModel::mapping(double x, double top) const {
    const double rho = radius_;
    const double delta = top - heightKM_;
    const double c = 1.0 - x * x;
    const double d = delta / rho;
    const double e = std::sqrt((1.0 + d) * (1.0 + d) - c);
    const double s = e - x;
    const double r = rho * (d + 0.5 * c * s * s) / (x + c * s);
    // The result is not normalised: at the zenith r equals delta and the series yields delta / 5,
    // for example 8.6 for a 43 km layer above a station at height 0.
    return GoadGoodmanTroposphereModel::mappingFunction(-x / delta, -7.8392797e-5 * c / delta, r);
}

}  // namespace mmtp
