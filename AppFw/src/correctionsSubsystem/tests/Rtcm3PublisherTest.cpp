// RTCM 3 frames become typed notifications on the RTCM 3 centre; 1033 names this receiver.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include <Poco/NObserver.h>

#include "LogCapture.h"
#include "Rtcm3TestFrames.h"
#include "config/ConfigUtil.h"
#include "correctionsSubsystem/rtcm3/NotificationPublisher.h"
#include "correctionsSubsystem/rtcm3/RTCMMessage1033Modifier.h"
#include "notification/NotificationCenter.h"

namespace {

struct Posted {
    std::vector<std::pair<int, std::string>> frames;
    void on(const Poco::AutoPtr<RTCMv3::Notification>& n) { frames.emplace_back(n->getType(), n->getMessage()); }
};

// A fresh RTCM 3 centre with a recorder on it for each test.
class Rtcm3Publisher : public ::testing::Test {
  protected:
    void SetUp() override {
        ConfigUtil::getInstance().setNotificationCenter(eMsgType::RTCMv3, _centre);
        _centre->addObserver(_observer);
    }
    void TearDown() override { _centre->removeObserver(_observer); }

    Posted posted;
    zek::NotificationCenter& centre() { return *_centre; }

  private:
    std::shared_ptr<zek::NotificationCenter> _centre = std::make_shared<zek::NotificationCenter>();
    Poco::NObserver<Posted, RTCMv3::Notification> _observer{posted, &Posted::on};
};

std::string frameOf(int number, unsigned station = 17) {
    FrameBuilder b(number);
    b.put(station, 12).put(0, 28);
    const auto f = b.frame();
    return {f.begin(), f.end()};
}

std::string frame1033() {
    FrameBuilder b(1033);
    b.put(2003, 12);
    auto text = [&](const std::string& s) {
        b.put(static_cast<std::uint32_t>(s.size()), 8);
        for (unsigned char ch : s) b.put(ch, 8);
    };
    text("TRM59800.00     SCIS");
    b.put(3, 8);
    text("5311354");
    text("SEPT MOSAIC-X5");
    text("4.14.0");
    text("3912345");
    const auto f = b.frame();
    return {f.begin(), f.end()};
}

const auto kRover = [] { return false; };
const auto kBase = [] { return true; };

}  // namespace

TEST_F(Rtcm3Publisher, FramesArePostedUnchangedWithTheirType) {
    RTCMv3::NotificationPublisher p({}, kRover);
    const std::string f1005 = frameOf(1005), f1077 = frameOf(1077), f1230 = frameOf(1230);
    p.handleMessage(f1005);
    p.handleMessage(f1077);
    p.handleMessage(f1230);
    ASSERT_EQ(posted.frames.size(), 3u);
    EXPECT_EQ(posted.frames[0], std::make_pair(70, f1005));
    EXPECT_EQ(posted.frames[1], std::make_pair(106, f1077));
    EXPECT_EQ(posted.frames[2], std::make_pair(149, f1230));
}

// A notification that a receiver still holds is never refilled; one that nobody holds is taken
// again, so a steady stream makes no new ones. The frame comes in the caller's buffer, which gets
// another back.
TEST_F(Rtcm3Publisher, HeldNotificationsNeverChangeAndFreeOnesAreTakenAgain) {
    RTCMv3::NotificationPublisher p({}, kRover);
    struct Keeper {
        bool keep = true;
        std::vector<Poco::AutoPtr<RTCMv3::Notification>> kept;
        std::set<const void*> objects;
        void on(const Poco::AutoPtr<RTCMv3::Notification>& n) {
            objects.insert(n.get());
            if (keep)
                kept.push_back(n);
        }
    } keeper;
    const Poco::NObserver<Keeper, RTCMv3::Notification> watch(keeper, &Keeper::on);
    centre().addObserver(watch);
    std::string buffer;
    for (unsigned station = 1; station <= 20; ++station) {
        buffer = frameOf(1077, station);
        p.takeMessage(buffer);
    }
    ASSERT_EQ(keeper.kept.size(), 20u);
    EXPECT_EQ(keeper.objects.size(), 20u);
    for (unsigned station = 1; station <= 20; ++station)
        EXPECT_EQ(keeper.kept[station - 1]->getMessage(), frameOf(1077, station)) << station;

    const std::set<const void*> made = keeper.objects;
    keeper.kept.clear();
    keeper.keep = false;
    keeper.objects.clear();
    for (unsigned station = 21; station <= 80; ++station) {
        buffer = frameOf(1005, station);
        p.takeMessage(buffer);
    }
    centre().removeObserver(watch);
    for (const void* object : keeper.objects)
        EXPECT_EQ(made.count(object), 1u) << "a new notification while kept ones were free";
    ASSERT_EQ(posted.frames.size(), 80u);
    for (unsigned station = 21; station <= 80; ++station)
        EXPECT_EQ(posted.frames[station - 1], std::make_pair(70, frameOf(1005, station))) << station;
}

