#include "sbfSubsystem/converters/SbfConverterBase.h"

#include <algorithm>
#include <typeinfo>

#include <Poco/Exception.h>
#include <Poco/Util/Application.h>

#include "config/ConfigUtil.h"
#include "loggers/DebugLogger.h"
#include "notificationCacheSubsystem/NotificationCacheSubsystem.h"
#include "sbfSubsystem/MosaicDataCache.h"
#include "sbfSubsystem/converters/SbfConverterRT.h"

namespace {

std::mutex hooksMutex;
SbfConverter::CacheInvalidator cacheInvalidator;
// Found once by the SBF subsystem: a look-up walks every subsystem with a cast.
std::atomic<NotificationCacheSubsystem*> knownCache{nullptr};

void invalidateInApplicationCache(util::notification::TYPE type) {
    if (NotificationCacheSubsystem* cache = knownCache.load(std::memory_order_acquire)) {
        cache->invalidateNotification(type);
        return;
    }
    // No application (tools, tests) or no cache in it: nothing is cached, nothing to withdraw.
    try {
        Poco::Util::Application::instance().getSubsystem<NotificationCacheSubsystem>().invalidateNotification(type);
    } catch (const Poco::Exception&) {
    }
}

// A small number for a notification class, the same in every route table; kClassNumbers when
// more classes than that turned up. One post offers the same notification to every converter in
// turn, so this thread's last answer is kept.
constexpr std::size_t kClassNumbers = 64;
std::size_t classNumber(const std::type_info& type) {
    static std::array<std::atomic<const std::type_info*>, kClassNumbers> known{};
    thread_local const std::type_info* lastType = nullptr;
    thread_local std::size_t lastNumber = 0;
    if (&type == lastType)
        return lastNumber;
    std::size_t number = kClassNumbers;
    for (std::size_t i = 0; i < kClassNumbers; ++i) {
        const std::type_info* entry = known[i].load(std::memory_order_acquire);
        if (entry == nullptr)
            known[i].compare_exchange_strong(entry, &type, std::memory_order_acq_rel);
        // Still null: the slot is now this class's; otherwise it holds the class put there first.
        if (entry == nullptr || entry == &type) {
            number = i;
            break;
        }
    }
    lastType = &type;
    lastNumber = number;
    return number;
}

}  // namespace

bool SbfRouteTable::add(const SbfRoute& route) {
    // Subscriptions come from one thread at a time (start-up, stop); posts only read.
    const unsigned end = _end.load(std::memory_order_relaxed);
    for (unsigned i = 0; i < end; ++i) {
        if (_slots[i].load(std::memory_order_relaxed) == nullptr) {
            _slots[i].store(&route, std::memory_order_release);
            forget();
            return true;
        }
    }
    if (end == kSlots)
        return false;
    _slots[end].store(&route, std::memory_order_release);
    _end.store(end + 1, std::memory_order_release);
    forget();
    return true;
}

bool SbfRouteTable::remove(const SbfRoute& route) {
    const unsigned end = _end.load(std::memory_order_relaxed);
    for (unsigned i = 0; i < end; ++i) {
        if (_slots[i].load(std::memory_order_relaxed) == &route) {
            _slots[i].store(nullptr, std::memory_order_release);
            forget();
            return true;
        }
    }
    return false;
}

void SbfRouteTable::forget() {
    _generation.fetch_add(1, std::memory_order_acq_rel);
    for (auto& kept : _byClass)
        kept.store(0, std::memory_order_release);
}

unsigned SbfRouteTable::computeRoutes(Poco::Notification* notification) const {
    unsigned routes = 0;
    const unsigned end = this->end();
    for (unsigned i = 0; i < end; ++i) {
        const SbfRoute* route = at(i);
        if (route != nullptr && route->accepts(notification))
            routes |= 1u << i;
    }
    return routes;
}

unsigned SbfRouteTable::routesFor(Poco::Notification* notification) const {
    if (notification == nullptr)
        return 0;
    const std::size_t number = classNumber(typeid(*notification));
    if (number >= kClasses)
        return computeRoutes(notification);
    // The generation read before the routes: a change meanwhile leaves an answer that the next
    // post sees as stale.
    const std::uint32_t generation = (_generation.load(std::memory_order_acquire) & 0x7FFF) << 17;
    const std::uint32_t kept = _byClass[number].load(std::memory_order_acquire);
    if ((kept & kKnown) != 0 && (kept & ~(kKnown | 0xFFFFu)) == generation)
        return kept & 0xFFFFu;
    const unsigned routes = computeRoutes(notification);
    _byClass[number].store(generation | kKnown | routes, std::memory_order_release);
    return routes;
}

