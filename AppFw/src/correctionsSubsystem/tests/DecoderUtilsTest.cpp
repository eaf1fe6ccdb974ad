#include <gtest/gtest.h>

#include "correctionsSubsystem/DecoderUtils.h"

TEST(CycleBuffer, FillsStopsWhenFullAndWraps) {
    CycleBuffer ring(4);
    const unsigned char bytes[] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(ring.put(bytes, 6), 4);
    EXPECT_TRUE(ring.full());
    EXPECT_EQ(ring.put(bytes, 1), 0);
    EXPECT_EQ(ring.get(), 1);
    EXPECT_FALSE(ring.full());
    EXPECT_EQ(ring.see(2), 4);
    EXPECT_EQ(ring.see(3), -1);
    // Wraps around the end of the storage.
    EXPECT_EQ(ring.put(bytes + 4, 1), 1);
    unsigned char out[4] = {};
    EXPECT_EQ(ring.see(out, 4), 4);
    EXPECT_EQ(out[0], 2);
    EXPECT_EQ(out[3], 5);
    ring.erase(3);
    EXPECT_EQ(ring.count(), 1);
    EXPECT_EQ(ring.get(), 5);
    EXPECT_EQ(ring.get(), -1);
    ring.erase(0);
    ring.erase(10);
    EXPECT_EQ(ring.count(), 0);
}

TEST(CycleBuffer, FindsAByteOnEitherSideOfTheWrapWithinItsRange) {
    CycleBuffer ring(8);
    const unsigned char bytes[] = {9, 9, 9, 9, 9, 9, 1, 2, 3, 7, 5};
    ring.put(bytes, 6);
    ring.erase(5);
    ring.put(bytes + 6, 5);  // 9 1 2 at the end of the storage, 3 7 5 at its start
    struct Case {
        unsigned char byte;
        int from, to, want;
    } cases[] = {
        {9, 0, 6, 0},  {2, 0, 6, 2}, {3, 0, 6, 3},  {5, 0, 6, 5},  {7, 0, 4, -1}, {1, 2, 6, -1}, {3, 3, 6, 3},
        {7, 4, 5, 4},  {5, 0, 99, 5}, {9, 1, 6, -1}, {1, -3, 2, 1}, {2, 2, 2, -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ring.find(c.byte, c.from, c.to), c.want) << int{c.byte} << " in [" << c.from << ", " << c.to << ")";
    }
}

TEST(LeakyFilter, RunningMeanOverItsLimit) {
    LeakyFilter f;
    f.limit = 20;
    int n = 0;
    EXPECT_DOUBLE_EQ(f.update(1, n), 1.0);
    EXPECT_DOUBLE_EQ(f.update(0, n), 0.5);
    EXPECT_NEAR(f.update(0, n), 1.0 / 3, 1e-12);
    EXPECT_EQ(n, 3);
    for (int i = 0; i < 30; ++i) {
        f.update(0, n);
    }
    EXPECT_EQ(n, 20);
    // A long run of failures reaches zero and stays there; the count keeps its limit and the
    // next success weighs as one sample of the limit.
    for (int i = 0; i < 100000; ++i) {
        f.update(0, n);
    }
    EXPECT_EQ(f.update(0, n), 0.0);
    EXPECT_EQ(n, 20);
    EXPECT_DOUBLE_EQ(f.update(1, n), 1.0 / 20);
}

TEST(BitExtractor, DescriptorsAndSignForms) {
    EXPECT_EQ(BitExtractor::buildDecod(1, 1, 2), 2081);
    // d1 = 1, d2 = 0 in bits 29 and 28.
    int words[2] = {static_cast<int>(0x20000000u), 0};
    EXPECT_EQ(BitExtractor::extractBits(true, words, 2081), 2);

    // d1..d8 = 0xFF, signed.
    words[0] = static_cast<int>(0xFFu << 22);
    EXPECT_EQ(BitExtractor::extractBits(true, words, BitExtractor::buildDecodSigned(1, 1, 8)), -1);
    // 5-bit sign and magnitude 1 0011.
    words[0] = static_cast<int>(0x13u << 25);
    EXPECT_EQ(BitExtractor::extractBits(false, words, BitExtractor::buildDecodSigned(1, 1, 5)), -3);
    EXPECT_EQ(BitExtractor::extractOneBit(words, BitExtractor::buildDecod(1, 1, 5)), 1);

    // A field split over two words: d23..d24 of word 1 (upper) and d1..d3 of word 2.
    words[0] = static_cast<int>(0x3u << 6);  // d23, d24 = 1, 1
    words[1] = static_cast<int>(0x1u << 27);  // d1..d3 = 001
    EXPECT_EQ(BitExtractor::extractBits(true, words, BitExtractor::buildDecod(1, 23, 2), BitExtractor::buildDecod(2, 1, 3)),
              0x19);
    EXPECT_EQ(BitExtractor::extractBits(true, words, BitExtractor::buildDecodSigned(1, 23, 2),
                                        BitExtractor::buildDecod(2, 1, 3)),
              0x19 - 32);
}

TEST(GpsParity, AddedParityChecksAndInvertsComplementedWords) {
    int words[4] = {0x12345 << 6, 0x3FFFFF << 6, 0x0ABCDE << 6, 0};
    int last = 0;
    GpsParity::addParity(words, 4, last);
    int copy[4];
    std::copy(words, words + 4, copy);
    EXPECT_EQ(GpsParity::checkParity(copy, 4), 1);
    // Every word's data read true after the check, whatever D30* was.
    EXPECT_EQ((static_cast<unsigned>(copy[1]) >> 6) & 0xFFFFFF, 0x3FFFFFu);
    EXPECT_EQ((static_cast<unsigned>(copy[2]) >> 6) & 0xFFFFFF, 0x0ABCDEu);

    std::copy(words, words + 4, copy);
    copy[2] ^= 1 << 10;
    EXPECT_EQ(GpsParity::checkParity(copy, 4), 0);
}
