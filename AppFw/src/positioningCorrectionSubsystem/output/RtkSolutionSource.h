#pragma once

#include <cstdint>
#include <mutex>

#include "positioningCorrectionSubsystem/output/SolutionBlocks.h"

class RecState;
namespace Cpd {
struct Solution;
}

// The own RTK results that replace the module's position: the newest fast (extrapolated) and
// slow (base-epoch) solutions, each with its epoch time. The blocks take the fast one in
// extrapolation mode and the slow one in delay mode, when it is fixed or float and no older than
// the extrapolation limit.
class RtkSolutionSource : public RoverSolutionSource {
  public:
    enum class Path { Fast, Slow };

    // The solution record of an engine run on the epoch `state`; `present` is false when the run
    // gave no output (the record then still holds an older one).
    void update(Path path, const RecState& state, const Cpd::Solution& solution, bool present);
    // The same for a solution already converted; mode 0 is none.
    void update(Path path, int week, std::int64_t towMs, const RoverSolution& solution);
    // A fixed or float solution record as block fields; false for any other.
    static bool fromSolution(const Cpd::Solution& in, RoverSolution& s);
    void clear();
    // Delay mode takes the slow results; the limit is in seconds.
    void setMode(bool extrapolate, double limitSeconds);

    bool solutionFor(std::uint16_t week, std::uint32_t towMs, RoverSolution& out) override;

    // The SBF mode of a solution type: 4 fixed, 5 float, 0 for anything else.
    static std::uint8_t modeOf(int type);

  private:
    struct Held {
        bool valid = false;
        int week = -1;
        std::int64_t towMs = -1;
        RoverSolution solution;
    };

    std::mutex mutex;
    Held fast, slow;
    bool extrapolate = true;
    double limitSeconds = 30.0;
};
