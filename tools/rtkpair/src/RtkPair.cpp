/*
 * Builds matching base and rover logs from a folder of RINEX files and writes them to disk. The
 * base's RTCM 3 frames are made first, because the rover loop then replays them. For each rover
 * epoch one run of SBF bytes is assembled and added to two streams, one without corrections and
 * one that also reports and echoes the base frames. Two cursors, one over the navigation records
 * and one over the base epochs, only move forward, so all the inputs must be in time order.
 */
#include "rtkpair/RtkPair.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>

#include "BaseRtcm3.h"
#include "Epochs.h"
#include "RoverSbf.h"
#include "gnsssim/Blocks.h"
#include "gnsssim/Rtcm.h"

namespace rtkpair {

namespace {

constexpr double kPi = 3.14159265358979323846;

// The one file of the folder whose name starts and ends so.
std::string findFile(const std::string& dir, const std::string& prefix, const std::string& suffix) {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(prefix, 0) == 0 && name.size() >= suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            found.push_back(entry.path().string());
    }
    if (found.size() != 1) throw std::runtime_error("expected one " + prefix + "*" + suffix + " in " + dir);
    return found.front();
}

// A header value of the observation file ("REC # / TYPE / VERS"), columns [from, from + width).
std::string headerField(const std::string& path, const std::string& label, std::size_t from, std::size_t width) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line) && line.find("END OF HEADER") == std::string::npos) {
        if (line.find(label) == std::string::npos || line.size() < from) continue;
        std::string v = line.substr(from, width);
        // For an all-blank field the search returns npos, and adding 1 makes it 0, so the whole
        // string is erased and the result is empty.
        v.erase(v.find_last_not_of(' ') + 1);
        v.erase(0, v.find_first_not_of(' '));
        return v;
    }
    return {};
}

gnsssim::GpsTime gpsTime(std::int64_t ms) { return gnsssim::GpsTime::fromTotalMs(ms); }

void append(std::vector<std::uint8_t>& out, const std::vector<std::uint8_t>& bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

}  // namespace

