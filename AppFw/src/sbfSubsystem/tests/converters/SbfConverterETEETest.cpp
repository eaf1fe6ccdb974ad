#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "ConverterTestSupport.h"
#include "platform/Clock.h"
#include "sbfSubsystem/converters/SbfConverterETEE.h"
#include "util/EpochUtil.h"

namespace {

using convtest::LogCapture;
using convtest::notify;
using convtest::ZekCentre;

const auto kMeasEpoch = util::notification::TypeUtils::toType(12219);
const auto kChannelStatus = util::notification::TypeUtils::toType(4013);

std::vector<std::uint8_t> revisionBlock(std::uint16_t number, std::uint8_t revision, std::uint32_t tow) {
    return sbf::BlockWriter(number, revision, tow, 2100).reserve(20).finish();
}

// Registers outputs for end-of-epoch detection for the test's duration.
struct Outputs {
    std::vector<std::pair<util::notification::TYPE, int>> added;
    void add(util::notification::TYPE t, int interval) {
        EpochUtil::getInstance().addMessageToEpoch(t, interval);
        added.emplace_back(t, interval);
    }
    ~Outputs() {
        for (auto [t, i] : added)
            EpochUtil::getInstance().removeMessageFromEpoch(t, i);
    }
};

// Time that stands still; counts the looks at it.
class StillClock : public platform::Clock {
  public:
    std::chrono::steady_clock::time_point now() override {
        std::lock_guard<std::mutex> lock(_mutex);
        ++_looks;
        _changed.notify_all();
        return std::chrono::steady_clock::time_point(std::chrono::hours(1000));
    }
    void sleepFor(std::chrono::milliseconds) override {}
    bool waitForLooks(int n) {
        std::unique_lock<std::mutex> lock(_mutex);
        return _changed.wait_for(lock, std::chrono::seconds(30), [&] { return _looks >= n; });
    }

  private:
    std::mutex _mutex;
    std::condition_variable _changed;
    int _looks = 0;
};

void setPeriod(int ms) {
    convtest::useScratchRoot();
    ConfigUtil::getInstance().setInt("imu_config.solutionPeriodmSec", ms, false);
}

struct EpochMarkers : ::testing::Test {
    ZekCentre zek;
    std::shared_ptr<zek::NotificationCenter> sbfCentre = std::make_shared<zek::NotificationCenter>();
    std::unique_ptr<SbfConverterETEE> conv;
    Outputs outputs;

    void start(int periodMs = 0) {
        setPeriod(periodMs);
        conv = std::make_unique<SbfConverterETEE>();
        conv->subscribe(sbfCentre);
    }
    void TearDown() override {
        if (conv)
            conv->unsubscribe(sbfCentre);
    }
    void feed(std::uint16_t number, std::uint8_t revision, std::uint32_t tow) {
        sbfCentre->postNotification(notify<SbfNotification>(revisionBlock(number, revision, tow)));
    }
    std::vector<int> types() {
        std::vector<int> t;
        for (const auto& n : zek.take())
            t.push_back(n->getType());
        return t;
    }
};

TEST_F(EpochMarkers, ClosingBlockGivesTimeOfDayThenEnd) {
    start();
    outputs.add(kMeasEpoch, 1000);
    feed(4027, 1, 4 * 86400000u + 3600000u);
    const auto posted = zek.take();
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[0]->getType(), 183);
    EXPECT_EQ(posted[0]->getMessage().substr(0, 9), std::string("::005\x80\xEE\x36\x00", 9));
    EXPECT_EQ(posted[0]->getMessage().size(), 11u);
    EXPECT_EQ(posted[1]->getType(), 181);
    EXPECT_EQ(posted[1]->getMessage(), "||001F\n");
    EXPECT_EQ(posted[1]->getTimestamp(), convtest::sbfTimestamp(4 * 86400000u + 3600000u, 2100));
}

