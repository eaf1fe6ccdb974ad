/*
 * Feeds hand-built receiver blocks through two converters and checks what comes out. The XS tests
 * post a position block and a ChannelStatus block of the same time of week on a private centre,
 * then read the resulting XS frame from the collecting centre and the satellite count and type
 * from a static sink. The ReceiverStatus tests post block 4014 alone and look at the static health
 * text, the configuration store and the log. Static state outlives a test, so fixtures clear the
 * sink and tests compare with values read beforehand.
 */
#include <gtest/gtest.h>

#include "ChannelStatusBuilder.h"
#include "ConverterTestSupport.h"
#include "sbfSubsystem/converters/SbfConverterReceiverStatus.h"
#include "sbfSubsystem/converters/SbfConverterXS.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using convtest::ChannelSat;
const util::notification::TYPE kXS = util::notification::TYPE(254);

// Builds a PVTCartesian block, number 4006 revision 2, with the mode in byte 14. The week is fixed
// at 2100, so the time of week alone tells one epoch from the next.
Bytes pvt(std::uint32_t tow, std::uint8_t mode) {
    return sbf::BlockWriter(4006, 2, tow, 2100).u1(14, mode).reserve(96).finish();
}

// Subscribes one converter to its own centre and records each call of the position status sink in
// statuses, in call order.
struct XsFixture : ::testing::Test {
    convtest::ZekCentre zek;
    std::shared_ptr<zek::NotificationCenter> sbf = std::make_shared<zek::NotificationCenter>();
    SbfConverterXS xs;
    std::vector<std::pair<unsigned, unsigned>> statuses;
    XsFixture() {
        xs.subscribe(sbf);
        SbfConverterXS::setPosStatusSink([this](unsigned n, unsigned char t) { statuses.emplace_back(n, t); });
    }
    ~XsFixture() override {
        // The sink is static and its lambda holds this fixture's address, so it has to be cleared
        // before statuses is destroyed; otherwise a later conversion would write into a dead
        // object.
        SbfConverterXS::setPosStatusSink(nullptr);
        xs.unsubscribe(sbf);
    }
    // Sends the two blocks of one epoch, in either order. The flags go with the position
    // notification only; the ChannelStatus is sent without any.
    void post(Bytes pvtBlock, Bytes cs, std::uint32_t flags = 0, bool pvtFirst = true) {
        auto a = convtest::notify<SbfNotificationPvtCartesian>(std::move(pvtBlock), flags);
        auto b = convtest::notify<SbfNotificationChannelStatus>(std::move(cs));
        if (pvtFirst) {
            sbf->postNotification(a);
            sbf->postNotification(b);
        } else {
            sbf->postNotification(b);
            sbf->postNotification(a);
        }
    }
    // Empties the collecting centre, so each call returns the XS frames since the last one;
    // notifications of other types are dropped along the way.
    std::vector<std::string> posted() {
        std::vector<std::string> out;
        for (auto& n : zek.take())
            if (n->getType() == kXS)
                out.push_back(n->getMessage());
        return out;
    }
};

// Payload bytes 5.. of an XS frame: locked, available, used for GPS, GLONASS, SBAS, Galileo,
// BeiDou, QZSS, IRNSS.
std::vector<int> counts(const std::string& f) {
    // Bytes 5 to 9 are leading fields, so the counts start at byte 10: seven constellations of
    // three bytes end at byte 30, just before the checksum in byte 31.
    return std::vector<int>(f.begin() + 10, f.begin() + 31);
}

