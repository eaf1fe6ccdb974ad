#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <typeinfo>
#include <unordered_map>

#include <Poco/Logger.h>
#include <Poco/NotificationCenter.h>
#include <Poco/Timestamp.h>

#include "notification/KindObserver.h"
#include "notification/MsgNotification.h"
#include "notification/NotificationType.h"
#include "sbf/Sbf.h"
#include "sbfSubsystem/SbfNotification.h"
#include "zekMessages/ZekMsgBuilders.h"

// Base of every SBF converter. A converter observes SBF blocks on the SBF centre, builds receiver
// messages from them and posts each on the receiver-message centre. The helpers below carry the
// parts every converter shares: observer set-up with its log lines, the block check, posting,
// withdrawing a cached message, epoch tags of multi-input converters and the per-satellite store.
class SbfConverter {
  public:
    virtual ~SbfConverter() = default;
    virtual void subscribe(std::shared_ptr<Poco::NotificationCenter> sbfCenter) = 0;
    virtual void unsubscribe(std::shared_ptr<Poco::NotificationCenter> sbfCenter) = 0;

    // Receiver satellite index and GLONASS slot (255 when none) of a satellite index from the
    // SVID mapping; a GLONASS index takes 45 + its frequency channel, and the slot's channel is
    // recorded in the module data cache.
    static void ConvertSatID(unsigned char usi, unsigned char freqNr, unsigned char& satIndex,
                             unsigned char& gloSlot);

    // Withdraws the cached message of a TYPE. Default: the application's notification cache,
    // when there is one. Tests install their own.
    using CacheInvalidator = std::function<void(util::notification::TYPE)>;
    static void setCacheInvalidator(CacheInvalidator invalidator);
    // Withdraws the cached message of a kind (also for the laser aid's ND).
    static void invalidateCached(util::notification::TYPE type);

    // Fills an input's epoch tag "~~" from the block header: time of day TOW mod 86400000 ms,
    // framed. With TOW or WNc do-not-use the tag keeps its previous content (warning logged).
    static void tagEpoch(const std::vector<std::uint8_t>& block, TOLK::RcvTimeZekMsg& tag);

  protected:
    // The bytes of a block that its own Length covers; outside data, so never trust one of them.
    static sbf::BlockView blockView(const SbfNotification& n);

    // Takes the receiver-message centre once; a failed look-up is retried by the next subscribe.
    void fetchZekCenter();

    // Sets _timestamp and checks the block number. On a mismatch logs at critical
    // "<where> - Unexpected block header ID: <id>" and returns false.
    bool acceptBlock(const SbfNotification& n, std::uint16_t expectedNumber, Poco::Logger& logger,
                     const char* where);

    // Observer set-up with the written-out name ("SbfConverterDP{SbfNotificationDop}").
    template <class N, class C>
    void subscribeNamed(const std::string& name, const std::shared_ptr<Poco::NotificationCenter>& center,
                        Poco::Logger& logger) {
        KindObserver<C, N> observer(static_cast<C&>(*this), &C::convertSbfBlock);
        center->addObserver(observer);
        if (center->hasObserver(observer))
            logger.information(name + " observer subscribed successfully");
        else
            logger.critical("Failed to subscribe " + name + " observer");
    }
    template <class N, class C>
    void unsubscribeNamed(const std::string& name, const std::shared_ptr<Poco::NotificationCenter>& center,
                          Poco::Logger& logger) {
        KindObserver<C, N> observer(static_cast<C&>(*this), &C::convertSbfBlock);
        if (center->hasObserver(observer)) {
            center->removeObserver(observer);
            if (!center->hasObserver(observer)) {
                logger.information(name + " observer unsubscribed successfully");
                return;
            }
        }
        logger.critical("Failed to unsubscribe " + name + " observer");
    }
    // The same with the short name; the class part is the compiler's type name of C
    // ("14SbfConverterDO{PvtCartesian}").
    template <class N, class C>
    void subscribeObserver(const std::string& shortName, const std::shared_ptr<Poco::NotificationCenter>& center,
                           Poco::Logger& logger) {
        subscribeNamed<N, C>(typeName<C>(shortName), center, logger);
    }
    template <class N, class C>
    void unsubscribeObserver(const std::string& shortName,
                             const std::shared_ptr<Poco::NotificationCenter>& center, Poco::Logger& logger) {
        unsubscribeNamed<N, C>(typeName<C>(shortName), center, logger);
    }

