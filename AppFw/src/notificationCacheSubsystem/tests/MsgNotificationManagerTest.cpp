/*
 * Tests what a client's writer receives from MsgNotificationManager, and when MsgReportWatchdog
 * calls a write stuck. Most output tests fill a cache by hand, subscribe, post epoch markers to
 * the shared centre and compare the texts that reached the write callback. Event and RTCM 2 tests
 * post the message itself instead. The centres are process-wide, so a marker reaches each manager
 * alive at that moment, and a manager must be unsubscribed before its test ends.
 */
#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <Poco/AutoPtr.h>
#include <gtest/gtest.h>

#include "CacheTestSupport.h"
#include "Rtcm2Words.h"
#include "notificationCacheSubsystem/MsgNotificationManager.h"
#include "notificationCacheSubsystem/MsgReportWatchdog.h"
#include "notificationCacheSubsystem/NotificationCacheSubsystem.h"

using cachetest::RecordingServices;
using cachetest::sub;
using namespace util::notification;

namespace {

// Interval and phase tests rely on this: T0 itself is a due epoch for periods of 1 s and 5 s.
constexpr long long T0 = 1700000000000000LL;  // on a whole multiple of 10 s
constexpr long long kMs = 1000;

// Member order matters: the services are replaced and the cache and list exist before the manager
// is built, and the manager is destroyed before them.
struct Rig {
    RecordingServices rec;
    Poco::AutoPtr<NotificationCacheSubsystem> cache{new NotificationCacheSubsystem()};
    std::vector<Poco::AutoPtr<MsgNotification>> written;
    MsgNotificationManager m{
        "tcp_x", [this](const Poco::AutoPtr<MsgNotification>& n) { written.push_back(n); }, cache.get()};

    // Runs while all members are alive, and takes the client's entries out of the shared store so
    // that the next Rig named tcp_x starts empty.
    ~Rig() { m.unsubscribeAll(); }
    void put(TYPE type, const std::string& text, long long t) {
        // Goes straight into the cache, which observes no centre here; the manager sees the
        // message when an epoch makes it look.
        cache->handleNotification(new ZekMsgNotification(type, text, Poco::Timestamp(t)));
    }
    // Static because the post goes to the common centre, not to one Rig: with two Rigs alive both
    // get the epoch.
    static void epoch(long long t) {
        cachetest::centre(eMsgType::ZEK)
            ->postNotification(new ZekNotification<181>("||001\n", Poco::Timestamp(t)));
    }
    // The texts written, markers as "|".
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const auto& n : written)
            out.push_back(n->getType() == NO_TYPE && n->getMessage().empty() ? "|" : n->getMessage());
        // An epoch marker has NO_TYPE and an empty text, which "|" makes visible in comparisons.
        return out;
    }
    std::size_t countOf(const std::string& text) const {
        std::size_t c = 0;
        for (const auto& t : texts())
            c += t == text;
        return c;
    }
};

}  // namespace

TEST(MsgOutput, IntervalsSelectEpochsAndMarkersComeFirst) {
    Rig rig;
    rig.put(RVS_PV, "PV", T0);
    rig.put(RVS_SV, "SV", T0);
    rig.m.subscribe(sub(RVS_PV, 1000));
    rig.m.subscribe(sub(RVS_SV, 0));
    // 20 epochs from T0 to T0 + 1.9 s: the 1000 ms interval is due at T0 and T0 + 1 s, so twice,
    // and interval 0 at all 20.
    for (int k = 0; k < 20; ++k)
        Rig::epoch(T0 + k * 100 * kMs);
    EXPECT_EQ(rig.countOf("PV"), 2u);
    EXPECT_EQ(rig.countOf("SV"), 20u);
    EXPECT_EQ(rig.countOf("|"), 20u);
    const auto texts = rig.texts();
    // Within an epoch the marker comes first and the messages follow; the fourth text is the next
    // epoch's marker, as PV is not due again yet.
    EXPECT_EQ(std::vector<std::string>(texts.begin(), texts.begin() + 4),
              (std::vector<std::string>{"|", "PV", "SV", "|"}));
    // A message that stops coming is repeated at every due epoch.
    EXPECT_EQ(rig.written[2]->getTimestamp().epochMicroseconds(), T0);
}

