#pragma once

#include <vector>

namespace Poco {
class Logger;
}

// Geodetic position in degrees, minutes and seconds with hemisphere letters.
struct LLA {
    char latHemisphere = 0;
    int latDegrees = 0;
    int latMinutes = 0;
    double latSeconds = 0.0;
    char lonHemisphere = 0;
    int lonDegrees = 0;
    int lonMinutes = 0;
    double lonSeconds = 0.0;
    double height = 0.0;
};

enum class Datum : int { WGS84 = 0 };

// ECEF X, Y, Z (metres) to and from geodetic coordinates on WGS-84.
class ECEFTransform {
  public:
    ECEFTransform();
    LLA ecefToLLA(const std::vector<double>& xyz, Datum datum) const;
    std::vector<double> llaToECEF(const LLA& lla, Datum datum) const;

  private:
    Poco::Logger& _logger;
};
