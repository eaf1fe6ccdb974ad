/*
 * Computes Earth-fixed satellite positions at a given time from almanac records and leaves them in
 * satX, satY and satZ. The Keplerian systems differ in how setUp, normalizeAlmanac, epoch and
 * retEpoch present their record; KeplerCompute::calcSatCoord then takes the common form through
 * week arithmetic, Kepler's equation and a final rotation. SBAS extrapolates a position and
 * velocity, while GLONASS applies its own J2 corrections and ends in the same solveKepler and
 * setResultDirection. The create functions store the address of the record, not a copy, so the
 * record must outlive the object. A false result leaves the previous coordinates in place.
 */
#include "Calculators/AlmanacOrbits.h"

#include <cmath>
#include <exception>

#include <boost/date_time/gregorian/gregorian_types.hpp>

#include "logger/log.h"

namespace pt = boost::posix_time;
namespace gr = boost::gregorian;
using namespace almanac_data;

namespace {

constexpr double kSqrtMu = 19964980.385665298;  // sqrt(3.986004418e14 m^3/s^2)
constexpr double kEarthRate = 7.2921151467e-5;   // rad/s
constexpr long kSecondsOfWeek = 604800;
// Applies to both sides of the reference week, so an almanac dated up to four weeks after t is
// accepted too.
constexpr int kMaxAlmanacAgeWeeks = 4;
// A damaged almanac must not hold the rendering thread: both iterations give up after this many
// repetitions (real almanacs converge within a handful).
constexpr int kMaxIterations = 50;

const pt::ptime kGpsEpoch(gr::date(1980, 1, 6));
const pt::ptime kGalileoEpoch(gr::date(1999, 8, 22));
const pt::ptime kBeiDouEpoch(gr::date(2006, 1, 1));

// E = M + ecc sin E; false when it does not settle.
bool solveKepler(double m, double ecc, double& e) {
    // A mean anomaly this close to zero is taken as E = 0. A NaN fails this test and the one in
    // the loop, so it ends in the false return.
    if (std::fabs(m) <= 1e-9) {
        e = 0;
        return true;
    }
    e = m;
    for (int i = 0; i < kMaxIterations; ++i) {
        // Fixed-point step: the error shrinks by a factor of at most ecc each time, which is why
        // ecc must stay below 1. With m = 1 and ecc = 0.01 the values run 1, 1.008415, 1.008460
        // and then settle.
        const double next = m + ecc * std::sin(e);
        if (std::fabs(next - e) <= 1e-9) {
            e = next;
            return true;
        }
        e = next;
    }
    zek::log::debug(ZEK_LOG_LOC, "Kepler's equation did not converge");
    return false;
}

bool allFinite(std::initializer_list<double> values) {
    for (const double v : values) {
        if (!std::isfinite(v)) return false;
    }
    return true;
}

bool isResultsFinit(double x, double y, double z) {
    if (allFinite({x, y, z})) return true;
    zek::log::debug(ZEK_LOG_LOC, "INFINTE FAILED");
    return false;
}

// Weeks and milliseconds of week since epoch; false before it.
bool weekAndMs(pt::ptime const& t, pt::ptime const& epoch, unsigned short& week, long& msOfWeek) {
    // Special values (not-a-date-time, the infinities) have no usable difference to the epoch, so
    // they are refused before the subtraction.
    if (t.is_special() || t < epoch) return false;
    const pt::time_duration delta = t - epoch;
    // A time 8 days and 0.5 s after the epoch is 691200 whole seconds, which gives week 1 and
    // 86400500 ms of week.
    week = static_cast<unsigned short>(delta.total_seconds() / kSecondsOfWeek);
    msOfWeek = static_cast<long>(delta.total_milliseconds() % (kSecondsOfWeek * 1000LL));
    return true;
}

// Beidou's geostationary numbers (and NavIC's alike) have a reference inclination of 0.
double geoOrInclined(unsigned short number) {
    // In semicircles: 0.3 is 54 degrees. Number 3 or 60 gives 0.0, number 12 gives 0.3.
    return (number >= 1 && number <= 5) || (number >= 59 && number <= 61) ? 0.0 : 0.3;
}

}  // namespace