TEST(MsgOutput, NmeaEpochMarkerDrivesOnlyNmeaSubscriptions) {
    Rig rig;
    Poco::AutoPtr<NmeaMsgNotification> untyped(
        new NmeaMsgNotification("$GPGGA,1*00\r\n", Poco::Timestamp(T0)));
    // The cache files by type, so the sentence is wrapped in its typed form before it goes in.
    rig.cache->handleNotification(new NmeaNotification<6>(*untyped));
    rig.put(RVS_PV, "PV", T0);
    rig.m.subscribe(sub(NMEA_GGA, 1000));
    rig.m.subscribe(sub(RVS_PV, 0));
    // Both messages are cached and due at T0, so the missing PV comes from the kind of marker, not
    // from its time.
    cachetest::centre(eMsgType::NMEA)
        ->postNotification(new NmeaNotification<27>(std::string(), Poco::Timestamp(T0)));
    EXPECT_EQ(rig.texts(), (std::vector<std::string>{"$GPGGA,1*00\r\n"}));  // no marker, no PV
}

TEST(MsgOutput, EmptyListStillGetsTheMarker) {
    Rig rig;
    Rig::epoch(T0);
    ASSERT_EQ(rig.written.size(), 1u);
    EXPECT_EQ(rig.written[0]->getType(), NO_TYPE);
    EXPECT_EQ(rig.written[0]->getTimestamp().epochMicroseconds(), T0);

    // A marker the writer still holds keeps its time; one it has let go of is taken again.
    Rig::epoch(T0 + 100 * kMs);
    ASSERT_EQ(rig.written.size(), 2u);
    EXPECT_EQ(rig.written[0]->getTimestamp().epochMicroseconds(), T0);
    EXPECT_EQ(rig.written[1]->getTimestamp().epochMicroseconds(), T0 + 100 * kMs);
    // Bare addresses hold no reference, so clear() below really releases both markers.
    const std::set<const void*> earlier{rig.written[0].get(), rig.written[1].get()};
    rig.written.clear();
    Rig::epoch(T0 + 200 * kMs);
    ASSERT_EQ(rig.written.size(), 1u);
    EXPECT_EQ(rig.written[0]->getType(), NO_TYPE);
    EXPECT_EQ(rig.written[0]->getTimestamp().epochMicroseconds(), T0 + 200 * kMs);
    // The third marker sits at the address of one of the first two, which shows the object was
    // used again rather than newly made.
    EXPECT_EQ(earlier.count(rig.written[0].get()), 1u);
}

TEST(MsgOutput, OnChangeReportsOnlyNewerExceptAtPhaseMultiples) {
    Rig rig;
    rig.put(RVS_PV, "PV1", T0);
    // Flag 0x0002 asks for on-change reports: PV1 goes out at T0, nothing at +100 ms because its
    // time stamp is not newer, and PV2 at +200 ms.
    rig.m.subscribe(sub(RVS_PV, 0, 0, 0x0002));
    Rig::epoch(T0);
    Rig::epoch(T0 + 100 * kMs);
    rig.put(RVS_PV, "PV2", T0 + 150 * kMs);
    Rig::epoch(T0 + 200 * kMs);
    EXPECT_EQ(rig.countOf("PV1"), 1u);
    EXPECT_EQ(rig.countOf("PV2"), 1u);

    Rig phased;
    phased.put(RVS_DP, "DP", T0);
    // Interval 1 s with phase 5 s: the same DP stays cached, so epochs between the phase multiples
    // write nothing.
    phased.m.subscribe(sub(RVS_DP, 1000, 0, 0x0002, 5000));
    for (int s = 0; s <= 10; ++s)
        Rig::epoch(T0 + s * 1000 * kMs);
    EXPECT_EQ(phased.countOf("DP"), 3u);  // new at T0, forced at +5 s and +10 s
}