TEST_F(EpochMarkers, OnlyTheGreatestRegisteredTypeOfTheInstantClosesIt) {
    start();
    feed(4027, 1, 1000);
    EXPECT_TRUE(types().empty());  // nothing registered: no epoch ever ends
    outputs.add(kMeasEpoch, 100);
    outputs.add(kChannelStatus, 1000);
    feed(4027, 1, 2000);  // whole second: ChannelStatus is the greater type
    EXPECT_TRUE(types().empty());
    feed(4013, 0, 2000);
    EXPECT_EQ(types(), (std::vector<int>{183, 181}));
    feed(4027, 1, 2100);  // between seconds only the 100 ms outputs count
    EXPECT_EQ(types(), (std::vector<int>{183, 181}));
    feed(4013, 0, 2100);
    feed(4001, 0, 2100);  // no output registered for it
    EXPECT_TRUE(types().empty());
}

TEST_F(EpochMarkers, AlignedEpochsWaitForTheImuMessageAtMostHalfAPeriod) {
    start(200);
    outputs.add(kMeasEpoch, 100);
    // No DT at all: the markers still come (after the wait); unaligned epochs do not wait.
    feed(4027, 1, 3000);
    EXPECT_EQ(types(), (std::vector<int>{183, 181}));
    feed(4027, 1, 3100);
    EXPECT_EQ(types(), (std::vector<int>{183, 181}));
    // A DT of an earlier time does not end the wait; one at the epoch's time does, and comes first.
    // The clock stands still, so only a DT ends this wait; the IMU posts once the converter waits.
    StillClock still;
    platform::setClock(&still);
    const auto t = convtest::sbfTimestamp(3200, 2100);
    std::thread imu([&] {
        // The deadline and the first look at it: the converter waits.
        EXPECT_TRUE(still.waitForLooks(2));
        zek.centre->postNotification(new ZekNotification<173>("DT", t - 1000));
        // Still waiting, it looked again.
        EXPECT_TRUE(still.waitForLooks(3));
        zek.centre->postNotification(new ZekNotification<173>("DT", t));
    });
    feed(4027, 1, 3200);
    imu.join();
    platform::setClock(nullptr);
    EXPECT_EQ(types(), (std::vector<int>{173, 173, 183, 181}));
    // A DT already at or after the epoch: no wait, markers at once.
    zek.centre->postNotification(new ZekNotification<173>("DT", convtest::sbfTimestamp(3400, 2100)));
    feed(4027, 1, 3400);
    EXPECT_EQ(types(), (std::vector<int>{173, 183, 181}));
}

TEST_F(EpochMarkers, MissingOrNonPositivePeriodMeansNoAlignment) {
    start(-5);
    outputs.add(kMeasEpoch, 100);
    feed(4027, 1, 5000);
    EXPECT_EQ(types(), (std::vector<int>{183, 181}));
}

TEST(EpochMarkersNoCentre, LogsEveryClosingBlockAndPostsNothing) {
    setPeriod(0);
    ConfigUtil::getInstance().setNotificationCenter(eMsgType::ZEK, nullptr);
    auto sbfCentre = std::make_shared<zek::NotificationCenter>();
    SbfConverterETEE conv;
    LogCapture log("SbfConverterEE");
    conv.subscribe(sbfCentre);
    EXPECT_EQ(log.count("16SbfConverterETEE{SbfNotification} observer subscribed successfully"), 1);
    Outputs outputs;
    outputs.add(kMeasEpoch, 1000);
    sbfCentre->postNotification(notify<SbfNotification>(revisionBlock(4027, 1, 7000)));
    sbfCentre->postNotification(notify<SbfNotification>(revisionBlock(4027, 1, 8000)));
    EXPECT_EQ(log.count("SbfConverterETEE::convertSbfBlock - _zekNotifCenter is not available"), 2);
    conv.unsubscribe(sbfCentre);
    EXPECT_EQ(log.count("16SbfConverterETEE{SbfNotification} observer unsubscribed successfully"), 1);
}

}  // namespace
