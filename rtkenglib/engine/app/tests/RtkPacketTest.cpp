/*
 * Checks the byte layout of debug packets, their overflow handling, and the file they are written
 * to. Values are streamed or filled into an RtkPacket, build() completes it, and the tests then
 * read the raw bytes back by offset. The RecStateDebug tests write whole packets to disk and judge
 * them by file size, so they rely on the sizes established by the packet tests.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "TestSupport.h"
#include "app/RtkPacket.h"

namespace {

uint32_t le32(const uint8_t* p) {
    // The top byte is cast before the shift because 0x80 or more shifted by 24 would not fit a
    // signed int.
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}
uint16_t le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// A finished packet's own checks: length field, CRC behind the payload.
void expectWellFormed(const RtkPacket& p) {
    // Layout: tag at 0, length at 4, version at 8, payload at 10, then the CRC. The length counts
    // version, payload and CRC, hence payload + 4; tag and length field bring the total to payload
    // + 12.
    const uint8_t* d = p.data();
    EXPECT_EQ(le32(d + 4), p.payloadSize() + 4);
    EXPECT_EQ(le16(d + 10 + p.payloadSize()), RtkPacket::crc16(d, 10 + p.payloadSize()));
    EXPECT_EQ(p.size(), 12 + p.payloadSize());
}

}  // namespace

TEST(RtkPacket, EmptyPacketAndCrc) {
    RtkPacket p;
    p.build();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.data()), 4), "XXXX");
    EXPECT_EQ(le16(p.data() + 8), 0);
    EXPECT_EQ(p.size(), 12u);
    expectWellFormed(p);
    // 0x31C3 is the published check value of CRC-16/XMODEM for this text.
    EXPECT_EQ(RtkPacket::crc16(reinterpret_cast<const unsigned char*>("123456789"), 9), 0x31C3);
    EXPECT_EQ(RtkPacket::crc16(nullptr, 0), 0);
}

TEST(RtkPacket, ValuesTextsAndOverflow) {
    RtkPacket p;
    p.setTag("ABCDE");
    p.setVersion(89);
    // Values are packed without padding: bool at 10, short at 11, int at 13, float at 17, double
    // at 21, long long at 29. The text follows as a length byte at 37 and its characters.
    p << true << static_cast<short>(-2) << 7 << 1.5f << 2.25 << 5LL;
    const std::string text(300, 'x');
    p << text.c_str();
    p.build();
    const uint8_t* d = p.data();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(d), 4), "ABCD");
    EXPECT_EQ(le16(d + 8), 89);
    ASSERT_EQ(p.payloadSize(), 1u + 2 + 4 + 4 + 8 + 8 + 1 + 44);
    EXPECT_EQ(d[10], 1);
    EXPECT_EQ(le16(d + 11), 0xFFFE);
    EXPECT_EQ(le32(d + 13), 7u);
    double v;
    // Offset 21 is not aligned for a double, so the bytes are copied out.
    std::memcpy(&v, d + 21, 8);
    EXPECT_EQ(v, 2.25);
    EXPECT_EQ(d[37], 44);  // 300 modulo 256
    expectWellFormed(p);

    // Exactly the largest payload fits; one byte more turns the packet into "FAIL".
    static unsigned char block[RtkPacket::kMaxPayload];
    RtkPacket q;
    q.setTag("OBSR");
    q.write(block, RtkPacket::kMaxPayload);
    q.build();
    EXPECT_FALSE(q.overflowed());
    EXPECT_EQ(q.payloadSize(), RtkPacket::kMaxPayload);
    expectWellFormed(q);
    q.clear();
    q.setTag("OBSR");
    q.write(block, RtkPacket::kMaxPayload);
    // Overflow sticks until the packet is rebuilt as "FAIL", whose payload names the lost tag.
    q << static_cast<unsigned char>(1);
    q << 2.0;  // dropped too
    q.build();
    EXPECT_TRUE(q.overflowed());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(q.data()), 4), "FAIL");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(q.data() + 10), 13), "overflow OBSR");
    expectWellFormed(q);
}

TEST(RtkPacket, RecordPayloads) {
    RtkPacket p;
    RecState empty;
    RtkPacketsOutputDevice::fillData(p, empty);
    p.build();
    ASSERT_EQ(p.payloadSize(), 1u);
    EXPECT_EQ(p.data()[10], 0);

    ExternPosData x;
    x.fixed = 1;
    x.covariance.reset(0, 0);
    p.clear();
    RtkPacketsOutputDevice::fillData(p, x);
    EXPECT_EQ(p.payloadSize(), 1u + 1 + 6 * 8 + 8 + 4 + 4 + 8);
    EXPECT_EQ(p.data()[11], 0);  // no dimensions follow
    // A 3 by 3 matrix adds 80 bytes: 8 for the dimensions and 9 * 8 for the elements.
    x.covariance.reset(3, 3);
    p.clear();
    RtkPacketsOutputDevice::fillData(p, x);
    EXPECT_EQ(p.payloadSize(), 1u + 1 + 8 + 9 * 8 + 6 * 8 + 8 + 4 + 4 + 8);

    // The engine settings are written whole, whatever they hold.
    EngineParams e;
    e.commonReset();
    e.specialReset();
    p.clear();
    RtkPacketsOutputDevice::fillData(p, e);
    const unsigned whole = p.payloadSize();
    // The size is compared with the one before, so only the 138 bytes that the set circle adds are
    // pinned here.
    e.circle.set = 1;
    p.clear();
    RtkPacketsOutputDevice::fillData(p, e);
    EXPECT_EQ(p.payloadSize(), whole + 9 * 8 + 3 * 8 + 8 + 4 + 16 + 1 + 4 + 4 + 4 + 1);
}

// A run's debug file is made afresh: a link or a second name of a file elsewhere at its name
// leaves that file as it was, and a FIFO there is set aside without a wait.
TEST(RecStateDebug, WhatStandsAtTheNameIsNeverWrittenThrough) {
    testsupport::TempDir dir("rtkdebug");
    const std::string outside = dir / "outside.dbg";
    const std::string name = dir / "rtk_slow.dbg";
    const struct {
        const char* shape;
        int (*plant)(const char* outside, const char* name);
    } shapes[] = {
        {"a symbolic link", [](const char* o, const char* n) { return ::symlink(o, n); }},
        {"a hard link", [](const char* o, const char* n) { return ::link(o, n); }},
        {"a FIFO", [](const char*, const char* n) { return ::mkfifo(n, 0600); }},
    };
    RecState r;
    for (const auto& c : shapes) {
        // The names must be free, since symlink, link and mkfifo fail on an existing one. Removing
        // a link leaves its target alone, and the outside file is written before link(), which
        // needs it to exist.
        std::remove(name.c_str());
        std::remove((name + ".damaged").c_str());
        testsupport::writeFile(outside, "keep me");
        ASSERT_EQ(c.plant(outside.c_str(), name.c_str()), 0) << c.shape;
        {
            // The scope closes the file before its size is read. Opening a FIFO for writing
            // normally blocks until a reader comes, so a plain open would hang here.
            RecStateDebug debug(name);
            ASSERT_TRUE(debug.isOpen()) << c.shape;
            EXPECT_TRUE(debug.write("OBSR", r)) << c.shape;
        }
        EXPECT_EQ(testsupport::readFile(outside), "keep me") << c.shape;
        struct stat st {};
        // lstat does not follow a symbolic link, so a surviving link would fail S_ISREG; a link
        // count of 1 rules out a shared hard link.
        ASSERT_EQ(::lstat(name.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode) && st.st_nlink == 1) << c.shape;
        // An empty record has a payload of 1 byte, plus 12 bytes around it.
        EXPECT_EQ(st.st_size, 13) << c.shape;
    }
}

// A debug file that cannot be opened is not a success.
TEST(RecStateDebug, UnopenedFileReportsFailure) {
    RecStateDebug bad("/nonexistent-folder/rtk_slow.dbg");
    EXPECT_FALSE(bad.isOpen());
    RecState r;
    EXPECT_FALSE(bad.write("OBSR", r));

    const std::string name = ::testing::TempDir() + "rtk_packet_test.dbg";
    {
        RecStateDebug good(name);
        EXPECT_TRUE(good.write("OBSR", r));
        EXPECT_TRUE(good.write("OBSB", r));
    }
    std::FILE* f = std::fopen(name.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::fseek(f, 0, SEEK_END);
    // The second write appends to the first within one run.
    EXPECT_EQ(std::ftell(f), 2 * 13);
    std::fclose(f);
    std::remove(name.c_str());
}
