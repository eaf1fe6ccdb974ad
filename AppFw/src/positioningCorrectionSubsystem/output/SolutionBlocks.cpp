/*
 * Makes substitutes for the module's position, covariance and DOP blocks from an own solution.
 * replace is the way in for a live block: it reads the block's epoch, asks the source for a
 * solution and passes both to build. build checks the block, copies it, overwrites the solution's
 * fields at fixed offsets and restores the CRC last; DOP blocks branch off to buildDop. The
 * received bytes are not modified, and a null result means there is no substitute.
 */
#include "positioningCorrectionSubsystem/output/SolutionBlocks.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "sbf/Sbf.h"

namespace {

constexpr std::uint16_t kPosCovCartesian = 5905;
constexpr std::uint16_t kPosCovGeodetic = 5906;
constexpr std::uint16_t kDop = 4001;
// DOP: NrSV, then PDOP, TDOP, HDOP, VDOP in 0.01.
constexpr std::size_t kDopNrSv = 14;
constexpr std::size_t kDops = 16;
constexpr std::size_t kDopEnd = 24;

// Field offsets shared by the four blocks.
constexpr std::size_t kMode = 14;
constexpr std::size_t kError = 15;
// PVTCartesian and PVTGeodetic.
constexpr std::size_t kPos = 16;
constexpr std::size_t kNrSv = 74;
constexpr std::size_t kReferenceId = 76;
constexpr std::size_t kMeanCorrAge = 78;
constexpr std::size_t kPvtEnd = 80;
// PosCovCartesian and PosCovGeodetic: ten floats from offset 16.
constexpr std::size_t kCov = 16;
constexpr std::size_t kCovEnd = 56;

// memcpy takes over the bit pattern; a cast to an integer would convert the value instead.
void putF4(std::vector<std::uint8_t>& b, std::size_t offset, float v) {
    std::uint32_t u = 0;
    static_assert(sizeof u == sizeof v);
    std::memcpy(&u, &v, sizeof u);
    sbf::putU4(b, offset, u);
}

void putF8(std::vector<std::uint8_t>& b, std::size_t offset, double v) {
    std::uint64_t u = 0;
    static_assert(sizeof u == sizeof v);
    std::memcpy(&u, &v, sizeof u);
    // The low word goes first because SBF is little-endian: 1.0 is 0x3FF0000000000000, so four
    // zero bytes come first and 0x3FF00000 goes to offset + 4.
    sbf::putU4(b, offset, static_cast<std::uint32_t>(u));
    sbf::putU4(b, offset + 4, static_cast<std::uint32_t>(u >> 32));
}

// The 3x3 position part rotated into north, east, up at the solution's latitude and longitude.
void toLocal(const RoverSolution& s, double out[3][3]) {
    const double sp = std::sin(s.llh[0]), cp = std::cos(s.llh[0]);
    const double sl = std::sin(s.llh[1]), cl = std::cos(s.llh[1]);
    // The rows are the north, east and up unit vectors in ECEF. At latitude 0 and longitude 0 they
    // are (0,0,1), (0,1,0) and (1,0,0), so north is Z, east is Y and up is X.
    const double r[3][3] = {{-sp * cl, -sp * sl, cp}, {-sl, cl, 0.0}, {cp * cl, cp * sl, sp}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            // One element of r * cov * transposed r. The clock row and column, index 3, stay out
            // and are handled by toLocalClock.
            double v = 0.0;
            for (int k = 0; k < 3; ++k)
                for (int l = 0; l < 3; ++l)
                    v += r[i][k] * s.cov[k][l] * r[j][l];
            out[i][j] = v;
        }
}

// Clock-position terms in the local frame.
void toLocalClock(const RoverSolution& s, double out[3]) {
    const double sp = std::sin(s.llh[0]), cp = std::cos(s.llh[0]);
    const double sl = std::sin(s.llh[1]), cl = std::cos(s.llh[1]);
    // The clock is a scalar and does not turn with the frame, so its terms are multiplied by the
    // rotation once, not from both sides.
    const double r[3][3] = {{-sp * cl, -sp * sl, cp}, {-sl, cl, 0.0}, {cp * cl, cp * sl, sp}};
    for (int i = 0; i < 3; ++i)
        out[i] = r[i][0] * s.cov[0][3] + r[i][1] * s.cov[1][3] + r[i][2] * s.cov[2][3];
}

}  // namespace

bool SolutionBlockBuilder::replaces(std::uint16_t number) {
    return number == sbf::block::PVTCartesian || number == sbf::block::PVTGeodetic || number == kPosCovCartesian ||
           number == kPosCovGeodetic || number == kDop;
}

