#pragma once

#include <cstdint>

#include "positioningCorrectionSubsystem/output/SolutionBlocks.h"

namespace ppp {

class PppEngine;
struct PppSolution;

// The rover PPP engine's newest solution as the position blocks carry it: mode 10 (PPP), and the
// marks that give the outputs their PPP types.
class PppSolutionSource : public RoverSolutionSource {
  public:
    // A solution older than this (ms of epoch time) is not used.
    static constexpr std::int64_t kMaxAgeMs = 2000;

    explicit PppSolutionSource(const PppEngine& engine) : _engine(engine) {}
    bool solutionFor(std::uint16_t week, std::uint32_t towMs, RoverSolution& out) override;

    // The block marks of an engine solution type (9 float 0x04, 11 0x08, 8 fixed 0x10, with GLONASS
    // 0x40); 0 for a type the outputs do not show.
    static std::uint32_t flagsOf(int solutionType, bool glonass);
    // The block fields of a solution; false when it is not shown.
    static bool fromSolution(const PppSolution& in, RoverSolution& out);
    // The ChannelStatus notification of the epoch with the engine's view: its satellites by receiver
    // satellite index, each marked used or not, and the used GPS, GLONASS, Galileo and BeiDou counts;
    // null when no solution is shown for the epoch.
    SbfNotification::Ptr channelStatus(const SbfNotification& block);
    // The receiver satellite index of an engine satellite (system code, number); 0 for none.
    static std::uint8_t receiverIndex(int systemCode, int number);

  private:
    // The newest solution when it is shown for the epoch.
    bool shown(std::uint16_t week, std::uint32_t towMs, PppSolution& out) const;

    const PppEngine& _engine;
};

}  // namespace ppp
