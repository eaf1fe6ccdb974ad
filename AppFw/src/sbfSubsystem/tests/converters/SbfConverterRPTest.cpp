// "RP": the base's position, antenna, texts and data link while inputs are fresh and a link is
// identified; the empty RP otherwise, each posted once; cleaning, midnight, degree carry; real
// base station and 1033/1006 frames.

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "ConverterTestSupport.h"
#include "RinexReference.h"
#include "RtcmTestFrames.h"
#include "sbfSubsystem/MosaicDataCache.h"
#include "sbfSubsystem/SbfConverter.h"
#include "tolkInterpreter/TPBParRover.h"

namespace rptest {

using rtcmtest::Bytes;
using rtcmtest::frameOf;

// 00D is 13: the 11 characters from the first comma to the @ plus two checksum digits, without the
// newline. The full text follows the same rule, 111 + 2 = 113 = 0x71.
const std::string kEmptyRp = "RP00D,REFPAR,0,@16\n";

void setLink(const std::string& identifier, const std::string& type) {
    SbfConverterDL::setDataLinkIdentifierShared(identifier);
    SbfConverterDL::setDataLinkTypeShared(type);
}

// The height is the last 16 bits of the 21 bytes and counts 0.1 mm, so 15000 is 1.5000 m. The
// coordinates in between stay zero.
Bytes payload1006(unsigned station, unsigned heightTenthsOfMm) {
    Bytes p = rtcmtest::headOf(1006, station);
    p.resize(21, 0);
    p[19] = static_cast<unsigned char>(heightTenthsOfMm >> 8);
    p[20] = static_cast<unsigned char>(heightTenthsOfMm);
    return p;
}

// The 12-bit physical station starts at byte 3, with eight bits there and four in the upper half
// of byte 4: station 7 gives 00 70.
Bytes payload1032(unsigned station, unsigned physical) {
    Bytes p = rtcmtest::headOf(1032, station);
    p.push_back(static_cast<unsigned char>(physical >> 4));
    p.push_back(static_cast<unsigned char>((physical & 0xF) << 4));
    p.resize(20, 0);
    return p;
}

// Field `n` (1 to 17) of a full RP text.
std::string field(const std::string& frame, int n) {
    // The value right after the brace is field 2, so field 13 lies eleven commas further on. This
    // needs a full text, as the empty RP has no brace, and it relies on commas inside the base's
    // texts having been replaced.
    const auto open = frame.find('{');
    std::size_t at = open + 1;
    for (int i = 2; i < n; ++i)
        at = frame.find(',', at) + 1;
    return frame.substr(at, frame.find_first_of(",}", at) - at);
}

// The converter's clock reads `now`, so a test ages inputs by adding milliseconds to it,
// independently of the receiver time `tow` in the blocks. The destructor clears the static data
// link texts for the next test.
struct RpRig : convtest::ConverterRig<SbfConverterRP> {
    RpRig() {
        converter.setClock([this] { return now; });
    }
    ~RpRig() { setLink("", ""); }
    void pvt(std::uint32_t tow, std::uint8_t mode = 1, std::uint8_t datum = 0) {
        post<SbfNotificationPvtCartesian>(
            sbf::BlockWriter(4006, 2, tow, 2300).u1(14, mode).u1(73, datum).reserve(96).finish());
    }
    void corr(std::uint32_t tow, const Bytes& content) {
        post<SbfNotificationDiffCorrIn>(rtcmtest::diffCorrIn(2, content, 0, 0, tow));
    }
    // `id` is the whole block id: the number in the low 13 bits and the revision in the upper
    // three, so 5949 | (1 << 13) is revision 1 of block 5949. The base block has station 25 and
    // time 1000 each time.
    void base(double x, double y, double z, std::uint16_t id = 5949) {
        post<SbfNotificationBaseStation>(
            sbf::BlockWriter(id & 0x1FFF, id >> 13, 1000, 2300).u2(14, 25).f8(20, x).f8(28, y).f8(36, z).finish());
    }
    std::int64_t now = 1000000;
};

TEST(SbfConverterRP, EmptyRpOnceWithoutADataLink) {
    RpRig rig;
    convtest::LogCapture log("SbfConverterRP");
    rig.pvt(20000);
    rig.pvt(21000);
    EXPECT_EQ(rig.posted(226), std::vector<std::string>{kEmptyRp});
    EXPECT_EQ(log.count("Same RP message, not publishing"), 1);
}

TEST(SbfConverterRP, FullTextOfTheBaseAndItsTexts) {
    RpRig rig;
    setLink("A", "R");
    rig.pvt(1000);
    rig.corr(1000, frameOf(payload1006(5, 15000)));
    rig.corr(1000, frameOf(rtcmtest::payload1033(5, "ANT", "1", "RCV", "1.0")));
    rig.corr(1000, frameOf(payload1032(5, 7)));
    EXPECT_TRUE(rig.posted(226).empty()) << "no base position yet";
    // The WGS-84 equatorial radius on x with y and z zero is latitude, longitude and height 0. The
    // text shows station 0005 from the RTCM messages, not the 25 of this block.
    rig.base(6378137, 0, 0);
    const std::string body = ",REFPAR,1,{W84,N00d00m00.000000s,E000d00m00.000000s,0.0000,V,1.5000,N,0.0000,0.0000,"
                             "R,A,0005,ANT,RCV,\"1.0\",7},@";
    ASSERT_EQ(body.size(), 111u);
    EXPECT_EQ(rig.posted(226), std::vector<std::string>{"RP071" + body + "13\n"});
    // The position also goes to the cache singleton, in metres and without the rounding of the
    // text, so x compares exactly.
    double x, y, z;
    ASSERT_TRUE(MosaicDataCache::getInstance().BaseStationXYZ(x, y, z));
    EXPECT_EQ(x, 6378137.0);

    // A datum other than WGS-84 withholds the full text; a base without a position (do-not-use)
    // or of another revision leaves the position alone.
    rig.pvt(1500, 1, 30);
    // Accepting the second position would move the longitude to 90 degrees east. The next WGS-84
    // PvtCartesian would then post a changed text, so its silence shows that neither block was
    // taken.
    rig.base(-2e10, -2e10, -2e10);
    rig.base(0, 6378137, 0, 5949 | (1 << 13));
    EXPECT_TRUE(rig.posted(226).empty());
    rig.pvt(2000);
    EXPECT_TRUE(rig.posted(226).empty()) << "same text as before";

    // An empty type text leaves field 11 empty, not a NUL byte.
    setLink("A", "");
    rig.pvt(2500);
    const auto posted = rig.posted(226);
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_NE(posted[0].find(",0.0000,,A,0005,"), std::string::npos) << posted[0];
}

TEST(SbfConverterRP, StaleInputsAcrossMidnightAndOnTheMonotonicClock) {
    RpRig rig;
    setLink("n", "T");
    const std::uint32_t day = 86400000;
    rig.pvt(6 * day + day - 500);
    rig.corr(500, frameOf(rtcmtest::payload1033(12, "ANT", "", "RCV", "")));
    rig.base(6378137, 0, 0);
    auto posted = rig.posted(226);
    ASSERT_EQ(posted.size(), 1u) << "half a second apart across midnight";
    EXPECT_EQ(field(posted[0], 13), "0012");

    // Corrections stop: nothing while the last DiffCorrIn is under 10 s old, then the empty RP;
    // the base is forgotten until the next BaseStation and PvtCartesian.
    rig.now += 9000;
    // At 20000 the last correction is 19500 ms old by receiver time, so the inputs are stale, but
    // the clock has moved only 9000 ms and the empty RP waits. Another 2000 ms make 11000 and
    // release it.
    rig.pvt(20000);
    EXPECT_TRUE(rig.posted(226).empty());
    rig.now += 2000;
    rig.pvt(21000);
    EXPECT_EQ(rig.posted(226), std::vector<std::string>{kEmptyRp});
    // The three inputs come back one at a time: the correction finds no base, the base alone posts
    // nothing yet, and the PvtCartesian after it brings the full text.
    rig.corr(21500, frameOf(rtcmtest::payload1033(12, "ANT", "", "RCV", "")));
    EXPECT_TRUE(rig.posted(226).empty());
    rig.base(6378137, 0, 0);
    EXPECT_TRUE(rig.posted(226).empty());
    rig.pvt(22000);
    posted = rig.posted(226);
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(field(posted[0], 13), "0012");
}

TEST(SbfConverterRP, PhysicalStationFollowsTheRtkRules) {
    RpRig rig;
    setLink("n", "T");
    // Mode 4 is an RTK fixed solution. With the stand-alone mode 1 of the full text test, the same
    // 1032 already shows its station in the first text.
    rig.pvt(1000, 4);
    rig.corr(1000, frameOf(rtcmtest::payload1033(5, "ANT", "", "RCV", "")));
    rig.corr(1000, frameOf(payload1032(5, 7)));
    rig.base(6378137, 0, 0);
    auto posted = rig.posted(226);
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(field(posted[0], 17), "") << "first text after start-up";
    // Repeating the 1032 is enough: the station and the other texts are unchanged, but field 17 is
    // now filled, so the text differs and is posted.
    rig.corr(1100, frameOf(payload1032(5, 7)));
    posted = rig.posted(226);
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(field(posted[0], 17), "7");
    // No 1032 for more than 20 s: kept once, then emptied.
    rig.now += 20001;
    // The clock has jumped 20001 ms, but by receiver time 1200 is only 100 ms after the last
    // correction at 1100. The inputs therefore stay fresh and the age of the 1032 alone decides.
    rig.pvt(1200, 4);
    EXPECT_TRUE(rig.posted(226).empty());
    rig.pvt(1300, 4);
    posted = rig.posted(226);
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(field(posted[0], 17), "");
}

TEST(SbfConverterRP, BaseTextsAreCleanedAndLyingFramesIgnored) {
    RpRig rig;
    setLink("n", "T");
    rig.pvt(1000);
    rig.base(6378137, 0, 0);
    // Commas, braces, quotes and control characters would break the field structure, so each
    // becomes one underscore: seven characters go in and seven come out. The outer quotes around
    // field 16 belong to the frame and remain.
    rig.corr(1000, frameOf(rtcmtest::payload1033(5, "A,B{\"}\x01", "", "TRIMBLE,R10", "1\"}")));
    auto posted = rig.posted(226);
    ASSERT_FALSE(posted.empty());
    EXPECT_EQ(field(posted.back(), 14), "A_B____");
    EXPECT_EQ(field(posted.back(), 15), "TRIMBLE_R10");
    EXPECT_EQ(field(posted.back(), 16), "\"1__\"");
    {
        // The texts for the remote print are static members, each with a mutex of its own that has
        // to be held while reading.
        std::lock_guard<std::mutex> lock(tolk::remote::print::TPBParRover::RTCMAntennaID_mutex);
        EXPECT_EQ(tolk::remote::print::TPBParRover::RTCMAntennaID, "A_B____");
    }
    {
        std::lock_guard<std::mutex> lock(tolk::remote::print::TPBParRover::RTCMReceiverType_mutex);
        EXPECT_EQ(tolk::remote::print::TPBParRover::RTCMReceiverType, "\"TRIMBLE\"");
    }
    // Both the station 6 and the text EVIL differ from what was posted last, so taking over any of
    // these frames would show up as a new text.
    auto lying = rtcmtest::payload1033(6, "EVIL", "1", "XY", "1");
    lying[3] = 250;
    auto badCrc = frameOf(rtcmtest::payload1033(6, "EVIL", "1", "XY", "1"));
    badCrc[5] ^= 0x20;
    // With 20 bytes only the upper half of the height is inside. The cut comes before framing, so
    // length field and CRC agree with the short payload.
    auto short1006 = payload1006(6, 1);
    short1006.resize(20);  // height not inside
    for (const Bytes& content : {frameOf(lying), badCrc, frameOf(short1006)})
        rig.corr(1000, content);
    EXPECT_TRUE(rig.posted(226).empty());

    // A leading TRIMBLE or SEPT is recognised without a blank after it. Other descriptors give the
    // part before the first blank, which is empty for " X", and those without a blank give
    // UNKNOWN.
    struct Case {
        const char* descriptor;
        const char* label;
    } cases[] = {{"TRIMBLE R10", "\"TRIMBLE\""}, {"SEPTPOLARX5", "\"SEPT\""}, {"", "\"UNKNOWN\""},
                 {"NOBLANK", "\"UNKNOWN\""},     {"FOO BAR", "\"FOO\""},     {" X", "\"\""}};
    for (const auto& c : cases)
        EXPECT_EQ(rig.converter.classifyReceiverType(c.descriptor), c.label) << c.descriptor;
}

TEST(SbfConverterRP, DegreesMinutesAndSecondsCarry) {
    const double rad = 3.14159265358979323846 / 180;
    // 59.9999996 s rounds to 60.000000 at six decimals, so it carries to minute 60 and on to
    // degree 2. Without the carry the text would read 60 seconds. The flag selects N or S with two
    // degree digits, or E or W with three.
    EXPECT_EQ(SbfConverterRP::dmsText((1 + 59.0 / 60 + 59.9999996 / 3600) * rad, true), "N02d00m00.000000s");
    EXPECT_EQ(SbfConverterRP::dmsText(-(10 + 59.99999996 / 3600) * rad, false), "W010d01m00.000000s");
    EXPECT_EQ(SbfConverterRP::dmsText((45 + 30.0 / 60 + 15.5 / 3600) * rad, true), "N45d30m15.500000s");
}

// The module's own BaseStation, and every 1033 and 1006 of the real streams wrapped in DiffCorrIn.
TEST(SbfConverterRPRealData, BaseAndTextsAgreeWithGpsdecode) {
    ZEK_SHARED_DATA_OR_SKIP(data);
    RpRig rig;
    setLink("n", "T");
    rig.pvt(1000, 4);
    std::vector<std::uint8_t> station;
    for (const auto& piece : sbf::splitStream(convtest::readBytes(data + "/sbf/snippets-mosaic-x5/x5_basestation.sbf")))
        if (piece.isBlock && sbf::BlockView(piece.bytes).number() == sbf::block::BaseStation)
            station = piece.bytes;
    ASSERT_FALSE(station.empty());
    // The recorded time is replaced by 1000 to match the PvtCartesian and the corrections, or the
    // inputs would count as far apart. The CRC covers these bytes and has to be renewed
    // afterwards.
    sbf::putU4(station, sbf::kOffsetTow, 1000);
    sbf::restoreCrc(station);
    rig.post<SbfNotificationBaseStation>(station);
    rig.corr(1000, frameOf(rtcmtest::payload1033(25, "X", "", "Y", "")));
    auto posted = rig.posted(226);
    ASSERT_FALSE(posted.empty());
    EXPECT_EQ(field(posted.back(), 3), "N53d20m41.289731s");
    EXPECT_EQ(field(posted.back(), 4), "W002d38m25.776217s");
    EXPECT_EQ(field(posted.back(), 5), "88.5114");
    EXPECT_EQ(field(posted.back(), 13), "0025");

    std::set<std::string> ours, theirs, ourHeights, theirHeights;
    // A frame that changes nothing posts nothing, so the last text is carried along and stands for
    // the state after each frame.
    std::string last = posted.back();
    for (const char* name : rtcmtest::kRtcm3Streams) {
        for (const auto& frame : rtcmtest::framesOf(convtest::readBytes(data + "/rtcm3/" + name + ".rtcm3"))) {
            rig.corr(1000, frame);
            for (const auto& rp : rig.posted(226))
                last = rp;
            // The payload lies between the 3-byte frame head and the 3-byte CRC, hence the offset
            // of 3 and the size less 6.
            const unsigned type = RtcmTranslator::getRTCMNameFromRTCMv3(frame.data() + 3, frame.size() - 6);
            if (type == 1033) {
                // The quotes around the firmware are stripped and the rest is cut to 13 characters
                // for the comparison; std::stoi below drops the leading zeros, so 0025 compares as
                // 25.
                const auto fw = field(last, 16);
                ours.insert(std::to_string(std::stoi(field(last, 13))) + "|" + field(last, 14) + "|" +
                            field(last, 15) + "|" + fw.substr(1, fw.size() - 2).substr(0, 13));
            } else if (type == 1006) {
                ourHeights.insert(field(last, 7));
            }
        }
        std::ifstream ref(data + "/reference/" + name + ".gpsdecode.json");
        for (std::string line; std::getline(ref, line);) {
            const auto type = rtcmtest::jsonField(line, "type");
            if (type == "1033")
                theirs.insert(rtcmtest::jsonField(line, "station_id") + "|" + rtcmtest::jsonField(line, "desc") + "|" +
                              rtcmtest::jsonField(line, "receiver") + "|" + rtcmtest::jsonField(line, "firmware"));
            else if (type == "1006")
                theirHeights.insert(rtcmtest::jsonField(line, "h"));
        }
    }
    // The counts make sure that the references were really read, since empty sets would agree as
    // well.
    EXPECT_EQ(theirs.size(), 4u);
    EXPECT_EQ(ours, theirs);
    EXPECT_GE(theirHeights.size(), 2u);
    EXPECT_EQ(ourHeights, theirHeights);
}

}  // namespace rptest
