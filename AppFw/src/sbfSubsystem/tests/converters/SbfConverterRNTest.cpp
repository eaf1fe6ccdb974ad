// "RN": the station's descriptors while a data link is identified and corrections are fresh,
// the empty RN otherwise, each posted once; freshness across midnight; real 1033s.

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "ConverterTestSupport.h"
#include "RinexReference.h"
#include "RtcmTestFrames.h"
#include "sbfSubsystem/SbfConverter.h"
#include "sbfSubsystem/converters/SbfConverterRN.h"

namespace rntest {

using rtcmtest::Bytes;
using rtcmtest::frameOf;

// The length field 003 counts the two zero text lengths and the checksum byte 4C, but not the
// newline. The size 9 is passed because the frame holds NUL bytes, at which a plain C string would
// end.
const std::string kEmptyRn("\x52\x4E\x30\x30\x33\x00\x00\x4C\x0A", 9);

void setDataLink(const std::string& identifier, const std::string& type) {
    SbfConverterDL::setDataLinkIdentifierShared(identifier);
    SbfConverterDL::setDataLinkTypeShared(type);
}

std::vector<std::uint8_t> inputLink(std::uint32_t tow) { return sbf::BlockWriter(4090, 0, tow, 2300).u1(14, 0).finish(); }

// The data link texts are static state outside the rig, so the destructor clears them; otherwise
// the next test would start with a link already identified.
struct RnRig : convtest::ConverterRig<SbfConverterRN> {
    ~RnRig() { setDataLink("", ""); }
    void link(std::uint32_t tow) { post<SbfNotificationInputLink>(inputLink(tow)); }
    void corr(std::uint32_t tow, const Bytes& content) {
        post<SbfNotificationDiffCorrIn>(rtcmtest::diffCorrIn(2, content, 0, 0, tow));
    }
};

TEST(SbfConverterRN, DescriptorsWhileFreshAndLinkedEachPostedOnce) {
    RnRig rig;
    convtest::LogCapture log("SbfConverterRN");
    rig.link(20000);
    rig.link(21000);
    EXPECT_EQ(rig.posted(225), std::vector<std::string>{kEmptyRn});
    EXPECT_EQ(log.count("Same RN message, not publishing"), 1);

    setDataLink("n", "T");
    const auto abc = frameOf(rtcmtest::payload1033(25, "ABC", "123", "XY", "1.0"));
    rig.corr(21500, abc);
    // Each text follows its own length byte: 1 + 3 for ABC, 1 + 2 for XY and 1 for the checksum
    // make 008. The 123 and 1.0 of the 1033 do not go into the frame.
    const std::string filled("\x52\x4E\x30\x30\x38\x03\x41\x42\x43\x02\x58\x59\xC4\x0A", 14);
    EXPECT_EQ(rig.posted(225), std::vector<std::string>{filled});
    // The text stays the same, so nothing is posted, yet staleness is counted from this time:
    // 32500 - 22000 = 10500 ms at the later InputLink.
    rig.corr(22000, abc);
    rig.link(22500);
    EXPECT_TRUE(rig.posted(225).empty());

    // Corrections stop: the empty RN once InputLink runs 10 s ahead; they resume: the descriptors
    // come back without a new 1033.
    rig.link(32500);
    EXPECT_EQ(rig.posted(225), std::vector<std::string>{kEmptyRn});
    // A bare frame head without a message still counts as a fresh correction, 500 ms after the
    // last InputLink.
    rig.corr(33000, Bytes{0xD3, 0x00, 0x00});
    EXPECT_EQ(rig.posted(225), std::vector<std::string>{filled});

    // The data link goes: the empty RN, and the descriptors are forgotten.
    setDataLink("", "");
    rig.corr(33500, Bytes{});
    EXPECT_EQ(rig.posted(225), std::vector<std::string>{kEmptyRn});
    setDataLink("n", "T");
    rig.corr(34000, Bytes{});
    EXPECT_TRUE(rig.posted(225).empty());
}

// Times either side of midnight are close; a stale pair is not.
TEST(SbfConverterRN, FreshnessIsMeasuredAcrossMidnight) {
    RnRig rig;
    setDataLink("n", "T");
    // Time of week 604799500 in week 2300 and 500 in week 2301 are 1000 ms apart, so the pair is
    // fresh; 10500 makes it 11000 ms, which is past the limit.
    const std::uint32_t day = 86400000, week0 = 6 * day;  // Saturday evening into Sunday
    rig.corr(week0 + day - 500, frameOf(rtcmtest::payload1033(25, "ABC", "", "XY", "")));
    rig.post<SbfNotificationInputLink>(sbf::BlockWriter(4090, 0, 500, 2301).u1(14, 0).finish());
    const auto posted = rig.posted(225);
    ASSERT_FALSE(posted.empty());
    EXPECT_EQ(posted.back().substr(0, 5), "RN008");
    rig.post<SbfNotificationInputLink>(sbf::BlockWriter(4090, 0, 10500, 2301).u1(14, 0).finish());
    EXPECT_EQ(rig.posted(225), std::vector<std::string>{kEmptyRn});
}

TEST(SbfConverterRN, LyingFramesLeaveTheDescriptorsAlone) {
    RnRig rig;
    setDataLink("n", "T");
    rig.corr(1000, frameOf(rtcmtest::payload1033(25, "ABC", "1", "XY", "1")));
    ASSERT_EQ(rig.posted(225).size(), 1u);
    auto lying = rtcmtest::payload1033(25, "EVIL", "1", "XY", "1");
    // Payload byte 3 is the length of the first text, and 250 runs past the end. It is changed
    // before framing, so the CRC is right and the length alone is wrong; badCrc is changed after
    // framing.
    lying[3] = 250;
    auto badCrc = frameOf(rtcmtest::payload1033(25, "EVIL", "1", "XY", "1"));
    badCrc[5] ^= 0x20;
    // The third frame announces 0x40 = 64 payload bytes but holds two, the start of a 1033
    // (0x409). An accepted EVIL would change the text and so be posted.
    for (const Bytes& content : {frameOf(lying), badCrc, Bytes{0xD3, 0x00, 0x40, 0x40, 0x90}})
        rig.corr(1500, content);
    EXPECT_TRUE(rig.posted(225).empty());
}

TEST(SbfConverterRNRealData, DescriptorsAgreeWithGpsdecode) {
    ZEK_SHARED_DATA_OR_SKIP(data);
    RnRig rig;
    setDataLink("n", "T");
    std::set<std::string> ours, theirs;
    for (const char* name : rtcmtest::kRtcm3Streams) {
        for (const auto& frame : rtcmtest::framesOf(convtest::readBytes(data + "/rtcm3/" + name + ".rtcm3"))) {
            rig.corr(1000, frame);
            for (const auto& rn : rig.posted(225)) {
                // The length bytes are read as unsigned so that one above 127 cannot turn
                // negative. Two zero lengths mean the empty RN, which is not collected.
                const std::size_t ant = static_cast<unsigned char>(rn[5]);
                const std::size_t rcv = static_cast<unsigned char>(rn[6 + ant]);
                if (ant + rcv > 0)
                    ours.insert(rn.substr(6, ant) + "|" + rn.substr(7 + ant, rcv));
            }
        }
        std::ifstream ref(data + "/reference/" + name + ".gpsdecode.json");
        for (std::string line; std::getline(ref, line);)
            if (rtcmtest::jsonField(line, "type") == "1033")
                theirs.insert(rtcmtest::jsonField(line, "desc") + "|" + rtcmtest::jsonField(line, "receiver"));
    }
    // The count guards the comparison below: two empty sets would be equal too, for instance if no
    // reference could be opened.
    EXPECT_EQ(theirs.size(), 4u);
    EXPECT_EQ(ours, theirs);
}

}  // namespace rntest
