/*
 * Puts sensor and solution records into shared log buffers, builds messages from them and checks
 * the resulting bytes. A build moves the oldest records, up to a limit per message, into the
 * caller's array and returns the length, or 0 when there is no message. The messages checked here
 * hold a two-letter identifier, three hex length digits, the payload, a checksum byte and a line
 * feed. Buffers and time callback outlive a single test, so the fixture resets them around each
 * one.
 */
#include <gtest/gtest.h>

#include "imuSubsystem/tools/tests/XmCapture.h"

#include <cstring>
#include <string>

#include "imuSubsystem/api/xmlogbuf.h"
#include "imuSubsystem/tools/rbuf.h"
#include "imuSubsystem/tools/xmhost.h"

namespace {

// At namespace scope, so the clock lambda in SetUp needs no capture and a test can move time by
// assigning here.
unsigned int g_logBufNow = 0;

struct LogBufFixture : testing::Test {
    void SetUp() override {
        g_logBufNow = 0;
        setGetTimeCallback([] { return g_logBufNow; });
        xmClearLogBuffers();
    }
    void TearDown() override {
        xmClearLogBuffers();
        setGetTimeCallback(nullptr);
    }
};

// Checks the frame around a message of n bytes: length digits, checksum, line feed.
void expectFrame(const char* msg, int n, const char* id) {
    // Shortest frame: 2 + 3 + 1 + 1 bytes with no payload. A failure here leaves only this helper,
    // and the calling test goes on.
    ASSERT_GE(n, 7);
    EXPECT_EQ(std::string(msg, 2), id);
    // The digits count the payload and the checksum but not the line feed, so n - 6 is the payload
    // size plus one.
    EXPECT_EQ(std::stoi(std::string(msg + 2, 3), nullptr, 16), n - 6);
    EXPECT_EQ(static_cast<unsigned char>(msg[n - 2]),
              CRC1::crc8(reinterpret_cast<const unsigned char*>(msg), n - 2));
    EXPECT_EQ(msg[n - 1], '\n');
}

std::uint32_t le32(const char* p) {
    const unsigned char* b = reinterpret_cast<const unsigned char*>(p);
    // Unsigned bytes avoid sign extension, and the cast keeps a top byte of 0x80 or more from
    // overflowing a signed int in the shift.
    return b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}

}  // namespace

TEST_F(LogBufFixture, EmptyBufferWritesNothing) {
    // The 'q' is a marker: it must survive all five calls.
    char out[kXmMsgLLSize] = {'q'};
    EXPECT_EQ(fillMsgXE(out), 0);
    EXPECT_EQ(fillMsgXV(out), 0);
    EXPECT_EQ(fillMsgXM(out), 0);
    EXPECT_EQ(fillMsgXN(out), 0);
    EXPECT_EQ(fillMsgLL(out), 0);
    EXPECT_EQ(out[0], 'q');
}

TEST_F(LogBufFixture, RecordLimitsAndLeftovers) {
    for (int i = 0; i < 33; ++i) {
        xqm::WheelEncoderData d;
        d.channel = static_cast<std::uint8_t>(i % 4);
        d.time = 1000 + i;
        d.ticks = -i;
        xmPutWheelEncoderDataToLogBuf(d);
    }
    char out[kXmMsgXESize];
    const int n = fillMsgXE(out);
    // 33 records go in and 32 fit: 5 + 32 * 14 + 2 = 455. The length digits are 455 - 6 = 449, or
    // 0x1C1.
    EXPECT_EQ(n, 455);
    EXPECT_EQ(std::string(out + 2, 3), "1C1");
    expectFrame(out, n, "XE");
    EXPECT_EQ(le32(out + 5 + 5), 1000u) << "the oldest first";
    // Record 31 starts at 5 + 31 * 14 and has its ticks at offset 10; the 33rd record waits for
    // the next message.
    EXPECT_EQ(static_cast<std::int32_t>(le32(out + 5 + 31 * 14 + 10)), -31);
    EXPECT_EQ(xqWheelEncoderDataLogBuf.count(), 1);

    // One record short of the 64 at which the buffer counts as full, so a message still comes out:
    // 20 leave, 43 stay.
    for (int i = 0; i < 63; ++i) {
        xmPutInclDataToLogBuf(xqm::InclData{});
    }
    char xn[kXmMsgXNSize];
    EXPECT_EQ(fillMsgXN(xn), 5 + 20 * 28 + 2);
    expectFrame(xn, 5 + 20 * 28 + 2, "XN");
    EXPECT_EQ(xqInclLogBuf.count(), 43);
}

TEST_F(LogBufFixture, FullBufferIsEmptiedWithoutAMessage) {
    for (int i = 0; i < 64; ++i) {
        xmPutInclDataToLogBuf(xqm::InclData{});
    }
    char out[kXmMsgXNSize];
    // Starts at -1 so that the 0 checked below must come from the call.
    int n = -1;
    const std::string log = xmCapturedStdout([&] { n = fillMsgXN(out); });
    EXPECT_EQ(n, 0);
    EXPECT_EQ(log, "fillMsgXN || xqInclLogBuf is full! Buffer is cleaned! No msg output!\n\n");
    EXPECT_EQ(xqInclLogBuf.count(), 0);

    xqm::VisorSolution2 s{};
    // One more than the 16 the buffer holds, so time 0 is lost and time 1 becomes the oldest.
    for (int i = 0; i < 17; ++i) {
        s.time = static_cast<std::uint32_t>(i);
        xmPutIntegratedSolutionToLogBuf(s);
    }
    EXPECT_EQ(xqVisorSolutionLogBuf.count(), 16);
    xqm::VisorSolution2 oldest{};
    xqVisorSolutionLogBuf.get(oldest);
    EXPECT_EQ(oldest.time, 1u) << "the first was overwritten";
    // Tops the buffer up after the read above, since the build discards the contents only when it
    // is full.
    xmPutIntegratedSolutionToLogBuf(s);
    char ll[kXmMsgLLSize];
    EXPECT_NE(xmCapturedStdout([&] { EXPECT_EQ(fillMsgLL(ll), 0); }).find("xqVisorSolutionLogBuf is full"),
              std::string::npos);
    EXPECT_EQ(xqVisorSolutionLogBuf.count(), 0);
}