// Turns the orbital plane by inclination and node longitude into Earth-fixed axes. With node 0,
// inclination and u both at 90 degrees the result is (0, 0, r). The members are written after the
// check, so a refused result never leaves a mix of old and new coordinates.
bool InclOrbitCompute::setResultDirection(double const& r, std::array<double, 3> const& angles) {
    const double node = angles[0], incl = angles[1], u = angles[2];
    const double x = r * (std::cos(node) * std::cos(u) - std::sin(node) * std::cos(incl) * std::sin(u));
    const double y = r * (std::sin(node) * std::cos(u) + std::cos(node) * std::cos(incl) * std::sin(u));
    const double z = r * std::sin(incl) * std::sin(u);
    if (!isResultsFinit(x, y, z)) return false;
    satX = x;
    satY = y;
    satZ = z;
    return true;
}

bool KeplerCompute::isValid(unsigned short number, NormalizedAlmanac const& n) {
    // The angle bounds are in semicircles and exclusive: i0 must lie within 90 degrees of zero,
    // and omega0 and argPer within half a turn. A NaN in a compared field fails its comparison;
    // m0, deli and omegaDot are not looked at here.
    return number != 0 && n.rootA > 1 && n.ecc >= 0 && n.ecc < 1 && n.i0 > -0.5 && n.i0 < 0.5 && n.omega0 > -1 &&
           n.omega0 < 1 && n.argPer > -1 && n.argPer < 1;
}

pt::ptime KeplerCompute::epoch() const { return kGpsEpoch; }

bool KeplerCompute::convertSysTime(pt::ptime const& t, unsigned short& week, long& msOfWeek) const {
    // The virtual epoch() decides from which day the weeks are counted, so a system with another
    // time origin overrides that alone.
    return weekAndMs(t, epoch(), week, msOfWeek);
}

// The almanac's week may be known only modulo weekModulus, so the difference is folded to the
// nearest match. With modulus 1024, week 2050 becomes 2; against wna 1023 that is -1021, which
// folds to 3 weeks. tk is then secondsOfWeek + 3 * 604800 - toa, positive when t is after the
// reference time.
bool KeplerCompute::retEpoch(unsigned int week, long secondsOfWeek, NormalizedAlmanac const& n, double& tk) const {
    const int m = weekModulus;
    const int w = static_cast<int>(week % static_cast<unsigned>(m));
    const int a = n.wna >= m ? n.wna % m : n.wna;
    int d = static_cast<std::int16_t>(w - a);
    if (std::abs(d) > m / 2) d = d > 0 ? d - m : d + m;
    if (std::abs(d) > kMaxAlmanacAgeWeeks) {
        zek::log::debug(ZEK_LOG_LOC, "abs(wWeek-Almanac.wna) > MAX_ALMANAC_AGE_WEEKS FAILED");
        return false;
    }
    const long long sum = static_cast<long long>(secondsOfWeek) + static_cast<long long>(d) * kSecondsOfWeek - n.toa;
    tk = static_cast<std::int32_t>(sum);
    return true;
}

