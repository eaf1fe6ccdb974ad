#include <thread>

#include <gtest/gtest.h>

#include "util/BitFields.h"

namespace {

int word(std::uint32_t v) {
    return static_cast<int>(v);
}

TEST(BitReader, FieldsAcrossWordBoundaries) {
    const int a[] = {word(0x80000000u), 0};
    BitReader r;
    r.init(a, 0, 64);
    EXPECT_EQ(r.read_s(1), -1);
    EXPECT_EQ(r.read_u(31), 0u);
    EXPECT_EQ(r.wordIndex, 1);
    EXPECT_EQ(r.bitOffset, 0);

    const int b[] = {word(0x12345678u), word(0x9ABCDEF0u)};
    r.init(b, 0, 64);
    EXPECT_EQ(r.read_u(4), 1u);
    EXPECT_EQ(r.read_u(32), 0x23456789u);
    EXPECT_EQ(r.wordIndex, 1);
    EXPECT_EQ(r.bitOffset, 4);
    EXPECT_EQ(r.read_s(28), word(0xFABCDEF0u));
    EXPECT_FALSE(r.error);

    const int c[] = {word(0xFFE00000u)};
    r.init(c, 0, 32);
    EXPECT_EQ(r.read_s(12), -2);
    r.init(b, 0, 64);
    EXPECT_EQ(r.read_u(32), 0x12345678u) << "width 32 at offset 0 is the whole word";
    EXPECT_EQ(r.read_u(0), 0u);
    EXPECT_EQ(r.bitOffset, 0) << "width 0 consumes nothing";
}

TEST(BitReader, OverrunReadsZeroAndFlags) {
    const int a[] = {word(0xFFFFFFFFu), word(0xFFFFFFFFu)};
    BitReader r;
    r.init(a, 0, 40);  // the caller's buffer holds only 40 bits
    EXPECT_EQ(r.read_u(32), 0xFFFFFFFFu);
    EXPECT_EQ(r.read_u(8), 0xFFu);
    EXPECT_FALSE(r.error);
    EXPECT_EQ(r.read_u(1), 0u);
    EXPECT_TRUE(r.error);
    // A decoder that moves the position by hand is judged where it stands.
    r.error = false;
    r.wordIndex = 5;
    r.bitOffset = 0;
    EXPECT_EQ(r.read_s(16), 0);
    EXPECT_TRUE(r.error);
    r.error = false;
    r.init(a, 0, 64);
    EXPECT_EQ(r.read_u(33), 0u);
    EXPECT_TRUE(r.error) << "widths above 32 are refused";
}

TEST(BitWriter, FieldsAndOverrun) {
    int words[2] = {word(0xDEADBEEFu), word(0xDEADBEEFu)};
    BitWriter w;
    w.init(words, 2, 0, 64);
    w.write(5, 3);
    w.write(0x1FFFFFFF, 29);
    w.write(1, 1);
    EXPECT_EQ(static_cast<std::uint32_t>(words[0]), 0xBFFFFFFFu);
    EXPECT_EQ(static_cast<std::uint32_t>(words[1]), 0x80000000u);
    EXPECT_EQ(w.wordIndex, 1);
    EXPECT_EQ(w.bitOffset, 1);
    EXPECT_EQ(w.totalBits, 33);

    int one[2] = {0, word(0x12345678u)};
    w.init(one, 1, 0, 32);
    w.totalBits = 0;
    w.write(0xFF, 4);
    EXPECT_EQ(static_cast<std::uint32_t>(one[0]), 0xF0000000u);
    w.write(-1, 32);
    EXPECT_TRUE(w.error);
    EXPECT_EQ(static_cast<std::uint32_t>(one[1]), 0x12345678u) << "nothing written past the end";
    EXPECT_EQ(w.totalBits, 4);
    w.error = false;
    w.write(0x0FFFFFFF, 28);
    EXPECT_FALSE(w.error);
    EXPECT_EQ(static_cast<std::uint32_t>(one[0]), 0xFFFFFFFFu);

    int whole[1] = {0};
    w.init(whole, 1, 0, 32);
    w.write(0x12345678, 32);
    EXPECT_EQ(static_cast<std::uint32_t>(whole[0]), 0x12345678u) << "width 32 keeps every bit";
}

TEST(Base64, RecognisesAndDecodes) {
    for (const char* good : {"", "TWFu", "TWE=", "TQ=="}) {
        EXPECT_TRUE(isBase64Encoded(good)) << good;
    }
    for (const char* bad : {"TWE", " TW==", "TW-_", "T===", "====", "TW=a", "TWFu\n"}) {
        EXPECT_FALSE(isBase64Encoded(bad)) << bad;
    }
    EXPECT_EQ(decodeBase64("TWFu"), "Man");
    EXPECT_EQ(decodeBase64("TWE="), "Ma");
    EXPECT_EQ(decodeBase64("TQ=="), "M");
    EXPECT_EQ(decodeBase64("not base64!"), "");
    // Long input is checked in one pass, without deep recursion.
    const std::string big(4 * 1024 * 1024, 'A');
    EXPECT_TRUE(isBase64Encoded(big));
    EXPECT_EQ(decodeBase64(big).size(), big.size() / 4 * 3);
}

TEST(MutexUtil, ThreadsAddingUnderTheLockLoseNothing) {
    MutexUtil m;
    long total = 0;
    auto add = [&] {
        for (int i = 0; i < 200000; ++i) {
            m.lock();
            total = total + 1;
            m.unlock();
        }
    };
    std::thread a(add), b(add);
    a.join();
    b.join();
    EXPECT_EQ(total, 400000);
}

}  // namespace
