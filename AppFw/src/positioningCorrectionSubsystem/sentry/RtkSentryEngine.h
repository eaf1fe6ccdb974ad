#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "app/Sentry.h"
#include "positioningCorrectionSubsystem/SbfToRecStateConverter.h"
#include "recstate/RecState.h"

namespace zek {
class NotificationCenter;
}  // namespace zek
namespace Poco {
class Logger;
}  // namespace Poco
class EngineParams;
class MsgNotification;
class RecStateDebug;
class SbfNotification;
class SvEphManager;

// The base station's integrity monitor: rebuilds the receiver's state from its own SBF output for
// whole-second epochs, lets the monitor solve each check epoch against the previous one, posts the
// verdict as RTCM 3 message 4091 ("4091a") every epoch and, with the hold-back option, keeps the
// base's RTCM 3 output in while an alert stands or while its period is not checked yet.
class RtkSentryEngine {
  public:
    // The last verdict, as message 4091 carries it.
    struct Result {
        std::uint16_t stationId = 0;
        std::int32_t epochTime = 0;  // ms of day
        std::uint8_t status = 15;
        double pos[3] = {};
        std::uint16_t rms = 1023;
        std::uint16_t jumps = 0;
        std::uint16_t moves = 0;
        bool holdBack = false;
    };

    RtkSentryEngine(const std::shared_ptr<SvEphManager>& store, std::shared_ptr<zek::NotificationCenter> rtcm3,
                    Poco::Logger& logger);
    ~RtkSentryEngine();
    RtkSentryEngine(const RtkSentryEngine&) = delete;
    RtkSentryEngine& operator=(const RtkSentryEngine&) = delete;

    // One SBF block of a base epoch (SBF thread, while the monitor is on).
    void process(SbfNotification* block);
    void process(const std::uint8_t* block, std::size_t size);
    bool isEpochComplete() const { return intake.isEpochComplete(); }
    void sendSentryMessage();
    // True: hold the frame back. Waits at most 50 ms for the frame's period to be checked.
    bool blockRtkData(const MsgNotification& frame);
    void rtcm3BaseStidChanged(unsigned short id);
    void updateParams();
    void setDebug(bool on);
    bool getDebug() const;
    bool isModeOn() const;

    Result lastResult() const;
    int checkPeriodMs() const;

  private:
    class Intake : public SbfToRecStateConverter {
      public:
        Intake(RtkSentryEngine& owner, Poco::Logger& logger) : SbfToRecStateConverter(logger, 1000), owner(owner) {}
        using SbfToRecStateConverter::dropPending;
        using SbfToRecStateConverter::fillIono;
        using SbfToRecStateConverter::fillMeas;
        using SbfToRecStateConverter::fillMeasTime;
        using SbfToRecStateConverter::fillPos;
        using SbfToRecStateConverter::fillUtc;
        using SbfToRecStateConverter::hasPendingMeas;
        using SbfToRecStateConverter::hasPendingPvt;

      protected:
        void releaseEpoch() override { owner.releaseEpoch(); }

      private:
        RtkSentryEngine& owner;
    };

    void releaseEpoch();
    void fillSvPosAll(RecState& current, RecState* previous) const;
    bool infoOn() const;

    std::shared_ptr<SvEphManager> store;
    std::shared_ptr<zek::NotificationCenter> rtcm3Centre;
    Poco::Logger& logger;
    RecState previousState{false, false};
    RecState currentState{false, false};
    RecState baseCopy{false, false};
    RecState roverCopy{false, false};
    Intake intake;

    // The parameter record, as the configuration has it.
    SentryParams params;
    // Read by the publishing thread without the parameter mutex.
    std::atomic<int> periodMs{1000};
    std::uint16_t stationId = 0;
    bool holdBackOption = true;
    // The monitor's own record, copied from `params` at every released epoch.
    SentryParams monitorParams;
    std::atomic<bool> monitorOn{false};
    std::unique_ptr<Sentry> monitor;

    Result result;
    std::unique_ptr<EngineParams> debugParams;
    std::unique_ptr<RecStateDebug> debug;
    mutable std::mutex paramMutex;

    std::mutex holdMutex;
    std::condition_variable holdCondition;
    std::int64_t publishedPeriod = 0;
    bool holdRequest = false;
    bool zeroPeriodLogged = false;
};
