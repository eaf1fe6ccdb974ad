#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <set>

#include "sbfSubsystem/SbfDispatchHooks.h"
#include "sbfSubsystem/converters/SbfConverterBase.h"

// Closes every output epoch with "::" (GPS time of day) and "||", after the messages made from
// the block that ends the epoch: the greatest kind due then, or, when that one does not come, the
// first block of the next epoch (and from then on the greatest kind that does come). On epochs aligned with
// the IMU solution period the markers wait, at most half a period, for the IMU's "DT" of that
// epoch, so that it comes before them. They wait beside the dispatch thread, which goes on with
// other blocks: it posts them once the DT has come or the time is up, or before a block of a
// later time, whose messages must follow them. Without a dispatch thread to let them go (none
// attached) they go at once.
class SbfConverterETEE : public SbfConverter, public SbfHeldOutput {
  public:
    SbfConverterETEE();
    void subscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) override;
    void unsubscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) override;

    void convertSbfBlock(const Poco::AutoPtr<SbfNotification>& notification);
    void handleDtMessage(const Poco::AutoPtr<ZekNotification<173>>& notification);
    void publishZekMessage();

    void attachDispatch(std::function<void()> wake) override;
    void beforeBlock(const SbfNotification& block) override;
    long releaseDue() override;

  private:
    void postMarkers(const Poco::Timestamp& at);
    // Posts the held markers, if any.
    void releaseHeld();
    // How much longer the held markers wait: nothing once their DT has come or the time is up.
    std::chrono::steady_clock::duration heldForLocked() const;

    Poco::Logger& _logger;
    TOLK::EpochTimeZekMsg _etMsg;
    TOLK::EpochEndZekMsg _eeMsg;
    int _msPerDay = 86400000;
    int _imuSolutionPeriodMs = 0;
    std::atomic<std::int64_t> _lastDtTime{-1};
    // Under _mutex: the markers held for the DT of their epoch, at `_heldAt`, until `_heldUntil`
    // at the latest, and how the dispatch thread is woken for them. `_holding` tells the dispatch
    // thread without the lock whether any are held.
    std::atomic<bool> _holding{false};
    bool _held = false;
    bool _wakeAsked = false;
    Poco::Timestamp _heldAt{0};
    std::chrono::steady_clock::time_point _heldUntil;
    std::function<void()> _wake;
    // The centre the DT observer was added to, so that it is removed from the same one.
    std::shared_ptr<zek::NotificationCenter> _dtCentre;
    // The epoch whose blocks are arriving, the kind expected to close it, and the kinds that
    // were due but did not come.
    std::int64_t _openEpoch = 0;
    util::notification::TYPE _closingType = util::notification::NO_TYPE;
    bool _closed = false;
    std::set<util::notification::TYPE> _absent;
};
