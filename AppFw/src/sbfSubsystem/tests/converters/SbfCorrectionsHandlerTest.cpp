// The correction-block handler: RTCM 2 words rebuilt in the serial byte format, RTCM 3 frames
// passed as received, and blocks whose frame does not fit dropped.

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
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
    std::shared_ptr<zek::NotificationCenter> sbf = std::make_shared<zek::NotificationCenter>();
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

// A test-side RTCM 2 framer over the serial byte format: bytes whose bits 7-6 are not 01 are
// dropped, the rest give six bits each (the first transmitted in the lowest bit); a frame is a
// word with the 0x66 preamble and every word of it passes the parity check. At the start of the
// stream the previous word's last two bits are unknown: either value is taken.
struct Rtcm2Frame {
    std::size_t bit;                    // where its first word starts in the six-bit stream
    std::vector<std::uint32_t> stored;  // its words as DiffCorrIn carries them
    unsigned type, station, zcount, seq, length, health;
};

struct Rtcm2Stream {
    std::vector<std::uint8_t> bits;
    std::vector<Rtcm2Frame> frames;

    explicit Rtcm2Stream(const std::vector<std::uint8_t>& raw) {
        for (auto b : raw)
            if ((b & 0xC0) == 0x40) {
                for (int i = 0; i < 6; ++i)
                    bits.push_back((b >> i) & 1);
            }
        for (std::size_t p = 0; p + 60 <= bits.size();) {
            Rtcm2Frame f{p, {}, 0, 0, 0, 0, 0, 0};
            std::uint32_t data = 0;
            std::uint32_t d30s = 0;
            bool ok = false;
            for (std::uint32_t guess = 0; guess < (p < 2 ? 4u : 1u) && !ok; ++guess) {
                const std::uint32_t d29 = p < 2 ? guess & 1 : bitAt(p - 2);
                d30s = p < 1 ? guess >> 1 : bitAt(p - 1);
                ok = wordAt(p, data, d29, d30s) && (data >> 16) == 0x66;
            }
            f.type = (data >> 10) & 0x3F;
            f.station = data & 0x3FF;
            ok = ok && wordAt(p + 30, data, bitAt(p + 28), bitAt(p + 29));
            f.zcount = (data >> 11) & 0x1FFF;
            f.seq = (data >> 8) & 7;
            f.length = (data >> 3) & 0x1F;
            f.health = data & 7;
            const std::size_t words = f.length + 2;
            for (std::size_t w = 0; ok && w < words; ++w) {
                const std::size_t q = p + 30 * w;
                ok = q + 30 <= bits.size() && (w == 0 || wordAt(q, data, bitAt(q - 2), bitAt(q - 1)));
                if (!ok)
                    break;
                const std::uint32_t previous = w == 0 ? d30s : bitAt(q - 1);
                const std::uint32_t raw30 = rawAt(q);
                f.stored.push_back((previous << 30) | (previous ? raw30 ^ 0x3FFFFFC0u : raw30));
            }
            if (!ok) {
                ++p;
                continue;
            }
            frames.push_back(std::move(f));
            p += 30 * words;
        }
    }
    std::uint32_t bitAt(std::size_t i) const { return i < bits.size() ? bits[i] : 0; }  // 0 before the stream
    // The serial bytes that carry `count` six-bit groups from bit p: for a frame that starts on a
    // byte of the stream, the received bytes themselves.
    Bytes bytesAt(std::size_t p, std::size_t count) const {
        Bytes out;
        for (std::size_t g = 0; g < count; ++g) {
            unsigned char b = 0x40;
            for (std::size_t i = 0; i < 6; ++i)
                b |= static_cast<unsigned char>(bits[p + 6 * g + i] << i);
            out.push_back(b);
        }
        return out;
    }
    std::uint32_t rawAt(std::size_t p) const {
        std::uint32_t w = 0;
        for (std::size_t i = 0; i < 30; ++i)
            w = (w << 1) | bits[p + i];
        return w;
    }
    // The word's 24 data bits, uncomplemented, after the previous word's last two bits; false when
    // its parity fails.
    bool wordAt(std::size_t p, std::uint32_t& data, std::uint32_t d29s, std::uint32_t d30s) const {
        const std::uint32_t raw = rawAt(p);
        data = ((raw >> 6) & 0xFFFFFFu) ^ (d30s ? 0xFFFFFFu : 0u);
        auto x = [&](std::initializer_list<int> idx) {
            std::uint32_t v = 0;
            for (int i : idx)
                v ^= (data >> (24 - i)) & 1u;
            return v;
        };
        const std::uint32_t parity[6] = {
            d29s ^ x({1, 2, 3, 5, 6, 10, 11, 12, 13, 14, 17, 18, 20, 23}),
            d30s ^ x({2, 3, 4, 6, 7, 11, 12, 13, 14, 15, 18, 19, 21, 24}),
            d29s ^ x({1, 3, 4, 5, 7, 8, 12, 13, 14, 15, 16, 19, 20, 22}),
            d30s ^ x({2, 4, 5, 6, 8, 9, 13, 14, 15, 16, 17, 20, 21, 23}),
            d30s ^ x({1, 3, 5, 6, 7, 9, 10, 14, 15, 16, 17, 18, 21, 22, 24}),
            d29s ^ x({3, 5, 6, 8, 9, 10, 11, 13, 15, 19, 22, 23, 24})};
        for (int i = 0; i < 6; ++i)
            if (((raw >> (5 - i)) & 1u) != parity[i])
                return false;
        return true;
    }
};