TEST(MsgOutput, CountedMessagesRestartAtTheInvalidatedEpoch) {
    Rig rig;
    rig.put(RVS_PV, "PV", T0);
    rig.m.subscribe(sub(RVS_PV, 0, 2));
    // Three epochs against a count of 2: the third must write nothing.
    for (int k = 0; k < 3; ++k)
        Rig::epoch(T0 + k * 100 * kMs);
    EXPECT_EQ(rig.countOf("PV"), 2u);
    rig.m.invalidate(0);  // no effect
    // The loop below runs from +300 to +800 ms. Nothing goes out at +300 and +400; the count
    // starts again at +500, so +500 and +600 write and +700 and +800 do not. That makes 4 in all.
    rig.m.invalidate(T0 + 500 * kMs);
    for (int k = 3; k < 9; ++k)
        Rig::epoch(T0 + k * 100 * kMs);
    EXPECT_EQ(rig.countOf("PV"), 4u);
    // The stored entry keeps the count first asked for, although the running count has been used
    // up.
    EXPECT_EQ(cachetest::configText("extra.enabled_zek_messages.tcp_x.rvs_PV[@original_count]"), "2");
}

TEST(MsgOutput, ReportAtOnceAndWrapping) {
    Rig rig;
    rig.put(RVS_DP, "DP", T0);
    // Flag 0x0001 writes the cached message during subscribe itself; no epoch is posted in this
    // part.
    rig.m.subscribe(sub(RVS_DP, 0, 0, 0x0001));
    rig.m.subscribe(sub(RVS_VE, 0, 0, 0x0004));  // nothing cached: nothing yet
    EXPECT_EQ(rig.texts(), (std::vector<std::string>{"DP"}));

    Rig wrap;
    wrap.put(RVS_PV, "PV003ab\n", T0);
    // A negative count asks for a wrapped message. The sixth byte carries -count - 1 in both cases
    // here: -1 gives 0 and -66 gives 65, the letter A.
    wrap.m.subscribe(sub(RVS_PV, 0, -1));
    wrap.m.subscribe(sub(RVS_SV, 0, -66));
    wrap.put(RVS_SV, "SV003cd\n", T0);
    Rig::epoch(T0);
    // The marker, then PV and SV, so the indexes below are 1 and 2.
    ASSERT_EQ(wrap.written.size(), 3u);
    const std::string pv = wrap.written[1]->getMessage();
    // The zero byte is appended separately because a string built from a literal would stop at it.
    EXPECT_EQ(pv.substr(0, 6), std::string(">>00A") + '\0');
    EXPECT_EQ(pv.substr(6, 7), "PV003ab");
    EXPECT_EQ(wrap.written[2]->getMessage().substr(5, 1), "A");
    EXPECT_EQ(wrap.written[1]->getType(), RVS_PV);
}

TEST(MsgOutput, EventMessagesGoOutAsPosted) {
    Rig rig;
    // Interval and count are set on purpose, to show that neither holds an event back: both posts
    // go out at once, without an epoch, and the count checked at the end is still 3.
    rig.m.subscribe(sub(RVS_BD, 5000, 3));
    auto zek = cachetest::centre(eMsgType::ZEK);
    zek->postNotification(new ZekNotification<157>("BD1", Poco::Timestamp(1)));
    zek->postNotification(new ZekNotification<157>("BD2", Poco::Timestamp(2)));
    zek->postNotification(new ZekNotification<215>("PV", Poco::Timestamp(2)));  // epoch path only
    EXPECT_EQ(rig.texts(), (std::vector<std::string>{"BD1", "BD2"}));
    EXPECT_EQ(std::get<3>(rig.m.getMessages()[0]), 3);
}

