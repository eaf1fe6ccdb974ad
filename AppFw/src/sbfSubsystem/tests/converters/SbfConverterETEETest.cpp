#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include <Poco/NObserver.h>
#include <Poco/Thread.h>
#include "ConverterTestSupport.h"
#include "platform/Clock.h"

#include "sbfSubsystem/SBFtoZEKConverter.h"
#include "sbfSubsystem/SbfBlockQueue.h"
#include "sbfSubsystem/converters/SbfConverterETEE.h"
#include "util/EpochUtil.h"

namespace {

using convtest::LogCapture;
using convtest::notify;
using convtest::valueAt;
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

// Time that moves only when the test moves it.
class SteppedClock : public platform::Clock {
  public:
    std::chrono::steady_clock::time_point now() override {
        std::lock_guard<std::mutex> lock(_mutex);
        return _now;
    }
    void sleepFor(std::chrono::milliseconds) override {}
    void advance(std::chrono::milliseconds by) {
        std::lock_guard<std::mutex> lock(_mutex);
        _now += by;
    }

  private:
    std::mutex _mutex;
    std::chrono::steady_clock::time_point _now{std::chrono::hours(1000)};
};

// The markers as the receiver runs them: blocks through the dispatch thread, which lets held
// markers go. A converter ahead of them posts "DP" for every DOP block, so that the order of
// the markers among a block's messages shows.
struct HeldEpochMarkers : EpochMarkers {
    std::shared_ptr<SbfBlockQueue> queue = std::make_shared<SbfBlockQueue>();
    std::unique_ptr<SBFtoZEKConverter> dispatch;
    Poco::Thread thread{"SBF_Converter"};
    SteppedClock clock;
    struct DopMessages {
        std::shared_ptr<zek::NotificationCenter> zek;
        void on(const Poco::AutoPtr<SbfNotificationDop>&) {
            zek->postNotification(new ZekNotification<172>("DP", Poco::Timestamp(0)));
        }
    } dop{zek.centre};
    Poco::NObserver<DopMessages, SbfNotificationDop> dopObserver{dop, &DopMessages::on};

    void startDispatch(int periodMs) {
        platform::setClock(&clock);
        sbfCentre->addObserver(dopObserver);
        start(periodMs);
        dispatch = std::make_unique<SBFtoZEKConverter>(sbfCentre, queue);
        dispatch->setHeldOutput(conv.get());
        thread.start(*dispatch);
    }
    void TearDown() override {
        // A dispatch thread that waits with the markers, as it must not, ends its wait too.
        clock.advance(std::chrono::hours(1));
        if (dispatch) {
            dispatch->stop();
            thread.join();
        }
        EpochMarkers::TearDown();
        sbfCentre->removeObserver(dopObserver);
        platform::setClock(nullptr);
    }
    void queueBlock(std::uint16_t number, std::uint8_t revision, std::uint32_t tow) {
        queue->enqueueNotification(notify<SbfNotification>(revisionBlock(number, revision, tow)));
    }
    // Waits until the dispatch thread has handled `n` blocks in all.
    bool dispatched(std::uint64_t n) {
        for (int i = 0; i < 3000 && dispatch->dispatchedTotal() < n; ++i)
            Poco::Thread::sleep(10);
        return dispatch->dispatchedTotal() >= n;
    }
    // What was posted since the last look once there are `n` of them (at most 30 s).
    std::vector<Poco::AutoPtr<MsgNotification>> awaitPosted(std::size_t n) {
        std::vector<Poco::AutoPtr<MsgNotification>> seen;
        for (int i = 0; i < 3000; ++i) {
            for (auto& p : zek.take())
                seen.push_back(p);
            if (seen.size() >= n)
                break;
            Poco::Thread::sleep(10);
        }
        return seen;
    }
    std::vector<int> awaitTypes(std::size_t n) {
        std::vector<int> t;
        for (const auto& p : awaitPosted(n))
            t.push_back(p->getType());
        return t;
    }
};

TEST_F(HeldEpochMarkers, AlignedEpochsWaitForTheImuMessageBesideTheDispatch) {
    // A long period: the dispatch thread's own next look comes only after the test's deadline,
    // so that what lets the markers go below is the DT's wake or the stepped clock.
    startDispatch(200000);
    outputs.add(kMeasEpoch, 100);
    // No DT yet: the aligned epoch's markers wait while the blocks behind them are dispatched.
    queueBlock(4027, 1, 400000);
    queueBlock(4001, 0, 400000);
    queueBlock(4001, 0, 300000);
    ASSERT_EQ(awaitTypes(2), (std::vector<int>{172, 172})) << "the dispatch thread waited with the markers";
    EXPECT_TRUE(types().empty());
    // Half a period after the epoch closed they go, with the epoch's time: at the dispatch
    // thread's next look, here the next block's, before its messages.
    clock.advance(std::chrono::seconds(100));
    queueBlock(4001, 0, 400000);
    const auto timedOut = awaitPosted(3);
    ASSERT_EQ(timedOut.size(), 3u);
    EXPECT_EQ(timedOut[0]->getType(), 183);
    EXPECT_EQ(valueAt<std::uint32_t>(timedOut[0]->getMessage(), 5), 400000u);
    EXPECT_EQ(timedOut[1]->getType(), 181);
    EXPECT_EQ(timedOut[2]->getType(), 172);

    // A DT of an earlier time does not let them go; one at the epoch's time does, and comes first.
    queueBlock(4027, 1, 600000);
    zek.centre->postNotification(new ZekNotification<173>("DT", convtest::sbfTimestamp(599999, 2100)));
    queueBlock(4001, 0, 600000);
    ASSERT_EQ(awaitTypes(2), (std::vector<int>{173, 172}));
    zek.centre->postNotification(new ZekNotification<173>("DT", convtest::sbfTimestamp(600000, 2100)));
    EXPECT_EQ(awaitTypes(3), (std::vector<int>{173, 183, 181}));

    // A DT already at or after the epoch: no wait. Unaligned epochs do not wait either.
    zek.centre->postNotification(new ZekNotification<173>("DT", convtest::sbfTimestamp(800000, 2100)));
    queueBlock(4027, 1, 800000);
    queueBlock(4027, 1, 900000);
    EXPECT_EQ(awaitTypes(5), (std::vector<int>{173, 183, 181, 183, 181}));
}

TEST_F(HeldEpochMarkers, ABlockOfALaterTimeFollowsTheHeldMarkers) {
    startDispatch(100);
    outputs.add(kMeasEpoch, 100);
    queueBlock(4027, 1, 4000);
    queueBlock(4001, 0, 4000);
    // The next epoch's messages do not wait for the DT: the markers go before them, as it begins;
    // its own markers are held in turn.
    queueBlock(4001, 0, 4100);
    queueBlock(4027, 1, 4100);
    EXPECT_EQ(awaitTypes(4), (std::vector<int>{172, 183, 181, 172}));
    ASSERT_TRUE(dispatched(4));
    // Markers still held when the converter stops go then, with their epoch's time.
    dispatch->stop();
    thread.join();
    dispatch.reset();
    EXPECT_TRUE(types().empty());
    conv->unsubscribe(sbfCentre);
    const auto last = zek.take();
    ASSERT_EQ(last.size(), 2u);
    EXPECT_EQ(last[0]->getType(), 183);
    EXPECT_EQ(last[1]->getTimestamp(), convtest::sbfTimestamp(4100, 2100));
    conv.reset();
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
