/*
 * Turns posts on the receiver and correction centres into the messages one client has subscribed
 * to, and hands them to that client's write function. A Hub observes a centre once for all
 * writers, classifies each post and calls onPosted of the managers that joined. Epoch posts make
 * the manager fetch due messages from the notification cache, whereas events and correction frames
 * are written as they arrive. Subscriptions, report times and the RTCM 2 state are guarded by the
 * manager's recursive mutex, and the destructor must leave the hubs before taking it.
 */
#include "notificationCacheSubsystem/MsgNotificationManager.h"

#include <atomic>
#include <string_view>
#include <mutex>
#include <vector>

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/Util/Application.h>
#include <fmt/format.h>

#include "config/ConfigUtil.h"
#include "loggers/DebugLogger.h"
#include "notificationCacheSubsystem/MsgReportWatchdog.h"
#include "notificationCacheSubsystem/NotificationCacheSubsystem.h"
#include "zekMessages/ZekMsgBuilders.h"

using util::notification::TYPE;
using util::notification::TypeUtils;

namespace {

// AV too: the automatic base sends one per averaged epoch and none once it is done.
bool isEventMessage(TYPE t) {
    using namespace util::notification;
    return t == RVS_BD || t == RVS_Bd || t == RVS_BE || t == RVS_EV || t == RVS_SD || t == RVS_wd || t == RVS_AV;
}

// Used when the constructor is given no cache. It needs a running Poco application with this
// subsystem registered; Poco throws otherwise.
NotificationCacheSubsystem& applicationCache() {
    return Poco::Util::Application::instance().getSubsystem<NotificationCacheSubsystem>();
}

}  // namespace

// The writers of one centre behind one observer on it. The centre hands every post to every
// observer, and the writers were two observers per port on the receiver-message centre: every
// message the converters post paid for both. A post is told apart once, writers are called
// in the order they were made, and leaving waits for a delivery in flight, as an observer's
// removal does.
struct MsgNotificationManager::HubMember {
    explicit HubMember(MsgNotificationManager& m) : manager(&m) {}
    // Null once the writer has left. A post that copied the member list before the departure still
    // meets this entry and skips it, so the pointer is read and cleared under the mutex below.
    MsgNotificationManager* manager;
    // Re-entrant: a writer's handler may end its own writer.
    std::recursive_mutex mutex;
};

// Writers own their hub through shared pointers and the registry holds weak ones, so the hub and
// its observer on the centre go away with the last writer.
class MsgNotificationManager::Hub {
  public:
    using Members = std::vector<std::shared_ptr<HubMember>>;

    // The hub of a centre and kind of post, made (and its observer added) for the first writer.
    static std::shared_ptr<Hub> of(const std::shared_ptr<zek::NotificationCenter>& centre, Classify classify) {
        static std::mutex registryMutex;
        static std::vector<std::weak_ptr<Hub>> registry;
        // Held from the search to the registration, so that two writers starting together cannot
        // make two hubs for the same centre and kind of post.
        std::lock_guard lock(registryMutex);
        std::shared_ptr<Hub> found;
        // One pass does two jobs: it drops entries whose hub is gone and finds the live one that
        // matches both centre and classifier.
        std::erase_if(registry, [&](const std::weak_ptr<Hub>& w) {
            auto h = w.lock();
            if (!h)
                return true;
            if (h->_centre == centre && h->_state->classify == classify)
                found = h;
            return false;
        });
        if (!found) {
            found = std::make_shared<Hub>(centre, classify);
            registry.push_back(found);
        }
        return found;
    }

    Hub(std::shared_ptr<zek::NotificationCenter> centre, Classify classify)
        : _centre(std::move(centre)), _state(std::make_shared<State>()) {
        _state->classify = classify;
        _centre->addObserver(Observer(_state));
    }
    // The temporary observer equals the registered one because both share the same State.
    ~Hub() { _centre->removeObserver(Observer(_state)); }

    std::shared_ptr<HubMember> add(MsgNotificationManager& manager) {
        auto member = std::make_shared<HubMember>(manager);
        std::lock_guard lock(_state->mutex);
        // Changes go into a copy: a post already walking the old list is undisturbed, and the new
        // writer is served from the next post that reads the list.
        auto next = std::make_shared<Members>(*_state->members);
        next->push_back(member);
        _state->members = std::move(next);
        return member;
    }

