/*
 * The tests post real notifications through zek::NotificationCenter and check which observers
 * receive them, using Poco::NObserver as the yardstick for KindObserver. A Pair registers both
 * kinds of observer for one class on one centre, with a Counter each, and makers() supplies a new
 * object for each post. Totals are read once the posts have returned or the posting threads have
 * been joined. The other tests cover lookup and removal by equality, and a handler that takes its
 * own observer off the centre while it runs.
 */
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <Poco/AutoPtr.h>
#include <Poco/NObserver.h>
#include <gtest/gtest.h>

#include "notification/CorrectionNotifications.h"
#include "notification/KindObserver.h"
#include "notification/MsgNotification.h"
#include "notification/NmeaMsgNotification.h"
#include "notification/NotificationCenter.h"
#include "notification/SysNotification.h"

namespace {

// Counts the deliveries of one notification class.
template <class N>
struct Counter {
    // Atomic because the threaded test delivers to one counter from several threads at once; a
    // plain int could lose increments and miss the exact totals.
    std::atomic<int> count{0};
    void on(const Poco::AutoPtr<N>&) { ++count; }
};

// A notification of a class that no observer here knows.
class Foreign : public Poco::Notification {};

// The same class observed twice, by Poco's observer and by ours: both must see the same posts.
template <class N>
struct Pair {
    Counter<N> poco, ours;
    // Poco's observer keeps the address of its counter, so a Pair must stay alive and in place for
    // as long as the centre may still post to it.
    void attach(zek::NotificationCenter& c) {
        c.addObserver(Poco::NObserver<Counter<N>, N>(poco, &Counter<N>::on));
        c.addObserver(KindObserver<Counter<N>, N>(ours, &Counter<N>::on));
    }
};

using Maker = std::function<Poco::Notification*()>;

// Factories instead of ready objects, because a post is handed a new notification. The static list
// is built on the first call, and the language guarantees a single initialisation even when
// several threads make that call together.
const std::vector<Maker>& makers() {
    static const std::vector<Maker> all = {
        [] { return new ZekNotification<181>("ee", Poco::Timestamp(1)); },
        [] { return new ZekNotification<183>("et", Poco::Timestamp(2)); },
        [] { return new ZekNotification<215>("pv", Poco::Timestamp(3)); },
        [] { return new ZekMsgNotification(util::notification::TYPE(181), "untyped", Poco::Timestamp(4)); },
        [] { return new MsgNotification(util::notification::TYPE(6), "plain", Poco::Timestamp(5)); },
        [] { return new NmeaNotification<27>("", Poco::Timestamp(6)); },
        [] { return new RTCMv3::Notification(util::notification::TYPE(100), "msm", Poco::Timestamp(7)); },
        [] { return new SysReinitNotification("par."); },
        [] { return new Foreign; },
    };
    return all;
}

}  // namespace

TEST(KindObserver, DeliversExactlyWhatPocosObserverDeliversAgainAndAgain) {
    zek::NotificationCenter centre;
    Pair<Poco::Notification> any;
    Pair<MsgNotification> msg;
    Pair<ZekMsgNotification> zek;
    Pair<ZekNotification<181>> ee;
    Pair<ZekNotification<183>> et;
    Pair<NmeaNotification<27>> nmeaEpoch;
    Pair<RTCMv3::Notification> rtcm3;
    Pair<SysNotification> sys;
    any.attach(centre);
    msg.attach(centre);
    zek.attach(centre);
    ee.attach(centre);
    et.attach(centre);
    nmeaEpoch.attach(centre);
    rtcm3.attach(centre);
    sys.attach(centre);
    // The first round tells each class once; the later ones take the remembered answers.
    for (int round = 0; round < 3; ++round)
        for (const auto& make : makers())
            centre.postNotification(make());

    // Equality with Poco's count catches a difference between the two observers; the fixed number
    // catches both being wrong in the same way. The parameter is generic because each Pair is a
    // type of its own.
    const auto same = [](const char* name, auto& p, int expected) {
        EXPECT_EQ(p.ours.count.load(), p.poco.count.load()) << name;
        EXPECT_EQ(p.ours.count.load(), expected) << name;
    };
    // Nine makers in three rounds give 27; Foreign counts here too, as it derives from
    // Poco::Notification.
    same("any", any, 27);
    // Seven of the nine makers produce a MsgNotification or a class derived from it, so 7 * 3 =
    // 21. SysReinitNotification and Foreign fall outside.
    same("msg", msg, 21);
    same("zek", zek, 12);
    // The "untyped" object carries type 181 but is not a ZekNotification<181>, so it adds to the
    // 12 above and not to these 3: the class decides, not the type value.
    same("ee", ee, 3);
    same("et", et, 3);
    same("nmea epoch", nmeaEpoch, 3);
    same("rtcm3", rtcm3, 3);
    same("sys", sys, 3);
}