bool KeplerCompute::calcSatCoord(pt::ptime const& t) {
    NormalizedAlmanac n;
    // The record is read again on each call. satelliteNumber was noted at creation, so a record
    // that has since come to hold another satellite is refused instead of being shown under the
    // old number.
    const unsigned short number = normalizeAlmanac(n);
    if (number != satelliteNumber || satelliteNumber == 0 || !isValid(number, n)) return false;
    // Closes what isValid leaves open: an infinite rootA, and NaN or infinity in m0, deli and
    // omegaDot.
    if (!allFinite({n.rootA, n.ecc, n.i0, n.m0, n.omega0, n.argPer, n.deli, n.omegaDot})) {
        zek::log::debug(ZEK_LOG_LOC, "Almanac value not finite");
        return false;
    }
    try {
        // Semicircles become radians in place, and rates become rad/s. This must happen once only,
        // and after isValid, whose bounds are in semicircles.
        for (double* angle : {&n.i0, &n.m0, &n.omega0, &n.argPer, &n.deli, &n.omegaDot}) *angle *= M_PI;
        unsigned short week = 0;
        long msOfWeek = 0;
        if (!convertSysTime(t, week, msOfWeek)) {
            zek::log::debug(ZEK_LOG_LOC, "convertSystemTime FAILED");
            return false;
        }
        double tk = 0;
        // The division drops the milliseconds, so positions move in whole-second steps.
        if (!retEpoch(week, msOfWeek / 1000, n, tk)) return false;
        // Kepler's third law with a = rootA squared. A rootA of 5153.7 gives a semi-major axis of
        // about 26560.6 km and 1.4585e-4 rad/s, one turn in about 43079 s.
        const double meanMotion = kSqrtMu / (n.rootA * n.rootA * n.rootA);
        const double m = n.m0 + meanMotion * tk;
        double e = 0;
        if (!solveKepler(m, n.ecc, e)) return false;
        // This form of the true anomaly has no jump at half a turn, unlike the tangent of E / 2.
        // As ecc is below 1, beta is too, and the second argument of atan2 stays positive.
        const double beta = n.ecc / (1 + std::sqrt(1 - n.ecc * n.ecc));
        const double nu = e + 2 * std::atan2(beta * std::sin(e), 1 - beta * std::cos(e));
        const double r = n.rootA * n.rootA * (1 - n.ecc * std::cos(e));
        const double u = n.argPer + nu;
        // i0 holds the nominal inclination chosen by normalizeAlmanac, and deli is the record's
        // offset from it.
        const double i = n.i0 + n.deli;
        // omega0 refers to the start of the almanac week. The Earth has turned by kEarthRate * toa
        // up to the reference time and by kEarthRate * tk since, and both are taken off to get a
        // longitude in the rotating frame.
        const double node = n.omega0 + (n.omegaDot - kEarthRate) * tk - kEarthRate * n.toa;
        return setResultDirection(r, {node, i, u});
    } catch (const std::exception& e) {
        zek::log::debug(ZEK_LOG_LOC, "CALCULATION_EXCEPTION: {}", e.what());
        return false;
    }
}

// GPS
ESatelliteType GPSCompute::getSatelliteType() const { return estGps; }
void GPSCompute::setUp() {
    weekModulus = 1024;
    satelliteNumber = data->sv;
}
unsigned short GPSCompute::normalizeAlmanac(NormalizedAlmanac& n) const {
    // The record carries only an offset from the nominal inclination, here 0.3 semicircles or 54
    // degrees.
    n = {data->rootA, data->ecc, 0.3, data->m0, data->omega0, data->argPer, data->deli, data->omegaDot, data->wna,
         data->toa};
    return data->sv;
}

// QZSS: the record's eccentricity is relative to 0.06.
ESatelliteType QZSSCompute::getSatelliteType() const { return estQzss; }
void QZSSCompute::setUp() {
    weekModulus = 1024;
    satelliteNumber = data->sv;
}
unsigned short QZSSCompute::normalizeAlmanac(NormalizedAlmanac& n) const {
    // A recorded eccentricity of 0.015 becomes 0.075, and since isValid tests the sum, the
    // recorded value may be negative down to -0.06. The nominal inclination of 0.25 semicircles is
    // 45 degrees.
    n = {data->rootA, data->ecc + 0.06, 0.25, data->m0, data->omega0, data->argPer, data->deli, data->omegaDot,
         data->wna, data->toa};
    return data->sv;
}

// Galileo: sqrt(A) relative to the nominal orbit, the full week from the four-week count.
ESatelliteType GalileoCompute::getSatelliteType() const { return estGalileo; }
void GalileoCompute::setUp() {
    weekModulus = 1024;
    satelliteNumber = data->nSvNum;
}
unsigned short GalileoCompute::normalizeAlmanac(NormalizedAlmanac& n) const {
    // The nominal root squared is a semi-major axis of about 29601.3 km, and the nominal
    // inclination is 56 degrees. A count of 300 with a week of 2 gives full week 4 * 300 + 2 =
    // 1202.
    n = {data->fDelRootA + 5440.7073988590855, data->fEcc, 56.0 / 180.0, data->fM0, data->fOmega0, data->fArgPer,
         data->fDeltai, data->fOmegaDot, 4 * data->xWNaCnt + data->nWNa, data->lToa};
    return data->nSvNum;
}
pt::ptime GalileoCompute::epoch() const { return kGalileoEpoch; }
bool GalileoCompute::retEpoch(unsigned int week, long secondsOfWeek, NormalizedAlmanac const& n, double& tk) const {
    // Both weeks are full counts from Galileo's epoch, so nothing is folded and no age limit
    // applies. Week 1203 at second 100 against week 1202 and toa 600 gives 100 + 604800 - 600 =
    // 604300 s.
    tk = static_cast<double>(secondsOfWeek) + (static_cast<double>(week) - n.wna) * kSecondsOfWeek - n.toa;
    return true;
}

