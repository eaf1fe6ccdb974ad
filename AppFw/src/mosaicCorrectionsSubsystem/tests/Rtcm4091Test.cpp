/*
 * Texts written to the Rtcm4091wClient singleton must come out as complete RTCM 3 frames, one for
 * each write. The suite setup registers a notification centre for RTCMv3 with ConfigUtil, and each
 * test's observer on that centre collects the published frames. Checks follow writeInto directly
 * without waiting, so they rely on delivery before it returns.
 */
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <Poco/NObserver.h>
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "config/ConfigUtil.h"
#include "ephemeris/Crc24q.h"
#include "mosaicCorrectionsSubsystem/Rtcm4091wClient.h"
#include "notification/CorrectionNotifications.h"
#include "notification/NotificationCenter.h"
#include "platform/RootPath.h"

namespace {

class Rtcm4091Test : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Static, so the directory object outlives this function: the tests still run with its
        // path as root.
        static testsupport::TempDir dir{"rtcm4091"};
        platform::setRootDirForTesting(dir.path());
        std::filesystem::create_directories(dir.path() + "/home/root/config");
        testsupport::writeFile(dir / "app.xml", "<config><flush_interval>0</flush_interval></config>");
        testsupport::writeFile(dir / "tolk.xml", "<config><par/></config>");
        testsupport::writeFile(dir / "persist.xml", "<config><par/></config>");
        ConfigUtil& c = ConfigUtil::getInstance();
        c.setNotificationCenter(eMsgType::SYSTEM, std::make_shared<zek::NotificationCenter>());
        c.setNotificationCenter(eMsgType::RTCMv3, centre());
        ASSERT_EQ(c.ConfigInitialize(dir / "app.xml"), 0);
        ASSERT_EQ(c.TolkInitialize(dir / "tolk.xml"), 0);
        ASSERT_EQ(c.TolkPersistInitialize(dir / "persist.xml"), 0);
    }
    static std::shared_ptr<zek::NotificationCenter> centre() {
        // One centre for the whole suite: ConfigUtil and the observers must share it, or no frame
        // would reach onFrame.
        static auto c = std::make_shared<zek::NotificationCenter>();
        return c;
    }
    void SetUp() override { centre()->addObserver(observer); }
    // The observer points at this fixture object, which gtest destroys after each test while the
    // centre lives on.
    void TearDown() override { centre()->removeObserver(observer); }
    void onFrame(const Poco::AutoPtr<RTCMv3::Notification>& n) {
        EXPECT_EQ(n->getType(), util::notification::RTCM3_4091w);
        frames.push_back(n->getMessage());
    }

    std::vector<std::string> frames;
    Poco::NObserver<Rtcm4091Test, RTCMv3::Notification> observer{*this, &Rtcm4091Test::onFrame};
};

// CRC-24Q as three bytes, highest first; crc24q takes its length in bits, hence the factor 8.
std::string crcOf(const std::string& bytes) {
    const unsigned crc = crc24q(0, bytes.data(), static_cast<unsigned>(bytes.size()) * 8);
    return {static_cast<char>(crc >> 16), static_cast<char>(crc >> 8), static_cast<char>(crc)};
}

TEST_F(Rtcm4091Test, EachWriteGivesOneFrame) {
    Rtcm4091wClient& terminal = Rtcm4091wClient::getInstance();
    EXPECT_EQ(&terminal, &Rtcm4091wClient::getInstance());
    EXPECT_EQ(ConfigUtil::getInstance().termNames.getClient("ref_a"), &terminal);
    EXPECT_EQ(terminal.getPortType(), static_cast<ConnectionPORTS>(29));

    terminal.writeInto("abc");
    ASSERT_EQ(frames.size(), 1u);
    // Length 9 is 6 header bytes plus 3 of text; FF B carries 4091 in 12 bits. The literal is
    // split because \x03 would otherwise take abc as hex digits, and the explicit 12 keeps the
    // zero bytes.
    const std::string head(
        "\xD3\x00\x09\xFF\xB0\x00\x78\x00\x03"
        "abc",
        12);
    EXPECT_EQ(frames[0], head + crcOf(head));

    terminal.writeInto("");
    terminal.writeInto(std::string(255, 'x'));
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[1].size(), 12u);
    EXPECT_EQ(frames[1].substr(0, 3), std::string("\xD3\x00\x06", 3));
    EXPECT_EQ(frames[1][8], '\0');
    // 3 + 6 + 255 + 3 CRC bytes = 267, so the CRC starts at 264.
    ASSERT_EQ(frames[2].size(), 267u);
    EXPECT_EQ(frames[2].substr(1, 2), std::string("\x01\x05", 2));  // 261
    EXPECT_EQ(static_cast<unsigned char>(frames[2][8]), 255u);
    EXPECT_EQ(frames[2].substr(264), crcOf(frames[2].substr(0, 264)));
}

TEST_F(Rtcm4091Test, ATextLongerThanOneMessageIsNotSentCut) {
    // The count at index 8 is one byte, so 300 cannot fit.
    Rtcm4091wClient::getInstance().writeInto(std::string(300, 'y'));
    EXPECT_TRUE(frames.empty());
}

}  // namespace
