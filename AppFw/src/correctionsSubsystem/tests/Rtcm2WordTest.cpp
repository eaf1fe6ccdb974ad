// RTCM 2 word coder against the stream builder of the decoder kernel, and the RTCM 2 and CMR
// publishers' typing.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include <Poco/NObserver.h>

#include "CentreRecorder.h"
#include "Rtcm2TestStream.h"
#include "config/ConfigUtil.h"
#include "correctionsSubsystem/cmr/NotificationPublisher.h"
#include "correctionsSubsystem/rtcm2/Decoder.h"
#include "correctionsSubsystem/rtcm2/NotificationPublisher.h"
#include "notification/NotificationCenter.h"
#include "notificationCacheSubsystem/RTCMv2Encoder.h"

namespace {

// Keeps the low 24 bits, most significant byte first: 0x660123 gives 66 01 23, and the top byte of
// v is dropped.
std::vector<unsigned char> wordBytes(std::uint32_t v) {
    return {static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 8),
            static_cast<unsigned char>(v)};
}

// One encoder and one decoder run through the whole list, because the coding of a word depends on
// the last two bits of the word before it.
TEST(Rtcm2Word, EncoderMatchesTheStreamBuilderAndDecodesBackAfterEitherPreviousD30) {
    // Words chosen so that some end in D30 = 1 and the next goes out complemented.
    const std::uint32_t words[] = {0x660000, 0x123456, 0xFFFFFF, 0x000001,
                                   0xABCDEF, 0x7F00FF, 0x000000, 0x555555};
    Rtcm2Stream reference;
    RTCMv2::Encoder encoder;
    std::vector<unsigned char> encoded;
    int sawComplemented = 0;
    for (std::uint32_t w : words) {
        reference.word(w);
        // lastWord() is read before the call that replaces it, so bit 0 is still the D30 of the
        // previous word. A new encoder starts at 0, so the first word is not counted.
        if (encoder.lastWord() & 1u)
            ++sawComplemented;
        const auto in = wordBytes(w);
        unsigned char out[5];
        encoder.encodeWord(in.data(), out);
        encoded.insert(encoded.end(), out, out + 5);
    }
    // Without this bound the comparison could pass on a list that hardly takes the complemented
    // path.
    EXPECT_GE(sawComplemented, 2);
    EXPECT_EQ(encoded, reference.bytes());

    RTCMv2::Decoder decoder;
    for (std::size_t i = 0; i < std::size(words); ++i) {
        unsigned char out[3];
        // Words are decoded in order, five coded bytes each. The first has 0x66 as its top byte,
        // which the unsynced decoder asks for; later ones such as 0x123456 have no preamble and
        // pass because the decoder is synced by then.
        decoder.decodeWord(encoded.data() + 5 * i, out);
        EXPECT_EQ(std::vector<unsigned char>(out, out + 3), wordBytes(words[i])) << "word " << i;
    }
}

TEST(Rtcm2Word, AComplementedFirstWordIsAcceptedUnsyncedAndAnUnknownD29PassesOnTheSecondTry) {
    for (std::uint32_t previous : {0u, 1u, 2u, 3u}) {
        // The previous word ended in D29, D30 = previous >> 1, previous & 1.
        RTCMv2::Encoder encoder;
        unsigned char skip[5];
        std::uint32_t seed = 0;
        // Encodes filler words until the encoder ends in the wanted bit pair. For previous 0 the
        // body does not run, since a new encoder already holds zeros there.
        while ((encoder.lastWord() & 3u) != previous) {
            const auto in = wordBytes(seed++ * 0x010203u);
            encoder.encodeWord(in.data(), skip);
        }
        const auto in = wordBytes(0x660123);
        unsigned char bytes[5];
        encoder.encodeWord(in.data(), bytes);
        // The decoder knows nothing of the previous word (its own last bits are zero).
        RTCMv2::Decoder decoder;
        unsigned char out[3];
        // With previous 1 or 3 the data bits arrive complemented. With 2 or 3 the decoder's own
        // zero for D29 is the wrong assumption, which is where the second try comes in.
        ASSERT_NO_THROW(decoder.decodeWord(bytes, out)) << "previous bits " << previous;
        EXPECT_EQ(std::vector<unsigned char>(out, out + 3), wordBytes(0x660123))
            << "previous bits " << previous;
        EXPECT_TRUE(decoder.synced);
    }
}