// BeiDou
ESatelliteType BeiDouCompute::getSatelliteType() const { return estBeiDou; }
void BeiDouCompute::setUp() {
    // The week is compared modulo 256 and folded to within 128 weeks: week 1000 becomes 232, which
    // is one week after a WNa of 231.
    weekModulus = 256;
    satelliteNumber = data->Sv;
}
unsigned short BeiDouCompute::normalizeAlmanac(NormalizedAlmanac& n) const {
    n = {data->RootA, data->Ecc, geoOrInclined(data->Sv), data->M0, data->Omega0, data->ArgPer, data->Deltai,
         data->OmegaDot, data->WNa, data->Toa};
    return data->Sv;
}
pt::ptime BeiDouCompute::epoch() const { return kBeiDouEpoch; }

// NavIC: the inclination itself is not read, as for the receiver's own display.
ESatelliteType IRNSSCompute::getSatelliteType() const { return estIrnss; }
void IRNSSCompute::setUp() {
    weekModulus = 1024;
    satelliteNumber = data->nPRN;
}
unsigned short IRNSSCompute::normalizeAlmanac(NormalizedAlmanac& n) const {
    // The zero for deli leaves the inclination at exactly what geoOrInclined returns for this
    // number.
    n = {data->fRootA, data->fEcc, geoOrInclined(data->nPRN), data->fM0, data->fOmega0, data->fArgPer, 0.0,
         data->fOmegaDot, data->xWNa, data->lToa};
    return data->nPRN;
}
// This epoch lies exactly 1024 weeks after the GPS one, so weeks modulo 1024 are the same from
// either. Times before 1999-08-22 are refused, however.
pt::ptime IRNSSCompute::epoch() const { return kGalileoEpoch; }

// SBAS: position and velocity at the reference time.
std::shared_ptr<CommonAlmCompute> SBAScompute::create(std::shared_ptr<Almanac>& almanac,
                                                      CAlmanacCalculator const& calculator,
                                                      WaasData const& data) {
    // Unlike the other factories this one applies no validity rule and does not return null.
    auto compute = std::make_shared<SBAScompute>(almanac, calculator);
    compute->data = &data;
    compute->satelliteNumber = data.WAAS_PRN;
    return compute;
}

CommonAlmCompute* SBAScompute::shadow(bool after) {
    // Each of the two slots is filled at the first request and reused afterwards. The slot keeps
    // ownership; the caller gets a plain pointer and must not delete it.
    auto& slot = shadows[after ? 1 : 0];
    if (!slot) slot = create(almanac, calculator, *data);
    return slot.get();
}

bool SBAScompute::calcSatCoord(pt::ptime const& t) {
    unsigned short week = 0;
    long msOfWeek = 0;
    if (!weekAndMs(t, kGpsEpoch, week, msOfWeek)) {
        zek::log::debug(ZEK_LOG_LOC, "convertSystemTimeToGPS(Time, wWeek, lTime) FAILED");
        return false;
    }
    if (data->WAAS_PRN != satelliteNumber) {
        zek::log::debug(ZEK_LOG_LOC, "SBAS almanac damaged");
        return false;
    }
    // Same folding as for the Keplerian systems: week 2049 becomes 1, and against wn 1023 the
    // difference -1022 folds to 2.
    const int wn = data->wn >= 1024 ? data->wn % 1024 : data->wn;
    int d = week % 1024 - wn;
    if (std::abs(d) > 512) d = d > 0 ? d - 1024 : d + 1024;
    if (std::abs(d) > kMaxAlmanacAgeWeeks) {
        zek::log::debug(ZEK_LOG_LOC, "abs(wWeek-pSBAS->Data.wn) > MAX_ALMANAC_AGE_WEEKS FAILED");
        return false;
    }
    // Seconds since the record's reference time, negative before it. Second 100 of the week after
    // a tow of 604700 gives 100 - 604700 + 604800 = 200.
    const long long dt = static_cast<long long>(msOfWeek / 1000) - static_cast<std::int32_t>(data->tow) +
                         static_cast<long long>(d) * kSecondsOfWeek;
    // A straight line along the recorded velocity, with no acceleration term, so the error grows
    // with dt.
    const double x = data->xg + data->vxg * static_cast<double>(dt);
    const double y = data->yg + data->vyg * static_cast<double>(dt);
    const double z = data->zg + data->vzg * static_cast<double>(dt);
    if (!isResultsFinit(x, y, z)) return false;
    satX = x;
    satY = y;
    satZ = z;
    return true;
}