TEST_F(XsFixture, CountsPerConstellationAndDrivesThePositionStatus) {
    const std::vector<ChannelSat> sats = {
        {1, 30, 100, 0, 0, {{0x0003, 0x0002}}},                // GPS locked, used
        {2, 30, 100, 0, 0, {{0x0003, 0x0003}}},                // GPS locked, available (rejected)
        {3, 30, 100, 0, 0, {{0x0003, 0x0001}}},                // GPS locked only
        {38, 30, 100, 0, 8, {{0x0C00, 0x0000}}},               // GLONASS: 3 only in field 5: nothing
        {181, 30, 100, 0, 0, {{0x3000, 0x2000}}},              // QZSS field 6 only: nothing
        {75, 30, 100, 0, 0, {{0x0000, 0x0000}, {0x0003, 0x0002}}},  // Galileo: first state decides
        {150, 30, 100, 0, 0, {{0x0003, 0x0002}}},              // BeiDou C10 (USI 212)
        {0, 30, 100, 0, 0, {{0x0003, 0x0002}}},                // index 0: no constellation
        {191, 30, 100, 0, 0, {}},                              // NavIC without states
        {120, 30, 100, 0, 0, {{0x000C, 0x0008}}},              // SBAS field 1
    };
    // ChannelStatus goes first here, while the other XS tests send the position first: the frame
    // must come out once both are there, whatever the order.
    post(pvt(1000, 4), convtest::channelStatus(1000, sats), 0, false);
    auto texts = posted();
    ASSERT_EQ(texts.size(), 1u);
    const std::string& f = texts[0];
    ASSERT_EQ(f.size(), 33u);
    // The length is hexadecimal: 1B is 27, the bytes 5 to 31 with the checksum included. Five
    // header bytes, these 27 and one closing byte make the 33 checked above.
    EXPECT_EQ(f.substr(0, 5), "XS01B");
    EXPECT_EQ((std::vector<int>{f[5], f[6], f[7], f[8], f[9]}), (std::vector<int>{4, 4, 0x7F, 3, 0}));
    // GPS gives 3 locked, 2 available and 1 used: state 2 counts as available and used, 3 as
    // available only, 1 as neither. SBAS field 1 holds 0x0008, which is 2 after a shift by two
    // bits, so it counts in all three columns.
    EXPECT_EQ(counts(f), (std::vector<int>{3, 2, 1, 0, 0, 0, 1, 1, 1, 0, 0, 0, 1, 1, 1, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(static_cast<unsigned char>(f[31]), TOLK::tolkChecksum(f.substr(0, 31)));
    ASSERT_EQ(statuses.size(), 1u);
    // The 5 is the sum of the locked column, 3 GPS + 1 SBAS + 1 BeiDou.
    EXPECT_EQ(statuses[0], (std::pair<unsigned, unsigned>{5, 4}));
}

// Flags can override the mode: 0x04 turns mode 1 into 15, while 0x01 gives 14 for mode 5 and 13
// for mode 4 but leaves mode 1 at 1. An epoch without satellites still yields a frame, with all 21
// counts zero.
TEST_F(XsFixture, SolutionTypeFlagsAndEmptyEpoch) {
    struct Case {
        std::uint8_t mode;
        std::uint32_t flags;
        int solType;
    } cases[] = {{3, 0, 0}, {1, 0x04, 15}, {5, 0x01, 14}, {4, 0x01, 13}, {1, 0x01, 1}, {2, 0x20, 18}, {10, 0, 17}};
    std::uint32_t tow = 2000;
    for (const auto& c : cases) {
        // A new time of week per case keeps a block from pairing with one of the case before.
        tow += 100;
        post(pvt(tow, c.mode), convtest::channelStatus(tow, {}), c.flags);
        const auto texts = posted();
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_EQ(texts[0][6], c.solType) << unsigned(c.mode);
        EXPECT_EQ(counts(texts[0]), std::vector<int>(21, 0));
    }
}

TEST_F(XsFixture, RefusedOrCutBlocks) {
    convtest::LogCapture log("SbfConverterXS", Poco::Message::PRIO_WARNING);
    const std::vector<ChannelSat> two = {{1, 30, 100, 0, 0, {{3, 2}}}, {2, 30, 100, 0, 0, {{3, 2}}}};
    post(pvt(3000, 1), convtest::channelStatus(3000, two));
    ASSERT_EQ(posted().size(), 1u);
    const auto before = statuses.size();

    // Sub-block lengths too short for their fields: refused, nothing posted, the light untouched.
    post(pvt(3100, 1), convtest::channelStatus(3100, two, 8, 8));
    post(pvt(3200, 1), convtest::channelStatus(3200, two, 12, 4));
    // Revision 1 and another block number under the class: refused the same way.
    post(pvt(3300, 1), convtest::channelStatus(3300, two, 12, 8, 1));
    // A 4006 block wrapped in the ChannelStatus class: the converter has to check the block's own
    // number, not rely on the notification type.
    sbf->postNotification(convtest::notify<SbfNotificationChannelStatus>(pvt(3300, 1)));
    EXPECT_TRUE(posted().empty());
    EXPECT_EQ(statuses.size(), before);
    // Two blocks had short lengths, yet one line is expected.
    EXPECT_EQ(log.count("too short for their fields"), 1) << "once a stretch";

    // N larger than the block holds: the satellites inside are counted, the cut logged.
    Bytes cut = convtest::channelStatus(3400, two);
    // Byte 14 holds the satellite count N; 40 is claimed while two sub-blocks are present.
    cut[14] = 40;
    post(pvt(3400, 1), cut);
    const auto texts = posted();
    ASSERT_EQ(texts.size(), 1u);
    // Byte 10 is the GPS locked count, so both satellites that fit were converted.
    EXPECT_EQ(texts[0][10], 2);
    EXPECT_EQ(log.count("ChannelStatus cut after 2 of 40 satellites"), 1);
}

struct RsFixture : ::testing::Test {
    std::shared_ptr<zek::NotificationCenter> sbf = std::make_shared<zek::NotificationCenter>();
    RsFixture() {
        // The converter writes to the configuration store, so the tests switch to a scratch one
        // first. A constructor cannot use ASSERT, hence a failure here is recorded but does not
        // stop the test.
        EXPECT_TRUE(convtest::useScratchTolkConfig());
    }
    // The temperature byte is degrees Celsius plus 100: 147 reads as 47 and 0 as -100. A receiver
    // state of 2 stands for antenna supply "normal", 0 for "off".
    void block(std::uint8_t temperature, std::uint32_t rxState = 2, std::uint8_t revision = 1,
               std::uint32_t upTime = 3600, std::uint8_t cpu = 41) {
        sbf->postNotification(convtest::notify<SbfNotificationReceiverStatus>(sbf::BlockWriter(4014, revision, 1000, 2100)
                                                                                  .u1(14, cpu)
                                                                                  .u4(16, upTime)
                                                                                  .u4(20, rxState)
                                                                                  .u1(28, 0)
                                                                                  .u1(31, temperature)
                                                                                  .reserve(32)
                                                                                  .finish()));
    }
    std::string stored(const std::string& key) {
        std::string v;
        ConfigUtil::getInstance().getString(key, v);
        return v;
    }
};

TEST_F(RsFixture, HealthTextCpuLoadAndStoreValues) {
    SbfConverterReceiverStatus rs;
    rs.subscribe(sbf);
    // The text is static and may come from an earlier test, so ignored blocks are checked against
    // this copy, not against an empty string.
    const std::string before = SbfConverterReceiverStatus::GetMosaicHealthString();
    block(147, 2, 0);  // revision 0: ignored
    block(147, 2, 2);  // revision 2: ignored
    EXPECT_EQ(SbfConverterReceiverStatus::GetMosaicHealthString(), before);
    block(147);
    const std::string text = SbfConverterReceiverStatus::GetMosaicHealthString();
    EXPECT_EQ(text.substr(0, 48), "Mosaic Status: UpTime: 3600 CPULoad: 41 Temp: 47");
    EXPECT_EQ(text.find(" Counter: "), 48u);
    // The counter's start depends on earlier tests, so it is read from the text: 48 characters of
    // status plus 10 of " Counter: " put the number at 58. The next accepted block must raise it
    // by one.
    const unsigned long n = std::stoul(text.substr(58));
    block(0, 0, 1, 3601, 7);
    EXPECT_EQ(SbfConverterReceiverStatus::GetMosaicHealthString(),
              "Mosaic Status: UpTime: 3601 CPULoad: 7 Temp: -100 Counter: " + std::to_string(n + 1));
    EXPECT_EQ(SbfConverterReceiverStatus::getMosaicCpuLoad(), 7);
    EXPECT_EQ(stored("par.ant.rcv.dc"), "off");
    EXPECT_EQ(stored("par.dev.thermo.out"), "-100");
    rs.unsubscribe(sbf);
}

TEST_F(RsFixture, AntennaSupplyWrittenOnlyWhenTheStoreDiffers) {
    SbfConverterReceiverStatus rs;
    rs.subscribe(sbf);
    ConfigUtil::getInstance().setString("par.ant.rcv.dc", "normal", false);
    block(120, 2);  // first block after start: written although equal
    EXPECT_EQ(stored("par.ant.rcv.dc"), "normal");
    block(120, 2);
    block(120, 2);
    block(120, 0);
    EXPECT_EQ(stored("par.ant.rcv.dc"), "off");
    ConfigUtil::getInstance().setString("par.ant.rcv.dc", "normal", false);  // a stray set
    // The receiver state is still 0, as in the block before, so comparing with the last block
    // alone would miss the stray set; the store's current value has to be compared.
    block(120, 0);
    EXPECT_EQ(stored("par.ant.rcv.dc"), "off");
    rs.unsubscribe(sbf);
}

// Warning starts at 70 degrees and critical at 85, each logged on crossing, not per block.
// Critical re-arms only after a clear drop: 84 does not do it, 75 does.
TEST_F(RsFixture, TemperatureLinesOnCrossingEscalationAndReArm) {
    SbfConverterReceiverStatus rs;
    rs.subscribe(sbf);
    convtest::LogCapture log("SbfConverterReceiverStatus", Poco::Message::PRIO_INFORMATION);
    const char* warn = "WARNING: Mosaic temperature is above normal range";
    const char* crit = "CRITICAL: Mosaic temperature is critical";
    block(169);  // 69: nothing
    EXPECT_EQ(log.count(warn) + log.count(crit), 0);
    block(170);  // 70: warning once
    block(175);
    EXPECT_EQ(log.count(warn), 1);
    EXPECT_EQ(log.priorityOf(warn), Poco::Message::PRIO_ERROR);
    block(185);  // escalation: critical once
    block(190);
    EXPECT_EQ(log.count(crit), 1);
    EXPECT_EQ(log.priorityOf(crit), Poco::Message::PRIO_CRITICAL);
    block(184);  // just below: not re-armed
    block(186);
    EXPECT_EQ(log.count(crit), 1);
    block(175);  // well below critical: re-armed, still above warning: no new warning
    block(185);
    EXPECT_EQ(log.count(crit), 2);
    EXPECT_EQ(log.count(warn), 1);
    block(150);  // back to normal, then a jump straight to critical gives only the critical line
    block(190);
    EXPECT_EQ(log.count(crit), 3);
    EXPECT_EQ(log.count(warn), 1);
    rs.unsubscribe(sbf);
}

}  // namespace
