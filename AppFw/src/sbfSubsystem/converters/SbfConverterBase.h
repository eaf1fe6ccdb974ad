#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <typeinfo>
#include <unordered_map>

#include <Poco/Logger.h>
#include <Poco/Timestamp.h>

#include "notification/KindObserver.h"
#include "notification/MsgNotification.h"
#include "notification/NotificationCenter.h"
#include "notification/NotificationType.h"
#include "sbf/Sbf.h"
#include "sbfSubsystem/SbfNotification.h"
#include "sbfSubsystem/converters/SbfBlockLines.h"
#include "zekMessages/ZekMsgBuilders.h"

class SbfConverter;
class NotificationCacheSubsystem;

// A class of SBF notification that a converter takes, and its handler.
struct SbfRoute {
    bool (*accepts)(Poco::Notification*);
    void (*deliver)(SbfConverter&, Poco::Notification*);
};

// The routes of one converter. Shared by the converter and its observer's copies in the centre,
// so that a post in flight reads them after the converter is gone. Slots are never moved: a post
// reads them without a lock while a subscribe adds one.
class SbfRouteTable {
  public:
    static constexpr unsigned kSlots = 16;
    bool add(const SbfRoute& route);
    bool remove(const SbfRoute& route);
    bool empty() const;
    unsigned end() const { return _end.load(std::memory_order_acquire); }
    const SbfRoute* at(unsigned i) const { return _slots[i].load(std::memory_order_acquire); }
    // Bit i set when route i takes the notification. Every block is offered to every converter,
    // and most take none of it: the answer is kept per notification class, so a post costs each
    // converter one look-up rather than a cast per route.
    unsigned routesFor(Poco::Notification* notification) const;

  private:
    unsigned computeRoutes(Poco::Notification* notification) const;
    // After a change of routes: every kept answer is asked again.
    void forget();

    // Classes told apart by a small number (as many as the class numbers); more are asked route
    // by route.
    static constexpr std::size_t kClasses = 64;
    // Per class: routes mask (bits 0-15), known (bit 16), routes' generation (bits 17-31).
    static constexpr std::uint32_t kKnown = 1u << 16;
    static_assert(kSlots <= 16, "a class's routes are kept in 16 bits");
    mutable std::array<std::atomic<std::uint32_t>, kClasses> _byClass{};
    std::atomic<std::uint32_t> _generation{0};
    std::array<std::atomic<const SbfRoute*>, kSlots> _slots{};
    std::atomic<unsigned> _end{0};
};

// A converter's one observer on the SBF centre, for every class it takes. The centre hands every
// post to every observer, so one per converter rather than one per converter and class keeps
// that walk short; converters still get a post in the order they subscribed. A post that no
// route takes costs neither a lock nor a cast; removal waits for a delivery in flight.
class SbfConverterObserver : public Poco::AbstractObserver {
  public:
    SbfConverterObserver(SbfConverter& owner, std::shared_ptr<SbfRouteTable> routes)
        : _owner(&owner), _routes(std::move(routes)) {}
    SbfConverterObserver(const SbfConverterObserver& other)
        : Poco::AbstractObserver(other), _owner(other._owner), _routes(other._routes) {}

    void notify(Poco::Notification* notification) const override;
    bool equals(const Poco::AbstractObserver& other) const override;
    bool accepts(Poco::Notification* notification, const char* = nullptr) const override;
    Poco::AbstractObserver* clone() const override { return new SbfConverterObserver(*this); }
    void disable() override;

  private:
    SbfConverter* _owner;
    std::shared_ptr<SbfRouteTable> _routes;
    // Re-entrant: a handler may unsubscribe its own converter.
    mutable std::recursive_mutex _mutex;
};