// GLONASS
namespace {
constexpr double kGloMeanPeriod = 43200.0;
// 63 degrees; the record's deli is added to it before the conversion to radians.
constexpr double kGloMeanIncl = 0.35;        // semicircles
constexpr double kGloMu = 398600.4418;       // km^3/s^2
constexpr double kGloAe = 6378.136;          // km
// J2 = 0.00108262575 multiplied by 1.5, and by 0.75 in the next constant.
constexpr double kJ2x15 = 0.0016239386250000002;
constexpr double kJ2x075 = 0.0008119693125000001;
constexpr double kGloEarthRate = 7.292115e-5;
constexpr long kMoscowOffset = 10800;
constexpr int kMaxDayDistance = 1000;

bool isLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The first-order J2 corrections at argument of latitude l: a (relative), h, l, node,
// inclination, argument of latitude.
std::array<double, 6> corrections(double L, double h, double l, double b, double kb, double sin2i, double cos2i,
                                  double sini, double cosi) {
    // h and l are the eccentricity times the sine and cosine of the argument of perigee, which
    // stay well defined for a nearly circular orbit. b is 1.5 J2 (ae / a)^2, and kb is b scaled by
    // 1 - 1.5 sin2i.
    const double s1 = std::sin(L), c1 = std::cos(L), s2 = std::sin(2 * L), c2 = std::cos(2 * L);
    const double s3 = std::sin(3 * L), c3 = std::cos(3 * L), s4 = std::sin(4 * L), c4 = std::cos(4 * L);
    // For a circular orbit (h = l = 0) this leaves b * sin2i * cos(2L), a wave that repeats twice
    // per turn.
    const double da = 2 * kb * (l * c1 + h * s1) +
                      b * sin2i * (0.5 * h * s1 - 0.5 * l * c1 + c2 + 3.5 * l * c3 + 3.5 * h * s3);
    const double dh = kb * (s1 + 1.5 * l * s2 - 1.5 * h * c2) -
                      0.25 * b * sin2i * (s1 - 7.0 / 3.0 * s3 + 5 * l * s2 - 8.5 * l * s4 - 8.5 * h * c4 + h * c2) -
                      0.5 * b * cos2i * l * s2;
    const double dl = kb * (c1 + 1.5 * l * c2 + 1.5 * h * s2) -
                      0.25 * b * sin2i * (-c1 - 7.0 / 3.0 * c3 - 5 * h * s2 - 8.5 * l * c4 + 8.5 * h * s4 + l * c2) +
                      0.5 * b * cos2i * h * s2;
    const double dnode = -b * cosi * (3.5 * l * s1 - 2.5 * h * c1 - 0.5 * s2 - 7.0 / 6.0 * l * s3 - 7.0 / 6.0 * h * c3);
    const double di = 0.5 * b * sini * cosi * (l * c1 - h * s1 + c2 + 7.0 / 3.0 * l * c3 + 7.0 / 3.0 * h * s3);
    const double dL = 2 * kb * (1.75 * l * s1 - 1.75 * h * c1) +
                      3 * b * sin2i *
                          (-7.0 / 24.0 * h * c1 + 7.0 / 24.0 * l * s1 - 49.0 / 72.0 * h * c3 - 49.0 / 72.0 * l * s3 +
                           0.25 * s2) +
                      b * cos2i * (3.5 * l * s1 - 2.5 * h * c1 - 0.5 * s2 + 7.0 / 6.0 * l * s3 + 7.0 / 6.0 * h * c3);
    return {da, dh, dl, dnode, di, dL};
}
}  // namespace

bool GLONASCompute::isValid(GlonassData const& d) {
    // dna counts days of a four-year interval, 4 * 365 + 1 = 1461 at most. The bounds are
    // inclusive except for ecc, which must stay below 1, and a NaN in a compared field fails.
    return d.dna >= 1 && d.dna <= 1461 && d.tlam >= 0 && d.tlam <= 44100 && d.ecc >= 0 && d.ecc < 1 &&
           d.lambda >= -1 && d.lambda <= 1 && d.argPer >= -1 && d.argPer <= 1;
}

