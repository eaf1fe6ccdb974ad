#pragma once

// One side's observations by epoch, as the writers take them.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "RinexTestData.h"

namespace rtkpair {

constexpr double kLight = 299792458.0;

// A RINEX signal of a system and where each format puts it.
struct SignalKind {
    char sys;
    const char* code;  // "1C"
    int sbf;           // SBF signal number
    int msm;           // MSM signal id (1..32)
};
// The signal of a system and RINEX code, nullptr for one the writers leave out.
const SignalKind* signalKind(char sys, const std::string& code);

struct SignalObs {
    const SignalKind* kind = nullptr;
    double pr = 0, ph = 0, dp = 0, sn = 0;
    bool hasPr = false, hasPh = false, hasDp = false, hasSn = false;
    bool halfCycle = false;   // loss-of-lock indicator bit 1
    std::uint64_t lockMs = 0;  // since the last loss of lock
    double frequency = 0;     // Hz
};

struct SatObs {
    char sys = ' ';
    int prn = 0;             // RINEX number ("J02" is 2)
    int channel = -1;        // receiver channel (RINEX X1), -1 when absent
    int gloK = 0;            // GLONASS frequency channel
    std::vector<SignalObs> signals;  // by SBF signal number
};

struct Epoch {
    int week = 0;
    std::uint32_t towMs = 0;
    std::int64_t gpsMs() const { return week * 604800000LL + towMs; }
    std::vector<SatObs> sats;  // GPS, GLONASS, Galileo, BeiDou, QZSS in RINEX order
};

// The epochs of an observation file with lock times kept across epochs: from the last loss of lock
// (indicator bit 0) or the signal's first appearance; 60 s for signals present at the first epoch
// without a loss of lock (tracked before the file began). GLONASS satellites without a frequency
// channel in the header are left out. A signal without a Doppler in the file gets the rate of its
// phase, from the neighbouring epochs of the same lock.
std::vector<Epoch> readEpochs(const rinex::ObsFile& file);

// Latitude (deg), longitude (deg) and ellipsoidal height (m) of a position file.
void readLlh(const std::string& path, double& lat, double& lon, double& h);

}  // namespace rtkpair
