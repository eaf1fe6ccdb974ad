#include "util/ECEFTransform.h"

#include <cmath>

#include <Poco/Logger.h>

#include "loggers/DebugLogger.h"

namespace {

constexpr double kA = 6378137.0;
constexpr double kB = 6356752.314245179;
constexpr double kE2 = 0.0066943799901413165;
constexpr double kOneMinusE2 = 0.9933056200098587;
constexpr double kAE2 = 42697.67270717997;
constexpr double kBEp2 = 42841.311513313565;
constexpr double kDegPerRad = 57.29577951308232;
constexpr double kPi = 3.141592653589793;

void toDms(double radians, int& degrees, int& minutes, double& seconds) {
    const double v = std::fabs(radians) * kDegPerRad;
    degrees = static_cast<int>(v);
    const double m = (v - degrees) * 60.0;
    minutes = static_cast<int>(m);
    seconds = (m - minutes) * 60.0;
}

double fromDms(int degrees, int minutes, double seconds, bool negative) {
    const double value = (degrees + minutes / 60.0 + seconds / 3600.0) * kPi / 180.0;
    return negative ? -value : value;
}

}  // namespace

ECEFTransform::ECEFTransform() : _logger(DebugLogger::getInstance().getLogger("ECEFTransform")) {}

LLA ECEFTransform::ecefToLLA(const std::vector<double>& xyz, Datum datum) const {
    LLA out;
    if (datum != Datum::WGS84) {
        _logger.error("ECEFTransform: Unknown datum!");
        return out;
    }
    if (xyz.size() < 3) {
        return out;
    }
    double lat = 0;
    double lon = 0;
    double h = 0;
    for (std::size_t i = 0; i + 2 < xyz.size(); i += 3) {
        const double x = xyz[i];
        const double y = xyz[i + 1];
        const double z = xyz[i + 2];
        lon = std::atan2(y, x);
        const double p = std::sqrt(x * x + y * y);
        const double theta = std::atan2(z * kA, p * kB);
        const double st = std::sin(theta);
        const double ct = std::cos(theta);
        lat = std::atan2(z + kBEp2 * st * st * st, p - kAE2 * ct * ct * ct);
        lon = std::fmod(lon + 3 * kPi, 2 * kPi) - kPi;
        double cosLat = 0;
        double w = 0;
        if (lat > kPi / 2 || lat < -kPi / 2) {
            lat = lat > 0 ? kPi / 2 : -kPi / 2;
            cosLat = 6.123233995736766e-17;
            w = std::sqrt(kOneMinusE2);
        } else {
            cosLat = std::cos(lat);
            const double sl = std::sin(lat);
            w = std::sqrt(1 - kE2 * sl * sl);
        }
        h = p / cosLat - kA / w;
    }
    out.latHemisphere = lat >= 0 ? 'N' : 'S';
    out.lonHemisphere = lon >= 0 ? 'E' : 'W';
    toDms(lat, out.latDegrees, out.latMinutes, out.latSeconds);
    toDms(lon, out.lonDegrees, out.lonMinutes, out.lonSeconds);
    out.height = h;
    return out;
}

std::vector<double> ECEFTransform::llaToECEF(const LLA& lla, Datum datum) const {
    if (datum != Datum::WGS84) {
        _logger.error("ECEFTransform: Unknown datum!");
        return {};
    }
    const double lat = fromDms(lla.latDegrees, lla.latMinutes, lla.latSeconds, lla.latHemisphere == 'S');
    const double lon = fromDms(lla.lonDegrees, lla.lonMinutes, lla.lonSeconds, lla.lonHemisphere == 'W');
    const double sl = std::sin(lat);
    const double n = kA / std::sqrt(1 - kE2 * sl * sl);
    return {(n + lla.height) * std::cos(lat) * std::cos(lon),
            (n + lla.height) * std::cos(lat) * std::sin(lon), (n * kOneMinusE2 + lla.height) * sl};
}
