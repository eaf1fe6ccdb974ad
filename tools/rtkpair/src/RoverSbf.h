#pragma once

// The rover module's SBF blocks.

#include <cstdint>
#include <functional>
#include <vector>

#include "Epochs.h"
#include "RinexTestData.h"

namespace rtkpair {

using Block = std::vector<std::uint8_t>;

// MeasEpoch revision 1; `signals` counts the signals written.
Block measEpoch(const Epoch& e, int& signals);

struct Fix {
    double x, y, z;            // m
    double lat, lon, h;        // rad, rad, m
    std::uint8_t nrSv;
};
Block pvtCartesian(const Epoch& e, const Fix& f);
Block pvtGeodetic(const Epoch& e, const Fix& f);
Block posCovCartesian(const Epoch& e, const Fix& f);
Block posCovGeodetic(const Epoch& e);
Block velCovCartesian(const Epoch& e, const Fix& f);
Block dop(const Epoch& e, std::uint8_t nrSv);
// ChannelStatus of the epoch's satellites: one channel each on the main antenna, tracked and used on
// its first signal; `look` gives azimuth and elevation (deg), false when unknown (written do-not-use).
Block channelStatus(const Epoch& e, const std::function<bool(const SatObs&, double&, double&)>& look);
// One connection: the corrections input, RTCM 3 once bytes have come.
Block inputLink(const Epoch& e, std::uint32_t bytes, std::uint32_t messages, std::uint16_t ageS);
Block gpsIon(const Epoch& e, const rinex::NavFile& nav);

// The SBF navigation block of a RINEX record (GPSNav, GLONav, GALNav, BDSNav) stamped with the
// GPS time `gpsMs`; empty for other systems or a satellite without an SBF number.
Block navBlock(const rinex::NavRecord& r, int leapSeconds, std::int64_t gpsMs);
// GPS time in ms at which the record was sent (its transmission time); -1 for other systems.
std::int64_t transmissionMs(const rinex::NavRecord& r, int leapSeconds);

// The records `keep` takes in the order they were sent up to lastMs; those sent before the log began
// (firstMs) come at its start, the newest of each satellite (and Galileo message kind) only.
struct SentNav {
    std::int64_t ms;
    const rinex::NavRecord* rec;
};
std::vector<SentNav> navInSendOrder(const rinex::NavFile& nav, int leapSeconds, std::int64_t firstMs,
                                    std::int64_t lastMs, const std::function<bool(const rinex::NavRecord&)>& keep);

}  // namespace rtkpair