    void remove(const std::shared_ptr<HubMember>& member) {
        {
            // Waits until a delivery to this writer on another thread has ended; a call from the
            // writer's own handler passes, as the mutex is recursive. The pointer is cleared
            // before the list changes, so once this block ends no post can reach the manager,
            // whichever list it holds.
            std::lock_guard guard(member->mutex);
            member->manager = nullptr;
        }
        std::lock_guard lock(_state->mutex);
        auto next = std::make_shared<Members>(*_state->members);
        std::erase(*next, member);
        _state->members = std::move(next);
    }

  private:
    // Shared by the hub and the copies of its observer, so a copy still in use during a post keeps
    // valid data after the hub is gone.
    struct State {
        Classify classify = nullptr;
        std::mutex mutex;
        // Replaced whole on a change, so that a post reads it without holding the lock.
        std::shared_ptr<const Members> members = std::make_shared<Members>();
        std::atomic<bool> enabled{true};
    };

    class Observer : public Poco::AbstractObserver {
      public:
        explicit Observer(std::shared_ptr<State> state) : _state(std::move(state)) {}
        Observer(const Observer& other) : Poco::AbstractObserver(other), _state(other._state) {}

        void notify(Poco::Notification* n) const override {
            // Classified before any lock is taken, so a post of no interest costs no more than
            // this call.
            const Posted what = _state->classify(n);
            if (what == Posted::Nothing || !_state->enabled.load(std::memory_order_acquire))
                return;
            std::shared_ptr<const Members> members;
            {
                std::lock_guard lock(_state->mutex);
                members = _state->members;
            }
            for (const auto& m : *members) {
                // Held for the whole handler call. This is what remove() waits on, and it also
                // keeps two threads posting to this hub from entering the same writer together.
                std::lock_guard guard(m->mutex);
                if (m->manager != nullptr)
                    m->manager->onPosted(what, n);
            }
        }
        bool equals(const Poco::AbstractObserver& other) const override {
            const auto* same = dynamic_cast<const Observer*>(&other);
            // Identity of the State, not of the observer object, because clone() yields other
            // objects that must still count as the same observer.
            return same != nullptr && same->_state == _state;
        }
        bool accepts(Poco::Notification* n, const char* = nullptr) const override {
            return _state->classify(n) != Posted::Nothing;
        }
        Poco::AbstractObserver* clone() const override { return new Observer(*this); }
        void disable() override { _state->enabled.store(false, std::memory_order_release); }

      private:
        std::shared_ptr<State> _state;
    };

    std::shared_ptr<zek::NotificationCenter> _centre;
    std::shared_ptr<State> _state;
};

MsgNotificationManager::MsgNotificationManager(std::string clientName, WriteFunction write,
                                               NotificationCacheSubsystem* cache)
    : MsgSubscriptionManager(std::move(clientName)),
      writeFunction(std::move(write)),
      managerLogger(DebugLogger::getInstance().getLogger("MsgNotificationManager")),
      notificationCache(cache ? cache : &applicationCache()),
      rtcm2Sequence(0) {
    if (managerLogger.trace())
        managerLogger.trace(fmt::format("[{}] MsgNotificationManager", getClientName()));
    using P = Posted;
    // From the first join on, posts may arrive from other threads while the constructor is still
    // running, so whatever the handlers use must be set up before this point. The lambdas capture
    // nothing and convert to plain function pointers; Hub::of compares those pointers to let
    // managers share a hub.
    join(eMsgType::ZEK, [](Poco::Notification* n) {
        if (notification::KindOf<ZekNotification<181>>::cast(n) != nullptr)
            return P::ZekEpoch;
        // Every receiver message is posted there and few are events.
        const MsgNotification* m = notification::KindOf<MsgNotification>::cast(n);
        return m != nullptr && isEventMessage(m->getType()) ? P::Event : P::Nothing;
    });
    join(eMsgType::NMEA, [](Poco::Notification* n) {
        return notification::KindOf<NmeaNotification<27>>::cast(n) != nullptr ? P::NmeaEpoch : P::Nothing;
    });
    join(eMsgType::RTCMv2, [](Poco::Notification* n) {
        return notification::KindOf<RTCMv2::Notification>::cast(n) != nullptr ? P::Rtcm2 : P::Nothing;
    });
    join(eMsgType::RTCMv3, [](Poco::Notification* n) {
        return notification::KindOf<RTCMv3::Notification>::cast(n) != nullptr ? P::Rtcm3 : P::Nothing;
    });
    join(eMsgType::CMR, [](Poco::Notification* n) {
        return notification::KindOf<CMR::Notification>::cast(n) != nullptr ? P::Cmr : P::Nothing;
    });
}