Pair makePair(const PairSettings& settings) {
    const std::string& dir = settings.rinexDir;
    const std::string roverPath = findFile(dir, "rover_", ".obs");
    const std::string basePath = findFile(dir, "base_", ".obs");
    const rinex::NavFile nav = rinex::readNav(findFile(dir, "base_", ".nav"));
    const rinex::ObsFile roverObs = rinex::readObs(roverPath, 1);
    const rinex::ObsFile baseObs = rinex::readObs(basePath, 1);
    const std::vector<Epoch> rover = readEpochs(roverObs);
    const std::vector<Epoch> base = readEpochs(baseObs);
    // Both logs need an epoch: front() and back() of the rover's are read below to bound the
    // navigation records.
    if (rover.empty() || base.empty()) throw std::runtime_error("no observation epochs in " + dir);
    const int leap = nav.leapSeconds;

    Pair pair;
    Counts& counts = pair.counts;

    // The base: 1006 at the known position and 1033 with every epoch, then its MSM7 messages.
    double bLat, bLon, bH, bx, by, bz;
    readLlh(dir + "/base_position_llh.txt", bLat, bLon, bH);
    gnsssim::geodeticToEcef(bLat, bLon, bH, bx, by, bz);
    std::string antenna = headerField(basePath, "ANT # / TYPE", 20, 20);
    if (antenna == "Unknown") antenna.clear();
    // These two frames do not change over the log, so they are built once and copied into every
    // epoch.
    const auto station = gnsssim::rtcm1006(settings.stationId, bx, by, bz, 0.0);
    const auto descriptor = rtcm1033(settings.stationId, antenna, headerField(basePath, "REC # / TYPE / VERS", 20, 20),
                                     headerField(basePath, "REC # / TYPE / VERS", 40, 20),
                                     headerField(basePath, "REC # / TYPE / VERS", 0, 20));
    for (const Epoch& e : base) {
        BaseEpoch be;
        be.gpsMs = e.gpsMs();
        be.frames.push_back(station);
        be.frames.push_back(descriptor);
        for (auto& f : msm7Frames(e, settings.stationId, leap, counts)) be.frames.push_back(std::move(f));
        for (const auto& f : be.frames) append(pair.baseRtcm3, f);
        // The epochs are kept as well as the joined stream, as the rover loop needs each one's
        // time and the borders between frames.
        pair.baseEpochs.push_back(std::move(be));
    }

    // The module's standalone fix: the known rover position moved a few metres.
    double rLat, rLon, rH;
    readLlh(dir + "/rover_position_llh.txt", rLat, rLon, rH);
    const double lat = rLat * kPi / 180, lon = rLon * kPi / 180;
    double tx, ty, tz;
    gnsssim::geodeticToEcef(rLat, rLon, rH, tx, ty, tz);
    const double n = settings.fixOffsetNorth, e = settings.fixOffsetEast, u = settings.fixOffsetUp;
    Fix fix{};
    // The offsets are local north, east and up, and each is multiplied by its unit vector in
    // Cartesian axes. At latitude 0 and longitude 0, up moves x, east moves y and north moves z.
    fix.x = tx - std::sin(lat) * std::cos(lon) * n - std::sin(lon) * e + std::cos(lat) * std::cos(lon) * u;
    fix.y = ty - std::sin(lat) * std::sin(lon) * n + std::cos(lon) * e + std::cos(lat) * std::sin(lon) * u;
    fix.z = tz + std::cos(lat) * n + std::sin(lat) * u;
    // The same offsets as angles on the WGS 84 ellipsoid, where f * (2 - f) is the squared
    // eccentricity. North is divided by the meridian radius plus height, and east by the radius of
    // the parallel: 10 m north at the equator is about 10 / 6335439 = 1.58e-6 rad. This is a
    // first-order step, meant for offsets of metres.
    const double a = 6378137.0, f = 1.0 / 298.257223563;
    fix.lat = lat + n / (a * (1 - f * (2 - f)) / std::pow(1 - f * (2 - f) * std::sin(lat) * std::sin(lat), 1.5) + rH);
    fix.lon = lon + e / ((a / std::sqrt(1 - f * (2 - f) * std::sin(lat) * std::sin(lat)) + rH) * std::cos(lat));
    fix.h = rH + u;

    const std::vector<SentNav> navs = navInSendOrder(nav, leap, rover.front().gpsMs(), rover.back().gpsMs(),
                                                     [](const rinex::NavRecord&) { return true; });

    std::size_t nextNav = 0;
    std::uint32_t baseBytes = 0, baseMessages = 0;
    std::size_t nextBase = 0;
    std::int64_t lastBaseMs = -1;
    for (const Epoch& ep : rover) {
        std::vector<std::uint8_t> epochBytes;
        // Navigation blocks that are due go ahead of the epoch's measurements and keep their own
        // time stamps. The cursor also moves past records that give no block, but these are not
        // counted.
        for (; nextNav < navs.size() && navs[nextNav].ms <= ep.gpsMs(); ++nextNav) {
            auto block = navBlock(*navs[nextNav].rec, leap, navs[nextNav].ms);
            if (block.empty()) continue;
            append(epochBytes, block);
            ++counts.navBlocks;
        }
        int signals = 0;
        auto meas = measEpoch(ep, signals);
        counts.roverSignals += signals;
        // Counts all the epoch's satellites, including those that measEpoch leaves out.
        fix.nrSv = static_cast<std::uint8_t>(std::min<std::size_t>(ep.sats.size(), 255));
        append(epochBytes, gnsssim::gpsUtcBlock(gpsTime(ep.gpsMs()), leap));
        append(epochBytes, gpsIon(ep, nav));
        append(epochBytes, meas);
        append(epochBytes, pvtCartesian(ep, fix));
        append(epochBytes, pvtGeodetic(ep, fix));
        append(epochBytes, posCovCartesian(ep, fix));
        append(epochBytes, posCovGeodetic(ep));
        append(epochBytes, velCovCartesian(ep, fix));
        append(epochBytes, dop(ep, fix.nrSv));
        // The epoch's satellites tracked and used, as the module reports them (the position
        // status and its light come from these); their look angles are not known here.
        append(epochBytes, channelStatus(ep, [](const SatObs&, double&, double&) { return false; }));
        append(pair.roverSbf, epochBytes);
        // Zero messages makes this link report that no corrections have come.
        append(pair.roverSbf, inputLink(ep, 0, 0, 0));

        // With the base: the frames received so far counted in InputLink, then this epoch's
        // frames echoed as the module does, a little after the epoch.
        const std::uint16_t age = lastBaseMs < 0 ? 0 : static_cast<std::uint16_t>((ep.gpsMs() - lastBaseMs) / 1000);
        append(pair.roverWithBaseSbf, epochBytes);
        append(pair.roverWithBaseSbf, inputLink(ep, baseBytes, baseMessages, age));
        // Takes all base epochs up to this time, so those from before the rover's start follow its
        // first epoch. Base epochs later than the last rover epoch appear only in the base stream.
        for (; nextBase < pair.baseEpochs.size() && pair.baseEpochs[nextBase].gpsMs <= ep.gpsMs(); ++nextBase) {
            const BaseEpoch& be = pair.baseEpochs[nextBase];
            for (const auto& frame : be.frames) {
                append(pair.roverWithBaseSbf, gnsssim::diffCorrInBlock(gpsTime(be.gpsMs + settings.baseLatencyMs), 2,
                                                                       frame.data(), frame.size()));
                // The totals grow after InputLink has been written, so these frames first show up
                // in the next epoch's block.
                baseBytes += static_cast<std::uint32_t>(frame.size());
                ++baseMessages;
            }
            lastBaseMs = be.gpsMs;
        }
        ++counts.epochs;
    }
    return pair;
}

// Each file is written under a temporary name and then renamed, so a half-written log does not
// appear under the final name. If a later file fails, the earlier ones are already in place.
void writePair(const Pair& pair, const std::string& folder) {
    std::filesystem::create_directories(folder);
    auto write = [&](const char* name, const std::vector<std::uint8_t>& bytes) {
        const std::string path = folder + "/" + name;
        const std::string temp = path + ".part";
        {
            // The inner scope closes the stream, and so flushes it, before the rename.
            std::ofstream out(temp, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
            if (!out) throw std::runtime_error("cannot write " + temp);
        }
        std::filesystem::rename(temp, path);
    };
    write(kRoverFile, pair.roverSbf);
    write(kBaseFile, pair.baseRtcm3);
    write(kRoverWithBaseFile, pair.roverWithBaseSbf);
}

}  // namespace rtkpair