std::shared_ptr<CommonAlmCompute> GLONASCompute::create(std::shared_ptr<Almanac>& almanac,
                                                        CAlmanacCalculator const& calculator,
                                                        GlonassData const& data) {
    if (!isValid(data)) return nullptr;
    auto compute = std::make_shared<GLONASCompute>(almanac, calculator);
    compute->data = &data;
    compute->satelliteNumber = data.sn;
    return compute;
}

CommonAlmCompute* GLONASCompute::shadow(bool after) {
    auto& slot = shadows[after ? 1 : 0];
    // create returns null if the record no longer passes isValid. The slot then stays empty, the
    // caller gets null and the next call tries again.
    if (!slot) slot = create(almanac, calculator, *data);
    return slot.get();
}

bool GLONASCompute::glonassDayAndTime(pt::ptime const& t, int& day, float& seconds) const {
    if (t.is_special() || t < kGpsEpoch) return false;
    // The four-year interval starts on 1 January of the latest leap year: 2023 steps back to 2020.
    int y4 = t.date().year();
    while (!isLeapYear(y4)) --y4;
    const pt::ptime start(gr::date(static_cast<unsigned short>(y4), 1, 1));
    const auto week = static_cast<unsigned short>((t - kGpsEpoch).total_seconds() / kSecondsOfWeek);
    char offset = 0;
    if (!calculator.getUtcToGpsTimeOffset(week, offset)) return false;
    // Moscow time is three hours ahead, and the looked-up offset is added as a byte of 0 to 255.
    // With an offset of 18, 2023-01-01 22:00:00 is 1096 days and 25 h 18 s after the start, which
    // gives day 1098 and 3618 s.
    const long long ms = (t - start).total_milliseconds() + (kMoscowOffset + static_cast<unsigned char>(offset)) * 1000LL;
    day = static_cast<int>(ms / 86400000LL) + 1;
    seconds = static_cast<float>(static_cast<double>(ms % 86400000LL) / 1000.0);
    return true;
}