// Base of every SBF converter. A converter observes SBF blocks on the SBF centre, builds receiver
// messages from them and posts each on the receiver-message centre. The helpers below carry the
// parts every converter shares: observer set-up with its log lines, the block check, posting,
// withdrawing a cached message, epoch tags of multi-input converters and the per-satellite store.
class SbfConverter {
  public:
    virtual ~SbfConverter() = default;
    virtual void subscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) = 0;
    virtual void unsubscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) = 0;

    // Receiver satellite index and GLONASS slot (255 when none) of a satellite index from the
    // SVID mapping; a GLONASS index takes 45 + its frequency channel, and the slot's channel is
    // recorded in the module data cache.
    static void ConvertSatID(unsigned char usi, unsigned char freqNr, unsigned char& satIndex,
                             unsigned char& gloSlot);

    // Withdraws the cached message of a TYPE. Default: the application's notification cache,
    // when there is one. Tests install their own.
    using CacheInvalidator = std::function<void(util::notification::TYPE)>;
    static void setCacheInvalidator(CacheInvalidator invalidator);
    // The application's cache, while it is there (the SBF subsystem sets it and clears it).
    static void setApplicationCache(NotificationCacheSubsystem* cache);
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
    // "<where> - Unexpected block header ID: <id>", once a stretch, and returns false.
    bool acceptBlock(const SbfNotification& n, std::uint16_t expectedNumber, Poco::Logger& logger,
                     const char* where);

    // Observer set-up with the written-out name ("SbfConverterDP{SbfNotificationDop}"). Every class
    // a converter takes is a route of its one observer on the centre (see SbfConverterObserver).
    template <class N, class C>
    void subscribeNamed(const std::string& name, const std::shared_ptr<zek::NotificationCenter>& center,
                        Poco::Logger& logger) {
        const SbfRoute& route = routeOf<C, N>();
        SbfConverterObserver observer(*this, _routes);
        const bool routed = _routes->add(route);
        if (routed && !center->hasObserver(observer))
            center->addObserver(observer);
        if (routed && center->hasObserver(observer))
            logger.information(name + " observer subscribed successfully");
        else
            logger.critical("Failed to subscribe " + name + " observer");
    }
    template <class N, class C>
    void unsubscribeNamed(const std::string& name, const std::shared_ptr<zek::NotificationCenter>& center,
                          Poco::Logger& logger) {
        SbfConverterObserver observer(*this, _routes);
        if (center->hasObserver(observer) && _routes->remove(routeOf<C, N>())) {
            if (_routes->empty())
                center->removeObserver(observer);
            logger.information(name + " observer unsubscribed successfully");
            return;
        }
        logger.critical("Failed to unsubscribe " + name + " observer");
    }
    // The same with the short name; the class part is the compiler's type name of C
    // ("14SbfConverterDO{PvtCartesian}").
    template <class N, class C>
    void subscribeObserver(const std::string& shortName, const std::shared_ptr<zek::NotificationCenter>& center,
                           Poco::Logger& logger) {
        subscribeNamed<N, C>(typeName<C>(shortName), center, logger);
    }
    template <class N, class C>
    void unsubscribeObserver(const std::string& shortName,
                             const std::shared_ptr<zek::NotificationCenter>& center, Poco::Logger& logger) {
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
        // A converter posts a handful of kinds: found by a short scan, not a hash per post.
        PoolSlots& slots = poolOf(TYPE);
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
    // What the module's blocks may make this converter say at every block.
    SbfBlockLines _blockLines;
    std::mutex _mutex;
    std::string _combinedText;
    std::shared_ptr<zek::NotificationCenter> _zekNotifCenter;

  private:
    // One per handler: whether a post is of its class, and the call of the converter's handler.
    template <class C, class N>
    static const SbfRoute& routeOf() {
        static const SbfRoute route{
            [](Poco::Notification* n) { return notification::KindOf<N>::cast(n) != nullptr; },
            [](SbfConverter& owner, Poco::Notification* n) {
                N* typed = notification::KindOf<N>::cast(n);
                if (typed == nullptr)
                    return;
                Poco::AutoPtr<N> held(typed, true);
                void (C::*handler)(const Poco::AutoPtr<N>&) = &C::convertSbfBlock;
                (static_cast<C&>(owner).*handler)(held);
                owner._blockLines.blockDone();
            }};
        return route;
    }
    std::shared_ptr<SbfRouteTable> _routes = std::make_shared<SbfRouteTable>();

    struct PoolSlots {
        // Room for a kind posted several times an epoch while a logger holds a few epochs of it.
        std::array<Poco::AutoPtr<ZekMsgNotification>, 16> kept;
        std::size_t next = 0;
    };
    PoolSlots& poolOf(std::uint32_t type) {
        for (auto& [kind, slots] : _pool)
            if (kind == type)
                return slots;
        return _pool.emplace_back(type, PoolSlots{}).second;
    }
    std::mutex _poolMutex;
    // Slots stay where they are: a deque grows without moving them.
    std::deque<std::pair<std::uint32_t, PoolSlots>> _pool;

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