TEST(MsgOutput, WritersShareOneObserverPerCentreAndKeepTheirOrder) {
    RecordingServices rec;
    Poco::AutoPtr<NotificationCacheSubsystem> cache{new NotificationCacheSubsystem()};
    auto zek = cachetest::centre(eMsgType::ZEK);
    auto nmea = cachetest::centre(eMsgType::NMEA);
    // Compared with later counts rather than with fixed numbers, since the centres are shared by
    // the whole binary.
    const std::size_t zekBefore = zek->countObservers();
    const std::size_t nmeaBefore = nmea->countObservers();
    std::vector<std::string> order;
    std::vector<std::unique_ptr<MsgNotificationManager>> writers;
    for (const char* name : {"a", "b", "c"}) {
        writers.push_back(std::make_unique<MsgNotificationManager>(
            name, [&order, name](const Poco::AutoPtr<MsgNotification>& n) { order.push_back(name + n->getMessage()); },
            cache.get()));
        writers.back()->subscribe(sub(RVS_BD, 5000));
    }
    // Each port's writer used to be two observers there; every post walks the centre's list.
    EXPECT_EQ(zek->countObservers(), zekBefore + 1);
    EXPECT_EQ(nmea->countObservers(), nmeaBefore + 1);

    zek->postNotification(new ZekNotification<157>("1", Poco::Timestamp(1)));
    // Delivery follows the order in which the writers were made.
    EXPECT_EQ(order, (std::vector<std::string>{"a1", "b1", "c1"}));

    // One gone in the middle: the others still get every post, in their order.
    writers[1]->unsubscribeAll();
    // Unsubscribed first, then destroyed: the shared observer has to drop one writer and keep its
    // place for the others.
    writers.erase(writers.begin() + 1);
    order.clear();
    zek->postNotification(new ZekNotification<157>("2", Poco::Timestamp(2)));
    EXPECT_EQ(order, (std::vector<std::string>{"a2", "c2"}));

    for (auto& w : writers)
        w->unsubscribeAll();
    writers.clear();
    // With the last writer gone the shared observer leaves both centres.
    EXPECT_EQ(zek->countObservers(), zekBefore);
    EXPECT_EQ(nmea->countObservers(), nmeaBefore);
    order.clear();
    // A post after that must not reach the destroyed writers.
    zek->postNotification(new ZekNotification<157>("3", Poco::Timestamp(3)));
    EXPECT_TRUE(order.empty());
}

TEST(MsgOutput, WriterEndsSafelyWhilePostsAreInFlight) {
    RecordingServices rec;
    Poco::AutoPtr<NotificationCacheSubsystem> cache{new NotificationCacheSubsystem()};
    auto zek = cachetest::centre(eMsgType::ZEK);
    std::atomic<bool> stop{false};
    // Written on the posting thread and read by the test, hence atomic.
    std::atomic<long> delivered{0};
    // A lasting writer, so that the centre's shared observer stays while others come and go.
    MsgNotificationManager keeper("k", [&](const Poco::AutoPtr<MsgNotification>&) { ++delivered; }, cache.get());
    keeper.subscribe(sub(RVS_BD, 5000));
    std::thread poster([&] {
        long t = 0;
        while (!stop)
            zek->postNotification(new ZekNotification<157>("BD", Poco::Timestamp(++t)));
    });
    for (int i = 0; i < 200; ++i) {
        // The callback shares ownership of its counter, so the counter lasts as long as the
        // callback does.
        auto seen = std::make_shared<std::atomic<int>>(0);
        auto w = std::make_unique<MsgNotificationManager>(
            "w", [seen](const Poco::AutoPtr<MsgNotification>&) { ++*seen; }, cache.get());
        // Subscribing, unsubscribing and destroying 200 times while the other thread posts without
        // pause gives deliveries many chances to overlap each step.
        w->subscribe(sub(RVS_BD, 5000));
        w->unsubscribeAll();
        w.reset();  // waits for a delivery to it in flight; none comes after
    }
    stop = true;
    // The poster uses locals by reference, so it is joined before any of them goes out of scope.
    poster.join();
    keeper.unsubscribeAll();
    EXPECT_GT(delivered.load(), 0);
}