namespace {

// A dilution in the block's 0.01 steps; 0 (do-not-use) when it does not fit.
std::uint16_t dopField(double v) {
    const double scaled = std::round(v * 100.0);
    // The range is checked before the cast, since converting an out-of-range double is undefined.
    // 1.234 gives 123 and 655.34 gives 65534, while 0.004, 655.35 and NaN give 0.
    return std::isfinite(scaled) && scaled >= 1.0 && scaled < 65535.0 ? static_cast<std::uint16_t>(scaled) : 0;
}

// Relies on build having checked the number and length. Without dilutions in the solution there is
// no substitute; otherwise only NrSV and the four dilutions change, and the bytes from offset 24
// on stay as received.
SbfNotification::Ptr buildDop(const SbfNotification& block, const RoverSolution& s) {
    const std::vector<std::uint8_t>& in = *block.block;
    if (!s.hasDop || in.size() < kDopEnd)
        return {};
    auto out = std::make_shared<std::vector<std::uint8_t>>(in);
    std::vector<std::uint8_t>& b = *out;
    b[kDopNrSv] = s.nrSv;
    const double dops[4] = {s.pdop, s.tdop, s.hdop, s.vdop};
    for (int i = 0; i < 4; ++i)
        sbf::putU2(b, kDops + 2 * i, dopField(dops[i]));
    sbf::restoreCrc(b);
    return SbfNotification::Ptr(new SbfNotification(out, block.timestamp, s.flags));
}

}  // namespace

SbfNotification::Ptr SolutionBlockBuilder::build(const SbfNotification& block, const RoverSolution& s) {
    if (!block.block)
        return {};
    const std::vector<std::uint8_t>& in = *block.block;
    sbf::BlockView view(in);
    const auto number = view.number();
    const auto length = view.length();
    // The length in the header must equal the buffer size, so a cut block or one with trailing
    // bytes is refused before the writes at fixed offsets.
    if (!number || !length || *length != in.size() || !replaces(*number))
        return {};
    if (*number == kDop)
        return buildDop(block, s);
    const bool pvt = *number == sbf::block::PVTCartesian || *number == sbf::block::PVTGeodetic;
    // The PVT blocks need 80 bytes, as MeanCorrAge takes two from offset 78; the covariance blocks
    // need 56, which is 16 plus ten floats of 4 bytes.
    if (in.size() < (pvt ? kPvtEnd : kCovEnd))
        return {};
    if (!pvt && !s.hasCov)
        return {};

    auto out = std::make_shared<std::vector<std::uint8_t>>(in);
    std::vector<std::uint8_t>& b = *out;
    // The 2D bit is the module's; the base bit (7) stays.
    b[kMode] = static_cast<std::uint8_t>((in[kMode] & 0x80) | (s.mode & 0x0F));
    // The module's error code belongs to its own fix, so it is cleared along with the new mode.
    b[kError] = 0;
    if (*number == sbf::block::PVTCartesian) {
        for (int i = 0; i < 3; ++i)
            putF8(b, kPos + 8 * i, s.xyz[i]);
    } else if (*number == sbf::block::PVTGeodetic) {
        for (int i = 0; i < 3; ++i)
            putF8(b, kPos + 8 * i, s.llh[i]);
    }
    if (pvt) {
        b[kNrSv] = s.nrSv;
        sbf::putU2(b, kReferenceId, s.referenceId);
        sbf::putU2(b, kMeanCorrAge, s.meanCorrAgeCs);
    } else if (*number == kPosCovCartesian) {
        // xx, yy, zz, bb, xy, xz, xb, yz, yb, zb
        const double v[10] = {s.cov[0][0], s.cov[1][1], s.cov[2][2], s.cov[3][3], s.cov[0][1],
                              s.cov[0][2], s.cov[0][3], s.cov[1][2], s.cov[1][3], s.cov[2][3]};
        for (int i = 0; i < 10; ++i)
            putF4(b, kCov + 4 * i, static_cast<float>(v[i]));
    } else {
        // The geodetic covariance is wanted in local axes, so the ECEF matrix is rotated first;
        // the clock variance cov[3][3] is the same in both frames.
        double l[3][3];
        double c[3];
        toLocal(s, l);
        toLocalClock(s, c);
        // latlat, lonlon, hgthgt, bb, latlon, lathgt, latb, lonhgt, lonb, hb
        const double v[10] = {l[0][0], l[1][1], l[2][2], s.cov[3][3], l[0][1], l[0][2], c[0], l[1][2], c[1], c[2]};
        for (int i = 0; i < 10; ++i)
            putF4(b, kCov + 4 * i, static_cast<float>(v[i]));
    }
    // The CRC covers the fields written above, so any further write to the copy must come before
    // this step.
    sbf::restoreCrc(b);
    SbfNotification::Ptr result(new SbfNotification(out, block.timestamp, s.flags));
    return result;
}

SbfNotification::Ptr SolutionBlockBuilder::replace(const SbfNotification& block, RoverSolutionSource& source) {
    if (!block.block)
        return {};
    sbf::BlockView view(*block.block);
    const auto number = view.number();
    if (!number || !replaces(*number))
        return {};
    const auto tow = view.tow();
    const auto wn = view.wnc();
    // A block without a readable time of week or week number cannot be matched to a solution
    // epoch.
    if (!tow || !wn)
        return {};
    RoverSolution s;
    if (!source.solutionFor(*wn, *tow, s))
        return {};
    return build(block, s);
}
