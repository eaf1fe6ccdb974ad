// The correction-block handler: RTCM 2 words rebuilt in the serial byte format, RTCM 3 frames
// passed as received, and blocks whose frame does not fit dropped.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ConverterTestSupport.h"
#include "RinexReference.h"
#include "RtcmTestFrames.h"
#include "sbfSubsystem/CorrectionSink.h"
#include "sbfSubsystem/converters/RtcmTranslator.h"
#include "sbfSubsystem/converters/SbfCorrectionsHandler.h"

namespace corrhandlertest {

using Bytes = std::vector<unsigned char>;

struct RecordingSink : CorrectionSink {
    void decodeRtcm2(const unsigned char* d, std::size_t n) override { rtcm2.emplace_back(d, d + n); }
    void decodeRtcm3(const unsigned char* d, std::size_t n) override { rtcm3.emplace_back(d, d + n); }
    std::vector<Bytes> rtcm2, rtcm3;
};

struct HandlerRig {
    static bool scratch() {
        convtest::useScratchRoot();
        return true;
    }
    HandlerRig() {
        handler.setPositioningCorrection(&sink);
        handler.subscribe(sbf);
    }
    ~HandlerRig() { handler.unsubscribe(sbf); }
    void post(std::vector<std::uint8_t> block) {
        sbf->postNotification(convtest::notify<SbfNotificationDiffCorrIn>(std::move(block)));
    }
    bool rooted = scratch();
    RecordingSink sink;
    std::shared_ptr<Poco::NotificationCenter> sbf = std::make_shared<Poco::NotificationCenter>();
    SbfCorrectionsHandler handler;
    convtest::LogCapture log{"SbfCorrectionsHandler"};
};

using rtcmtest::diffCorrIn;

// RTCM 2 words, little-endian, each as stored: 30 bits with d1 in bit 29.
Bytes wordsOf(const std::vector<std::uint32_t>& words) {
    Bytes out;
    for (auto w : words)
        for (int b = 0; b < 4; ++b)
            out.push_back(static_cast<unsigned char>(w >> (8 * b)));
    return out;
}
std::uint32_t header1(unsigned type) { return (0x66u << 22) | (type << 16); }
std::uint32_t header2(unsigned n) { return n << 9; }

TEST(SbfCorrectionsHandler, PassesRtcm3FramesWholeAndDropsWhatDoesNotFit) {
    HandlerRig rig;
    Bytes zero{0xD3, 0x00, 0x00, 1, 2, 3};
    rig.post(diffCorrIn(2, zero));
    Bytes longest(1029, 0x55);
    longest[0] = 0xD3;
    longest[1] = 0x03;
    longest[2] = 0xFF;
    rig.post(diffCorrIn(2, longest));
    ASSERT_EQ(rig.sink.rtcm3.size(), 2u);
    EXPECT_EQ(rig.sink.rtcm3[0], zero);
    EXPECT_EQ(rig.sink.rtcm3[1], longest);

    Bytes reserved = zero;
    reserved[1] = 0x04;
    rig.post(diffCorrIn(2, reserved));
    EXPECT_EQ(rig.log.count("Received RTCMv3 header is not valid!"), 1);
    // The length claims more than the block holds (the block is padded to 4 bytes, never to 300).
    Bytes past{0xD3, 0x01, 0x00, 1, 2, 3};
    rig.post(diffCorrIn(2, past));
    EXPECT_EQ(rig.log.count("reaches past its DiffCorrIn block"), 1);
    rig.post(diffCorrIn(2, zero, 0, 1));
    EXPECT_EQ(rig.log.count("Unknown DiffCorrIn version encountered"), 1);
    rig.post(diffCorrIn(1, zero));  // CMR: ignored without a word
    EXPECT_EQ(rig.sink.rtcm3.size(), 2u);
    EXPECT_EQ(rig.sink.rtcm2.size(), 0u);
    EXPECT_EQ(rig.log.channel->lines.size(), 7u) << "three errors and a trace line per RTCM 3 block of revision 0";
}

TEST(SbfCorrectionsHandler, RebuildsRtcm2WordsInTheSerialByteFormat) {
    unsigned char out[5];
    SbfCorrectionsHandler::rtcm2WordBytes(0x3FFFFFFF, out);
    EXPECT_EQ(Bytes(out, out + 5), Bytes(5, 0x7F));
    SbfCorrectionsHandler::rtcm2WordBytes(0, out);
    EXPECT_EQ(Bytes(out, out + 5), Bytes(5, 0x40));
    // D30* set: d1..d24 go out complemented, the parity bits as stored.
    SbfCorrectionsHandler::rtcm2WordBytes((1u << 30) | 0x3F, out);
    EXPECT_EQ(Bytes(out, out + 5), (Bytes{0x7F, 0x7F, 0x7F, 0x7F, 0x7F}));
    SbfCorrectionsHandler::rtcm2WordBytes((1u << 30) | (1u << 29), out);
    EXPECT_EQ(Bytes(out, out + 5), (Bytes{0x7E, 0x7F, 0x7F, 0x7F, 0x40}));
    // The first transmitted bit of a group lands in the byte's lowest bit.
    SbfCorrectionsHandler::rtcm2WordBytes(1u << 29, out);
    EXPECT_EQ(out[0], 0x41);

    HandlerRig rig;
    rig.post(diffCorrIn(0, wordsOf({header1(1), header2(0)})));
    std::vector<std::uint32_t> longest{header1(1), header2(31)};
    longest.resize(33, 0x3FFFFFFF);
    rig.post(diffCorrIn(0, wordsOf(longest)));
    ASSERT_EQ(rig.sink.rtcm2.size(), 2u);
    EXPECT_EQ(rig.sink.rtcm2[0].size(), 10u);
    EXPECT_EQ(rig.sink.rtcm2[1].size(), 165u);
    EXPECT_EQ(rig.sink.rtcm2[1].back(), 0x7F);

    rig.post(diffCorrIn(0, wordsOf({0x65u << 22, header2(0)})));
    EXPECT_EQ(rig.log.count("Received RTCMv2 header is not valid"), 1);
    rig.post(diffCorrIn(0, wordsOf({header1(1), header2(5), 0, 0})));  // five words announced, two there
    EXPECT_EQ(rig.log.count("reaches past its DiffCorrIn block"), 1);
    EXPECT_EQ(rig.sink.rtcm2.size(), 2u);
}

// The module's own DiffCorrIn blocks: each CRC-valid frame reaches the engines byte for byte.
TEST(SbfCorrectionsHandlerRealData, PassesTheModulesFramesByteForByte) {
    ZEK_SHARED_DATA_OR_SKIP(data);
    HandlerRig rig;
    std::vector<Bytes> expected;
    for (const char* file : {"/sbf/sbf_mosaic_one-of-each-block_libsbf-mega-test.sbf",
                             "/sbf/snippets-mosaic-x5/x5_diffcorrin_rtcm3-1127.sbf"}) {
        const auto bytes = convtest::readBytes(data + file);
        ASSERT_FALSE(bytes.empty()) << file;
        for (const auto& piece : sbf::splitStream(bytes)) {
            if (!piece.isBlock || sbf::BlockView(piece.bytes).number() != sbf::block::DiffCorrIn)
                continue;
            const auto len = RtcmTranslator::checkedFrameLength(piece.bytes.data() + 16, piece.bytes.size() - 16);
            ASSERT_TRUE(len) << file;
            expected.emplace_back(piece.bytes.begin() + 16, piece.bytes.begin() + 16 + *len + 6);
            rig.post(piece.bytes);
        }
    }
    ASSERT_GE(expected.size(), 2u);
    EXPECT_EQ(rig.sink.rtcm3, expected);
}

}  // namespace corrhandlertest
