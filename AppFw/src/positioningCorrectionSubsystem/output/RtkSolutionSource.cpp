/*
 * Holds the newest fast and slow RTK results with their epochs and gives one out for the epoch of
 * a module block. An engine run enters through the record overload of update, which converts it
 * with fromSolution and passes it to the other overload. That one replaces the slot of its path,
 * also by an invalid entry when the run gave nothing usable. solutionFor reads the slot chosen by
 * setMode and checks its age; one mutex guards both slots and the mode.
 */
#include "positioningCorrectionSubsystem/output/RtkSolutionSource.h"

#include <cmath>

#include "positioningCorrectionSubsystem/cpd/CpdSolution.h"
#include "ephemeris/RtkConversions.h"
#include "recstate/RecState.h"
#include "util/GnssTime.h"

std::uint8_t RtkSolutionSource::modeOf(int type) {
    switch (type) {
        case Cpd::Solution::FIXED:
            return 4;
        case Cpd::Solution::FLOAT:
            return 5;
        default:
            return 0;
    }
}

bool RtkSolutionSource::fromSolution(const Cpd::Solution& in, RoverSolution& s) {
    s = RoverSolution();
    s.mode = modeOf(in.type);
    if (s.mode == 0)
        return false;
    for (int i = 0; i < 3; ++i)
        s.xyz[i] = in.rPos[i];
    double geo[3];
    rtkppp::xyz2geo(s.xyz, geo);
    // xyz2geo gives degrees here, while the blocks carry radians.
    constexpr double kDeg = 3.14159265358979323846 / 180.0;
    s.llh[0] = geo[0] * kDeg;
    s.llh[1] = geo[1] * kDeg;
    s.llh[2] = geo[2];
    const int used = in.countOfUsedSats();
    s.nrSv = static_cast<std::uint8_t>(used < 0 ? 0 : used > 255 ? 255 : used);
    s.referenceId = in.refStationId >= 0 ? static_cast<std::uint16_t>(in.refStationId) : 65535;
    const double age = std::round(static_cast<double>(in.fAgeGPS) * 100.0);
    // The negated comparison also catches NaN, so a NaN, negative or too large age becomes 65535;
    // 1.234 s becomes 123.
    s.meanCorrAgeCs = !(age >= 0.0) || age > 65534.0 ? 65535 : static_cast<std::uint16_t>(age);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            s.cov[i][j] = in.CovPos[Cpd::Solution::covAt(i, j)];
    s.hasCov = true;
    return true;
}

void RtkSolutionSource::update(Path path, const RecState& state, const Cpd::Solution& solution, bool present) {
    RoverSolution s;
    if (!present || state.year <= 0 || !fromSolution(solution, s)) {
        update(path, -1, -1, RoverSolution());
        return;
    }
    const util::DateTime day(util::Date(state.year, state.month, state.day), util::Time());
    const util::GpsWeekSecond start = util::GpsWeekSecond::fromDateTime(day);
    // A day starting at second 172800 of the week with msOfDay 3600000 gives 176400000 ms.
    update(path, start.week(), static_cast<std::int64_t>(std::llround(start.second() * 1000.0)) + state.msOfDay, s);
}

void RtkSolutionSource::update(Path path, int week, std::int64_t towMs, const RoverSolution& solution) {
    Held h;
    if (solution.mode != 0 && week >= 0 && towMs >= 0) {
        h.valid = true;
        h.week = week;
        h.towMs = towMs;
        h.solution = solution;
    }
    std::lock_guard<std::mutex> lock(mutex);
    (path == Path::Fast ? fast : slow) = h;
}

void RtkSolutionSource::clear() {
    std::lock_guard<std::mutex> lock(mutex);
    fast = Held();
    slow = Held();
}

void RtkSolutionSource::setMode(bool extrap, double limit) {
    std::lock_guard<std::mutex> lock(mutex);
    extrapolate = extrap;
    limitSeconds = limit;
}

bool RtkSolutionSource::solutionFor(std::uint16_t week, std::uint32_t towMs, RoverSolution& out) {
    std::lock_guard<std::mutex> lock(mutex);
    const Held& h = extrapolate ? fast : slow;
    if (!h.valid)
        return false;
    // The module counts weeks modulo 1024 (WNc): compare within the same roll-over.
    const std::int64_t blockMs = static_cast<std::int64_t>(week % 1024) * 604800000LL + towMs;
    // Solution week 2300 reduces to 252, the number the block carries for the same week.
    const std::int64_t solMs = static_cast<std::int64_t>(h.week % 1024) * 604800000LL + h.towMs;
    const std::int64_t age = blockMs - solMs;
    // A solution later than the block is refused. With a limit of 30 s an age of 30000 ms passes
    // and 30001 does not; the half millisecond absorbs rounding of the product.
    if (age < 0 || static_cast<double>(age) > limitSeconds * 1000.0 + 0.5)
        return false;
    out = h.solution;
    return true;
}
