/*
 * Encodes data into RTCM 2 words and reads them back with the separate decoder decodeRtcm2. Parity
 * of a word depends on the last two bits of the word before it, so the encoder carries its last
 * word from call to call and the decoder must be given the same start.
 */
#include <gtest/gtest.h>

#include "Rtcm2Words.h"
#include "notificationCacheSubsystem/RTCMv2Encoder.h"

TEST(Rtcm2Encoder, ParityChainsOverWordsAndCalls) {
    // Preamble 0x66, then words that leave D30 set and clear, so complementing is exercised.
    const unsigned char data[] = {0x66, 0x04, 0x12, 0x34, 0x56, 0x78, 0xFF, 0xFF,
                                  0xFF, 0x00, 0x00, 0x01, 0xAB, 0xCD, 0xEF};
    RTCMv2::Encoder encoder;
    // Three data bytes make one 30-bit word, sent as five bytes of six bits: 15 bytes in, 25 out.
    std::string out(25, '\0');
    encoder.encodeWords(data, out.data(), 5);
    bool ok = false;
    const auto words = decodeRtcm2(out, ok);
    EXPECT_TRUE(ok);
    ASSERT_EQ(words.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i)
        EXPECT_EQ(words[i], (std::uint32_t{data[3 * i]} << 16) | (data[3 * i + 1] << 8) | data[3 * i + 2])
            << i;

    // A second call continues the chain from the last word.
    const std::uint32_t last = encoder.lastWord();
    std::string more(5, '\0');
    encoder.encodeWords(data + 6, more.data(), 1);
    const auto next = decodeRtcm2(more, ok, last);
    EXPECT_TRUE(ok);
    EXPECT_EQ(next.at(0), 0xFFFFFFu);
}

TEST(Rtcm2Encoder, WrongChainFailsParity) {
    const unsigned char data[] = {0x12, 0x34, 0x56};
    RTCMv2::Encoder encoder;
    std::string seed(5, '\0');
    const unsigned char ones[] = {0xFF, 0xFF, 0xFF};
    // By the decoder's masks, 24 one bits after a zero start give D29 and D30 both set, so the low
    // two bits are 3.
    encoder.encodeWords(ones, seed.data(), 1);  // leaves D29/D30 of a non-zero word
    std::string out(5, '\0');
    const std::uint32_t previous = encoder.lastWord();
    encoder.encodeWords(data, out.data(), 1);
    bool ok = false;
    decodeRtcm2(out, ok, previous);
    EXPECT_TRUE(ok);
    // With both bits clear, starting from 0 would be the right chain and the parity would hold.
    if ((previous & 3) != 0) {
        decodeRtcm2(out, ok, 0);
        EXPECT_FALSE(ok);
    }
}
