#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include <Poco/AutoPtr.h>
#include <Poco/Notification.h>
#include <Poco/Timestamp.h>

// One SBF block travelling through the program. The block bytes are shared, never copied.
class SbfNotification : public Poco::Notification {
  public:
    using Ptr = Poco::AutoPtr<SbfNotification>;
    using Block = std::shared_ptr<std::vector<std::uint8_t>>;

    SbfNotification(Block block, Poco::Timestamp timestamp, std::uint32_t flags = 0)
        : block(std::move(block)), timestamp(timestamp), flags(flags) {}
    // Re-typing copy: takes the block over from the source.
    SbfNotification(SbfNotification& source)
        : block(std::move(source.block)), timestamp(source.timestamp), flags(source.flags) {}

    // Block number (ID & 0x1FFF), 0 when the block is shorter than its header.
    std::uint16_t blockNumber() const;
    std::uint16_t blockLength() const;

    std::unordered_map<std::uint8_t, bool> satelliteFlags;
    std::unordered_map<std::uint8_t, std::uint8_t> satelliteValues;
    std::array<std::uint8_t, 4> statusBytes{};
    Block block;
    Poco::Timestamp timestamp;
    std::uint32_t flags = 0;

  protected:
    ~SbfNotification() override;
};

// Blocks of one read, queued as one entry so that the dispatch thread wakes once for all of
// them; it takes them in order, each as if it had been queued alone. `waiting` counts the queued
// blocks that are not dispatched yet (the queue itself counts entries).
class SbfBlockBatch : public Poco::Notification {
  public:
    using Ptr = Poco::AutoPtr<SbfBlockBatch>;
    using Counter = std::shared_ptr<std::atomic<std::size_t>>;

    // Most blocks of one read queued as one entry.
    static constexpr std::size_t kHeldBlocks = 8;

    explicit SbfBlockBatch(Counter waiting) : waiting(std::move(waiting)) {}

    std::vector<SbfNotification::Ptr> blocks;
    Counter waiting;

  protected:
    ~SbfBlockBatch() override = default;
};

#define ZEK_SBF_NOTIFICATION(Name, Number)                                  \
    class Name : public SbfNotification {                                   \
      public:                                                               \
        static constexpr std::uint16_t kBlockNumber = Number;               \
        explicit Name(SbfNotification& source) : SbfNotification(source) {} \
    }

ZEK_SBF_NOTIFICATION(SbfNotificationDop, 4001);
ZEK_SBF_NOTIFICATION(SbfNotificationGALNav, 4002);
ZEK_SBF_NOTIFICATION(SbfNotificationGALAlm, 4003);
ZEK_SBF_NOTIFICATION(SbfNotificationGloNav, 4004);
ZEK_SBF_NOTIFICATION(SbfNotificationGloAlm, 4005);
ZEK_SBF_NOTIFICATION(SbfNotificationPvtCartesian, 4006);
ZEK_SBF_NOTIFICATION(SbfNotificationPvtGeodetic, 4007);
ZEK_SBF_NOTIFICATION(SbfNotificationChannelStatus, 4013);
ZEK_SBF_NOTIFICATION(SbfNotificationReceiverStatus, 4014);
ZEK_SBF_NOTIFICATION(SbfNotificationMeasEpoch, 4027);
ZEK_SBF_NOTIFICATION(SbfNotificationGALUtc, 4031);
ZEK_SBF_NOTIFICATION(SbfNotificationGloTime, 4036);
ZEK_SBF_NOTIFICATION(SbfNotificationBBSamples, 4040);
ZEK_SBF_NOTIFICATION(SbfNotificationBaseVectorCart, 4043);
ZEK_SBF_NOTIFICATION(SbfNotificationNTRIPClientStatus, 4053);
ZEK_SBF_NOTIFICATION(SbfNotificationBdsNav, 4081);
ZEK_SBF_NOTIFICATION(SbfNotificationQualityInd, 4082);
ZEK_SBF_NOTIFICATION(SbfNotificationInputLink, 4090);
ZEK_SBF_NOTIFICATION(SbfNotificationRFStatus, 4092);
ZEK_SBF_NOTIFICATION(SbfNotificationQZSNav, 4095);
ZEK_SBF_NOTIFICATION(SbfNotificationGISStatus, 4107);
ZEK_SBF_NOTIFICATION(SbfNotificationQZSAlm, 4116);
ZEK_SBF_NOTIFICATION(SbfNotificationBdsAlm, 4119);
ZEK_SBF_NOTIFICATION(SbfNotificationBdsIon, 4120);
ZEK_SBF_NOTIFICATION(SbfNotificationNTRIPServerStatus, 4122);
ZEK_SBF_NOTIFICATION(SbfNotificationGpsNav, 5891);
ZEK_SBF_NOTIFICATION(SbfNotificationGpsAlm, 5892);
ZEK_SBF_NOTIFICATION(SbfNotificationGpsIon, 5893);
ZEK_SBF_NOTIFICATION(SbfNotificationGpsUtc, 5894);
ZEK_SBF_NOTIFICATION(SbfNotificationGEONav, 5896);
ZEK_SBF_NOTIFICATION(SbfNotificationGEOAlm, 5897);
ZEK_SBF_NOTIFICATION(SbfNotificationPosCovCartesian, 5905);
ZEK_SBF_NOTIFICATION(SbfNotificationPosCovGeodetic, 5906);
ZEK_SBF_NOTIFICATION(SbfNotificationVelCovCartesian, 5907);
ZEK_SBF_NOTIFICATION(SbfNotificationVelCovGeodetic, 5908);
ZEK_SBF_NOTIFICATION(SbfNotificationGEONetworkTime, 5918);
ZEK_SBF_NOTIFICATION(SbfNotificationDiffCorrIn, 5919);
ZEK_SBF_NOTIFICATION(SbfNotificationEndOfMeas, 5922);
ZEK_SBF_NOTIFICATION(SbfNotificationExtEvent, 5924);
ZEK_SBF_NOTIFICATION(SbfNotificationAttEuler, 5938);
ZEK_SBF_NOTIFICATION(SbfNotificationAttCovEuler, 5939);
ZEK_SBF_NOTIFICATION(SbfNotificationBaseStation, 5949);

#undef ZEK_SBF_NOTIFICATION

// The typed notification of a block number, built with the re-typing copy (ChannelStatus keeps
// its maps and status bytes); null when the number has no class.
SbfNotification::Ptr retypeSbfNotification(std::uint16_t number, SbfNotification& source);
// True when the block number has a notification class.
bool hasSbfNotificationClass(std::uint16_t number);

// The typed notifications of one posting thread, kept and refilled in place once no receiver
// holds them any more, so that re-typing a block costs no allocation after the first epochs.
class SbfNotificationPool {
  public:
    static constexpr std::size_t kClasses = 42;

    // As retypeSbfNotification, with a kept notification where one is free.
    SbfNotification::Ptr retype(std::uint16_t number, SbfNotification& source);
    // After posting: drops the caller's reference, and the block when no receiver kept it.
    void settle(SbfNotification::Ptr& posted);

  private:
    struct Slots {
        std::array<SbfNotification::Ptr, 4> kept;
        std::size_t next = 0;
    };
    std::array<Slots, kClasses> _slots;
};