TEST(MsgOutput, Rtcm2IsReencodedPerClient) {
    // Two clients of one centre: each must number the frames by itself, from 0.
    Rig a, b;
    a.m.subscribe(sub(RTCM_1));
    b.m.subscribe(sub(RTCM_1));
    auto rtcm2 = cachetest::centre(eMsgType::RTCMv2);
    // Two header words and one data word; the sequence bits arrive as 7.
    const std::string frame("\x66\x04\x12\x34\x07\x00\xAB\xCD\xEF", 9);
    for (int i = 0; i < 9; ++i)
        rtcm2->postNotification(new RTCMv2::Notification(RTCM_1, frame, Poco::Timestamp(i)));
    // Seven bytes are not a whole number of three-byte words, so this frame must not be written;
    // both lists stay at nine.
    rtcm2->postNotification(
        new RTCMv2::Notification(RTCM_1, frame.substr(0, 7), Poco::Timestamp(10)));  // torn
    for (Rig* r : {&a, &b}) {
        ASSERT_EQ(r->written.size(), 9u);
        // The parity of a word depends on the last two bits of the word before, so the frames are
        // joined and decoded as one stream from the first word on.
        std::string stream;
        for (const auto& n : r->written)
            stream += n->getMessage();
        bool ok = false;
        const auto words = decodeRtcm2(stream, ok);
        EXPECT_TRUE(ok);
        ASSERT_EQ(words.size(), 27u);
        for (int i = 0; i < 9; ++i) {
            // The middle byte's low three bits hold the sequence number. It replaces the 7 that
            // came in and wraps after eight frames: the ninth, i = 8, has 0 again.
            EXPECT_EQ((words[3 * i + 1] >> 8) & 7u, static_cast<unsigned>(i % 8)) << i;
            // The data word must come through unchanged, with any complementing undone by the
            // decoder.
            EXPECT_EQ(words[3 * i + 2], 0xABCDEFu);
        }
    }
}

TEST(MsgReportWatchdogTest, TracksEveryWriteAndCanBeOff) {
    // The limit is 2 seconds, so a write 1 second old is fine and one 3 seconds old is stuck.
    MsgReportWatchdog w(2);
    // beginWrite returns a token that endWrite needs, so overlapping writes are tracked
    // separately.
    const auto first = w.beginWrite("tcp_a");
    const auto second = w.beginWrite("tcp_b");
    w.endWrite(second);  // the other writer's end does not hide the first
    const Poco::Timestamp now;
    EXPECT_EQ(w.stuckWriter(now + 1000000), "");
    EXPECT_EQ(w.stuckWriter(now + 3000000), "tcp_a");
    // A jump of the clock restarts the measurement instead of killing the program.
    const Poco::Timestamp later = now + 400LL * 24 * 3600 * 1000000;
    EXPECT_EQ(w.stuckWriter(later), "");
    // Counted from the restart at later, 3 seconds are over the limit again: the jump delays the
    // alarm and does not cancel it.
    EXPECT_EQ(w.stuckWriter(later + 3000000), "tcp_a");
    w.endWrite(first);
    EXPECT_EQ(w.stuckWriter(later + 9000000), "");
    // Both tokens have been handed back, in the reverse of their order of start.
    EXPECT_EQ(w.activeWrites(), 0u);

    // A limit of 0 turns the check off: a write open for 100000 seconds is still not reported.
    MsgReportWatchdog off(0);
    off.beginWrite("tcp_c");
    EXPECT_EQ(off.stuckWriter(Poco::Timestamp() + 100000000000LL), "");
}
