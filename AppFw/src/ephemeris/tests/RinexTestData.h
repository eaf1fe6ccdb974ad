#pragma once

// A small reader of the RINEX 3 (and RINEX 2.10 GPS) navigation and observation files and SP3 orbits
// that the real-data checks use, with the conversion of navigation records into the store's records.

#include <map>
#include <string>
#include <vector>

#include "ephemeris/BdsEph.h"
#include "ephemeris/GlnEph.h"
#include "ephemeris/KeplerEph.h"

namespace rinex {

struct NavRecord {
    char sys = ' ';
    int prn = 0;
    util::DateTime epoch;   // in the system's own time scale (UTC for GLONASS)
    std::vector<double> v;  // the three values of the epoch line, then four per line
};

struct NavFile {
    std::vector<NavRecord> records;
    double gpsA[4] = {0, 0, 0, 0};
    double gpsB[4] = {0, 0, 0, 0};
    int leapSeconds = 18;
};

NavFile readNav(const std::string& path);

GpsEphData toGps(const NavRecord& r);
GalEphData toGal(const NavRecord& r);
BdsEphData toBds(const NavRecord& r);
GlnEphData toGln(const NavRecord& r, int leapSeconds);

// Precise orbit: position in m and clock in s (clock NaN when not given) by satellite ("G05").
struct Sp3Epoch {
    util::DateTime epoch;  // GPS time
    std::map<std::string, std::array<double, 4>> sats;
};
std::vector<Sp3Epoch> readSp3(const std::string& path);

// Observations of one epoch: satellite -> observation code ("C1C", or "L1", "P2" in RINEX 2) -> value,
// and the loss-of-lock indicator of each value (0 when blank). RINEX 2 event records are skipped.
struct ObsEpoch {
    util::DateTime epoch;  // GPS time
    std::map<std::string, std::map<std::string, double>> sats;
    std::map<std::string, std::map<std::string, int>> lli;
};
struct ObsFile {
    std::vector<ObsEpoch> epochs;
    std::map<std::string, int> gloChannel;  // "R01" -> frequency channel
};
// Keeps every `stride`-th epoch.
ObsFile readObs(const std::string& path, int stride);

// Seconds of the date-time's day.
inline double secondOfDay(const util::DateTime& t) {
    return t.time().toSecondOfDay();
}

}  // namespace rinex