TEST(KindObserver, IsFoundRemovedAndSilentAfterRemoval) {
    zek::NotificationCenter centre;
    Counter<ZekNotification<181>> a, b;
    KindObserver<Counter<ZekNotification<181>>, ZekNotification<181>> oa(a, &Counter<ZekNotification<181>>::on);
    // Differs from oa in the target object alone, which must be enough to make the two unequal.
    KindObserver<Counter<ZekNotification<181>>, ZekNotification<181>> ob(b, &Counter<ZekNotification<181>>::on);
    centre.addObserver(oa);
    EXPECT_TRUE(centre.hasObserver(oa));
    EXPECT_FALSE(centre.hasObserver(ob));
    // Poco's observer of the same object and method is another kind of observer.
    EXPECT_FALSE(centre.hasObserver(
        Poco::NObserver<Counter<ZekNotification<181>>, ZekNotification<181>>(a, &Counter<ZekNotification<181>>::on)));
    centre.addObserver(ob);
    centre.postNotification(new ZekNotification<181>("ee", Poco::Timestamp(1)));
    centre.removeObserver(oa);
    EXPECT_FALSE(centre.hasObserver(oa));
    centre.postNotification(new ZekNotification<181>("ee", Poco::Timestamp(2)));
    // The first post reached both observers and the second, after the removal, only b.
    EXPECT_EQ(a.count.load(), 1);
    EXPECT_EQ(b.count.load(), 2);
}

TEST(KindObserver, ThreadsMeetingNewClassesAtOnceAllGetTheRightAnswer) {
    zek::NotificationCenter centre;
    Pair<MsgNotification> msg;
    Pair<ZekNotification<215>> pv;
    Pair<SysNotification> sys;
    msg.attach(centre);
    pv.attach(centre);
    sys.attach(centre);
    constexpr int kThreads = 8, kRounds = 50;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&centre, t] {
            for (int round = 0; round < kRounds; ++round) {
                const auto& all = makers();
                // Each thread starts at another class, so first meetings overlap.
                for (std::size_t i = 0; i < all.size(); ++i)
                    centre.postNotification(all[(i + static_cast<std::size_t>(t)) % all.size()]());
            }
        });
    // Joined before the counts are read, so that no post is still running; the threads also use
    // the centre by reference.
    for (auto& t : threads)
        t.join();
    // 8 threads * 50 rounds * 7 message classes = 2800 deliveries, while the classes made once per
    // round come to 400.
    EXPECT_EQ(msg.ours.count.load(), kThreads * kRounds * 7);
    EXPECT_EQ(pv.ours.count.load(), kThreads * kRounds);
    EXPECT_EQ(sys.ours.count.load(), kThreads * kRounds);
    EXPECT_EQ(msg.ours.count.load(), msg.poco.count.load());
}

namespace {

// Removes its own observer from inside its handler, as the module-time and epoch watchers do.
struct SelfRemover {
    zek::NotificationCenter* centre = nullptr;
    int seen = 0;
    void on(const Poco::AutoPtr<ZekNotification<228>>&) {
        ++seen;
        // A freshly built observer is enough for the removal, since it is matched by object and
        // method. The call is made during a delivery to this same object, so a removal that waited
        // for that delivery would never return.
        centre->removeObserver(KindObserver<SelfRemover, ZekNotification<228>>(*this, &SelfRemover::on));
    }
};

}  // namespace

TEST(KindObserver, AHandlerMayRemoveItsOwnObserver) {
    zek::NotificationCenter centre;
    SelfRemover r;
    r.centre = &centre;
    centre.addObserver(KindObserver<SelfRemover, ZekNotification<228>>(r, &SelfRemover::on));
    centre.postNotification(new ZekNotification<228>("rt", Poco::Timestamp(1)));
    centre.postNotification(new ZekNotification<228>("rt", Poco::Timestamp(2)));
    // The second post must find the list empty, so the handler has run once.
    EXPECT_EQ(r.seen, 1);
    EXPECT_FALSE(centre.hasObservers());
}