TEST_F(Rtcm3Publisher, NumbersWithoutATypeAreNotPostedAndLoggedOnce) {
    RTCMv3::NotificationPublisher p({}, kRover);
    testsupport::LogCapture log("RTCMv3_NotificationPublisher");  // after the logger is set up
    for (int round = 0; round < 3; ++round) {
        for (int number : {1014, 1018, 1028, 1032, 1034, 1231, 4091, 4094}) {
            p.handleMessage(frameOf(number));
        }
    }
    p.handleMessage("");
    EXPECT_TRUE(posted.frames.empty());
    EXPECT_EQ(log.count("Encountered unknown RTCMv3 message id: 4094"), 1u) << log.all();
    EXPECT_EQ(log.count("Encountered unknown RTCMv3 message id"), 8u) << log.all();
}

TEST_F(Rtcm3Publisher, Message1033NamesThisReceiver) {
    RTCMv3::NotificationPublisher p({}, kRover);
    p.handleMessage(frame1033());
    ASSERT_EQ(posted.frames.size(), 1u);
    EXPECT_EQ(posted.frames[0].first, 92);
    const std::string& out = posted.frames[0].second;
    ASSERT_GE(out.size(), 6u);
    const auto u8 = [&](std::size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(out[i])); };
    EXPECT_EQ((u8(1) << 8 | u8(2)), out.size() - 6);
    EXPECT_EQ(RTCMv3::checksum(out.data(), static_cast<unsigned>(out.size() - 3)),
              u8(out.size() - 3) << 16 | u8(out.size() - 2) << 8 | u8(out.size() - 1));

    RTCMMessage1033Modifier m(out);
    ASSERT_TRUE(m.valid());
    EXPECT_EQ(m.stationId(), 2003u);
    EXPECT_EQ(m.antennaDescriptor(), "TRM59800.00     SCIS");
    EXPECT_EQ(m.antennaSetupId(), 3u);
    EXPECT_EQ(m.antennaSerialNumber(), "5311354");
    EXPECT_EQ(m.receiverTypeDescriptor(), "ZEK STELLAN_QUOR");
    EXPECT_EQ(m.firmwareVersion(), RTCMv3::NotificationPublisher::firmwareVersion());
    EXPECT_NE(m.firmwareVersion(), "unknown");
    // No serial number configured in this process.
    EXPECT_EQ(m.receiverSerialNumber(), "N/A");
}

TEST_F(Rtcm3Publisher, A1033RunningPastItsPayloadIsDropped) {
    RTCMv3::NotificationPublisher p({}, kRover);
    std::string bad = frame1033();
    bad[6] = static_cast<char>(200);  // antenna descriptor counter
    p.handleMessage(bad);
    EXPECT_TRUE(posted.frames.empty());
}

TEST_F(Rtcm3Publisher, OnlyABaseHoldsBackWhatTheCheckBlocks) {
    int asked = 0;
    const auto blockMsm = [&](const RTCMv3::Notification& n) {
        ++asked;
        return n.getType() == util::notification::RTCM3_1077;
    };
    {
        RTCMv3::NotificationPublisher rover(blockMsm, kRover);
        rover.handleMessage(frameOf(1077));
        rover.handleMessage(frameOf(1005));
    }
    EXPECT_EQ(posted.frames.size(), 2u);
    EXPECT_EQ(asked, 0);
    posted.frames.clear();
    {
        RTCMv3::NotificationPublisher base(blockMsm, kBase);
        base.handleMessage(frameOf(1077));
        base.handleMessage(frameOf(1005));
    }
    ASSERT_EQ(posted.frames.size(), 1u);
    EXPECT_EQ(posted.frames[0].first, 70);
    EXPECT_EQ(asked, 2);
}

TEST(Rtcm3PublisherTypes, EveryNumberWithATypeHasItsOwn) {
    std::set<int> types;
    for (unsigned n = 0; n < 4096; ++n) {
        const int t = RTCMv3::NotificationPublisher::typeOf(n);
        if (t != 0) {
            EXPECT_TRUE(types.insert(t).second) << n;
            EXPECT_EQ(util::notification::TypeUtils::getNotificationCenterType(static_cast<util::notification::TYPE>(t)),
                      eMsgType::RTCMv3);
        }
    }
    EXPECT_EQ(types.size(), 84u);
    EXPECT_EQ(*types.begin(), 66);
    EXPECT_EQ(*types.rbegin(), 149);
    EXPECT_EQ(RTCMv3::NotificationPublisher::typeOf(1033), util::notification::RTCM3_1033);
    EXPECT_EQ(RTCMv3::NotificationPublisher::typeOf(1127), util::notification::RTCM3_1127);
}