TEST(Rtcm2Word, FaultsThrowTheirTexts) {
    RTCMv2::Encoder encoder;
    unsigned char good[5];
    const auto header = wordBytes(0x660123);
    encoder.encodeWord(header.data(), good);
    struct Case {
        const char* what;
        std::vector<unsigned char> bytes;
        const char* text;
    };
    std::vector<unsigned char> outside(good, good + 5), parity(good, good + 5), preamble(good, good + 5);
    // A coded byte carries six bits under the fixed top bits 01, so 0x80 cannot occur in a word.
    outside[2] = 0x80;
    // The fifth byte holds just the six parity bits, so data and preamble stay right.
    parity[4] ^= 0x01;
    preamble[0] ^= 0x01;
    const Case cases[] = {
        {"byte outside 0x40..0x7F", outside, "RTCMv2::Decoder::decodeWord(): Wrong space-mark sequence"},
        {"parity bit flipped", parity, "RTCMv2::Decoder::decodeWord(): Wrong parity encountered"},
        {"preamble bit flipped", preamble, "RTCMv2::Decoder::decodeWord(): Wrong preable encountered"},
    };
    for (const auto& c : cases) {
        // A new decoder for each case starts unsynced, the state in which the preamble is checked.
        RTCMv2::Decoder decoder;
        unsigned char out[3];
        try {
            decoder.decodeWord(c.bytes.data(), out);
            ADD_FAILURE() << c.what << ": no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.text) << c.what;
        }
    }
}

TEST(Rtcm2Word, ZeroWordsWriteNothing) {
    // The two calls run in opposite directions over the same arrays: a write by the encoder would
    // show in out, one by the decoder in in.
    unsigned char in[3] = {1, 2, 3}, out[5] = {9, 9, 9, 9, 9};
    RTCMv2::Encoder encoder;
    encoder.encodeWords(in, out, 0);
    RTCMv2::Decoder decoder;
    decoder.decodeWords(out, in, 0);
    EXPECT_EQ(out[0], 9);
    EXPECT_EQ(in[0], 1);
    EXPECT_EQ(encoder.lastWord(), 0u);
}

TEST(Rtcm2Publisher, TypesInTheTableArePostedOthersDropped) {
    CentreRecorder<RTCMv2::Notification, eMsgType::RTCMv2> recorder;
    RTCMv2::NotificationPublisher publisher;
    const struct {
        unsigned type;
        int posted;  // TYPE, or 0 for dropped
    } cases[] = {{1, 52},  {3, 53}, {9, 54}, {18, 57}, {19, 58}, {31, 64},
                 {32, 65}, {0, 0},  {2, 0},  {14, 0},  {63, 0}};
    for (const auto& c : cases) {
        recorder.posted.clear();
        // The type fills the upper six bits of the second byte: 31 becomes 0x7C and 63, the
        // largest, 0xFC. The list form keeps the zero bytes, at which a C string would end.
        const std::string data = {0x66, static_cast<char>(c.type << 2), 0x10, 0x00, 0x00, 0x08};
        publisher.handleMessage(data);
        if (c.posted == 0) {
            EXPECT_TRUE(recorder.posted.empty()) << "type " << c.type;
        } else {
            ASSERT_EQ(recorder.posted.size(), 1u) << "type " << c.type;
            EXPECT_EQ(recorder.posted[0].first, c.posted);
            EXPECT_EQ(recorder.posted[0].second, data);
        }
    }
}

TEST(CmrPublisher, ChecksumWrapsAndTypesFourToSevenAreDropped) {
    const unsigned char empty[] = {0x00, 0x93, 0x00};
    EXPECT_EQ(CMR::checksum(empty, 3), 0x93);
    const unsigned char wrap[] = {0xFF, 0x02};
    // 0xFF + 0x02 is 0x101, of which the low byte stays.
    EXPECT_EQ(CMR::checksum(wrap, 2), 0x01);
    EXPECT_EQ(CMR::checksum(wrap, 0), 0x00);

    CentreRecorder<CMR::Notification, eMsgType::CMR> recorder;
    CMR::NotificationPublisher publisher;
    for (unsigned type = 0; type < 8; ++type) {
        recorder.posted.clear();
        // The type sits in the top three bits of the second body byte, hence the eight values
        // tried. The 0x02 before the body is its length.
        std::string frame = {0x02, 0x00, static_cast<char>(0x93), 0x02, 0x00, static_cast<char>(type << 5)};
        // The sum covers the five bytes after the start byte. For type 7 it is 0x93 + 0x02 + 0xE0
        // = 0x175, sent as 0x75.
        frame += static_cast<char>(CMR::checksum(frame.data() + 1, 5));
        frame += '\x03';
        publisher.handleMessage(frame);
        if (type < 4) {
            ASSERT_EQ(recorder.posted.size(), 1u) << "type " << type;
            EXPECT_EQ(recorder.posted[0].first, static_cast<int>(48 + type));
            EXPECT_EQ(recorder.posted[0].second, frame);
        } else {
            EXPECT_TRUE(recorder.posted.empty()) << "type " << type;
        }
    }
}

}  // namespace