void MsgNotificationManager::join(eMsgType type, Classify classify) {
    std::shared_ptr<zek::NotificationCenter> centre;
    // A centre that cannot be obtained is passed over, and the writer simply receives nothing from
    // it.
    if (config->getNotificationCenter(type, centre) != 0)
        return;
    Joined j;
    j.hub = Hub::of(centre, classify);
    j.member = j.hub->add(*this);
    joined.push_back(std::move(j));
}

// The casts repeat the test the classifier has already passed, so they yield an object here. The
// true argument makes the AutoPtr take a reference of its own; without it the destructor would
// release one that belongs to the poster.
void MsgNotificationManager::onPosted(Posted what, Poco::Notification* n) {
    switch (what) {
        case Posted::ZekEpoch:
            handleEpochIndicator(Poco::AutoPtr<ZekNotification<181>>(
                notification::KindOf<ZekNotification<181>>::cast(n), true));
            break;
        case Posted::Event:
            handleEventGeneratedNotifications(
                Poco::AutoPtr<MsgNotification>(notification::KindOf<MsgNotification>::cast(n), true));
            break;
        case Posted::NmeaEpoch:
            handleEpochIndicator(Poco::AutoPtr<NmeaNotification<27>>(
                notification::KindOf<NmeaNotification<27>>::cast(n), true));
            break;
        case Posted::Rtcm2:
            handleNotification(Poco::AutoPtr<RTCMv2::Notification>(
                notification::KindOf<RTCMv2::Notification>::cast(n), true));
            break;
        case Posted::Rtcm3:
            handleNotification(Poco::AutoPtr<RTCMv3::Notification>(
                notification::KindOf<RTCMv3::Notification>::cast(n), true));
            break;
        case Posted::Cmr:
            handleNotification(
                Poco::AutoPtr<CMR::Notification>(notification::KindOf<CMR::Notification>::cast(n), true));
            break;
        case Posted::Nothing:
            break;
    }
}

MsgNotificationManager::~MsgNotificationManager() {
    if (managerLogger.trace())
        managerLogger.trace(fmt::format("[{}] ~MsgNotificationManager", getClientName()));
    // Waits for a delivery to this writer in flight.
    for (auto& j : joined)
        j.hub->remove(j.member);
    joined.clear();
    std::lock_guard lock(mutex);
    lastReported.clear();
}

void MsgNotificationManager::subscribe(const MsgSubscription& s) {
    trace("subscribe");
    std::lock_guard lock(mutex);
    MsgSubscriptionManager::subscribe(s);
    // After the base has replaced any earlier element, which takes its attributes along.
    config->addInt(elementKey(std::get<msgsub::Type>(s)) + "[@original_count]", std::get<msgsub::Count>(s));
    // Time 0 and force stand in for an epoch here: the cached message goes out now even for an
    // on-change subscription.
    if (std::get<msgsub::Flags>(s) & (msgsub::kReportCachedAtOnce | msgsub::kReportCachedAtOnceAlt))
        checkConditionsAndReport(subscriptions.back(), 0, true);
}

void MsgNotificationManager::unsubscribe(const MsgSubscription& s) {
    trace("unsubscribe");
    std::lock_guard lock(mutex);
    MsgSubscriptionManager::unsubscribe(s);
    // Forgets the last report, so a later subscription to this type starts from 0 and its first
    // on-change message is not taken for an old one.
    lastReported.erase(std::get<msgsub::Type>(s));
}

// Only notes the epoch. The work is done by the epoch handler when a timestamp equals this one to
// the microsecond; 0 means nothing is pending.
void MsgNotificationManager::invalidate(long long time) {
    std::lock_guard lock(mutex);
    invalidateTime = time;
}

void MsgNotificationManager::invalidate() {
    std::lock_guard lock(mutex);
    // Works on a copy, since the subscriptions are dropped and made again below. The copy gets its
    // original count back and loses the switched-off flag first. Going through subscribe() also
    // means that report-at-once subscriptions are written again.
    auto list = getMessages();
    for (auto& c : list) {
        config->getInt(elementKey(std::get<msgsub::Type>(c)) + "[@original_count]",
                       std::get<msgsub::Count>(c));
        std::get<msgsub::Flags>(c) =
            static_cast<unsigned short>(std::get<msgsub::Flags>(c) & ~msgsub::kSwitchedOff);
    }
    unsubscribeAll();
    for (const auto& c : list)
        subscribe(c);
    syncWithMosaic();
}

