/*
 * Exercises the byte ring buffer and the checksum routines on small inputs with known results. The
 * ring buffer tests use memory of four or eight bytes supplied by the caller, so wrapping and
 * overflow occur after a few puts. Error messages are checked by capturing standard output around
 * the call. The checksum tests compare fixed values first, then agreement with the TOLK functions.
 */
#include <gtest/gtest.h>

#include <string>

#include "imuSubsystem/tools/rbuf.h"
#include "zekMessages/ZekFrame.h"

TEST(XmRingBuffer, PutOverwritesOldestAndCountsOverflows) {
    unsigned char mem[4];
    ByteRoundBuf rb;
    initByteRoundBuf(&rb, mem, 4);
    // Six puts into four places: 5 and 6 displace 1 and 2, giving two overflows and 3 as the
    // oldest byte.
    for (unsigned char b = 1; b <= 6; ++b) {
        put_rb(&rb, b);
    }
    EXPECT_EQ(get_num(&rb), 4);
    EXPECT_EQ(rb.overflows, 2);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(peek_rb(&rb, i), 3 + i);
    }
}

TEST(XmRingBuffer, BlockPutWrapsAndOverflowsOncePerCall) {
    unsigned char mem[4];
    ByteRoundBuf rb;
    initByteRoundBuf(&rb, mem, 4);
    const unsigned char a[3] = {1, 2, 3};
    const unsigned char b[3] = {4, 5, 6};
    put_rb_s(&rb, a, 3);
    // Only one place is free for three bytes, so 1 and 2 are lost, yet the overflow counter rises
    // once for the whole call.
    put_rb_s(&rb, b, 3);
    EXPECT_EQ(get_num(&rb), 4);
    EXPECT_EQ(rb.overflows, 1);
    // Equal indexes here mean full, not empty, so the fill level cannot be told from rd and wr
    // alone.
    EXPECT_EQ(rb.rd, rb.wr);
    unsigned char out[8] = {};
    EXPECT_EQ(get_rb_s(&rb, out, 8), 4) << "a read across the end returns the bytes in order";
    EXPECT_EQ(std::string(out, out + 4), std::string("\x03\x04\x05\x06"));
    EXPECT_EQ(get_num(&rb), 0);
    unsigned char big[6] = {1, 2, 3, 4, 5, 6};
    testing::internal::CaptureStdout();
    // A block larger than the whole buffer is reported on standard output and still leaves the
    // buffer full.
    put_rb_s(&rb, big, 6);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("put_rb_s #1"), std::string::npos);
    EXPECT_EQ(get_num(&rb), 4);
}

TEST(XmRingBuffer, PartialReadsAndPeekOutside) {
    unsigned char mem[8];
    ByteRoundBuf rb;
    initByteRoundBuf(&rb, mem, 8);
    const unsigned char a[5] = {10, 11, 12, 13, 14};
    put_rb_s(&rb, a, 5);
    unsigned char out[2];
    EXPECT_EQ(get_rb_s(&rb, out, 2), 2);
    EXPECT_EQ(out[1], 11);
    EXPECT_EQ(get_num(&rb), 3);
    EXPECT_EQ(get_rb_1(&rb), 12);
    unsigned char b = 0;
    EXPECT_EQ(get_rb(&rb, &b), 1);
    EXPECT_EQ(b, 13);
    testing::internal::CaptureStdout();
    // Valid offsets run from 0 to the count less one; the count itself is the first one outside
    // and yields 0 with a message.
    EXPECT_EQ(peek_rb(&rb, get_num(&rb)), 0);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("line 208; (peek_rb #1)"), std::string::npos);
    resetByteRoundBuf(&rb);
    // get_rb returns how many bytes it read, whereas get_rb_1 returns the byte itself, so its 0
    // for an empty buffer looks like a stored zero.
    EXPECT_EQ(get_rb(&rb, &b), 0);
    EXPECT_EQ(get_rb_1(&rb), 0);
}

TEST(XmChecksums, CheckValues) {
    const unsigned char abc[] = {'a', 'b', 'c'};
    EXPECT_EQ(CRC1::crc8(abc, 3), 0xF3);
    EXPECT_EQ(CRC1::crc8(abc, 0), 0);
    EXPECT_EQ(getTLcs(abc, 3), 0xF3);
    CRC1 c1;
    c1.update(abc, 3);
    // Reading the result twice shows that crc() does not alter the running state.
    EXPECT_EQ(c1.crc(), c1.crc());
    EXPECT_EQ(c1.crc(), 0xF3);
    const char* digits = "123456789";
    EXPECT_EQ(CRC2::crc16(0, digits, 9), 0x31C3);
    EXPECT_EQ(CRC2::crc16(0xFFFF, digits, 9), 0x29B1);
    // The first argument is the starting value, and with no input it comes back unchanged.
    EXPECT_EQ(CRC2::crc16(0x1234, digits, 0), 0x1234);
    CRC2 c2;
    c2.update(1);
    EXPECT_EQ(c2.crc(), 0x1021);
    // Without start() the second update would continue from 0x1021 instead of zero.
    c2.start();
    c2.update(2);
    EXPECT_EQ(c2.crc(), 0x2042);
}

TEST(XmChecksums, AgreeWithTolkChecksums) {
    unsigned char data[300];
    // The step 37 is odd, so the pattern runs through all 256 byte values before it repeats.
    for (int i = 0; i < 300; ++i) {
        data[i] = static_cast<unsigned char>(i * 37 + 11);
    }
    for (int n : {0, 1, 2, 17, 300}) {
        EXPECT_EQ(CRC1::crc8(data, n), TOLK::tolkChecksum(data, n)) << n;
        EXPECT_EQ(CRC2::crc16(0, data, n), TOLK::tolkChecksum16(data, n)) << n;
    }
}
