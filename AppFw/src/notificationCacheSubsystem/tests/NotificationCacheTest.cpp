/*
 * Feeds messages into the notification cache and looks them up again by kind and time stamp.
 * Ordinary kinds have one slot, where a repeated text keeps the earlier message; DT and dt each
 * have a ring of ten searched by stamp; event kinds are not kept. Further tests build the static
 * messages from the loaded configuration, so that must be in place before
 * generateStaticNotifications runs. The framing of PM messages is checked by a small parser here.
 */
#include <string>
#include <vector>

#include <Poco/AutoPtr.h>
#include <gtest/gtest.h>

#include "CacheTestSupport.h"
#include "LogCapture.h"
#include "ManualClock.h"
#include "config/ConfigUtil.h"
#include "notification/MsgNotification.h"
#include "notificationCacheSubsystem/NotificationCacheSubsystem.h"
#include "zekMessages/ZekFrame.h"

using util::notification::TYPE;

namespace {

void loadConfig() {
    cachetest::loadConfig();
}

// The stamp is in microseconds, the unit the tests compare and pass to getNotification.
Poco::AutoPtr<MsgNotification> msg(TYPE type, const std::string& text, long long stamp) {
    return new ZekMsgNotification(type, text, Poco::Timestamp(stamp));
}

// Splits newline-terminated PM frames and returns their bodies, checking each frame on the way. A
// frame is "PM", three hex digits of length, the body and two hex digits of checksum.
std::vector<std::string> pmBodies(const std::string& frames) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (pos < frames.size()) {
        const std::size_t end = frames.find('\n', pos);
        const std::string frame = frames.substr(pos, end - pos);
        EXPECT_EQ(frame.substr(0, 2), "PM");
        // The length covers the body and the checksum digits but not the five header characters: a
        // body of 18 makes a frame of 25 and a length of 20, written 014.
        EXPECT_EQ(std::stoul(frame.substr(2, 3), nullptr, 16), frame.size() - 5 - 2 + 2);
        // The checksum is taken over everything before its own two digits, header included.
        const unsigned char cs = TOLK::tolkChecksum(std::string_view(frame).substr(0, frame.size() - 2));
        EXPECT_EQ(std::stoul(frame.substr(frame.size() - 2), nullptr, 16), cs);
        out.push_back(frame.substr(5, frame.size() - 7));
        pos = end + 1;
    }
    return out;
}

struct CacheHolder {
    // The cache is reference counted, so it is made on the heap and the AutoPtr takes over the
    // first reference.
    Poco::AutoPtr<NotificationCacheSubsystem> cache{new NotificationCacheSubsystem()};
};

}  // namespace

TEST(NotificationCache, KeepsFirstOfIdenticalTextsAndReplacesChangedOnes) {
    CacheHolder h;
    auto& cache = *h.cache;
    // A known kind, and one numbered beyond them (kept apart from the known ones).
    for (TYPE kind : {util::notification::RVS_PV, static_cast<TYPE>(util::notification::kLastType + 5)}) {
        cache.handleNotification(msg(kind, "PV1", 1));
        cache.handleNotification(msg(kind, "PV1", 2));
        // The second message had the same text, so the one stamped 1 is still there.
        EXPECT_EQ(cache.getNotification(kind, 0)->getTimestamp().epochMicroseconds(), 1) << kind;
        cache.handleNotification(msg(kind, "PV2", 3));
        EXPECT_EQ(cache.getNotification(kind, 0)->getMessage(), "PV2") << kind;

        cache.invalidateNotification(kind);
        EXPECT_TRUE(cache.getNotification(kind, 0).isNull()) << kind;
        // Invalidation also forgets the text to compare with: the same "PV2" is taken as new and
        // brings stamp 4.
        cache.handleNotification(msg(kind, "PV2", 4));
        EXPECT_EQ(cache.getNotification(kind, 0)->getTimestamp().epochMicroseconds(), 4) << kind;
    }

    for (TYPE events : {util::notification::RVS_wd, util::notification::RVS_EV, util::notification::RVS_BD,
                        util::notification::RVS_Bd, util::notification::RVS_BE, util::notification::RVS_SD,
                        util::notification::NO_TYPE}) {
        // These kinds go through the cache without being stored, so a lookup right after gives
        // null.
        cache.handleNotification(msg(events, "x", 1));
        EXPECT_TRUE(cache.getNotification(events, 0).isNull()) << events;
    }
    EXPECT_THROW(cache.handleNotification(Poco::AutoPtr<MsgNotification>()), Poco::NullPointerException);
}

TEST(NotificationCache, KeepsTheLastTenTimeTaggedByStamp) {
    CacheHolder h;
    auto& cache = *h.cache;
    EXPECT_TRUE(cache.getNotification(util::notification::RVS_DT, 0).isNull());  // ten empty entries
    // Eleven messages for ten places: stamps 1000 to 11000 arrive and the oldest, 1000, is pushed
    // out.
    for (long long t = 1; t <= 11; ++t)
        cache.handleNotification(msg(util::notification::RVS_DT, "DT", t * 1000));
    EXPECT_TRUE(cache.getNotification(util::notification::RVS_DT, 1000).isNull());
    for (long long t = 2; t <= 11; ++t)
        EXPECT_EQ(
            cache.getNotification(util::notification::RVS_DT, t * 1000)->getTimestamp().epochMicroseconds(),
            t * 1000);
    // The two lists are apart, and invalidation leaves them alone.
    cache.handleNotification(msg(util::notification::RVS_dt, "dt", 5000));
    cache.invalidateNotification(util::notification::RVS_DT);
    EXPECT_FALSE(cache.getNotification(util::notification::RVS_DT, 5000).isNull());
    EXPECT_EQ(cache.getNotification(util::notification::RVS_dt, 5000)->getMessage(), "dt");
    // The DT ring does hold 6000, so a null here shows that the search stays within the dt ring.
    EXPECT_TRUE(cache.getNotification(util::notification::RVS_dt, 6000).isNull());
}

