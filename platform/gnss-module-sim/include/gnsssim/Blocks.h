#pragma once

// The built-in scenario: a static receiver whose status, time, PVT, covariance, DOP, channel and
// epoch blocks agree with each other, and the NMEA sentences of the same epoch.

#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "gnsssim/Module.h"

namespace sbf {
class BlockWriter;
}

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

// The module's own solution of one epoch, as its NMEA sentences state it. NaN (or a negative
// count) leaves a field empty.
struct NmeaFix {
    static constexpr double kNone = std::numeric_limits<double>::quiet_NaN();
    int mode = 0;  // SBF PVT mode, low four bits; 0 is no fix
    double latDeg = kNone, lonDeg = kNone;
    double heightM = kNone;      // ellipsoidal
    double undulationM = kNone;  // geoid above the ellipsoid
    int satellites = -1;
    double pdop = kNone, hdop = kNone, vdop = kNone;
    double speedMs = kNone;  // horizontal
    double courseDeg = kNone;
    double correctionAgeS = kNone;
    int stationId = -1;
    double sigmaLatM = kNone, sigmaLonM = kNone, sigmaHeightM = kNone;
    double covLatLon = kNone;  // m^2
    // GPS satellites in view (ChannelStatus), by PRN, with their C/N0 (MeasEpoch, L1 C/A).
    struct Satellite {
        int prn = 0;
        int elevationDeg = -1;  // -1: not known
        int azimuthDeg = -1;
        bool used = false;  // in the PVT
    };
    std::vector<Satellite> gps;
    std::map<int, int> cn0ByPrn;  // dB-Hz
};

// Fills the fix from the SBF blocks of an epoch: PVTGeodetic (position, velocity, mode), DOP,
// PosCovGeodetic, ChannelStatus (satellites in view and used) and MeasEpoch (C/N0); other blocks
// change nothing. Do-not-use values leave their fields empty.
void addToFix(NmeaFix& fix, const std::vector<std::uint8_t>& block);

// One NMEA sentence of the talker GP (with "*HH" and CR LF) for that epoch (GSV: as many as its
// satellites need); empty for a sentence the simulator does not produce.
std::string nmeaSentence(const std::string& name, const GpsTime& t, int leapSeconds, const NmeaFix& fix);

// The order of an epoch's sentences: ZDA first, then by the receiver's numbering of the kinds, so
// that the receiver stamps the epoch before its other sentences arrive.
int nmeaRank(const std::string& name);

class ScenarioBlocks {
public:
    explicit ScenarioBlocks(ScenarioSettings settings) : _s(settings) {}

    // One block of the named kind at time t; empty for a block the scenario does not produce.
    // `upTime` goes into ReceiverStatus.
    std::vector<std::uint8_t> block(const std::string& name, const GpsTime& t, std::uint32_t upTime,
                                    const std::vector<NtripStatusEntry>& clients,
                                    const std::vector<NtripStatusEntry>& servers) const;
    // The solution its NMEA sentences state, the same as its PVT blocks.
    NmeaFix nmeaFix() const;

    // The order in which an epoch's blocks go out: time and measurements first, then the PVT blocks,
    // EndOfMeas and the channel status.
    static int rank(const std::string& name);

    const ScenarioSettings& settings() const { return _s; }

private:
    ScenarioSettings _s;
};

std::vector<std::uint8_t> gpsUtcBlock(const GpsTime& t, int leapSeconds);

// The fields of PVTCartesian and PVTGeodetic (revision 2) from Mode on, which lie at the same
// offsets in both: at rest, no base, the given mode, satellites, undulation, clock and accuracies.
struct PvtCommon {
    std::uint8_t mode;
    std::uint8_t nrSv;
    float undulationM;
    double clockBiasMs;
    std::uint16_t hAccuracyCm;  // 2DRMS
    std::uint16_t vAccuracyCm;  // 2 sigma
};
void putPvtCommon(sbf::BlockWriter& w, const PvtCommon& f);

// A covariance block (PosCov*, VelCov*): the mode, Error 0 and the ten terms in the block's order.
std::vector<std::uint8_t> covarianceBlock(std::uint16_t number, const GpsTime& t, std::uint8_t mode,
                                          const std::array<double, 10>& terms);
// The Earth-centred terms (xx, yy, zz, bb, xy, xz, xb, yz, yb, zb) of a local covariance without
// correlations: the variance of east and of north, of up and of the clock.
std::array<double, 10> cartesianCovariance(double horizontal, double up, double clock, double latDeg, double lonDeg);
// The local terms (nn, ee, uu, bb, ne, nu, nb, eu, eb, ub) of Earth-centred terms in the order
// above, at the given place: the same covariance turned into north, east and up.
std::array<double, 10> localCovariance(const std::array<double, 10>& cartesian, double latDeg, double lonDeg);
std::vector<std::uint8_t> diffCorrInBlock(const GpsTime& t, std::uint8_t mode, const std::uint8_t* message,
                                          std::size_t size);

// Adds "*HH" and CR LF to a sentence body that starts with '$'.
std::string nmeaSentence(const std::string& body);

}  // namespace gnsssim
