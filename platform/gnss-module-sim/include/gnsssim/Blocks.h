#pragma once

// The built-in scenario: a static receiver whose status, time, PVT, DOP and epoch blocks agree
// with each other, and the NMEA sentences of the same epoch.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "gnsssim/Module.h"

namespace gnsssim {

struct ScenarioSettings {
    double latitudeDeg = 35.134707705;
    double longitudeDeg = 136.977577939;
    double heightM = 104.853;  // ellipsoidal
    int leapSeconds = 18;
    int satellites = 12;
};

struct GpsTime {
    std::uint16_t week = 0;
    std::uint32_t towMs = 0;
    std::int64_t totalMs() const { return static_cast<std::int64_t>(week) * 604800000LL + towMs; }
    static GpsTime fromTotalMs(std::int64_t ms);
};

// GPS time of a Unix time in ms, with the given leap seconds.
GpsTime gpsFromUnixMs(std::int64_t unixMs, int leapSeconds);

// Earth-centred coordinates of a WGS-84 position.
void geodeticToEcef(double latDeg, double lonDeg, double h, double& x, double& y, double& z);

struct NtripStatusEntry {
    std::uint8_t connectionIndex;  // 1..3 for NTR1..NTR3
    std::uint8_t status;           // 0 idle, 1 connecting, 2 connected, 3 error
    std::uint8_t errorCode;
};

class ScenarioBlocks {
public:
    explicit ScenarioBlocks(ScenarioSettings settings) : _s(settings) {}

    // One block of the named kind at time t; empty for a block the scenario does not produce.
    // `upTime` goes into ReceiverStatus.
    std::vector<std::uint8_t> block(const std::string& name, const GpsTime& t, std::uint32_t upTime,
                                    const std::vector<NtripStatusEntry>& clients,
                                    const std::vector<NtripStatusEntry>& servers) const;
    // One NMEA sentence (with "*HH" and CR LF); empty for a sentence it does not produce.
    std::string nmea(const std::string& name, const GpsTime& t) const;

    // The order in which an epoch's blocks go out: time and measurements first, EndOfMeas last.
    static int rank(const std::string& name);

    const ScenarioSettings& settings() const { return _s; }

private:
    ScenarioSettings _s;
};

std::vector<std::uint8_t> gpsUtcBlock(const GpsTime& t, int leapSeconds);
std::vector<std::uint8_t> diffCorrInBlock(const GpsTime& t, std::uint8_t mode, const std::uint8_t* message,
                                          std::size_t size);

// Adds "*HH" and CR LF to a sentence body that starts with '$'.
std::string nmeaSentence(const std::string& body);

}  // namespace gnsssim
