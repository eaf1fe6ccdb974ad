// "DL": the module's inputs and the configured correction ports, one DL per InputLink block; the
// reference station from BaseStation and observation messages; count rules; bounded reading.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "ConverterTestSupport.h"
#include "ManualClock.h"
#include "RinexReference.h"
#include "RtcmTestFrames.h"
#include "loggers/DebugLogger.h"
#include "mosaicCorrectionsSubsystem/MosaicCorrectionsIF.h"
#include "sbfSubsystem/CorrectionPorts.h"
#include "sbfSubsystem/CorrectionSink.h"
#include "sbfSubsystem/SbfConverter.h"

namespace dltest {

using rtcmtest::Bytes;
using rtcmtest::frameOf;

struct SubBlock {
    std::uint8_t cd, type;
    std::uint16_t age;
    std::uint32_t received, accepted;
};

std::vector<std::uint8_t> inputLink(const std::vector<SubBlock>& subs, std::uint8_t sbLength = 20,
                                    std::uint32_t tow = 1000, std::uint16_t id = 4090) {
    sbf::BlockWriter w(id & 0x1FFF, id >> 13, tow, 2300);
    w.u1(14, static_cast<std::uint8_t>(subs.size())).u1(15, sbLength);
    for (std::size_t i = 0; i < subs.size(); ++i) {
        const std::size_t o = 16 + i * sbLength;
        w.u1(o, subs[i].cd).u1(o + 1, subs[i].type).u2(o + 2, subs[i].age).u4(o + 12, subs[i].received).u4(
            o + 16, subs[i].accepted);
    }
    w.reserve(16 + subs.size() * sbLength);
    return w.finish();
}

std::vector<std::uint8_t> baseStation(std::uint16_t station, std::uint16_t id = 5949) {
    return sbf::BlockWriter(id & 0x1FFF, id >> 13, 1000, 2300).u2(14, station).reserve(44).finish();
}

// The records the positioning engines would give.
struct Links : CorrectionSink {
    void decodeRtcm2(const unsigned char*, std::size_t) override {}
    void decodeRtcm3(const unsigned char*, std::size_t) override {}
    std::vector<DataLink> getDataLinks(unsigned, unsigned) override { return links; }
    std::vector<DataLink> links;
};

struct ModuleCorrections : MosaicCorrectionsIF {
    void processCorrectionMessage(std::string_view) override {}
    void setMosaicDecoder(eMsgType) override {}
    void clearErrorCount() override { errors = 0; }
    void incrementErrorCount() override { ++errors; }
    std::int32_t getErrorCount() override { return errors; }
    void sendCorrection(eMsgType, std::string_view) override {}
    std::int32_t errors = 0;
};

// Input modes of ports for one test; removed again at its end.
struct Imodes {
    explicit Imodes(std::initializer_list<std::pair<const char*, const char*>> modes) {
        convtest::useScratchTolkConfig();
        for (const auto& [key, mode] : modes) {
            ConfigUtil::getInstance().addString(key, mode);
            keys.push_back(key);
        }
    }
    ~Imodes() {
        for (const auto& k : keys)
            ConfigUtil::getInstance().remove(k);
    }
    std::vector<std::string> keys;
};

ConnectionPORTS g_rtcm3Port = PORT_NONE;

struct DlRig : convtest::ConverterRig<SbfConverterDL> {
    DlRig() {
        converter.setCorrectionSink(&links);
        converter.setMosaicCorrections(&module);
        correctionPorts::setQueries([] { return g_rtcm3Port; }, nullptr, nullptr, nullptr);
    }
    ~DlRig() {
        correctionPorts::setQueries(nullptr, nullptr, nullptr, nullptr);
        g_rtcm3Port = PORT_NONE;
        SbfConverterDL::setDataLinkIdentifierShared("");
        SbfConverterDL::setDataLinkTypeShared("");
        SbfConverterDL::setDataLinkQualityShared(100);
        SbfConverterDL::setCorrectionAgeShared(999);
    }
    // The body of the one DL an InputLink block yields.
    std::string link(const std::vector<SubBlock>& subs, std::uint8_t sbLength = 20) {
        post<SbfNotificationInputLink>(inputLink(subs, sbLength));
        const auto dl = posted(170);
        EXPECT_EQ(dl.size(), 1u);
        if (dl.size() != 1)
            return {};
        EXPECT_EQ(dl[0].substr(2, 3), fmt::format("{:03X}", dl[0].size() - 6));
        EXPECT_EQ(dl[0].substr(dl[0].size() - 3), fmt::format("{:02X}\n", TOLK::tolkChecksum(dl[0].substr(0, dl[0].size() - 3))));
        return dl[0].substr(5, dl[0].size() - 8);
    }
    void corr(const Bytes& content) { post<SbfNotificationDiffCorrIn>(rtcmtest::diffCorrIn(2, content)); }
    Links links;
    ModuleCorrections module;
};

TEST(SbfConverterDL, ConfiguredPortsAloneWhenTheModuleReportsNone) {
    {
        DlRig rig;
        rig.post<SbfNotificationInputLink>(inputLink({}));
        EXPECT_EQ(rig.posted(170), std::vector<std::string>{"DL00C,DLINK,0,@12\n"});
    }
    Imodes modes{{"par.dev.ser.a.imode", "rtcm3"}, {"par.dev.tcp.h.imode", "auto"}, {"par.dev.tcp.a.imode", "cmd"},
                 {"par.dev.usb.a.imode", "rvs"}};
    DlRig rig;
    rig.links.links = {{ConnectionPORTS(PORT_TCP_A + 7), 24, 'T', 7, 153, 151}};
    EXPECT_EQ(rig.link({}), ",DLINK,3,{A,T,0000,999,0000,0000,100.00,E},{X,T,0024,007,0153,0002,98.69,E},"
                            "{U,K,0000,999,0000,0000,100.00,E},@");
    EXPECT_EQ(SbfConverterDL::getDataLinkIdentifierShared(), "");
    EXPECT_EQ(SbfConverterDL::getDataLinkQualityShared(), 100.0f);
    EXPECT_EQ(SbfConverterDL::getCorrectionAgeShared(), 999);
    EXPECT_EQ(rig.converter.referenceStation(), "0000");
}

TEST(SbfConverterDL, ModuleInputWithTheStationOfItsObservations) {
    DlRig rig;
    rig.corr(frameOf(rtcmtest::headOf(1074, 24)));
    for (unsigned other : {1077u, 1005u})  // not observations of the base in use
        rig.corr(frameOf(rtcmtest::headOf(other, 31)));
    auto damaged = frameOf(rtcmtest::headOf(1004, 33));
    damaged.back() ^= 1;
    rig.corr(damaged);
    rig.corr(Bytes{0xD3, 0x00, 0x02, 0x43, 0x20});  // cut: no CRC
    EXPECT_EQ(rig.link({{130, 97, 1, 153, 151}}), ",DLINK,1,{n,T,0024,001,0153,0002,98.69,E},@");
    EXPECT_EQ(SbfConverterDL::getDataLinkIdentifierShared(), "n");
    EXPECT_EQ(SbfConverterDL::getDataLinkTypeShared(), "T");
    EXPECT_FLOAT_EQ(SbfConverterDL::getDataLinkQualityShared(), 98.69f);
    EXPECT_EQ(SbfConverterDL::getCorrectionAgeShared(), 1);

    // A BaseStation sets the station, in full beyond four digits; another revision is refused.
    rig.post<SbfNotificationBaseStation>(baseStation(12345));
    rig.post<SbfNotificationBaseStation>(baseStation(7, 5949 | (1 << 13)));
    EXPECT_EQ(rig.converter.referenceStation(), "12345");
    EXPECT_EQ(rig.link({{130, 97, 1, 153, 151}}), ",DLINK,1,{n,T,12345,001,0153,0002,98.69,E},@");
}

TEST(SbfConverterDL, SubBlocksPortsTypesAndAges) {
    testsupport::ManualClock clock;
    Imodes modes{{"par.dev.ser.b.imode", "rtcm3"}, {"par.dev.modem.a.imode", "rtcm"}};
    DlRig rig;
    rig.module.errors = 0;
    convtest::LogCapture log("SbfConverterDL");
    g_rtcm3Port = PORT_SER_B;
    // Unsupported type, skipped descriptors, two connections of one port: one entry for "B".
    EXPECT_EQ(rig.link({{130, 33, 1, 5, 5}, {70, 97, 1, 5, 5}, {210, 97, 1, 5, 5}, {200, 97, 2, 10, 10},
                        {201, 97, 3, 20, 20}}),
              ",DLINK,2,{B,T,0000,002,0010,0000,100.00,E},{M,R,0000,999,0000,0000,100.00,E},@");
    EXPECT_EQ(log.count("Unsupported type: 33"), 1);

    // A missing age counts on from the last one; the corrupted count never goes down.
    rig.link({{130, 97, 4, 100, 90}});
    const char* expected[] = {"{n,T,0000,005,0101,0010,", "{n,T,0000,006,0102,0010,", "{n,T,0000,007,0103,0013,"};
    const std::uint32_t accepted[] = {91, 97, 90};
    for (int i = 0; i < 3; ++i)
        EXPECT_NE(rig.link({{130, 97, 65535, std::uint32_t(101 + i), accepted[i]}}).find(expected[i]),
                  std::string::npos);
    // Said once for the stretch without an age, and again when a new one starts: one that an
    // age interrupts for less than a second goes on.
    EXPECT_EQ(log.count("ageOfLastMessageString: 999 s"), 1);
    rig.link({{130, 97, 4, 104, 100}});
    rig.link({{130, 97, 65535, 105, 101}});
    EXPECT_EQ(log.count("ageOfLastMessageString: 999 s"), 1);
    rig.link({{130, 97, 4, 106, 102}});
    clock.advance(std::chrono::seconds(2));
    rig.link({{130, 97, 65535, 107, 103}});
    EXPECT_EQ(log.count("ageOfLastMessageString: 999 s"), 2);
}

// An input that has received nothing reports it with every block, as the module's own logs show:
// each input's idle state is logged once, until it receives.
TEST(SbfConverterDL, AnIdleInputIsLoggedOnceUntilItReceives) {
    testsupport::ManualClock clock;
    DlRig rig;
    convtest::LogCapture log("SbfConverterDL", Poco::Message::PRIO_NOTICE);
    const std::string zero = "nReceivedMessages is zero!", noAge = "ageOfLastMessageString: 999 s";
    for (int i = 0; i < 5; ++i)
        rig.link({{130, 0, 65535, 0, 0}, {196, 0, 65535, 0, 0}});
    // One line of each for each of the two inputs.
    EXPECT_EQ(log.count(zero), 2);
    EXPECT_EQ(log.count(noAge), 2);
    // The first input receives, then stops a second later; the second stays idle throughout.
    rig.link({{130, 97, 1, 10, 10}, {196, 0, 65535, 0, 0}});
    EXPECT_EQ(log.count(zero), 2);
    clock.advance(std::chrono::seconds(2));
    for (int i = 0; i < 3; ++i)
        rig.link({{130, 0, 65535, 0, 0}, {196, 0, 65535, 0, 0}});
    EXPECT_EQ(log.count(zero), 3);
    EXPECT_EQ(log.count(noAge), 3);
}

// CD in the serial range with no RTCM 3 port: the modem, counting what the corrections path
// dropped as received.
TEST(SbfConverterDL, ModemCountsTheDroppedMessages) {
    Imodes modes{{"par.dev.modem.a.imode", "rtcm3"}};
    DlRig rig;
    rig.link({{5, 97, 2, 10, 10}});
    rig.module.errors = 3;
    EXPECT_EQ(rig.link({{5, 97, 2, 20, 20}}), ",DLINK,1,{M,T,0000,002,0023,0003,86.96,E},@");
    // Without a correction mode on the modem the input has no port: DL from the configured ports.
    ConfigUtil::getInstance().setString("par.dev.modem.a.imode", "cmd", false);
    EXPECT_EQ(rig.link({{5, 97, 2, 30, 30}}), ",DLINK,0,@");
}

// The port modes are kept between changes of the settings; each change shows in the next DL.
TEST(SbfConverterDL, PortModesFollowTheSettingsAtTheNextBlock) {
    Imodes modes{{"par.dev.ser.a.imode", "rtcm3"}};
    ConfigUtil& config = ConfigUtil::getInstance();
    config.initLogger();
    DebugLogger::getInstance().getLogger("ConfigUtil").setLevel(Poco::Message::PRIO_INFORMATION);
    DlRig rig;
    const std::string serA = "{A,T,0000,999,0000,0000,100.00,E},";
    EXPECT_EQ(rig.link({}), ",DLINK,1," + serA + "@");
    EXPECT_EQ(rig.link({}), ",DLINK,1," + serA + "@");
    config.setString("par.dev.ser.a.imode", "cmr", false);
    EXPECT_EQ(rig.link({}), ",DLINK,1,{A,C,0000,999,0000,0000,100.00,E},@");
    config.setString("par.dev.ser.a.imode", "cmd", false);
    EXPECT_EQ(rig.link({}), ",DLINK,0,@");
    Imodes more{{"par.dev.tcp.b.imode", "rtcm3"}};
    EXPECT_EQ(rig.link({}), ",DLINK,1,{F,T,0000,999,0000,0000,100.00,E},@");
}

TEST(SbfConverterDL, UnlistedEntriesAndAnEmptyType) {
    DlRig rig;
    // Age unknown and nothing accepted: not listed, DL from the configured ports.
    EXPECT_EQ(rig.link({{130, 97, 999, 10, 0}}), ",DLINK,0,@");
    EXPECT_EQ(rig.link({{130, 97, 12, 10, 0}}), ",DLINK,1,{n,T,0000,012,0010,0010,0.00,E},@");
    // Type 0 before any known type: the type field stays empty, and so does the shared type.
    DlRig fresh;
    EXPECT_EQ(fresh.link({{130, 0, 3, 10, 10}}), ",DLINK,1,{n,,0000,003,0010,0000,100.00,E},@");
    EXPECT_EQ(SbfConverterDL::getDataLinkTypeShared(), "");
    EXPECT_EQ(SbfConverterDL::getDataLinkIdentifierShared(), "n");
}

TEST(SbfConverterDL, SubBlocksAreReadOnlyWhollyInsideTheBlock) {
    DlRig rig;
    convtest::LogCapture log("SbfConverterDL");
    // Sub-blocks too short to hold their fields: no entry.
    EXPECT_EQ(rig.link({{130, 97, 1, 10, 10}}, 12), ",DLINK,0,@");
    // N claims three sub-blocks; the block holds one.
    auto block = inputLink({{130, 97, 1, 10, 10}});
    block[14] = 3;
    sbf::restoreCrc(block);
    rig.post<SbfNotificationInputLink>(block);
    const auto dl = rig.posted(170);
    ASSERT_EQ(dl.size(), 1u);
    EXPECT_NE(dl[0].find(",DLINK,1,{n,T,0000,001,0010,0000,100.00,E},@"), std::string::npos);
    EXPECT_EQ(log.count("reach past the block"), 1);
    // Another revision of InputLink: the configured ports only.
    rig.post<SbfNotificationInputLink>(inputLink({{130, 97, 1, 10, 10}}, 20, 1000, 4090 | (1 << 13)));
    EXPECT_EQ(rig.posted(170), std::vector<std::string>{"DL00C,DLINK,0,@12\n"});
}

TEST(SbfConverterDL, CountsAndIdentifiers) {
    DlRig rig;
    // The corrupted count holds while it would go down, and restarts after 9999.
    struct Case {
        std::uint32_t received, accepted;
        std::uint16_t age;
        const char* fields;
    } cases[] = {{10000, 10000, 999, "999,0001,0000,100.00"}, {100, 88, 7, "007,0100,0012,88.00"},
                 {100, 95, 7, "007,0100,0012,95.00"},        {30000, 20001, 1, "001,0003,9999,66.67"},
                 {30000, 20010, 1, "001,0003,0000,66.70"}};
    for (const auto& c : cases)
        EXPECT_EQ(rig.link({{130, 97, c.age, c.received, c.accepted}}),
                  std::string(",DLINK,1,{n,T,0000,") + c.fields + ",E},@");
    EXPECT_EQ(SbfConverterDL::formatNumberWithLeadingZeros(65535, 4), "65535");
    EXPECT_EQ(SbfConverterDL::formatFloatWithTwoDecimalPlaces(0), "0.00");
    EXPECT_EQ(SbfConverterDL::extractDataLinkIdentifier("{A,T,0000,999,0000,0000,100.00,E}"), "A");
    EXPECT_EQ(SbfConverterDL::extractDataLinkIdentifier("{,T}"), "");
    for (int port : {0, 29, 32})
        EXPECT_EQ(getPortIdentifier(ConnectionPORTS(port)), "#");
    EXPECT_EQ(getPortIdentifier(PORT_TCP_J), "Z");
    EXPECT_EQ(getPortIdentifier(PORT_NTRIP_C), "n");
}

// The module's own blocks: the BaseStation's station, then the stations of real observation
// messages; every real InputLink reports no correction input.
TEST(SbfConverterDLRealData, StationsFromRealBlocksAndFrames) {
    ZEK_SHARED_DATA_OR_SKIP(data);
    DlRig rig;
    const auto blocksOf = [&](const char* file, std::uint16_t number) {
        std::vector<std::vector<std::uint8_t>> out;
        for (const auto& piece : sbf::splitStream(convtest::readBytes(data + file)))
            if (piece.isBlock && sbf::BlockView(piece.bytes).number() == number)
                out.push_back(piece.bytes);
        return out;
    };
    const auto stations = blocksOf("/sbf/snippets-mosaic-x5/x5_basestation.sbf", sbf::block::BaseStation);
    ASSERT_FALSE(stations.empty());
    rig.post<SbfNotificationBaseStation>(stations.front());
    EXPECT_EQ(rig.converter.referenceStation(), "0025");
    const auto mega = "/sbf/sbf_mosaic_one-of-each-block_libsbf-mega-test.sbf";
    for (const auto& b : blocksOf(mega, sbf::block::DiffCorrIn))
        rig.post<SbfNotificationDiffCorrIn>(b);
    EXPECT_EQ(rig.converter.referenceStation(), "0000");
    for (const auto& b : blocksOf("/sbf/snippets-mosaic-x5/x5_diffcorrin_rtcm3-1127.sbf", sbf::block::DiffCorrIn))
        rig.post<SbfNotificationDiffCorrIn>(b);
    EXPECT_EQ(rig.converter.referenceStation(), "0000");

    int links = 0;
    for (const auto& b : blocksOf(mega, 4090)) {
        rig.post<SbfNotificationInputLink>(b);
        EXPECT_EQ(rig.posted(170), std::vector<std::string>{"DL00C,DLINK,0,@12\n"});
        ++links;
    }
    EXPECT_GE(links, 1);

    // BNDM's 1004s name their station.
    for (const auto& frame : rtcmtest::framesOf(
             convtest::readBytes(data + "/rtcm3/rtcm3_legacy-1004-1012_ORGN-BNDM_2020-01-25.rtcm3")))
        if (RtcmTranslator::getRTCMNameFromRTCMv3(frame.data() + 3, frame.size() - 6) == 1004) {
            rig.corr(frame);
            break;
        }
    EXPECT_EQ(rig.converter.referenceStation(), "0278");
}

}  // namespace dltest
