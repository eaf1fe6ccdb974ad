#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include <Poco/Logger.h>
#include <Poco/Runnable.h>

#include "sbfSubsystem/SbfBlockQueue.h"

#include "notification/NotificationCenter.h"
#include "sbfSubsystem/SbfDispatchHooks.h"
#include "sbfSubsystem/SbfNotification.h"

// The dispatch thread "SBF_Converter": checks each queued block, passes it to the data logger
// and the positioning hooks, and posts it typed by block number on the SBF centre.
class SBFtoZEKConverter : public Poco::Runnable {
  public:
    SBFtoZEKConverter(std::shared_ptr<zek::NotificationCenter> sbfCenter,
                      std::shared_ptr<SbfBlockQueue> queue);

    void run() override;
    // Ends the loop and wakes the queue; the owner joins the thread.
    void stop();
    // Dispatches what is queued now on the calling thread, as the loop does (tests, fuzzing).
    void dispatchQueued();

    static unsigned char convertSVID2USI(unsigned char svid);

    // Hooks of the positioning subsystem and the SBF data logger; null restores the no-op ones.
    static void setPositioningHooks(std::shared_ptr<SbfPositioningHooks> hooks);
    static void setBlockLogger(SbfBlockLoggerIF* logger);
    // The converter whose held output this thread lets go (the epoch markers); before start().
    void setHeldOutput(SbfHeldOutput* output);

    // Blocks of this number that passed the checks here, since construction.
    std::uint32_t dispatchedCount(std::uint16_t number) const {
        return counts[number & 0x1FFF].load(std::memory_order_relaxed);
    }
    std::uint64_t dispatchedTotal() const { return total.load(std::memory_order_acquire); }

  private:
    void installHooks();
    void consider(Poco::Notification* next);
    void considerBlock(Poco::Notification* next);
    void handle(SbfNotification::Ptr notification);

    std::shared_ptr<zek::NotificationCenter> sbfCenter;
    std::shared_ptr<SbfBlockQueue> queue;
    SbfBlockLoggerIF* sbfLogger = nullptr;
    std::shared_ptr<SbfPositioningHooks> hooks;
    SbfHeldOutput* held = nullptr;
    SbfNotificationPool typedPool;
    Poco::Logger& dispatchLogger;
    std::atomic<bool> running{true};
    std::array<std::atomic<std::uint32_t>, 8192> counts{};
    std::atomic<std::uint64_t> total{0};
    std::int32_t lastLeapSeconds = 0;
    bool leapSeen = false;
};
