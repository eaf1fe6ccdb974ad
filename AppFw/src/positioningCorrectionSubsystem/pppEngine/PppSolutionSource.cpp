#include "positioningCorrectionSubsystem/pppEngine/PppSolutionSource.h"

#include "positioningCorrectionSubsystem/pppEngine/PppEngine.h"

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
            return 0;
    }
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
    out.nrSv = static_cast<std::uint8_t>(in.used > 255 ? 255 : in.used);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            out.cov[i][j] = in.covariance[i][j];
    out.hasCov = true;
    return true;
}

bool PppSolutionSource::solutionFor(std::uint16_t week, std::uint32_t towMs, RoverSolution& out) {
    PppSolution s;
    if (!_engine.solution(s))
        return false;
    const std::int64_t age = std::int64_t{week} * kWeekMs + towMs - s.gpsMs();
    if (age < 0 || age > kMaxAgeMs)
        return false;
    return fromSolution(s, out);
}

}  // namespace ppp
