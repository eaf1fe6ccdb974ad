// "TX": the base's 1033 and 4091 texts with their times, port letters and station; damaged or
// lying frames change nothing; base texts are cleaned; real 1033s against gpsdecode.

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "ConverterTestSupport.h"
#include "RinexReference.h"
#include "RtcmTestFrames.h"
#include "sbfSubsystem/CorrectionPorts.h"
#include "sbfSubsystem/converters/SbfConverterTX.h"

namespace txtest {

using rtcmtest::Bytes;
using rtcmtest::diffCorrIn;
using rtcmtest::frameOf;

// 2026-06-15 12:34:56 UTC.
const Poco::Timestamp kJune15 = Poco::Timestamp::fromEpochTime(1781526896);

struct TxRig : convtest::ConverterRig<SbfConverterTX> {
    TxRig() {
        converter.setClock([] { return kJune15; });
        correctionPorts::setQueries([] { return PORT_SER_A; }, nullptr, nullptr, nullptr);
    }
    ~TxRig() { correctionPorts::setQueries(nullptr, nullptr, nullptr, nullptr); }
    // The TX text of one DiffCorrIn block carrying `content`.
    std::string send(const Bytes& content, std::uint8_t source = 0, std::uint8_t mode = 2) {
        post<SbfNotificationDiffCorrIn>(diffCorrIn(mode, content, source));
        const auto texts = posted(243);
        return texts.size() == 1 ? texts[0] : "count " + std::to_string(texts.size());
    }
};

TEST(SbfConverterTX, EmptyReportThenTheTextsAsTheyCome) {
    TxRig rig;
    rig.post<SbfNotificationPvtCartesian>(sbf::BlockWriter(4006, 2, 1000, 2000).reserve(96).finish());
    EXPECT_EQ(rig.posted(243), std::vector<std::string>{"TX00B,TEXT,0,@BE\n"});

    const std::string one = rig.send(frameOf(rtcmtest::payload1033(42, "ABC", "123", "RCV", "1.0", 0)));
    EXPECT_EQ(one, "TX03D,TEXT,1,{06/15,12:34:56,\"ANT:ABC,SET:0,SER:123\",T,A,0042},@B6\n");
    // Every PVTCartesian repeats it.
    rig.post<SbfNotificationPvtCartesian>(sbf::BlockWriter(4006, 2, 2000, 2000).reserve(96).finish());
    EXPECT_EQ(rig.posted(243), std::vector<std::string>{one});

    // Source 9: both letters "n"; the 4091's station is shown in both groups.
    const std::string two = rig.send(frameOf(rtcmtest::payload4091(7, "hello base")), 9);
    EXPECT_NE(two.find(",TEXT,2,{06/15,12:34:56,\"ANT:ABC,SET:0,SER:123\",T,n,0007},"
                       "{06/15,12:34:56,\"hello base\",N,n,0007},@"),
              std::string::npos)
        << two;
    // RTCM 2 (Mode 0) decodes nothing but moves the letters; Source 15 gives "M".
    EXPECT_NE(rig.send(Bytes{0x66, 0, 0, 0}, 15, 0).find(",T,M,0007},{"), std::string::npos);
    // No RTCM 3 port: "#".
    correctionPorts::setQueries(nullptr, nullptr, nullptr, nullptr);
    EXPECT_NE(rig.send(Bytes{0x66, 0, 0, 0}, 0, 0).find(",T,#,0007},{"), std::string::npos);
}

// Corrections on a TCP port take "#" (no letter of their own) without a warning per frame; with no
// port at all the warning comes once a minute.
TEST(SbfConverterTX, PortsWithoutALetterAreNoFaultPerFrame) {
    TxRig rig;
    convtest::LogCapture warnings("SbfConverterTX", Poco::Message::PRIO_WARNING);
    correctionPorts::setQueries([] { return static_cast<ConnectionPORTS>(PORT_TCP_A + 1); }, nullptr, nullptr,
                                nullptr);
    for (int i = 0; i < 50; ++i)
        EXPECT_NE(rig.send(Bytes{0x66, 0, 0, 0}, 0, 0).find(",TEXT,0,@"), std::string::npos);
    rig.send(frameOf(rtcmtest::payload1033(42, "ABC", "123", "RCV", "1.0", 0)));
    EXPECT_NE(rig.send(Bytes{0x66, 0, 0, 0}, 0, 0).find(",T,#,0042},@"), std::string::npos);
    EXPECT_EQ(warnings.count("convertDiffCorrInBlock() default"), 0);
    correctionPorts::setQueries(nullptr, nullptr, nullptr, nullptr);
    for (int i = 0; i < 50; ++i)
        rig.send(Bytes{0x66, 0, 0, 0}, 0, 0);
    EXPECT_EQ(warnings.count("convertDiffCorrInBlock() default"), 1);
}

// Damaged frames, lying counters, an empty or 'd'-less 4091 and other messages change nothing.
TEST(SbfConverterTX, DamagedFramesAndLyingCountersChangeNothing) {
    TxRig rig;
    const std::string before = rig.send(frameOf(rtcmtest::payload1033(42, "ABC", "123", "RCV", "1.0")));
    auto badCrc = frameOf(rtcmtest::payload1033(5, "XYZ", "9", "R", "F"));
    badCrc[8] ^= 1;
    auto lying = rtcmtest::payload1033(5, "XYZ", "9", "R", "F");
    lying[12] = 200;  // firmware counter
    const auto whole = frameOf(rtcmtest::payload1033(5, "XYZ", "9", "R", "F"));
    const Bytes cut(whole.begin(), whole.end() - 4);
    auto notD = rtcmtest::payload4091(5, "text");
    notD[3] = 'e';
    const std::pair<const char*, Bytes> cases[] = {
        {"CRC", badCrc},
        {"counter", frameOf(lying)},
        {"cut off", cut},
        {"4091 count past the end", frameOf(Bytes{0xFF, 0xB0, 0x05, 'd', 0, 9, 'a'})},
        {"4091 without d", frameOf(notD)},
        {"4091 empty", frameOf(rtcmtest::payload4091(5, ""))},
        {"1005", frameOf(rtcmtest::headOf(1005, 5))},
        {"preamble", Bytes{0xD2, 0, 0}},
    };
    for (const auto& [name, content] : cases)
        EXPECT_EQ(rig.send(content), before) << name;
}

TEST(SbfConverterTX, BaseTextsAreCleanedBeforeTheyAreQuoted) {
    TxRig rig;
    const std::string tx = rig.send(frameOf(rtcmtest::payload1033(1, "A\"}{\x01", "S,1", "R", "F")));
    EXPECT_NE(tx.find("\"ANT:A____,SET:3,SER:S,1\""), std::string::npos) << tx;
    const std::string text = rig.send(frameOf(rtcmtest::payload4091(1, "say \"hi\" {x}\n")));
    EXPECT_NE(text.find("\"say _hi_ _x__\""), std::string::npos) << text;
}

// Every CRC-valid frame of the real streams wrapped in a DiffCorrIn: the 1033 texts are those
// gpsdecode reads.
TEST(SbfConverterTXRealData, The1033TextsAgreeWithGpsdecode) {
    ZEK_SHARED_DATA_OR_SKIP(data);
    TxRig rig;
    std::set<std::string> ours, theirs;
    std::size_t frames = 0;
    for (const char* name : rtcmtest::kRtcm3Streams) {
        for (const auto& frame : rtcmtest::framesOf(convtest::readBytes(data + "/rtcm3/" + name + ".rtcm3"))) {
            ++frames;
            const std::string tx = rig.send(frame);
            const auto at = tx.find("\"ANT:");
            if (RtcmTranslator::getRTCMNameFromRTCMv3(frame.data() + 3, frame.size() - 6) == 1033 &&
                at != std::string::npos) {
                const auto end = tx.find('"', at + 1);
                const auto station = tx.substr(end + 6, 4);
                ours.insert(std::to_string(std::stoi(station)) + " " + tx.substr(at, end - at + 1));
            }
        }
        std::ifstream ref(data + "/reference/" + name + ".gpsdecode.json");
        for (std::string line; std::getline(ref, line);)
            if (rtcmtest::jsonField(line, "type") == "1033")
                theirs.insert(rtcmtest::jsonField(line, "station_id") + " \"ANT:" + rtcmtest::jsonField(line, "desc") +
                              ",SET:" + rtcmtest::jsonField(line, "setup_id") +
                              ",SER:" + rtcmtest::jsonField(line, "serial") + "\"");
    }
    EXPECT_GT(frames, 100u);
    EXPECT_EQ(theirs.size(), 4u);
    EXPECT_EQ(ours, theirs);
}

}  // namespace txtest