bool GLONASCompute::calcSatCoord(pt::ptime const& t) {
    const GlonassData& d = *data;
    // The lowest health bit must be set for the record to be used.
    if ((d.health & 1) == 0 || d.sn != satelliteNumber) {
        zek::log::debug(ZEK_LOG_LOC, "GLONASS almanac not healthy or damaged");
        return false;
    }
    if (!isValid(d)) {
        zek::log::debug(ZEK_LOG_LOC, "GLONASS almanac bad values");
        return false;
    }
    // The validity rule leaves these untested; a NaN among them never meets a tolerance.
    if (!allFinite({d.delT, d.delTdt, d.deli, d.tauSys})) {
        zek::log::debug(ZEK_LOG_LOC, "GLONASS almanac value not finite");
        return false;
    }
    try {
        int dayNumber = 0;
        float timeOfDay = 0;
        // The order matters: dayNumber means something only once glonassDayAndTime has succeeded.
        if (!glonassDayAndTime(t, dayNumber, timeOfDay) || std::abs(dayNumber - d.dna) > kMaxDayDistance) {
            zek::log::debug(ZEK_LOG_LOC, "convertSystemTimeToGLONASS FAILED");
            return false;
        }
        // Seconds since the recorded node passage, negative before it. The time of day is in
        // single precision, which late in the day resolves about 8 ms.
        const double dt = static_cast<double>(static_cast<float>(timeOfDay - d.tlam)) +
                          static_cast<double>(dayNumber - d.dna) * 86400.0 + d.tauSys;
        const double period = kGloMeanPeriod + d.delT;
        // Number of whole turns since that passage. floor keeps the rest non-negative: 100 s
        // before it gives w = -1 and not 0.
        const double w = std::floor(dt / period);
        // Turn w runs from T w + T' w^2 to T (w + 1) + T' (w + 1)^2, so its length is T + (2w + 1)
        // T'.
        const double tdr = period + (2 * w + 1) * d.delTdt;
        const double n = 2 * M_PI / tdr;
        const double incl = (kGloMeanIncl + d.deli) * M_PI;
        const double ecc = d.ecc;
        const double argPerA = d.argPer * M_PI;
        const double ecc2 = static_cast<float>(d.ecc * d.ecc);
        const double sini = std::sin(incl), cosi = std::cos(incl);
        const double sin2i = sini * sini, cos2i = cosi * cosi;
        // Links the node-to-node period to the osculating one. It does not depend on the
        // semi-major axis, so it stays outside the iteration.
        const double k = (2 - 2.5 * sin2i) * std::pow(1 - ecc2, 1.5) / std::pow(1 + ecc * std::cos(argPerA), 2) +
                         std::pow(1 + ecc * std::cos(argPerA), 3) / (1 - ecc2);
        // The axis and the osculating period each need the other, so they are refined in turn. The
        // huge aPrev keeps the first pass from counting as settled.
        double tosc = tdr, aPrev = 1e300, a = 0, aep2 = 0;
        bool settled = false;
        for (int i = 0; i < kMaxIterations; ++i) {
            // Kepler's third law in km: a period of 40544 s gives about 25508 km. The tolerance
            // below is therefore one centimetre.
            a = std::cbrt(kGloMu * std::pow(tosc / (2 * M_PI), 2));
            const double p = a * (1 - ecc2);
            aep2 = std::pow(kGloAe / p, 2);
            tosc = tdr / (1 - kJ2x15 * aep2 * k);
            if (std::fabs(a - aPrev) <= 1e-5) {
                settled = true;
                break;
            }
            aPrev = a;
        }
        if (!settled) {
            zek::log::debug(ZEK_LOG_LOC, "GLONASS semi-major axis did not converge");
            return false;
        }
        // The perigee's drift vanishes where 5 cos2i = 1, near 63.4 degrees, so at the nominal
        // inclination it is small.
        const double omega = argPerA - kJ2x075 * n * aep2 * (1 - 5 * cos2i) * dt;
        const double lambda = d.lambda * M_PI - (kGloEarthRate + kJ2x15 * n * aep2 * cosi) * dt;
        // Eccentric anomaly at the ascending node, where the true anomaly is -omega. The next line
        // turns it into the mean argument of latitude there.
        const double e0 = -2 * std::atan(std::sqrt((1 - ecc) / (1 + ecc)) * std::tan(omega / 2));
        const double l1 = omega + e0 - ecc * std::sin(e0);
        // Advances from the node by the time spent in the current turn; the last term takes off
        // the period change built up over w turns.
        const double l2 = l1 + n * (dt - w * period - static_cast<float>(d.delTdt * w * w));
        const double h = ecc * std::sin(omega), l = ecc * std::cos(omega);
        const double b = kJ2x15 * std::pow(kGloAe / a, 2);
        const double kb = b * (1 - 1.5 * sin2i);
        // The elements hold at the node, so only the change of the corrections from the node to t
        // is applied. At dt = 0 both arguments are equal and the differences are all zero.
        const auto c1 = corrections(l1, h, l, b, kb, sin2i, cos2i, sini, cosi);
        const auto c2 = corrections(l2, h, l, b, kb, sin2i, cos2i, sini, cosi);
        const double a2 = a * (1 + (c2[0] - c1[0]));
        const double h2 = h + (c2[1] - c1[1]);
        const double l2e = l + (c2[2] - c1[2]);
        const double lambda2 = lambda + (c2[3] - c1[3]);
        const double incl2 = incl + (c2[4] - c1[4]);
        const double arg = l2 + (c2[5] - c1[5]);
        // Recovers eccentricity and perigee from the corrected h and l. atan2 keeps the quadrant,
        // and arg - omega2 is then the mean anomaly.
        const double ecc2nd = std::sqrt(h2 * h2 + l2e * l2e);
        const double omega2 = std::atan2(h2, l2e);
        double e = 0;
        if (!solveKepler(arg - omega2, ecc2nd, e)) return false;
        const double nu = 2 * std::atan(std::sqrt((1 + ecc2nd) / (1 - ecc2nd)) * std::tan(e / 2));
        const double u = omega2 + nu;
        // Everything so far was in km; the factor gives metres, as in the Keplerian results.
        const double r = a2 * (1 - ecc2nd * ecc2nd) / (1 + ecc2nd * std::cos(nu)) * 1000.0;
        return setResultDirection(r, {lambda2, incl2, u});
    } catch (const std::exception& e) {
        zek::log::debug(ZEK_LOG_LOC, "GLO CALCULATION_EXCEPTION: {}", e.what());
        return false;
    }
}