TEST_F(LogBufFixture, XmFieldsAreLittleEndian) {
    xqm::QimuData d;
    // Four different bytes, so any wrong byte order shows.
    d.time = 0x01020304;
    d.acc[0] = 1.5f;
    d.gyro[2] = -2.0f;
    d.temperature = 25.0f;
    d.imuTime = 77;
    xmPutImuDataToLogBuf(d);
    char out[kXmMsgXMSize];
    const int n = fillMsgXM(out);
    ASSERT_EQ(n, 5 + 36 + 2);
    expectFrame(out, n, "XM");
    const unsigned char want[4] = {0x04, 0x03, 0x02, 0x01};
    EXPECT_EQ(std::memcmp(out + 5, want, 4), 0);
    float f;
    std::uint32_t u = le32(out + 5 + 4);
    std::memcpy(&f, &u, 4);
    EXPECT_EQ(f, 1.5f);
    // The acc floats start at offset 4 and gyro[2] is the sixth float from there: 4 + 5 * 4 = 24.
    u = le32(out + 5 + 24);
    std::memcpy(&f, &u, 4);
    EXPECT_EQ(f, -2.0f);
    EXPECT_EQ(le32(out + 5 + 32), 77u);
}

TEST_F(LogBufFixture, LlLayout) {
    xqm::VisorSolution2 s{};
    s.time = 123456;
    s.solutionInfo = 11;
    s.pos[0] = 4.5e6;
    s.q[0] = 0.5f;
    s.navigatingFlag = 1;
    s.flags = 0x01000000;
    s.msCode = 3;
    s.solTime = 42;
    s.gnssTime = 43;
    s.gnssPos[2] = -1.25;
    s.gnssSolType = 4;
    xmPutIntegratedSolutionToLogBuf(s);
    char out[kXmMsgLLSize];
    // 478 payload bytes plus 7 of frame; the digits read 479, or 0x1DF.
    ASSERT_EQ(fillMsgLL(out), 485);
    expectFrame(out, 485, "LL");
    EXPECT_EQ(std::string(out + 2, 3), "1DF");
    EXPECT_EQ(le32(out + 5), 123456u);
    EXPECT_EQ(static_cast<unsigned char>(out[9]), 11);
    double d;
    std::memcpy(&d, out + 10, 8);  // little-endian host
    EXPECT_EQ(d, 4.5e6);
    EXPECT_EQ(out[98], 1);
    // Only the top byte of flags, 0x01000000, is expected here.
    EXPECT_EQ(static_cast<unsigned char>(out[342]), 1) << "rough motion byte";
    EXPECT_EQ(out[343], 3);
    EXPECT_EQ(le32(out + 376), 42u);
    EXPECT_EQ(le32(out + 401), 43u);
    std::memcpy(&d, out + 422 + 16, 8);
    EXPECT_EQ(d, -1.25);
    // Last payload byte: the checksum follows at 483 and the line feed at 484.
    EXPECT_EQ(out[482], 4);
}

TEST_F(LogBufFixture, BuildIntervalWarning) {
    char out[kXmMsgXMSize];
    auto buildAt = [&](unsigned int now) {
        g_logBufNow = now;
        xmPutImuDataToLogBuf(xqm::QimuData{});
        return xmCapturedStdout([&] { fillMsgXM(out); });
    };
    EXPECT_EQ(buildAt(1000), "");
    // A gap of exactly 160 ms stays quiet; the next one, 1321 - 1160 = 161, warns.
    EXPECT_EQ(buildAt(1160), "");
    EXPECT_EQ(buildAt(1321), "WARNING: fillMsgXM || now = 1321; last = 1160; dt = 161\n\n");
    xmClearLogBuffers();
    // 7679 ms after the last build, yet silent, because the clear also forgets the last build
    // time.
    EXPECT_EQ(buildAt(9000), "") << "the first build after a clear";
}

TEST_F(LogBufFixture, ChecksumCoversIdentifierToPayloadOnly) {
    xmPutImuDataToLogBuf(xqm::QimuData{});
    char out[kXmMsgXMSize];
    const int n = fillMsgXM(out);
    const unsigned char* b = reinterpret_cast<const unsigned char*>(out);
    const unsigned char sum = b[n - 2];
    for (int i = 0; i < n - 2; ++i) {
        unsigned char copy[kXmMsgXMSize];
        std::memcpy(copy, b, static_cast<std::size_t>(n));
        // Flips one bit in a fresh copy, so each byte before the checksum is tested on its own.
        copy[i] ^= 0x10;
        EXPECT_NE(CRC1::crc8(copy, n - 2), sum) << i;
    }
}