void MsgNotificationManager::handleEpochIndicator(const Poco::AutoPtr<ZekNotification<181>>& n) {
    if (n.isNull())
        throw Poco::NullPointerException();
    Poco::AutoPtr<ZekMsgNotification> marker;
    {
        std::lock_guard lock(mutex);
        // The lock covers the choice of marker only. The empty marker is written ahead of the
        // messages of its epoch, and even when no message is due.
        marker = epochMarker(n->getTimestamp());
    }
    writeFunction(marker);
    handleEpochIndicator(eMsgType::ZEK, Poco::AutoPtr<MsgNotification>(n));
}

Poco::AutoPtr<ZekMsgNotification> MsgNotificationManager::epochMarker(const Poco::Timestamp& stamp) {
    for (auto& kept : epochMarkers)
        if (!kept.isNull() && kept->reuse(std::string_view(), stamp))
            return kept;
    // Every kept one is still queued at the writer: the next slot in turn takes a new one.
    auto& slot = epochMarkers[nextEpochMarker];
    nextEpochMarker = (nextEpochMarker + 1) % epochMarkers.size();
    slot = new ZekMsgNotification(util::notification::NO_TYPE, std::string(), stamp);
    return slot;
}

void MsgNotificationManager::handleEpochIndicator(const Poco::AutoPtr<NmeaNotification<27>>& n) {
    handleEpochIndicator(eMsgType::NMEA, Poco::AutoPtr<MsgNotification>(n));
}

void MsgNotificationManager::handleEpochIndicator(eMsgType centre, const Poco::AutoPtr<MsgNotification>& n) {
    trace("handleEpochIndicator");
    std::lock_guard lock(mutex);
    if (n.isNull())
        throw Poco::NullPointerException();
    const long long t = n->getTimestamp().epochMicroseconds();
    const long long ms = t / 1000;
    // Runs before the loop, so the renewed subscriptions already take part in this epoch. Clearing
    // the time afterwards makes it happen once.
    if (invalidateTime != 0 && invalidateTime == t) {
        invalidate();
        invalidateTime = 0;
    }
    // By index: a write function may change the list under this (recursive) lock.
    for (std::size_t i = 0; i < subscriptions.size(); ++i) {
        MsgSubscription& s = subscriptions[i];
        // An epoch serves the types of its own centre, so NMEA sentences wait for the NMEA epoch
        // and are not reported early by the ZEK one.
        if (TypeUtils::getNotificationCenterType(std::get<msgsub::Type>(s)) != centre)
            continue;
        const int interval = std::get<msgsub::Interval>(s);
        const int phase = std::get<msgsub::Phase>(s);
        // The phase must be positive because it is a divisor just below. On its multiples an
        // on-change message goes out even if unchanged: with phase 10000, the epoch at 20000 ms
        // forces a report.
        const bool onChange = (std::get<msgsub::Flags>(s) & msgsub::kOnChange) && phase > 0;
        if (onChange && ms % phase == 0)
            checkConditionsAndReport(s, t, true);
        else if (interval == 0 || ms % interval == 0)
            checkConditionsAndReport(s, t, false);
    }
}

void MsgNotificationManager::checkConditionsAndReport(MsgSubscription& s, long long time, bool force) {
    if (std::get<msgsub::Flags>(s) & msgsub::kSwitchedOff)
        return;
    const TYPE type = std::get<msgsub::Type>(s);
    Poco::AutoPtr<MsgNotification> n = notificationCache->getNotification(type, time);
    // Nothing cached means nothing written, and onMsgReported is not called for it.
    if (n.isNull())
        return;
    if (std::get<msgsub::Flags>(s) & msgsub::kOnChange) {
        long long& last = lastReported[type];
        const long long stamp = n->getTimestamp().epochMicroseconds();
        // A message no newer than the last reported one is held back unless forced. With last at
        // 5000000, the same stamp is skipped and 6000000 is written.
        if (!force && last >= stamp)
            return;
        last = stamp;
    }
    write(n, s);
    onMsgReported(s);
}

void MsgNotificationManager::handleEventGeneratedNotifications(const Poco::AutoPtr<MsgNotification>& n) {
    trace("handleEventGeneratedNotifications");
    if (n.isNull())
        throw Poco::NullPointerException();
    // Every receiver message comes here and few are events: those need no lock.
    if (!isEventMessage(n->getType()))
        return;
    std::lock_guard lock(mutex);
    // Events go out when posted: interval and phase are not consulted and onMsgReported is not
    // called.
    for (std::size_t i = 0; i < subscriptions.size(); ++i)
        if (std::get<msgsub::Type>(subscriptions[i]) == n->getType())
            write(n, subscriptions[i]);
}