bool SbfRouteTable::empty() const {
    const unsigned end = _end.load(std::memory_order_acquire);
    for (unsigned i = 0; i < end; ++i)
        if (_slots[i].load(std::memory_order_acquire) != nullptr)
            return false;
    return true;
}

void SbfConverterObserver::notify(Poco::Notification* notification) const {
    const unsigned routes = _routes->routesFor(notification);
    if (routes == 0)
        return;
    const unsigned end = _routes->end();
    for (unsigned i = 0; i < end; ++i) {
        if ((routes & (1u << i)) == 0)
            continue;
        const SbfRoute* route = _routes->at(i);
        if (route == nullptr)
            continue;
        std::lock_guard<std::recursive_mutex> guard(_mutex);
        if (_owner == nullptr)
            return;
        route->deliver(*_owner, notification);
    }
}

bool SbfConverterObserver::equals(const Poco::AbstractObserver& other) const {
    const auto* same = dynamic_cast<const SbfConverterObserver*>(&other);
    return same != nullptr && same->_owner == _owner;
}

bool SbfConverterObserver::accepts(Poco::Notification* notification, const char*) const {
    return _routes->routesFor(notification) != 0;
}

void SbfConverterObserver::disable() {
    std::lock_guard<std::recursive_mutex> guard(_mutex);
    _owner = nullptr;
}

void SbfConverter::ConvertSatID(unsigned char usi, unsigned char freqNr, unsigned char& satIndex,
                                unsigned char& gloSlot) {
    if (usi >= 38 && usi <= 70) {
        satIndex = static_cast<unsigned char>(freqNr + 37);
        gloSlot = static_cast<unsigned char>(usi - 37);
        MosaicDataCache::getInstance().SetFcn(usi - 38, static_cast<int>(freqNr) - 8);
        return;
    }
    satIndex = usi;
    gloSlot = 255;
}

void SbfConverter::setCacheInvalidator(CacheInvalidator invalidator) {
    std::lock_guard<std::mutex> lock(hooksMutex);
    cacheInvalidator = std::move(invalidator);
}

void SbfConverter::setApplicationCache(NotificationCacheSubsystem* cache) {
    knownCache.store(cache, std::memory_order_release);
}

void SbfConverter::invalidateCached(util::notification::TYPE type) {
    CacheInvalidator invalidator;
    {
        std::lock_guard<std::mutex> lock(hooksMutex);
        invalidator = cacheInvalidator;
    }
    if (invalidator)
        invalidator(type);
    else
        invalidateInApplicationCache(type);
}

// The receiver-time converter owns the stamp (it also keeps the UTC date of the last block).
void SbfConverter::tagEpoch(const std::vector<std::uint8_t>& block, TOLK::RcvTimeZekMsg& tag) {
    SbfConverterRT::convertSbfToRT(sbf::BlockView(block), &tag);
}

sbf::BlockView SbfConverter::blockView(const SbfNotification& n) {
    if (!n.block)
        return {};
    const sbf::BlockView whole(*n.block);
    const auto length = whole.length();
    if (!length)
        return whole;
    return sbf::BlockView(n.block->data(), std::min<std::size_t>(*length, n.block->size()));
}

void SbfConverter::fetchZekCenter() {
    if (!_zekNotifCenter)
        ConfigUtil::getInstance().getNotificationCenter(eMsgType::ZEK, _zekNotifCenter);
}

bool SbfConverter::acceptBlock(const SbfNotification& n, std::uint16_t expectedNumber, Poco::Logger& logger,
                               const char* where) {
    _timestamp = n.timestamp;
    const auto id = blockView(n).id();
    if (id && sbf::blockNumber(*id) == expectedNumber)
        return true;
    _blockLines.occursWithId(logger, Poco::Message::PRIO_CRITICAL, "Unexpected block header ID", id, [&] {
        return fmt::format("{} - Unexpected block header ID: {}", where, id.value_or(0));
    });
    return false;
}
