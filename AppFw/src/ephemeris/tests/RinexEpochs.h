#pragma once

// Receiver states built from RINEX observation files, as the module's own epochs would fill them,
// and the navigation records handed to an ephemeris store in the order a receiver gets them.

#include <map>
#include <set>
#include <string>
#include <vector>

#include "RinexTestData.h"
#include "ephemeris/SvEphManager.h"
#include "recstate/RecState.h"

namespace rinex {

class NavFeeder {
  public:
    explicit NavFeeder(const NavFile& nav);
    // Puts every record received by t (GPS time) into the store.
    void feedUntil(const util::DateTime& t, SvEphManager& store);

  private:
    struct Pending {
        double rxTime;
        const NavRecord* rec;
    };
    const NavFile& nav;
    std::vector<Pending> pending;
    std::size_t next = 0;
};

// Makes one receiver state per observation epoch of one file, keeping lock times across epochs:
// seconds since the signal's last loss of lock (indicator bit 0) or its first appearance, starting
// at 60 s for signals present at the first epoch (tracked before the file began).
class RecStateMaker {
  public:
    // systems: the RINEX system letters taken ("GREJC"); leapSeconds of the file's time.
    RecStateMaker(const ObsFile& file, int leapSeconds, const std::string& systems);
    void make(const ObsEpoch& e, RecState& out);

  private:
    const ObsFile& file;
    int leapSeconds;
    std::string systems;
    std::map<std::string, double> lockStart;  // satellite and phase code -> seconds
    std::set<std::string> lastSeen;
    bool first = true;
};

// Seconds of the GPS week of a date-time.
double gpsSecondOfWeek(const util::DateTime& t);

// Single-point position from the first pseudorange of each satellite with a computed position;
// one receiver clock per satellite group. False with fewer satellites than unknowns.
bool singlePoint(const RecState& r, double xyz[3]);

}  // namespace rinex