// Real RTCM 2 streams framed, each frame packed as a Mode 0 block: the handler gives back the
// frame's six-bit groups as serial bytes (the received bytes where the frame starts on a byte; the
// type 9 feed also has frames that start inside one), and the frames are gpsdecode's (which misses
// naujoks' first four frames while it locks on).
TEST(SbfCorrectionsHandlerRealData, Rtcm2FramesOfRealStreamsComeBackAsReceived) {
    ZEK_SHARED_DATA_OR_SKIP(data);
    const struct {
        const char* name;
        std::size_t frames, skippedByGpsdecode;
    } cases[] = {{"rtcm2_dgps-1-3-14-16-31_naujoks_2011-04-05", 92, 4}, {"rtcm2_type9_dgpsip_sample", 131, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Rtcm2Stream stream(convtest::readBytes(data + "/rtcm2/" + c.name + ".rtcm2"));
        ASSERT_EQ(stream.frames.size(), c.frames);
        HandlerRig rig;
        for (const auto& f : stream.frames)
            rig.post(diffCorrIn(0, wordsOf(f.stored)));
        ASSERT_EQ(rig.sink.rtcm2.size(), c.frames);
        EXPECT_EQ(rig.log.count("not valid"), 0);
        for (std::size_t i = 0; i < c.frames; ++i)
            EXPECT_EQ(rig.sink.rtcm2[i], stream.bytesAt(stream.frames[i].bit, 5 * stream.frames[i].stored.size())) << i;
        std::ifstream ref(data + "/reference/" + c.name + ".gpsdecode.json");
        std::size_t i = c.skippedByGpsdecode;
        for (std::string line; std::getline(ref, line); ++i) {
            ASSERT_LT(i, c.frames);
            const auto& f = stream.frames[i];
            SCOPED_TRACE(line.substr(0, 90));
            EXPECT_EQ(std::to_string(f.type), rtcmtest::jsonField(line, "type"));
            EXPECT_EQ(std::to_string(f.station), rtcmtest::jsonField(line, "station_id"));
            EXPECT_EQ(std::to_string(f.seq), rtcmtest::jsonField(line, "seqnum"));
            EXPECT_EQ(std::to_string(f.length), rtcmtest::jsonField(line, "length"));
            EXPECT_EQ(std::to_string(f.health), rtcmtest::jsonField(line, "station_health"));
            EXPECT_NEAR(f.zcount * 0.6, std::stod(rtcmtest::jsonField(line, "zcount")), 0.051);
        }
        EXPECT_EQ(i, c.frames);
    }
}

}  // namespace corrhandlertest
