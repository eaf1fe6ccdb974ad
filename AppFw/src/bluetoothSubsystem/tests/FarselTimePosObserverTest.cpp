#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include <Poco/AutoPtr.h>

#include "bluetoothSubsystem/FarselTimePosObserver.h"
#include "notification/MsgNotification.h"
#include "notificationCacheSubsystem/NotificationCacheSubsystem.h"

namespace {

using zek::bluetooth::FarselTimePosObserver;

std::string le(std::uint64_t v, unsigned n) {
    std::string s;
    for (unsigned i = 0; i < n; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
    return s;
}
std::string dbl(double d) {
    std::uint64_t bits;
    std::memcpy(&bits, &d, 8);
    return le(bits, 8);
}

Poco::AutoPtr<MsgNotification> gt(std::uint32_t tow) {
    return new ZekMsgNotification(util::notification::RVS_GT, "GT006" + le(tow, 4) + le(2200, 2) + "c\n",
                                  Poco::Timestamp());
}
Poco::AutoPtr<MsgNotification> pg(double lat, double lon, double h, std::size_t cut = 0) {
    std::string body = dbl(lat) + dbl(lon) + dbl(h) + le(0x3F800000, 4) + "\x01";
    std::string text = "PG01E" + body + "c\n";
    if (cut) text.resize(cut);
    return new ZekMsgNotification(util::notification::RVS_PG, text, Poco::Timestamp());
}

TEST(FarselTimePosObserverTest, SubscriptionsAreTheTimeEachSecondAndThePositionOnChange) {
    EXPECT_EQ(FarselTimePosObserver::kTimeSubscription, (MsgSubscription{util::notification::TYPE(189), 1000, 0, 0, 0}));
    EXPECT_EQ(FarselTimePosObserver::kPositionSubscription,
              (MsgSubscription{util::notification::TYPE(211), 5000, 0, 0, 2}));
}

TEST(FarselTimePosObserverTest, KeepsTheLastGoodTimeAndPosition) {
    FarselTimePosObserver o;
    EXPECT_EQ(o.getGpsTow(), 0u);
    EXPECT_EQ(o.getLatitude(), 0.0);

    o.onMessage(gt(345600123));
    EXPECT_EQ(o.getGpsTow(), 345600123u);
    o.onMessage(gt(0xFFFFFFFFu));  // no time: kept
    EXPECT_EQ(o.getGpsTow(), 345600123u);

    o.onMessage(pg(0.9, -0.1, 512.25));
    EXPECT_DOUBLE_EQ(o.getLatitude(), 0.9);
    EXPECT_DOUBLE_EQ(o.getLongitude(), -0.1);
    EXPECT_DOUBLE_EQ(o.getHeight(), 512.25);
    const struct {
        Poco::AutoPtr<MsgNotification> message;
        const char* why;
    } ignored[] = {
        {pg(-2e10, -2e10, -2e10), "no fix"},
        {pg(NAN, 0.1, 1), "NaN"},
        {pg(0.1, 0.1, 1, 20), "cut short"},
        {new ZekMsgNotification(util::notification::TYPE(0), "", Poco::Timestamp()), "epoch marker"},
        {Poco::AutoPtr<MsgNotification>(), "null"},
    };
    for (const auto& c : ignored) {
        o.onMessage(c.message);
        EXPECT_DOUBLE_EQ(o.getLatitude(), 0.9) << c.why;
        EXPECT_DOUBLE_EQ(o.getHeight(), 512.25) << c.why;
    }
    o.onMessage(new ZekMsgNotification(util::notification::RVS_GT, "GT006\x01", Poco::Timestamp()));
    EXPECT_EQ(o.getGpsTow(), 345600123u);
}

TEST(FarselTimePosObserverTest, StartAndStopAreIdempotent) {
    Poco::AutoPtr<NotificationCacheSubsystem> cache{new NotificationCacheSubsystem()};
    FarselTimePosObserver o(cache.get());
    o.start();
    o.start();
    EXPECT_TRUE(o.isRunning());
    o.stop();
    o.stop();
    EXPECT_FALSE(o.isRunning());
    o.start();
    EXPECT_TRUE(o.isRunning());
}

TEST(FarselTimePosObserverTest, StopWithoutStartAndStartWithoutCacheDoNothing) {
    FarselTimePosObserver o;
    o.stop();
    EXPECT_FALSE(o.isRunning());
    // No application and no cache: the subscription fails, logged, and the observer stays off.
    o.start();
    EXPECT_FALSE(o.isRunning());
}

}  // namespace
