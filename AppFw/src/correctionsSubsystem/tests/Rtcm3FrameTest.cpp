/*
 * Tests how the kernel finds RTCM 3 frames in a byte stream, apart from what the messages say. The
 * first tests use small streams with known counts, split input, resets and damaged frames. The
 * later ones run a simple search over the whole stream in memory and require the kernel, fed in
 * random pieces, to report the same frames, failure counts and quality. Both sides follow one
 * rule: a failed CRC costs one byte and an accepted frame its whole length.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "RecordingRtcm3Client.h"
#include "Rtcm3TestFrames.h"
#include "TestSupport.h"

TEST(Rtcm3Frame, HeaderFieldsFromTheFirstPreamble) {
    RecordingRtcm3Client client;
    RTCM3_Decoder k(nullptr, &client);
    const unsigned char bytes[] = {0x00, 0xD3, 0x00, 0x13, 0x3E, 0xD7, 0xA0, 0x00};
    k.putData(bytes, sizeof bytes, RCV_PORT_DEFAULT);
    // The leading zero is skipped and 0x013 gives a payload of 19, so the frame is 3 + 19 + 3 = 25
    // bytes. Seven of these are in hand, enough for the header fields but not for the CRC.
    EXPECT_EQ(k.stateSynchro(), NAV_Decoder_Kernel::COLLECTING);
    EXPECT_EQ(k.payloadLength(), 19);
    EXPECT_EQ(k.messageNumber(), 1005);
    EXPECT_EQ(k.frameLength(), 25);
    EXPECT_EQ(k.stateCollecting(), NAV_Decoder_Kernel::WAIT_INPUT);
}

TEST(Rtcm3Frame, FiveBytesOrFewerWait) {
    RTCM3_Decoder k(nullptr, nullptr);
    const unsigned char bytes[] = {0xD3, 0x00, 0x13, 0x3E, 0xD7};
    k.putData(bytes, 5, RCV_PORT_DEFAULT);
    EXPECT_EQ(k.stateSynchro(), NAV_Decoder_Kernel::WAIT_INPUT);
    // getDataSize() gives the room left in the ring, not the bytes held.
    EXPECT_EQ(k.getDataSize(), RTCM3_Decoder::kRingSize - 5);
}

TEST(Rtcm3Frame, OnlyPreamblesCostOneBytePerCrcFailure) {
    Rtcm3Harness h;
    // A preamble followed by two more reads as length (0xD3 & 3) << 8 | 0xD3 = 979, so a candidate
    // needs 985 bytes before it can fail.
    h.feed(std::vector<unsigned char>(3000, 0xD3));
    // Every candidate whose whole frame (979 + 6 bytes) is in hand fails its CRC.
    const int candidates = 3000 - (0x3D3 + 6) + 1;
    EXPECT_TRUE(h.client.statuses.empty());
    EXPECT_GT(candidates, 0);
    // A good frame, then bytes without preambles so that the last false candidates can complete.
    h.feed(FrameBuilder(1005).put(0, 140).frame());
    h.feed(std::vector<unsigned char>(1000, 0x00));
    ASSERT_EQ(h.client.statuses.size(), 1u);
    EXPECT_EQ(h.client.statuses[0].crcErrors, 3000);
    // One success after a long row of failures weighs 1 in 20, about 5 percent.
    EXPECT_LT(h.client.statuses[0].quality, 10.0f);
}

TEST(Rtcm3Frame, LongFrameSplitOverManyCallsAndGarbage) {
    Rtcm3Harness h;
    FrameBuilder b(4094);
    for (int i = 0; i < 1023 * 8 - 12; i += 32) {
        // 1023 * 8 - 12 = 8172 bits remain after the message number, which is 255 full words and a
        // last put of 12 bits.
        b.put(0xA5A5A5A5u, std::min(32, 1023 * 8 - 12 - i));
    }
    const auto frame = b.frame();
    ASSERT_EQ(frame.size(), 1029u);
    // The false preamble reads as length 0x2D3 = 723. It has to fail and give up one byte only, or
    // the real frame behind it would be lost.
    std::vector<unsigned char> stream = {0x01, 0xD3, 0x02};
    stream.insert(stream.end(), frame.begin(), frame.end());
    for (std::size_t i = 0; i < stream.size(); i += 100) {
        // Checked before each piece, also the last one: nothing may be reported until the closing
        // bytes of the frame have arrived.
        EXPECT_TRUE(h.client.statuses.empty());
        h.front.putData(stream.data() + i, static_cast<int>(std::min<std::size_t>(100, stream.size() - i)));
    }
    ASSERT_EQ(h.client.statuses.size(), 1u);
    EXPECT_EQ(h.client.statuses[0].messageType, 4094);
    EXPECT_EQ(h.client.statuses[0].length, 1023);
    EXPECT_EQ(h.client.statuses[0].frameCount, 1);
}

TEST(Rtcm3Frame, CountersWrapAndQualityAfterReset) {
    Rtcm3Harness h;
    const auto frame = FrameBuilder(1005).put(0, 140).frame();
    std::vector<unsigned char> many;
    for (int i = 0; i < 10000; ++i) {
        many.insert(many.end(), frame.begin(), frame.end());
    }
    h.feed(many);
    ASSERT_EQ(h.client.statuses.size(), 10000u);
    EXPECT_EQ(h.client.statuses[9998].frameCount, 9999);
    // Frame 9999 is still counted as 9999; the next one starts again at 1, not 0.
    EXPECT_EQ(h.client.statuses[9999].frameCount, 1);
    EXPECT_FLOAT_EQ(h.client.statuses.back().quality, 100.0f);

    h.front.reset();
    EXPECT_EQ(h.client.resets, 1);
    EXPECT_EQ(h.kernel.quality(), 0.0f);
    h.feed(frame);
    // The reset also clears the quality history. The first good frame after it therefore gives the
    // full 100, just as at the start.
    EXPECT_FLOAT_EQ(h.client.statuses.back().quality, 100.0f);
    EXPECT_EQ(h.client.statuses.back().frameCount, 1);
}

TEST(Rtcm3Frame, DamagedFrameIsDroppedAndTheNextFound) {
    Rtcm3Harness h;
    auto bad = FrameBuilder(1005).put(0x12345, 140).frame();
    // A payload byte is damaged and the length field left whole, so the frame is tried at its true
    // size and fails once.
    bad[10] ^= 0x40;
    auto good = FrameBuilder(1006).put(7, 156).frame();
    std::vector<unsigned char> stream = bad;
    stream.insert(stream.end(), good.begin(), good.end());
    h.feed(stream);
    ASSERT_EQ(h.client.statuses.size(), 1u);
    EXPECT_EQ(h.client.statuses[0].messageType, 1006);
    EXPECT_EQ(h.client.statuses[0].crcErrors, 1);
    // One bad and two good samples after the start-up sample: (1 + 0 + 1) / 3.
    EXPECT_NEAR(h.client.statuses[0].quality, 200.0f / 3, 1e-3);
}

TEST(Rtcm3Frame, TestModeCountsButDecodesNothing) {
    Rtcm3Harness h;
    h.kernel.setTestMode(true);
    FrameBuilder b(1058);
    // One satellite with a clock value, so the missing report comes from the test mode and not
    // from an empty message.
    b.put(100, 20).put(0, 4).put(0, 1).put(0, 4).put(0, 16).put(0, 4).put(1, 6).put(3, 6).putSigned(5, 22).put(0, 48);
    h.feed(b.frame());
    EXPECT_EQ(h.client.statuses.size(), 1u);
    EXPECT_EQ(h.client.ssrReports(), 0u);
}

TEST(Rtcm3Frame, CrcOverZerosMatchesTheByteLoop) {
    const std::vector<char> zeros(70000, 0);
    for (unsigned start : {0u, 1u, 0x864CFBu, 0xFFFFFFu, 0x123456u}) {
        for (unsigned n : {0u, 1u, 2u, 3u, 7u, 979u, 1029u, 65535u, 65536u, 70000u}) {
            // crc24q counts bits and crc24qZeros bytes, hence n * 8.
            EXPECT_EQ(crc24qZeros(start, n), crc24q(start, zeros.data(), n * 8)) << start << " " << n;
            Crc24qZeroStep step;
            // The step is built for a length and then applied to a start value; it must agree with
            // the direct call also for n = 0, where the start value comes back unchanged.
            step.build(n);
            EXPECT_EQ(step.apply(start), crc24qZeros(start, n)) << start << " " << n;
        }
    }
}

namespace {

struct Framed {
    std::vector<int> accepted;        // stream offsets of accepted frames
    std::vector<int> rejectedBefore;  // failures counted when each was accepted
    std::vector<float> quality;       // quality reported with each
    int rejected = 0;
    float finalQuality = 0.0f;        // after the last candidate
};

// The frame search step by step: every 0xD3 with six bytes in hand starts a candidate, the CRC of a
// copy of the whole candidate decides, a failure costs one byte.
Framed frameByCopy(const std::vector<unsigned char>& s) {
    Framed out;
    // The quality: a mean over the last 20 outcomes, seeded with one success.
    LeakyFilter filter;
    filter.limit = 20;
    int n = 0;
    filter.update(1.0, n);
    std::size_t pos = 0;
    while (true) {
        while (pos + 6 <= s.size() && s[pos] != 0xD3) ++pos;
        if (pos + 6 > s.size()) break;
        // The upper six bits of the second byte are reserved and masked off, so they do not change
        // the length.
        const std::size_t length = ((s[pos + 1] & 3u) << 8 | s[pos + 2]) + 6;
        // A candidate that reaches past the end is neither accepted nor counted, as the kernel
        // would still be waiting for its bytes. Streams end in zeros where the last candidates are
        // to be decided.
        if (pos + length > s.size()) break;
        const std::vector<unsigned char> copy(s.begin() + static_cast<long>(pos),
                                              s.begin() + static_cast<long>(pos + length));
        // The CRC runs from the preamble to the end of the payload and is compared with the last
        // three bytes, highest byte first.
        const unsigned crc = crc24q(0, reinterpret_cast<const char*>(copy.data()), static_cast<unsigned>(length - 3) * 8);
        if (crc == (unsigned{copy[length - 3]} << 16 | unsigned{copy[length - 2]} << 8 | copy[length - 1])) {
            out.accepted.push_back(static_cast<int>(pos));
            out.rejectedBefore.push_back(out.rejected);
            // Scaled in double and then cut to float, because the quality is compared with exact
            // equality further on.
            out.quality.push_back(static_cast<float>(filter.update(1.0, n) * 100.0));
            pos += length;
        } else {
            filter.update(0.0, n);
            ++out.rejected;
            ++pos;
        }
        out.finalQuality = static_cast<float>(filter.mean * 100.0);
    }
    return out;
}

}  // namespace

namespace {

// Feeds s in chunks of random size and compares every framed byte, the counters and the quality
// with the copy-and-check search.
void expectFramedAsTheCopyingSearch(const std::vector<unsigned char>& s, std::mt19937& rng, const std::string& label,
                                    std::size_t minFrames) {
    const Framed want = frameByCopy(s);
    // A stream without enough real frames would make the comparison below say little.
    EXPECT_GE(want.accepted.size(), minFrames) << label;
    // The bytes are copied inside the callback, while the reported frame is still the kernel's
    // current one. The kernel pointer must be set before the first data, and it cannot be passed
    // in at construction, since the kernel itself needs the client.
    struct FrameCopies : RecordingRtcm3Client {
        const RTCM3_Decoder* kernel = nullptr;
        std::vector<std::vector<unsigned char>> frames;
        void updateStatus(const RTCM3_Decoder::DEC_STATUS& st, tRcvPort port) override {
            frames.emplace_back(kernel->frameBytes(), kernel->frameBytes() + kernel->frameLength());
            RecordingRtcm3Client::updateStatus(st, port);
        }
    } client;
    RTCM3_Decoder kernel(nullptr, &client);
    client.kernel = &kernel;
    NAV_Decoder front;
    front.setDecoder(&kernel, RCV_PORT_DEFAULT);
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t n = std::min<std::size_t>(1 + rng() % 1500, s.size() - i);
        front.putData(s.data() + i, static_cast<int>(n));
        i += n;
    }
    // An assertion that stops here, because the loop uses the same index for both lists.
    ASSERT_EQ(client.statuses.size(), want.accepted.size()) << label;
    for (std::size_t i = 0; i < want.accepted.size(); ++i) {
        const auto& got = client.statuses[i];
        const auto at = static_cast<std::size_t>(want.accepted[i]);
        const std::size_t length = ((s[at + 1] & 3u) << 8 | s[at + 2]) + 6;
        EXPECT_EQ(client.frames[i], std::vector<unsigned char>(s.begin() + static_cast<long>(at),
                                                               s.begin() + static_cast<long>(at + length)))
            << label << " frame " << i;
        EXPECT_EQ(got.messageType, (s[at + 3] << 4) | (s[at + 4] >> 4)) << label << " frame " << i;
        // The counter wraps from 9999 to 1.
        const int rejected = want.rejectedBefore[i];
        // Zero stays zero, 9999 stays 9999, and 10000 gives 9999 % 9999 + 1 = 1.
        EXPECT_EQ(got.crcErrors, rejected == 0 ? 0 : (rejected - 1) % 9999 + 1) << label << " frame " << i;
        EXPECT_EQ(got.quality, want.quality[i]) << label << " frame " << i;
    }
    if (!want.accepted.empty()) {
        EXPECT_EQ(client.statuses.back().frameCount, (static_cast<int>(want.accepted.size()) - 1) % 9999 + 1)
            << label;
    }
    EXPECT_EQ(kernel.quality(), want.finalQuality) << label;
}

}  // namespace

// Hostile streams: runs of preambles, frames with set reserved bits, frames inside false
// candidates and cut frames, fed in chunks of random size. The kernel must take the same frames
// and count the same failures as the plain copy-and-check search.
TEST(Rtcm3Frame, HostileStreamsFrameAsTheCopyingSearch) {
    // A fixed seed repeats the same streams and chunk sizes on each run, so a failing round can be
    // run again.
    std::mt19937 rng(92);
    for (int round = 0; round < 20; ++round) {
        std::vector<unsigned char> s;
        std::vector<int> planted;
        while (s.size() < 40000) {
            switch (rng() % 6) {
                case 0:
                    s.insert(s.end(), rng() % 2000, 0xD3);
                    break;
                case 1:
                    for (unsigned n = rng() % 500; n > 0; --n) s.push_back(static_cast<unsigned char>(rng()));
                    break;
                case 2: {
                    auto f = FrameBuilder(1005).put(rng(), 32).put(0, 108).frame();
                    if (rng() % 2) {
                        // 0xA8 lies wholly above the two length bits. The CRC covers this byte
                        // too, so the old three bytes are taken off and a new CRC is added.
                        f[1] |= 0xA8;  // reserved bits set: still a frame
                        f.resize(f.size() - 3);
                        FrameBuilder::appendCrc(f);
                    }
                    s.insert(s.end(), f.begin(), f.end());
                    break;
                }
                case 3: {
                    auto f = FrameBuilder(4094).put(0xD3D3D3D3u, 32).put(rng(), 32).frame();
                    // The damage starts at byte 5, after the length and the message number, so the
                    // candidate keeps its size and fails by its CRC.
                    f[5 + rng() % (f.size() - 5)] ^= 0x10;  // damaged
                    s.insert(s.end(), f.begin(), f.end());
                    break;
                }
                case 4: {
                    const auto f = FrameBuilder(1006).put(7, 156).frame();
                    // Between 1 byte and all but the last one, so the frame is never whole and
                    // whatever follows is read as its missing part.
                    s.insert(s.end(), f.begin(), f.begin() + static_cast<long>(1 + rng() % (f.size() - 1)));
                    break;
                }
                default:
                    // The shortest possible candidate: length 0, just six bytes, with a zero CRC
                    // that does not match.
                    s.insert(s.end(), {0xD3, 0x00, 0x00, 0x00, 0x00, 0x00});
                    break;
            }
        }
        // 1100 is more than the 1029 bytes of the longest frame.
        s.insert(s.end(), 1100, 0x00);  // lets the last candidates complete
        expectFramedAsTheCopyingSearch(s, rng, "round " + std::to_string(round), 6);
    }
}

// Long runs of preambles: past the counter's wrap at 9999 and past the point where the quality's
// mean has decayed to zero, each followed by a good frame.
TEST(Rtcm3Frame, LongPreambleRunsCountEveryByte) {
    std::mt19937 rng(7);
    const auto good = FrameBuilder(1006).put(7, 156).frame();
    // 985 preambles hold exactly one whole candidate among themselves. 9999 and 10000 lie on both
    // sides of the counter's wrap, and 30000 failures wrap three times and read 29999 % 9999 + 1 =
    // 3.
    for (std::size_t run : {985u, 9999u, 10000u, 30000u}) {
        std::vector<unsigned char> s(run, 0xD3);
        s.insert(s.end(), good.begin(), good.end());
        s.insert(s.end(), 1100, 0x00);
        // The second good frame checks that quality and counters still agree once the search has
        // recovered from the run.
        s.insert(s.end(), good.begin(), good.end());
        s.insert(s.end(), 1100, 0x00);
        expectFramedAsTheCopyingSearch(s, rng, "run " + std::to_string(run), 2);
    }
}

// Every recorded RTCM 3 stream frames as the copy-and-check search does.
TEST(Rtcm3Frame, RecordedStreamsFrameAsTheCopyingSearch) {
    ZEK_SHARED_DATA_OR_SKIP(data);
    std::mt19937 rng(3);
    int files = 0;
    for (const char* folder : {"rtcm3", "rtcm3-ssr"}) {
        for (const auto& entry : std::filesystem::directory_iterator(data + "/" + folder)) {
            if (entry.path().extension() != ".rtcm3")
                continue;
            std::ifstream in(entry.path(), std::ios::binary);
            const auto s = testsupport::readRest<std::vector<unsigned char>>(in);
            // Each recording must hold at least one frame with a valid CRC.
            expectFramedAsTheCopyingSearch(s, rng, entry.path().filename().string(), 1);
            ++files;
        }
    }
    // Keeps the test from passing when the folders are there but hold few or no recordings.
    EXPECT_GE(files, 10);
}
