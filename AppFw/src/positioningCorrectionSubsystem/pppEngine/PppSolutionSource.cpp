/*
 * Turns the PPP engine's newest solution into the records the position output expects. A request
 * for an epoch goes through shown, which fetches that solution from the engine and tests its age
 * and type, and then through fromSolution, which copies the fields. channelStatus passes the same
 * gate for the time in its block, then lists the solution's satellites by receiver index. The
 * object holds just a reference to the engine, so that engine must outlive it.
 */
#include "positioningCorrectionSubsystem/pppEngine/PppSolutionSource.h"

#include "positioningCorrectionSubsystem/pppEngine/PppEngine.h"
#include "sbf/Sbf.h"

namespace ppp {

namespace {
constexpr std::int64_t kWeekMs = 604800000LL;
}

std::uint32_t PppSolutionSource::flagsOf(int solutionType, bool glonass) {
    std::uint32_t flags = 0;
    switch (solutionType) {
        case 9:
            flags = 0x04;
            break;
        case 11:
            flags = 0x08;
            break;
        case 8:
            flags = 0x10;
            break;
        default:
            // Returns before the GLONASS mark is added, so an unknown type gives exactly 0, which
            // the callers test as not shown.
            return 0;
    }
    // Type 9 with GLONASS used gives 0x04 | 0x40 = 0x44.
    return glonass ? flags | 0x40 : flags;
}

bool PppSolutionSource::fromSolution(const PppSolution& in, RoverSolution& out) {
    const std::uint32_t flags = flagsOf(in.solutionType, in.usedBySystem[1] > 0);
    if (!in.valid || flags == 0)
        return false;
    out = RoverSolution{};
    out.mode = 10;
    out.flags = flags;
    out.xyz[0] = in.position.x;
    out.xyz[1] = in.position.y;
    out.xyz[2] = in.position.z;
    Vect3d llh;
    if (!in.position.xyzllh(llh))
        return false;
    out.llh[0] = llh.x;
    out.llh[1] = llh.y;
    out.llh[2] = llh.z;
    // Clamped before the cast, since 300 would otherwise wrap to 44.
    out.nrSv = static_cast<std::uint8_t>(in.used > 255 ? 255 : in.used);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            out.cov[i][j] = in.covariance[i][j];
    out.hasCov = true;
    out.pdop = in.pdop;
    out.tdop = in.tdop;
    out.hdop = in.hdop;
    out.vdop = in.vdop;
    out.hasDop = in.pdop > 0.0;
    return true;
}

bool PppSolutionSource::shown(std::uint16_t week, std::uint32_t towMs, PppSolution& s) const {
    if (!_engine.solution(s))
        return false;
    // Both times are counted in ms across weeks, so a week change needs no special case: week 2300
    // at 500 ms against week 2299 at 604799500 ms gives an age of 1000. A negative age means the
    // solution is newer than the epoch asked for.
    const std::int64_t age = std::int64_t{week} * kWeekMs + towMs - s.gpsMs();
    return age >= 0 && age <= kMaxAgeMs && flagsOf(s.solutionType, false) != 0;
}

bool PppSolutionSource::solutionFor(std::uint16_t week, std::uint32_t towMs, RoverSolution& out) {
    PppSolution s;
    return shown(week, towMs, s) && fromSolution(s, out);
}

// The ranges do not overlap and end at 252, so the result fits one byte and 0 stays free to mean
// no satellite. Galileo 5 becomes 75, BeiDou 38 becomes 107 and BeiDou 59 becomes 240.
std::uint8_t PppSolutionSource::receiverIndex(int systemCode, int number) {
    int usi = 0;
    switch (systemCode) {
        case 0:  // GPS
            usi = number >= 1 && number <= 37 ? number : 0;
            break;
        case 1:  // GLONASS by slot
            usi = number >= 1 && number <= 33 ? number + 37 : 0;
            break;
        case 2:  // SBAS, by its PRN
            usi = number >= 120 && number <= 158 ? number : 0;
            break;
        case 3:  // Galileo
            usi = number >= 1 && number <= 36 ? number + 70 : 0;
            break;
        case 4:  // BeiDou: C01-C37 203-239, C38-C50 107-119, C51-C58 245-252, C59-C63 240-244
            if (number >= 1 && number <= 37)
                usi = number + 202;
            else if (number >= 38 && number <= 50)
                usi = number + 69;
            else if (number >= 51 && number <= 58)
                usi = number + 194;
            else if (number >= 59 && number <= 63)
                usi = number + 181;
            break;
        case 5:  // QZSS, by PRN 193-202 or J01-J10
            usi = number >= 193 && number <= 202 ? number : (number >= 1 && number <= 10 ? number + 192 : 0);
            break;
        default:
            break;
    }
    return static_cast<std::uint8_t>(usi);
}

SbfNotification::Ptr PppSolutionSource::channelStatus(const SbfNotification& block) {
    if (!block.block)
        return {};
    sbf::BlockView view(*block.block);
    const auto tow = view.tow();
    const auto wn = view.wnc();
    PppSolution s;
    if (!tow || !wn || !shown(*wn, *tow, s))
        return {};
    SbfNotification::Ptr out(
        new SbfNotification(block.block, block.timestamp, flagsOf(s.solutionType, s.usedBySystem[1] > 0)));
    for (int k = 0; k < s.satelliteCount; ++k) {
        const PppSolution::Satellite& sat = s.satellites[k];
        // Index 0 is skipped. The OR keeps a satellite marked as used if it is listed twice and
        // either entry was used.
        if (const std::uint8_t usi = receiverIndex(sat.system, sat.number))
            out->satelliteFlags[usi] = out->satelliteFlags[usi] || sat.used;
    }
    auto clip = [](int n) { return static_cast<std::uint8_t>(n > 255 ? 255 : n); };
    out->statusBytes = {clip(s.usedBySystem[0]), clip(s.usedBySystem[1]), clip(s.usedBySystem[3]),
                        clip(s.usedBySystem[4])};
    return out;
}

}  // namespace ppp