// Without a tilt sensor every lookup of DT or dt meets ten empty slots: said once for the
// stretch, and its end with the count once the ring is full.
TEST(NotificationCache, EmptyTimeTaggedSlotsAreSaidOnceAStretch) {
    testsupport::ManualClock clock;
    CacheHolder h;
    auto& cache = *h.cache;
    testsupport::LogCapture log("NotificationCache");
    // Thirty lookups in each ring, all of them meeting empty slots.
    for (int epoch = 0; epoch < 30; ++epoch) {
        EXPECT_TRUE(cache.getNotification(util::notification::RVS_DT, epoch).isNull());
        EXPECT_TRUE(cache.getNotification(util::notification::RVS_dt, epoch).isNull());
    }
    // One for each of the two lists.
    EXPECT_EQ(log.count("Null DT/dt message occurred"), 2u) << log.all();
    for (long long t = 1; t <= 10; ++t)
        cache.handleNotification(msg(util::notification::RVS_DT, "DT", t * 1000));
    // Said once the ring has been full for a second.
    EXPECT_FALSE(cache.getNotification(util::notification::RVS_DT, 3000).isNull());
    EXPECT_EQ(log.count("Null DT/dt message occurred in"), 0u) << log.all();
    // A full ring alone does not end the stretch; the clock has to move on before the next lookup
    // reports it.
    clock.advance(std::chrono::seconds(1));
    // Stamp 99 is in no slot, but the ring has no empty slots now, so this miss closes the stretch
    // instead of adding to it.
    EXPECT_TRUE(cache.getNotification(util::notification::RVS_DT, 99).isNull());
    // The 30 are the DT lookups alone; dt keeps its own count, and its stretch is still open.
    EXPECT_EQ(log.count("Null DT/dt message occurred in 30 lookups"), 1u) << log.all();
    // The shorter text also matches the closing line: two openings and one end make three.
    EXPECT_EQ(log.count("Null DT/dt message occurred"), 3u);
}

TEST(NotificationCache, StaticMessagesFromConfiguration) {
    loadConfig();
    CacheHolder h;
    auto& cache = *h.cache;
    cache.generateStaticNotifications();

    const std::string rv = cache.getNotification(util::notification::RVS_RV, 0)->getMessage();
    // Five header characters and the five of "RLOGF" make 10, followed by 29 of description; the
    // length 055 is hex for 85.
    EXPECT_EQ(rv.substr(0, 10 + 29), "RV055RLOGF RVS Telmar Receiver Log File");
    EXPECT_EQ(rv.size(), 92u);
    // The length 009 counts the nine characters "RV010008F" and leaves out the newline.
    EXPECT_EQ(cache.getNotification(util::notification::RVS_MF, 0)->getMessage(), "MF009RV010008F\n");

    const auto bodies = pmBodies(cache.getNotification(util::notification::RVS_PM, 0)->getMessage());
    // Stops the test on a different number of frames, since the lines below index up to 8.
    ASSERT_EQ(bodies.size(), 9u);
    EXPECT_EQ(bodies[0].substr(0, 19), "rcv/ver/hash/main=\"");
    // 19 characters of name, equals sign and opening quote, 40 of hash, then 3 for the closing
    // quote, comma and "@".
    EXPECT_EQ(bodies[0].size(), 19u + 40 + 3);
    EXPECT_EQ(bodies[2], "rcv/ver/board=\"\",@");
    EXPECT_EQ(bodies[3], "rcv/sn=\"S123\",@");
    EXPECT_EQ(bodies[6], "par/rover/base/ant/cur=,@");
    EXPECT_EQ(bodies[7], "ref/ant/id=\"ANT 1\",@");
    EXPECT_EQ(bodies[8], "/par={ant={1,2,3,{4,5,6}}}@");

    // Regenerating an unchanged PM keeps its first time stamp.
    const auto first = cache.getNotification(util::notification::RVS_PM, 0)->getTimestamp();
    // The new message has the same text, so the cache keeps the one it has.
    cache.generatePmNotification();
    EXPECT_EQ(cache.getNotification(util::notification::RVS_PM, 0)->getTimestamp(), first);
}

TEST(NotificationCache, OtherModelKeepsTheDefaultFileId) {
    loadConfig();
    // The model is read when the messages are generated, so it has to be changed before that call.
    ASSERT_EQ(ConfigUtil::getInstance().setString("par.rcv.model", "Quor 7", false), 0);
    CacheHolder h;
    h.cache->generateStaticNotifications();
    // Starts after the header and file id; the blank at the end of the expected text belongs to
    // the 36 characters compared.
    EXPECT_EQ(h.cache->getNotification(util::notification::RVS_RV, 0)->getMessage().substr(10, 36),
              " RVS Stellan Quor Receiver Log File ");
}
