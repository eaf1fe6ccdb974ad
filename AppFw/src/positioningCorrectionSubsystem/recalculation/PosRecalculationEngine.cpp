/*
 * Moves receiver positions from the antenna marker to the phase centre by adding the marker and
 * ARP offsets, given as north, east and up, to an ECEF position. recalcToPC picks the handler by
 * block number; the handler reads the position, calls recalc and writes the result back into the
 * same bytes. The offsets come from the configuration through initialize and are guarded by a
 * mutex, which recalc holds just long enough to copy them. adjustToPhaseCenter does the same move
 * for offsets passed in by the caller and touches no shared state.
 */
#include "positioningCorrectionSubsystem/recalculation/PosRecalculationEngine.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include <Poco/Logger.h>
#include <fmt/format.h>

#include "config/ConfigUtil.h"
#include "sbf/Sbf.h"
#include "sbfSubsystem/SbfNotification.h"

namespace {

// An SBF ID holds the block number in its low 13 bits and the revision above them: 0x4FA6 is block
// 4006, revision 2.
constexpr std::uint16_t kPvtCartesianRev2 = 0x4FA6;
constexpr std::uint16_t kPvtGeodeticRev2 = 0x4FA7;
constexpr std::size_t kPositionOffset = 16;
constexpr std::size_t kPositionEnd = kPositionOffset + 3 * 8;

// The block's bytes when it is long enough for the ID and the three position reals.
std::vector<std::uint8_t>* positionBlock(SbfNotification* n, std::uint16_t id) {
    if (n == nullptr || !n->block)
        return nullptr;
    std::vector<std::uint8_t>& b = *n->block;
    // The size is tested first, so the ID bytes at 4 and 5 are read only from a block that has
    // them. The whole ID is compared, so another revision of the same block gives null.
    if (b.size() < kPositionEnd || (b[4] | b[5] << 8) != id)
        return nullptr;
    return &b;
}

double readF8(const std::vector<std::uint8_t>& b, std::size_t at) {
    std::uint64_t bits = 0;
    // Starts at the highest byte because the block is little-endian. Building the bits by shifts
    // makes the result independent of the host's byte order; writeF8 is the inverse.
    for (int i = 7; i >= 0; --i)
        bits = bits << 8 | b[at + static_cast<std::size_t>(i)];
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

void writeF8(std::vector<std::uint8_t>& b, std::size_t at, double v) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    for (std::size_t i = 0; i < 8; ++i, bits >>= 8)
        b[at + i] = static_cast<std::uint8_t>(bits & 0xFF);
}

// The three position reals; false when any is do-not-use (an epoch without a fix).
bool readPosition(const std::vector<std::uint8_t>& b, Vect3d& out) {
    out.set(readF8(b, 16), readF8(b, 24), readF8(b, 32));
    return !sbf::isDnu(out.x) && !sbf::isDnu(out.y) && !sbf::isDnu(out.z);
}

void writePosition(std::vector<std::uint8_t>& b, const Vect3d& v) {
    writeF8(b, 16, v.x);
    writeF8(b, 24, v.y);
    writeF8(b, 32, v.z);
}

// Turns a local north, east, up offset into ECEF axes and adds it to xyz. Angles are in radians.
// At latitude 0 and longitude 0, up goes to x, east to y and north to z.
void shift(double lat, double lon, double n, double e, double u, Vect3d& xyz) {
    const double sp = std::sin(lat), cp = std::cos(lat), sl = std::sin(lon), cl = std::cos(lon);
    xyz.x += -sp * cl * n - sl * e + cp * cl * u;
    xyz.y += -sp * sl * n + cl * e + cp * sl * u;
    xyz.z += cp * n + sp * u;
}

}  // namespace

PosRecalculationEngine::PosRecalculationEngine() { _antenna.name = "None"; }

void PosRecalculationEngine::readAntennaParamsXML(AntennaParams::Offset<double>& markerOffset,
                                                  AntennaParams::Offset<double>& arpOffset, std::string& name) {
    ConfigUtil& c = ConfigUtil::getInstance();
    auto real = [&c](const char* key, double& out) {
        double v = out;
        // getDouble reports success as 0. The value goes through v, so a failed read leaves the
        // caller's offset as it was.
        if (c.getDouble(key, v) == 0)
            out = v;
    };
    real("par.ref.ant.arpoffs.dn", markerOffset.north);
    real("par.ref.ant.arpoffs.de", markerOffset.east);
    real("par.ref.ant.arpoffs.du", markerOffset.up);
    real("par.ref.ant.currentantennaoffset.dn", arpOffset.north);
    real("par.ref.ant.currentantennaoffset.de", arpOffset.east);
    real("par.ref.ant.currentantennaoffset.du", arpOffset.up);
    std::string text;
    if (c.getString("par.ref.ant.id", text) == 0)
        name = text;
}

