/*
 * Builds binary SBF blocks and NMEA sentences for a simulated receiver at rest, from a scenario's
 * position, satellite count and leap seconds. Blocks go through sbf::BlockWriter at fixed byte
 * offsets; sentences are formatted from an NmeaFix. Such a fix comes from the scenario itself
 * (nmeaFix) or is gathered block by block from received SBF (addToFix), so both sources share one
 * formatter. The constants below and scenarioSky feed the block path and the fix path alike, which
 * keeps the two outputs consistent. Unknown values travel as kNone (NaN) or -1 and end up as empty
 * NMEA fields. The rank functions give the sending order within an epoch.
 */
#include "gnsssim/Blocks.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "sbf/Sbf.h"

namespace gnsssim {

namespace {

constexpr std::int64_t kGpsEpochUnixS = 315964800;  // 1980-01-06
constexpr double kPi = 3.14159265358979323846;

constexpr std::uint8_t kPvtMode = 4;  // RTK with fixed ambiguities

// A fixed sky: the DOPs of a good static site.
constexpr double kPdop = 1.42, kTdop = 0.81, kHdop = 0.78, kVdop = 1.19;
// The range and range-rate errors behind the solution's covariances: its sigmas are these times the
// DOPs, and HAccuracy (2DRMS) and VAccuracy (2 sigma) of its PVT blocks follow from the same sigmas.
constexpr double kRangeSigmaM = 0.77, kRangeRateSigmaMs = 0.02;

// Rounds to whole centimetres for the 16-bit accuracy fields, which hold at most 655.35 m.
std::uint16_t centimetres(double m) { return static_cast<std::uint16_t>(std::lround(m * 100)); }

// Variances in the local frame: east and north share the horizontal one, then up and the clock's.
struct LocalVariances {
    double horizontal, up, clock;
};

// HDOP covers both horizontal axes together, so its variance is halved between east and north.
// With sigma 0.77 m: h = 0.78 * 0.77 = 0.6006 m, giving 0.1804 m² for each axis, and v = 0.9163 m
// gives 0.8396 m² for up.
LocalVariances variancesOf(double sigma) {
    const double h = kHdop * sigma, v = kVdop * sigma, t = kTdop * sigma;
    return {h * h / 2, v * v, t * t};
}

std::array<double, 10> cartesianTerms(const LocalVariances& l, double latDeg, double lonDeg) {
    return cartesianCovariance(l.horizontal, l.up, l.clock, latDeg, lonDeg);
}

// The local terms (nn, ee, uu, bb, ne, nu, nb, eu, eb, ub).
std::array<double, 10> localTerms(const LocalVariances& l) {
    return {l.horizontal, l.horizontal, l.up, l.clock, 0, 0, 0, 0, 0, 0};
}

}  // namespace

// The covariance blocks share this layout: mode at 14, error 0 at 15, then ten floats from offset
// 16 to 52. The order of `terms` is the order on the wire, the four variances first and then the
// six covariances, so callers must keep to it.
std::vector<std::uint8_t> covarianceBlock(std::uint16_t number, const GpsTime& t, std::uint8_t mode,
                                          const std::array<double, 10>& terms) {
    sbf::BlockWriter w(number, 0, t.towMs, t.week);
    w.u1(14, mode).u1(15, 0);
    for (std::size_t i = 0; i < terms.size(); ++i) w.f4(16 + 4 * i, static_cast<float>(terms[i]));
    return w.finish();
}

// Rotates a diagonal local covariance into earth-fixed axes. Since east and north have the same
// variance, each term is horizontal * (e e' + n n') + up * u u'. The result is ordered xx, yy, zz,
// bb, xy, xz, xb, yz, yb, zb; the clock is uncorrelated with position here, hence the zeros. At
// latitude 0, longitude 0 up lies along x, so xx is `up` and yy and zz are `horizontal`.
std::array<double, 10> cartesianCovariance(double horizontal, double up, double clock, double latDeg, double lonDeg) {
    const double lat = latDeg * kPi / 180, lon = lonDeg * kPi / 180;
    // Unit vectors east, north and up at the point, expressed in earth-fixed x, y, z.
    const double e[3] = {-std::sin(lon), std::cos(lon), 0};
    const double n[3] = {-std::sin(lat) * std::cos(lon), -std::sin(lat) * std::sin(lon), std::cos(lat)};
    const double u[3] = {std::cos(lat) * std::cos(lon), std::cos(lat) * std::sin(lon), std::sin(lat)};
    auto c = [&](int i, int j) { return horizontal * (e[i] * e[j] + n[i] * n[j]) + up * u[i] * u[j]; };
    return {c(0, 0), c(1, 1), c(2, 2), clock, c(0, 1), c(0, 2), 0, c(1, 2), 0, 0};
}

// The opposite direction for a full covariance: takes the ten earth-fixed terms and returns nn,
// ee, uu, bb, ne, nu, nb, eu, eb, ub. Position terms need the rotation on both sides, the clock
// covariances just once.
std::array<double, 10> localCovariance(const std::array<double, 10>& k, double latDeg, double lonDeg) {
    const double lat = latDeg * kPi / 180, lon = lonDeg * kPi / 180;
    // Rows: north, east, up; the clock stays itself.
    const double r[3][3] = {{-std::sin(lat) * std::cos(lon), -std::sin(lat) * std::sin(lon), std::cos(lat)},
                            {-std::sin(lon), std::cos(lon), 0},
                            {std::cos(lat) * std::cos(lon), std::cos(lat) * std::sin(lon), std::sin(lat)}};
    // Unpacks the symmetric position matrix from the term order: 4 is xy, 5 is xz and 7 is yz,
    // with the clock covariances in between at 6, 8 and 9.
    const double c[3][3] = {{k[0], k[4], k[5]}, {k[4], k[1], k[7]}, {k[5], k[7], k[2]}};
    const double b[3] = {k[6], k[8], k[9]};
    // One element of R * C * Rᵀ, for the local axes i and j.
    auto l = [&](int i, int j) {
        double sum = 0;
        for (int a = 0; a < 3; ++a)
            for (int d = 0; d < 3; ++d) sum += r[i][a] * c[a][d] * r[j][d];
        return sum;
    };
    auto lb = [&](int i) { return r[i][0] * b[0] + r[i][1] * b[1] + r[i][2] * b[2]; };
    return {l(0, 0), l(1, 1), l(2, 2), k[3], l(0, 1), l(0, 2), lb(0), l(1, 2), lb(1), lb(2)};
}

// Writes what follows the three coordinates, so a caller fills offsets 16 to 39 itself. The
// velocities at 44, 48 and 52 are zero because the receiver stands still; the course then has no
// meaning and gets the do-not-use value rather than 0, which would read as due north.
void putPvtCommon(sbf::BlockWriter& w, const PvtCommon& f) {
    w.u1(14, f.mode)
        .u1(15, 0)             // Error: none
        .f4(40, f.undulationM)
        .f4(44, 0).f4(48, 0).f4(52, 0)
        .f4(56, sbf::kDnuF4)   // COG: not defined at rest
        .f8(60, f.clockBiasMs)
        .f4(68, 0.0f)          // RxClkDrift
        .u1(72, 0)             // TimeSystem GPS
        .u1(73, 0)             // Datum WGS84
        .u1(74, f.nrSv)
        .u1(75, 0)
        .u2(76, sbf::kDnuU2)   // ReferenceID: no base
        .u2(78, sbf::kDnuU2)   // MeanCorrAge
        .u4(80, 0)
        .u1(84, 0)
        .u1(85, 0)
        .u2(86, 0)
        .u2(88, 5)             // Latency, 0.0001 s
        .u2(90, f.hAccuracyCm)
        .u2(92, f.vAccuracyCm)
        .u1(94, 0)
        .reserve(95);
}

// Splits milliseconds since the GPS epoch into week and time of week, 604800000 ms being one week.
// 1209600005 ms gives week 2 and towMs 5. The count must not be negative, as division and
// remainder truncate toward zero.
GpsTime GpsTime::fromTotalMs(std::int64_t ms) {
    GpsTime t;
    t.week = static_cast<std::uint16_t>(ms / 604800000LL);
    t.towMs = static_cast<std::uint32_t>(ms % 604800000LL);
    return t;
}

// GPS time does not follow leap seconds and so runs ahead of UTC by leapSeconds; they are added
// after moving the origin from 1970 to 1980. With 18 leap seconds, Unix time 315964800000 ms
// becomes week 0, towMs 18000.
GpsTime gpsFromUnixMs(std::int64_t unixMs, int leapSeconds) {
    return GpsTime::fromTotalMs(unixMs - kGpsEpochUnixS * 1000 + static_cast<std::int64_t>(leapSeconds) * 1000);
}

// WGS84 ellipsoid, with latitude and longitude in degrees and h in metres above the ellipsoid. n
// is the radius of curvature in the prime vertical; the factor 1 - e2 in z accounts for the
// flattening. Latitude 0, longitude 0, height 0 gives (6378137, 0, 0).
void geodeticToEcef(double latDeg, double lonDeg, double h, double& x, double& y, double& z) {
    const double a = 6378137.0, f = 1.0 / 298.257223563, e2 = f * (2 - f);
    const double lat = latDeg * kPi / 180, lon = lonDeg * kPi / 180;
    const double n = a / std::sqrt(1 - e2 * std::sin(lat) * std::sin(lat));
    x = (n + h) * std::cos(lat) * std::cos(lon);
    y = (n + h) * std::cos(lat) * std::sin(lon);
    z = (n * (1 - e2) + h) * std::sin(lat);
}

// The clock polynomial A0, A1 is zero, so GPS and UTC differ by exactly the leap seconds. The
// reference time is rounded down to a multiple of 4096 s (10000 s becomes 8192), and the week
// fields carry the low eight bits of the week (2300 becomes 252). Both leap second fields have the
// same value, as a difference would announce a change.
std::vector<std::uint8_t> gpsUtcBlock(const GpsTime& t, int leapSeconds) {
    return sbf::BlockWriter(sbf::block::GPSUtc, 0, t.towMs, t.week)
        .u1(14, 1)                                          // PRN
        .f4(16, 0.0f)                                       // A1
        .f8(20, 0.0)                                        // A0
        .u4(28, (t.towMs / 1000) / 4096 * 4096)             // t_ot
        .u1(32, static_cast<std::uint8_t>(t.week & 0xFF))   // WN_t
        .i1(sbf::gps_utc::DeltaTLs, static_cast<std::int8_t>(leapSeconds))
        .u1(34, static_cast<std::uint8_t>(t.week & 0xFF))   // WN_LSF
        .u1(35, 1)                                          // DN
        .i1(36, static_cast<std::int8_t>(leapSeconds))      // DEL_t_LSF: no change announced
        .finish();
}

// Wraps one correction message as received: its bytes follow the header from offset 16 unchanged,
// and `mode` goes out as the caller gives it.
std::vector<std::uint8_t> diffCorrInBlock(const GpsTime& t, std::uint8_t mode, const std::uint8_t* message,
                                          std::size_t size) {
    return sbf::BlockWriter(sbf::block::DiffCorrIn, 0, t.towMs, t.week)
        .u1(14, mode)
        .u1(15, 0)  // source: the corrections connection
        .bytes(16, message, size)
        .finish();
}

namespace {

// The scenario's sky: GPS satellites 1 to n spread over the azimuths, all tracked and used.
std::vector<NmeaFix::Satellite> scenarioSky(int n) {
    std::vector<NmeaFix::Satellite> sky;
    for (int i = 0; i < n; ++i) {
        // Elevations step by 37 degrees and wrap within 10 to 84; azimuths are evenly spaced from
        // 17. For n = 8, satellite 2 gets elevation 47 and azimuth 17 + 45 = 62. Nothing is
        // random, so ChannelStatus and the NMEA fix show the same sky.
        sky.push_back({i + 1, 10 + (i * 37) % 75, (17 + i * 360 / std::max(n, 1)) % 360, true});
    }
    return sky;
}

}  // namespace

// Position of a block within an epoch, lower being earlier. A name outside the list ranks 100,
// behind all listed ones.
int ScenarioBlocks::rank(const std::string& name) {
    // ChannelStatus after the epoch's end, and ReceiverStatus after it, as the module sends them.
    static const char* order[] = {"ReceiverTime",      "GPSUtc",          "MeasEpoch",       "PVTCartesian",
                                  "PVTGeodetic",       "PosCovCartesian", "PosCovGeodetic",  "VelCovCartesian",
                                  "VelCovGeodetic",    "DOP",             "EndOfPVT",        "NTRIPClientStatus",
                                  "NTRIPServerStatus", "DiffCorrIn",      "EndOfMeas",       "ChannelStatus",
                                  "ReceiverStatus"};
    for (int i = 0; i < static_cast<int>(sizeof order / sizeof order[0]); ++i) {
        if (name == order[i]) return i;
    }
    return 100;
}

// Builds one block by name for time t; an unknown name gives an empty vector. upTime matters to
// ReceiverStatus alone, and the two entry lists to the NTRIP status blocks.
std::vector<std::uint8_t> ScenarioBlocks::block(const std::string& name, const GpsTime& t, std::uint32_t upTime,
                                                const std::vector<NtripStatusEntry>& clients,
                                                const std::vector<NtripStatusEntry>& servers) const {
    const double rad = kPi / 180;
    const auto nrSv = static_cast<std::uint8_t>(_s.satellites);
    // Fields shared by both PVT blocks, at the same offsets in both.
    auto pvtTail = [&](sbf::BlockWriter& w) {
        // Accuracies are twice the DOP-scaled range sigma: 2 * 0.78 * 0.77 = 1.2012 m gives 120
        // cm, 2 * 1.19 * 0.77 = 1.8326 m gives 183 cm. The undulation 36.7 must match the one in
        // nmeaFix, or block and sentence would disagree on the height above sea level.
        putPvtCommon(w, {kPvtMode, nrSv, 36.7f, 0.012, centimetres(2 * kHdop * kRangeSigmaM),
                         centimetres(2 * kVdop * kRangeSigmaM)});
    };
    if (name == "PVTGeodetic") {
        sbf::BlockWriter w(sbf::block::PVTGeodetic, 2, t.towMs, t.week);
        // SBF carries the angles in radians, whereas the scenario holds degrees.
        w.f8(16, _s.latitudeDeg * rad).f8(24, _s.longitudeDeg * rad).f8(32, _s.heightM);
        pvtTail(w);
        return w.finish();
    }
    // The same point in earth-fixed metres, at the offsets where PVTGeodetic has latitude,
    // longitude and height.
    if (name == "PVTCartesian") {
        double x, y, z;
        geodeticToEcef(_s.latitudeDeg, _s.longitudeDeg, _s.heightM, x, y, z);
        sbf::BlockWriter w(sbf::block::PVTCartesian, 2, t.towMs, t.week);
        w.f8(16, x).f8(24, y).f8(32, z);
        pvtTail(w);
        return w.finish();
    }
    // Position and velocity covariances differ just in the sigma that scales the DOPs.
    // Dereferencing blockNumberOf relies on the names tested here being known to it.
    if (name == "PosCovCartesian" || name == "VelCovCartesian") {
        const bool position = name == "PosCovCartesian";
        const auto local = variancesOf(position ? kRangeSigmaM : kRangeRateSigmaMs);
        return covarianceBlock(*sbf::blockNumberOf(name), t, kPvtMode, cartesianTerms(local, _s.latitudeDeg, _s.longitudeDeg));
    }
    // The geodetic variants are already in local axes, so no rotation and no coordinates are
    // needed.
    if (name == "PosCovGeodetic" || name == "VelCovGeodetic") {
        const bool position = name == "PosCovGeodetic";
        return covarianceBlock(*sbf::blockNumberOf(name), t, kPvtMode,
                               localTerms(variancesOf(position ? kRangeSigmaM : kRangeRateSigmaMs)));
    }
    if (name == "DOP") {
        // DOPs are sent in hundredths: 1.42 goes out as 142. Rounding matters, since a product
        // that falls just below a whole number would lose one when truncated.
        auto dop = [](double v) { return static_cast<std::uint16_t>(std::lround(v * 100)); };
        return sbf::BlockWriter(sbf::block::DOP, 0, t.towMs, t.week)
            .u1(14, nrSv)
            .u2(16, dop(kPdop))
            .u2(18, dop(kTdop))
            .u2(20, dop(kHdop))
            .u2(22, dop(kVdop))
            .f4(24, 3.1f)
            .f4(28, 4.8f)
            .finish();
    }
    // The temperature byte is stored with 100 added, so 42 is sent as 142.
    if (name == "ReceiverStatus") {
        return sbf::BlockWriter(sbf::block::ReceiverStatus, 1, t.towMs, t.week)
            .u1(sbf::receiver_status::CPULoad, 27)
            .u1(15, 0)
            .u4(sbf::receiver_status::UpTime, upTime)
            .u4(sbf::receiver_status::RxState, 0x0000'0042)  // active antenna, PVT computed
            .u4(sbf::receiver_status::RxError, 0)
            .u1(28, 0)   // N: no AGC sub-blocks
            .u1(29, 4)   // SBLength
            .u1(30, 0)
            .u1(sbf::receiver_status::Temperature, 100 + 42)
            .finish();
    }
    if (name == "ReceiverTime") {
        // From GPS time back to UTC: add the 1980 epoch and take the leap seconds off. Fractions
        // of a second are dropped.
        const std::int64_t unixS = t.totalMs() / 1000 + 315964800 - _s.leapSeconds;
        std::time_t tt = static_cast<std::time_t>(unixS);
        std::tm utc{};
        gmtime_r(&tt, &utc);
        // std::tm counts years from 1900 and months from 0, so 2024 gives 124 % 100 = 24 and
        // January becomes 1. The leap seconds follow the date and time, which lets a reader return
        // to GPS time.
        return sbf::BlockWriter(sbf::block::ReceiverTime, 0, t.towMs, t.week)
            .i1(14, static_cast<std::int8_t>(utc.tm_year % 100))
            .i1(15, static_cast<std::int8_t>(utc.tm_mon + 1))
            .i1(16, static_cast<std::int8_t>(utc.tm_mday))
            .i1(17, static_cast<std::int8_t>(utc.tm_hour))
            .i1(18, static_cast<std::int8_t>(utc.tm_min))
            .i1(19, static_cast<std::int8_t>(utc.tm_sec))
            .i1(20, static_cast<std::int8_t>(_s.leapSeconds))
            .u1(21, 3)  // SyncLevel: fully synchronised
            .finish();
    }
    if (name == "ChannelStatus") {
        // One channel-state sub-block per satellite: L1 C/A on the main antenna, tracked, used.
        const auto sky = scenarioSky(_s.satellites);
        sbf::BlockWriter w(sbf::block::ChannelStatus, 0, t.towMs, t.week);
        // Announces the satellite count and both sub-block lengths, 12 and 8. With one state per
        // satellite the entries start at 20, 40, 60 and so on; addToFix walks the block by these
        // lengths.
        w.u1(14, static_cast<std::uint8_t>(sky.size())).u1(15, 12).u1(16, 8).reserve(20);
        std::size_t o = 20;
        for (std::size_t i = 0; i < sky.size(); ++i) {
            w.u1(o, static_cast<std::uint8_t>(sky[i].prn))
                .u1(o + 1, 0)
                .u2(o + 2, 0)
                .u2(o + 4, static_cast<std::uint16_t>(sky[i].azimuthDeg))
                .u2(o + 6, 0)
                .i1(o + 8, static_cast<std::int8_t>(sky[i].elevationDeg))
                .u1(o + 9, 1)
                .u1(o + 10, static_cast<std::uint8_t>(i + 1))
                .u1(o + 11, 0);
            o += 12;
            // The channel-state part. The 2 at its offset 4 is the PVT status that addToFix takes
            // as "used in the solution"; any other value in those two bits would leave the
            // satellite out of GSA.
            w.u1(o, 0).u1(o + 1, 0).u2(o + 2, 3).u2(o + 4, 2).u2(o + 6, 0);
            o += 8;
        }
        return w.finish();
    }
    if (name == "GPSUtc") return gpsUtcBlock(t, _s.leapSeconds);
    if (name == "EndOfMeas") return sbf::BlockWriter(sbf::block::EndOfMeas, 0, t.towMs, t.week).finish();
    if (name == "EndOfPVT") return sbf::BlockWriter(sbf::block::EndOfPVT, 0, t.towMs, t.week).finish();
    // One four-byte entry per connection, from offset 16: the second is at 20, the third at 24.
    // With no connections the block still goes out, with a count of 0.
    if (name == "NTRIPClientStatus" || name == "NTRIPServerStatus") {
        const auto& entries = name == "NTRIPClientStatus" ? clients : servers;
        sbf::BlockWriter w(*sbf::blockNumberOf(name), 0, t.towMs, t.week);
        w.u1(14, static_cast<std::uint8_t>(entries.size())).u1(15, 4).reserve(16);
        std::size_t off = 16;
        for (const auto& e : entries) {
            w.u1(off, e.connectionIndex).u1(off + 1, e.status).u1(off + 2, e.errorCode).u1(off + 3, 0);
            off += 4;
        }
        return w.finish();
    }
    return {};
}

// Appends the checksum and line end. The checksum is the XOR of the characters after the leading
// '$', so the body must start with '$' and must not yet contain '*'. "$AB" gives 0x41 ^ 0x42 = 03
// and becomes "$AB*03".
std::string nmeaSentence(const std::string& body) {
    std::uint8_t sum = 0;
    for (std::size_t i = 1; i < body.size(); ++i) sum ^= static_cast<std::uint8_t>(body[i]);
    char tail[8];
    std::snprintf(tail, sizeof tail, "*%02X\r\n", sum);
    return body + tail;
}

namespace {

std::string coordinate(double deg, int degDigits, char pos, char neg) {
    if (std::isnan(deg)) return ",";
    const char hemi = deg < 0 ? neg : pos;
    const double a = std::fabs(deg);
    int d = static_cast<int>(a);
    char minutes[16];
    std::snprintf(minutes, sizeof minutes, "%010.7f", (a - d) * 60);
    // Rounding to seven decimals can turn the minutes into 60, which is not valid: 47.9999999999
    // would print as 4760.0000000. The carry makes it 4800.0000000.
    if (minutes[0] == '6' && minutes[1] == '0') {  // rounds up to the next degree
        ++d;
        std::snprintf(minutes, sizeof minutes, "%010.7f", 0.0);
    }
    char buf[40];
    std::snprintf(buf, sizeof buf, "%0*d%s,%c", degDigits, d, minutes, hemi);
    return buf;
}

// NaN becomes an empty field, NMEA's way of saying a value is not available.
std::string number(double v, int decimals) {
    if (std::isnan(v)) return {};
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

// Gate for the position-dependent fields: a mode of 0 hides the coordinates even if they are
// finite.
bool hasPosition(const NmeaFix& f) { return f.mode != 0 && !std::isnan(f.latDeg) && !std::isnan(f.lonDeg); }

// GGA quality indicator of a PVT mode.
int ggaQuality(const NmeaFix& f) {
    if (!hasPosition(f)) return 0;
    // Mode 10 shares quality 5 with the float modes 5 and 8 here, while modeIndicator gives it a
    // letter of its own. Modes not listed count as a plain fix, 1.
    switch (f.mode) {
        case 1: return 1;
        case 2: case 6: return 2;
        case 3: return 7;  // fixed location: manual input
        case 4: case 7: return 4;
        case 5: case 8: case 10: return 5;
        default: return 1;
    }
}

// NMEA mode indicator of a PVT mode (RMC, GLL, VTG, GNS).
char modeIndicator(const NmeaFix& f) {
    if (!hasPosition(f)) return 'N';
    switch (f.mode) {
        case 2: case 6: return 'D';
        case 3: return 'M';
        case 4: case 7: return 'R';
        case 5: case 8: return 'F';
        case 10: return 'P';
        default: return 'A';
    }
}

// A whole number with leading zeros to `width` digits.
std::string digits(int v, int width) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%0*d", width, v);
    return buf;
}

std::string twoDigits(int v) { return digits(v, 2); }

// A negative count means unknown and leaves the field empty, whereas zero satellites prints "00".
std::string satellitesField(const NmeaFix& f) { return f.satellites < 0 ? std::string() : twoDigits(f.satellites); }

}  // namespace

// Merges one SBF block into the fix. Each block type replaces its own fields and leaves the rest
// alone, so a fix can be assembled from several blocks in any order. Other block types, and data
// whose number can't be read, change nothing.
void addToFix(NmeaFix& fix, const std::vector<std::uint8_t>& block) {
    const sbf::BlockView v(block);
    const auto num = v.number();
    if (!num) return;
    constexpr double deg = 180 / kPi;
    // Readers that turn an unavailable field into kNone; arithmetic on it stays NaN, so the
    // conversion to degrees needs no check of its own.
    auto f8 = [&](std::size_t o) { auto x = sbf::BlockView::valueOf(v.f8(o)); return x ? *x : NmeaFix::kNone; };
    auto f4 = [&](std::size_t o) {
        auto x = sbf::BlockView::valueOf(v.f4(o));
        return x ? static_cast<double>(*x) : NmeaFix::kNone;
    };
    if (*num == sbf::block::PVTGeodetic) {
        const auto mode = v.u1(14);
        const auto error = v.u1(15);
        // The mode is in the low four bits. A non-zero error, or a missing byte, forces mode 0, so
        // the sentences show no position whatever the coordinate fields hold.
        fix.mode = mode && error && *error == 0 ? (*mode & 0x0F) : 0;
        fix.latDeg = f8(16) * deg;
        fix.lonDeg = f8(24) * deg;
        fix.heightM = f8(32);
        fix.undulationM = f4(40);
        // North and east velocity. If either is unavailable the speed comes out as NaN and its
        // field stays empty.
        const double vn = f4(44), ve = f4(48);
        fix.speedMs = std::hypot(vn, ve);
        fix.courseDeg = f4(56);
        const auto nrSv = sbf::BlockView::valueOf(v.u1(74));
        fix.satellites = nrSv ? *nrSv : -1;
        const auto ref = sbf::BlockView::valueOf(v.u2(76));
        const auto age = sbf::BlockView::valueOf(v.u2(78));
        // Station and correction age are kept for modes 2, 4 and 5 and are otherwise unknown. The
        // age is in hundredths of a second: 150 gives 1.5 s.
        const bool differential = fix.mode == 2 || fix.mode == 4 || fix.mode == 5;
        fix.stationId = differential && ref ? *ref : -1;
        fix.correctionAgeS = differential && age ? *age / 100.0 : NmeaFix::kNone;
    } else if (*num == sbf::block::DOP) {
        // A stored DOP of 0 means not available. Offset 18, the TDOP, is skipped because no
        // sentence here prints it.
        auto dop = [&](std::size_t o) {
            auto x = v.u2(o);
            return x && *x != 0 ? *x / 100.0 : NmeaFix::kNone;
        };
        fix.pdop = dop(16);
        fix.hdop = dop(20);
        fix.vdop = dop(22);
    } else if (*num == sbf::block::ChannelStatus) {
        // N satellite sub-blocks, each followed by its N2 channel-state sub-blocks.
        const auto n = v.u1(14), sb1 = v.u1(15), sb2 = v.u1(16);
        // The sub-block lengths come from the block, so longer sub-blocks are stepped over
        // correctly, while shorter ones could not hold the fields read below. Leaving here keeps
        // the previous satellite list.
        if (!n || !sb1 || !sb2 || *sb1 < 12 || *sb2 < 8) return;
        // Keyed by satellite number, which merges duplicates and gives fix.gps in ascending order.
        std::map<int, NmeaFix::Satellite> seen;
        std::size_t o = 20;
        for (int i = 0; i < *n; ++i) {
            const auto svid = v.u1(o), n2 = v.u1(o + 9);
            const auto azimuth = v.u2(o + 4);
            const auto elevation = v.i1(o + 8);
            // A block that ends early keeps the satellites read so far.
            if (!svid || !n2 || !azimuth || !elevation) break;
            // -1 marks an unknown angle. The azimuth is in the low nine bits, where 511 means not
            // available; the higher bits are dropped.
            NmeaFix::Satellite sat{*svid, *elevation == sbf::kDnuI1 ? -1 : *elevation,
                                   (*azimuth & 0x1FF) == 511 ? -1 : (*azimuth & 0x1FF), false};
            for (int k = 0; k < *n2; ++k) {
                const auto pvtStatus = v.u2(o + *sb1 + k * *sb2 + 4);
                // The status word holds eight two-bit fields, and a value of 2 in one of them
                // marks the satellite as used. 0x0020, for instance, has it in field 2 (bits 4 and
                // 5).
                for (int f = 0; pvtStatus && f < 8; ++f) sat.used = sat.used || ((*pvtStatus >> (2 * f)) & 3) == 2;
            }
            // Numbers 1 to 37 are the GPS satellites; others are stepped over.
            if (*svid >= 1 && *svid <= 37) {
                auto& s = seen[*svid];
                // A satellite number of 0 tells an entry just created by the map. For a satellite
                // listed twice, a used entry replaces an unused one, never the reverse.
                if (s.prn == 0 || (sat.used && !s.used)) s = sat;
            }
            o += *sb1 + static_cast<std::size_t>(*n2) * *sb2;
        }
        fix.gps.clear();
        for (const auto& [prn, sat] : seen) fix.gps.push_back(sat);
    } else if (*num == sbf::block::MeasEpoch) {
        // The first (Type-1) sub-block of each satellite: its main signal's C/N0.
        const auto n1 = v.u1(14), sb1 = v.u1(15), sb2 = v.u1(16);
        // At least 20 bytes are needed, since the count of nested sub-blocks is read at offset 19.
        // Leaving before the clear keeps the earlier values.
        if (!n1 || !sb1 || !sb2 || *sb1 < 20) return;
        fix.cn0ByPrn.clear();
        std::size_t o = 20;
        for (int i = 0; i < *n1; ++i) {
            const auto type = v.u1(o + 1), svid = v.u1(o + 2), cn0 = v.u1(o + 15), n2 = v.u1(o + 19);
            if (!type || !svid || !cn0 || !n2) break;
            const int signal = *type & 0x1F;
            // Takes signal number 0 of GPS satellites; 255 means no value. C/N0 is in quarters of
            // a dB-Hz above 10, cut to whole units: 142 gives 35 + 10 = 45.
            if (signal == 0 && *svid >= 1 && *svid <= 37 && *cn0 != 255) fix.cn0ByPrn[*svid] = *cn0 / 4 + 10;
            o += *sb1 + static_cast<std::size_t>(*n2) * *sb2;
        }
    } else if (*num == *sbf::blockNumberOf("PosCovGeodetic")) {
        // The comparison also fails for NaN, so negative and unavailable variances alike become
        // kNone. The clock variance at 28 is skipped, and the covariance at 32 keeps its sign.
        auto sigma = [](double variance) { return variance >= 0 ? std::sqrt(variance) : NmeaFix::kNone; };
        fix.sigmaLatM = sigma(f4(16));
        fix.sigmaLonM = sigma(f4(20));
        fix.sigmaHeightM = sigma(f4(24));
        fix.covLatLon = f4(32);
    }
}

// Order of sentences within an epoch. The list also ranks names that nmeaSentence has no format
// for; an unlisted name gets 100 and comes last.
int nmeaRank(const std::string& name) {
    static const char* const order[] = {"ZDA", "DTM", "TFM", "RMC", "GLL", "GGA", "GNS", "LLQ", "VTG", "HDT",
                                        "THS", "ROT", "HRP", "AVR", "GSA", "GST", "GBS", "GSV", "GGK", "GGQ",
                                        "GFA", "LLK", "GMP", "SNC", "ALM", "TXTbase", "GRS", "RBD", "RBP", "RBV"};
    for (int i = 0; i < static_cast<int>(std::size(order)); ++i) {
        if (name == order[i]) return i;
    }
    return 100;
}

// Formats one sentence by name, or several lines for GSV. An unsupported name returns an empty
// string, so there is nothing to send.
std::string nmeaSentence(const std::string& name, const GpsTime& t, int leapSeconds, const NmeaFix& f) {
    const std::int64_t utcMs = t.totalMs() + (kGpsEpochUnixS - leapSeconds) * 1000;
    std::time_t tt = static_cast<std::time_t>(utcMs / 1000);
    std::tm utc{};
    gmtime_r(&tt, &utc);
    char hms[16];
    // Hundredths are truncated, not rounded: 987 ms prints as .98, and the time can't run over
    // into the next second.
    std::snprintf(hms, sizeof hms, "%02d%02d%02d.%02d", utc.tm_hour, utc.tm_min, utc.tm_sec,
                  static_cast<int>(utcMs % 1000 / 10));
    const bool pos = hasPosition(f);
    const std::string lat = pos ? coordinate(f.latDeg, 2, 'N', 'S') : ",";
    const std::string lon = pos ? coordinate(f.lonDeg, 3, 'E', 'W') : ",";
    // Height above mean sea level is the ellipsoidal height minus the undulation: 136.7 - 36.7 =
    // 100. With an unknown undulation the ellipsoidal height is printed as it is.
    const double msl = pos && !std::isnan(f.undulationM) ? f.heightM - f.undulationM : pos ? f.heightM : NmeaFix::kNone;
    const std::string age = number(f.correctionAgeS, 1);
    const std::string station = f.stationId >= 0 ? std::to_string(f.stationId) : std::string();
    // 1.943844 knots make one metre per second, so 10 m/s prints as 19.438.
    const std::string knots = pos ? number(f.speedMs * 1.943844, 3) : std::string();
    const std::string course = pos ? number(f.courseDeg, 3) : std::string();
    char date[40];
    std::snprintf(date, sizeof date, "%02d%02d%02d", utc.tm_mday, utc.tm_mon + 1, utc.tm_year % 100);
    const char mode = modeIndicator(f);
    std::string body;
    if (name == "GGA") {
        body = "$GPGGA," + std::string(hms) + "," + lat + "," + lon + "," + std::to_string(ggaQuality(f)) + "," +
               satellitesField(f) + "," + number(f.hdop, 1) + "," + number(msl, 4) + ",M," +
               (pos ? number(f.undulationM, 4) : std::string()) + ",M," + age + "," + station;
    } else if (name == "ZDA") {
        // Time and date need no position, so ZDA is complete even without a fix. The trailing
        // zeros are the local zone offset: UTC.
        char buf[64];
        std::snprintf(buf, sizeof buf, "$GPZDA,%s,%02d,%02d,%04d,00,00", hms, utc.tm_mday, utc.tm_mon + 1,
                      utc.tm_year + 1900);
        body = buf;
    } else if (name == "RMC") {
        body = "$GPRMC," + std::string(hms) + "," + (pos ? "A" : "V") + "," + lat + "," + lon + "," + knots + "," +
               course + "," + date + ",,," + mode;
    } else if (name == "GLL") {
        body = "$GPGLL," + lat + "," + lon + "," + hms + "," + (pos ? "A" : "V") + "," + mode;
    } else if (name == "VTG") {
        body = "$GPVTG," + course + ",T,,M," + knots + ",N," + (pos ? number(f.speedMs * 3.6, 3) : std::string()) +
               ",K," + mode;
    } else if (name == "GNS") {
        // The mode letter appears twice because GNS has one per constellation, GPS then GLONASS.
        body = "$GPGNS," + std::string(hms) + "," + lat + "," + lon + "," + mode + mode + "," + satellitesField(f) +
               "," + number(f.hdop, 1) + "," + number(msl, 4) + "," + (pos ? number(f.undulationM, 4) : std::string()) +
               "," + age + "," + station;
    } else if (name == "GSA") {
        body = std::string("$GPGSA,A,") + (pos ? "3" : "1");
        // GSA has exactly twelve satellite fields. Eight used satellites leave four empty ones,
        // and those beyond the twelfth are not listed.
        int listed = 0;
        for (const auto& sat : f.gps) {
            if (sat.used && listed < 12) {
                body += "," + twoDigits(sat.prn);
                ++listed;
            }
        }
        for (; listed < 12; ++listed) body += ",";
        body += "," + number(f.pdop, 1) + "," + number(f.hdop, 1) + "," + number(f.vdop, 1);
    } else if (name == "GSV") {
        // Four satellites a sentence; no satellite in view still gives one sentence.
        const int total = static_cast<int>(f.gps.size());
        // Rounds up: 9 satellites need (9 + 3) / 4 = 3 sentences.
        const int sentences = std::max(1, (total + 3) / 4);
        std::string out;
        for (int i = 0; i < sentences; ++i) {
            std::string line = "$GPGSV," + std::to_string(sentences) + "," + std::to_string(i + 1) + "," +
                               twoDigits(total);
            for (int k = i * 4; k < std::min(total, i * 4 + 4); ++k) {
                const auto& sat = f.gps[static_cast<std::size_t>(k)];
                const auto cn0 = f.cn0ByPrn.find(sat.prn);
                line += "," + twoDigits(sat.prn) + "," + (sat.elevationDeg >= 0 ? twoDigits(sat.elevationDeg) : "") +
                        "," + (sat.azimuthDeg >= 0 ? digits(sat.azimuthDeg, 3) : "") + "," +
                        (cn0 != f.cn0ByPrn.end() ? twoDigits(cn0->second) : "");
            }
            // Each line gets its own checksum here, which is why this branch returns directly;
            // falling through would append a second one to the whole text.
            out += nmeaSentence(line);
        }
        return out;
    } else if (name == "GST") {
        // The error ellipse from the horizontal covariance; the range residuals' RMS is not known here.
        double major = NmeaFix::kNone, minor = NmeaFix::kNone, orientation = NmeaFix::kNone;
        if (!std::isnan(f.sigmaLatM) && !std::isnan(f.sigmaLonM) && !std::isnan(f.covLatLon)) {
            // The ellipse axes are the square roots of the eigenvalues of the 2x2 covariance, and
            // the orientation is the major axis measured from north, brought into 0 to 180
            // degrees. With n = 4, e = 1 and no covariance, spread is 1.5, so major is 2, minor 1
            // and orientation 0. The clamp to 0 stops rounding from putting a negative number
            // under the root.
            const double n = f.sigmaLatM * f.sigmaLatM, e = f.sigmaLonM * f.sigmaLonM;
            const double spread = std::hypot((n - e) / 2, f.covLatLon);
            major = std::sqrt((n + e) / 2 + spread);
            minor = std::sqrt(std::max(0.0, (n + e) / 2 - spread));
            orientation = std::fmod(std::atan2(2 * f.covLatLon, n - e) / 2 * 180 / kPi + 180, 180);
        }
        body = "$GPGST," + std::string(hms) + ",," + number(major, 3) + "," + number(minor, 3) + "," +
               number(orientation, 1) + "," + number(f.sigmaLatM, 3) + "," + number(f.sigmaLonM, 3) + "," +
               number(f.sigmaHeightM, 3);
    } else {
        return {};
    }
    return nmeaSentence(body);
}

// The scenario as a fix, built from the same constants as the blocks, so sentences match what
// addToFix would read from them. Fields not set here keep NmeaFix's defaults.
NmeaFix ScenarioBlocks::nmeaFix() const {
    NmeaFix f;
    f.mode = kPvtMode;
    f.latDeg = _s.latitudeDeg;
    f.lonDeg = _s.longitudeDeg;
    f.heightM = _s.heightM;
    f.undulationM = 36.7;
    f.satellites = _s.satellites;
    f.pdop = kPdop;
    f.hdop = kHdop;
    f.vdop = kVdop;
    f.speedMs = 0;
    const auto local = variancesOf(kRangeSigmaM);
    // Equal sigmas (0.6006 / √2 = 0.425 m) and zero covariance make the GST error ellipse a
    // circle.
    f.sigmaLatM = f.sigmaLonM = std::sqrt(local.horizontal);
    f.sigmaHeightM = std::sqrt(local.up);
    f.covLatLon = 0;
    f.gps = scenarioSky(_s.satellites);
    return f;
}

}  // namespace gnsssim