template <class T>
void MsgNotificationManager::handleNotification(const Poco::AutoPtr<T>& n) {
    trace("handleNotification");
    std::lock_guard lock(mutex);
    if (n.isNull())
        throw Poco::NullPointerException();
    const Poco::AutoPtr<MsgNotification> message(n);
    for (std::size_t i = 0; i < subscriptions.size(); ++i) {
        const MsgSubscription& s = subscriptions[i];
        if (std::get<msgsub::Type>(s) != n->getType())
            continue;
        // Frames go out as they come; the record only follows the interval.
        long long& last = lastReported[n->getType()];
        const long long stamp = n->getTimestamp().epochMicroseconds();
        // The interval is in milliseconds and the stamps in microseconds, so the factor 900 asks
        // for more than nine tenths of an interval: with 1000, a frame 950000 after the last moves
        // the record and one 900000 after does not. The cast prevents int overflow, which would
        // begin at intervals above 2386092.
        if (stamp - last > static_cast<long long>(std::get<msgsub::Interval>(s)) * 900)
            last = stamp;
        write(message, s);
    }
}

// The template body is in this source file, so a class used from elsewhere needs an explicit
// instantiation here to link.
template void MsgNotificationManager::handleNotification<CMR::Notification>(
    const Poco::AutoPtr<CMR::Notification>&);
template void MsgNotificationManager::handleNotification<RTCMv2::Notification>(
    const Poco::AutoPtr<RTCMv2::Notification>&);
template void MsgNotificationManager::handleNotification<RTCMv3::Notification>(
    const Poco::AutoPtr<RTCMv3::Notification>&);

void MsgNotificationManager::writeRtcm2(const Poco::AutoPtr<MsgNotification>& n) {
    const std::string& frame = n->getMessage();
    // Whole frames of 24-bit words only: a torn frame would shift every later word's parity.
    if (frame.size() < 6 || frame.size() % 3 != 0) {
        managerLogger.error(fmt::format("[{}] RTCM 2 frame of {} bytes dropped: not whole words",
                                        getClientName(), frame.size()));
        return;
    }
    // Works on a copy because the notification is shared with other writers, and the sequence
    // number belongs to this port.
    std::string data = frame;
    // The low three bits of the fifth byte are the sequence number in the second header word. With
    // byte 0xAA and sequence 5 the result is 0xAD. The counter wraps from 7 to 0, and a dropped
    // frame does not use up a number.
    data[4] = static_cast<char>((static_cast<unsigned char>(data[4]) & ~0x07u) | rtcm2Sequence);
    rtcm2Sequence = (rtcm2Sequence + 1) & 0x7;
    const unsigned words = static_cast<unsigned>(data.size() / 3);
    // A 24-bit word grows to 30 bits with parity and is sent six bits to a byte, hence five bytes
    // per word: a 12-byte frame has 4 words and becomes 20 bytes.
    std::string encoded(5u * words, '\0');
    rtcm2Encoder.encodeWords(data.data(), encoded.data(), words);
    writeFunction(new MsgNotification(n->getType(), std::move(encoded), n->getTimestamp()));
}

void MsgNotificationManager::write(const Poco::AutoPtr<MsgNotification>& n, const MsgSubscription& s) {
    // Every message to the port asks; a failing dynamic_cast walks the class tree by name.
    if (notification::KindOf<RTCMv2::Notification>::cast(n.get()) != nullptr)
        return writeRtcm2(n);

    auto& watchdog = MsgReportWatchdog::instance();
    const auto token = watchdog.beginWrite(getClientName());
    // Closes the watchdog's record on every way out of this method, including an early return and
    // an exception from the write function.
    struct EndMark {
        MsgReportWatchdog& w;
        std::uint64_t t;
        ~EndMark() { w.endWrite(t); }
    } endMark{watchdog, token};

    const int count = std::get<msgsub::Count>(s);
    // The sign of the count selects the form: zero and above send the message unchanged, negative
    // values wrap it.
    if (count >= 0)
        return writeFunction(n);
    const std::string& text = n->getMessage();
    // Needed before the end() - 1 below, which has no valid meaning on an empty text.
    if (text.empty())
        return;
    TOLK::WrappingDataZekMsg wrapped(">>");
    // The marker byte is packed into the negative count as its complement: -66 gives 65, the
    // letter A, and -1 gives 0.
    wrapped.marker = static_cast<char>(~count & 0xFF);
    // The last byte of the message is left out of the wrapped data.
    wrapped.data.assign(text.begin(), text.end() - 1);
    if (!wrapped.generateZekMessage())
        return;
    writeFunction(new MsgNotification(n->getType(), std::move(wrapped.zekMsg), n->getTimestamp()));
}