    // Posts a copy of a frame as ZekNotification<TYPE> with _timestamp. Without the
    // receiver-message centre logs `missingCenterText` at critical and posts nothing.
    template <std::uint32_t TYPE>
    bool postZek(const std::string& frame, Poco::Logger& logger, const char* missingCenterText) {
        if (!_zekNotifCenter) {
            logger.critical(missingCenterText);
            return false;
        }
        _zekNotifCenter->postNotification(pooledZek<TYPE>(frame));
        return true;
    }

    // A ZekNotification<TYPE> holding `frame` and _timestamp: one of this converter's own that no
    // receiver holds any longer, refilled in place, or a new one, kept for later epochs. After
    // the first epochs a message costs no allocation of ours.
    template <std::uint32_t TYPE>
    Poco::Notification::Ptr pooledZek(const std::string& frame) {
        std::lock_guard<std::mutex> lock(_poolMutex);
        PoolSlots& slots = _pool[TYPE];
        for (auto& n : slots.kept)
            if (n && n->reuse(frame, _timestamp))
                return Poco::Notification::Ptr(n.get(), true);
        // All still held (the output cache keeps the last one, a queue a few more): the oldest
        // slot takes a new one and leaves the old to its holders.
        auto& slot = slots.kept[slots.next];
        slots.next = (slots.next + 1) % slots.kept.size();
        slot = new ZekNotification<TYPE>(frame, _timestamp);
        return Poco::Notification::Ptr(slot.get(), true);
    }

    Poco::Timestamp _timestamp{0};
    std::mutex _mutex;
    std::string _combinedText;
    std::shared_ptr<Poco::NotificationCenter> _zekNotifCenter;

  private:
    struct PoolSlots {
        std::array<Poco::AutoPtr<ZekMsgNotification>, 4> kept;
        std::size_t next = 0;
    };
    std::mutex _poolMutex;
    std::unordered_map<std::uint32_t, PoolSlots> _pool;

    template <class C>
    static std::string typeName(const std::string& shortName) {
        return std::string(typeid(C).name()) + "{" + shortName + "}";
    }
};

// Epoch tags of a converter with several inputs: each input's "~~" from its last block. The
// converter publishes when all tags are equal.
template <std::size_t Inputs>
class SbfEpochTags {
  public:
    // Tags input `index` with its block and tells whether every input now carries the same epoch.
    bool tagAndMatch(std::size_t index, const std::vector<std::uint8_t>& block) {
        SbfConverter::tagEpoch(block, tags[index]);
        for (const auto& t : tags)
            if (!t.hasEqualData(tags[index]))
                return false;
        return true;
    }
    // Debug line of a mismatch: "<Class>::convertSbfBlock<<Notification>> - Data is not ready ...".
    static void logMismatch(Poco::Logger& logger, const char* className, const char* notificationName) {
        if (logger.debug())
            logger.debug(std::string(className) + "::convertSbfBlock<" + notificationName +
                         "> - Data is not ready to publish: timestamp mismatch!");
    }

    TOLK::RcvTimeZekMsg tags[Inputs];
};

// Per-satellite frame store of the almanac and ephemeris converters: the latest frame of each
// satellite, kept for the converter's life; every publication sends all of them.
struct SbfSatFrameStore {
    std::unordered_map<unsigned char, std::string> _messagesBySv;

    void store(unsigned char sv, const std::string& frame) { _messagesBySv[sv] = frame; }
    // Concatenates every stored frame into `combined` under `mutex`.
    void combine(std::string& combined, std::mutex& mutex) const {
        std::lock_guard<std::mutex> lock(mutex);
        combined.clear();
        for (const auto& [sv, frame] : _messagesBySv)
            combined += frame;
    }
};