void PosRecalculationEngine::initialize() {
    // Starts from defaults, so a key that cannot be read gives a zero offset or an empty name, not
    // the previous setting. The configuration is read before the lock is taken, which keeps
    // recalculations from waiting for it.
    AntennaParams fresh;
    readAntennaParamsXML(fresh.markerOffset, fresh.arpOffset, fresh.name);
    std::lock_guard<std::mutex> lock(_mutex);
    _antenna.markerOffset = fresh.markerOffset;
    _antenna.arpOffset = fresh.arpOffset;
    // setAntennaName takes no lock of its own; locking there too would deadlock here, as
    // std::mutex is not recursive.
    setAntennaName(fresh.name);
}

void PosRecalculationEngine::setAntennaName(std::string_view name) {
    if (_antenna.name != name)
        _antenna.name = std::string(name);
}

AntennaParams PosRecalculationEngine::antenna() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _antenna;
}

void PosRecalculationEngine::recalc(const Vect3d& llh, Vect3d& xyz) const {
    AntennaParams::Offset<double> m, a;
    {
        // Both offsets are copied under one lock, so a concurrent initialize cannot mix an old
        // marker offset with a new ARP offset.
        std::lock_guard<std::mutex> lock(_mutex);
        m = _antenna.markerOffset;
        a = _antenna.arpOffset;
    }
    shift(llh.lat, llh.lon, m.north + a.north, m.east + a.east, m.up + a.up, xyz);
}

void PosRecalculationEngine::recalcToPC(SbfNotification* notification) const {
    if (notification == nullptr || !notification->block || notification->block->size() < sbf::kHeaderLength)
        return;
    const std::vector<std::uint8_t>& b = *notification->block;
    // blockNumber drops the revision, so any revision gets as far as the handler, and
    // positionBlock then accepts only revision 2.
    const std::uint16_t number = sbf::blockNumber(static_cast<std::uint16_t>(b[4] | b[5] << 8));
    if (number == sbf::block::PVTCartesian)
        recalcPosCart(notification);
    else if (number == sbf::block::PVTGeodetic)
        recalcPosGeo(notification);
}

void PosRecalculationEngine::recalcPosCart(SbfNotification* notification) const {
    std::vector<std::uint8_t>* b = positionBlock(notification, kPvtCartesianRev2);
    Vect3d xyz;
    if (b == nullptr || !readPosition(*b, xyz))
        return;
    Vect3d llh;
    xyz.xyzllh(llh);
    // The latitude and longitude are those of the unmoved marker. Across an offset of a few metres
    // the local axes hardly turn.
    recalc(llh, xyz);
    writePosition(*b, xyz);
}

void PosRecalculationEngine::recalcPosGeo(SbfNotification* notification) const {
    std::vector<std::uint8_t>* b = positionBlock(notification, kPvtGeodeticRev2);
    Vect3d llh;
    if (b == nullptr || !readPosition(*b, llh))
        return;
    Vect3d xyz;
    // The offset is in metres and this block holds angles and a height, so the move is made in
    // ECEF and converted back.
    llh.llhxyz(xyz);
    recalc(llh, xyz);
    Vect3d moved;
    xyz.xyzllh(moved);
    writePosition(*b, moved);
}

void PosRecalculationEngine::adjustToPhaseCenter(Poco::Logger& logger, const Vect3d& xyz, const AntennaParams& params,
                                                 Vect3d& out) {
    Vect3d llh;
    xyz.xyzllh(llh);
    const auto& a = params.arpOffset;
    const auto& m = params.markerOffset;
    if (logger.trace()) {
        logger.trace(fmt::format("PosRecalculationEngine::adjustToPhaseCenter()\n xyz: {}, {}, {}\n llh: {}, {}, {}",
                                 xyz.x, xyz.y, xyz.z, llh.lat, llh.lon, llh.hgt));
        // Printed as east, north, up, while the struct's order is north, east, up.
        logger.trace(fmt::format(
            "PosRecalculationEngine::adjustToPhaseCenter()\n ARP offset: {}, {}, {}\n Marker offset: {}, {}, {}",
            a.east, a.north, a.up, m.east, m.north, m.up));
    }
    // Copied only after llh has been computed, as shift adds to what out already holds.
    out = xyz;
    shift(llh.lat, llh.lon, m.north + a.north, m.east + a.east, m.up + a.up, out);
    if (logger.trace())
        logger.trace(
            fmt::format("PosRecalculationEngine::adjustToPhaseCenter()\n x'y'z': {}, {}, {}", out.x, out.y, out.z));
}
