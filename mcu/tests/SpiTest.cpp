/*
 * Checks the framing, retries, logging and locking of the SPI link against the simulated MCU.
 * Faults are injected for a set number of times and then used up, so a test chooses how many
 * attempts fail. The fake clock's recorded sleeps serve as counters: 10 ms for a repeated command
 * byte, 100 ms for a failed attempt at a frame, 1 ms for a driver delay. The log text tells which
 * step failed and why.
 */
#include "spi/Spi.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "McuTestSupport.h"

namespace {

using namespace std::chrono_literals;
using mcusim::Fault;
using mcutest::occurrences;

class SpiTest : public ::testing::Test {
  protected:
    mcutest::SimulatedBoard board;
    // Declared after the board, since the device path is resolved below the board's root.
    spi::Spi link{"/dev/spidev1.0", 250000};
};

TEST_F(SpiTest, ReadFrameReturnsThePayloadAndLogsIt) {
    board.mcu.setReply(0x10, {0x12, 0x34, 0x56});
    EXPECT_EQ(link.read(0x10), (std::vector<unsigned char>{0x12, 0x34, 0x56}));
    const std::string log = board.spiLog();
    EXPECT_NE(log.find("\tSPI READ TRY: 0x10\n"), std::string::npos) << log;
    EXPECT_NE(log.find("\tSPI READ: 0x10 Data: 0x12 0x34 0x56 \n"), std::string::npos) << log;
    EXPECT_NE(log.find("\tSPI READ END: 0x10\n"), std::string::npos) << log;
    // Acknowledged at the first send: no command pause; one driver delay per byte (cmd, length, 3 + check).
    EXPECT_EQ(board.clock.count(10ms), 0);
    EXPECT_EQ(board.clock.count(1ms), 6);
}

TEST_F(SpiTest, EmptyReadStillTakesTheCheckByte) {
    board.mcu.setReply(0x26, {});
    // A length of zero is a valid answer and gives an empty vector, not a retry.
    EXPECT_TRUE(link.read(0x26).empty());
    EXPECT_NE(board.spiLog().find("\tSPI READ: 0x26 Data: \n"), std::string::npos) << board.spiLog();
}

TEST_F(SpiTest, WriteFrameSendsTheCheckByteTwiceAndWantsItEchoed) {
    link.write(0x12, {0x01, 0x02});
    auto record = board.mcu.exchanges();
    ASSERT_EQ(record.size(), 1u);
    EXPECT_TRUE(record[0].write);
    EXPECT_TRUE(record[0].accepted);
    EXPECT_EQ(record[0].payload, (std::vector<std::uint8_t>{0x01, 0x02}));
    EXPECT_EQ(board.mcu.ledPattern(0), 2);
    // The logged check byte 0xfc equals 0x01 ^ 0x02 = 0x03 with its bits inverted. It stands there
    // twice, behind the payload, but is not part of the payload the MCU records.
    EXPECT_NE(board.spiLog().find("\tSPI WRITE: 0x12 Data: 0x1 0x2 0xfc 0xfc \n"), std::string::npos);
}

TEST_F(SpiTest, CommandByteIsSentUpToTwentyTimes) {
    // 19 sends go unanswered and the 20th is acknowledged: 19 pauses and no error.
    board.mcu.injectFault(Fault::NoAck, 19);
    board.mcu.setReply(0x10, {0x01});
    EXPECT_EQ(link.read(0x10), (std::vector<unsigned char>{0x01}));
    EXPECT_EQ(board.clock.count(10ms), 19);
    EXPECT_EQ(board.spiLog().find("Error sending command"), std::string::npos);

    board.clock.clear();
    // With all 20 sends unanswered the attempt is given up, and the next attempt, after one 100 ms
    // pause, gets the reply.
    board.mcu.injectFault(Fault::NoAck, 20);
    EXPECT_EQ(link.read(0x10), (std::vector<unsigned char>{0x01}));
    const std::string log = board.spiLog();
    EXPECT_EQ(occurrences(log, "\tError sending command to MCU: 0x10\n"), 1) << log;
    EXPECT_EQ(occurrences(log, "\tSPI READ RETRY: 0x10 Reason: could not get response from MCU\n"), 1) << log;
    EXPECT_EQ(board.clock.count(100ms), 1);
}

// A frame is tried four times, whatever the reason for the failure, before the call throws.
TEST_F(SpiTest, FourBadFramesGiveMaxRetries) {
    struct Case {
        const char* name;
        Fault fault;
        bool write;
        const char* failLine;
    };
    for (const Case& c :
         {Case{"bad check", Fault::BadCheck, false,
               "\tSPI READ: 0x10 FAILED, CRC not right: 0x0 != 0x5a Data: 0x1 0x2 0x3 \n"},
          Case{"bad echo", Fault::BadEcho, true,
               "\tSPI WRITE: 0x13 FAILED, CRC not right: 0xfe != 0xa4 Data: 0x1 0x0 0xfe 0xfe \n"},
          Case{"driver error", Fault::DriverError, false,
               "\tSPI READ RETRY: 0x10 Reason: can not send spi message\n"}}) {
        SCOPED_TRACE(c.name);
        board.mcu.reset();
        board.clock.clear();
        board.mcu.setReply(0x10, {1, 2, 3});
        // Exactly as many faults as there are attempts: three would let the last attempt succeed,
        // five would spoil the call after the exception.
        board.mcu.injectFault(c.fault, 4);
        try {
            if (c.write) {
                link.write(0x13, {0x01, 0x00});
            } else {
                link.read(0x10);
            }
            // FAIL() returns from the test and does not throw, so the catch below sees only what
            // the link threw.
            FAIL() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "max retries reached");
        }
        const std::string log = board.spiLog();
        EXPECT_GE(occurrences(log, c.failLine), 4) << log;
        // The pause follows the last failed attempt too, so four attempts make four pauses.
        EXPECT_EQ(board.clock.count(100ms), 4);
        EXPECT_NE(log.find(c.write ? "\tSPI WRITE RETRY: 0x13 FAILED - Max retries reached\n"
                                   : "\tSPI READ RETRY: 0x10 FAILED - Max retries reached\n"),
                  std::string::npos);
        // The fault is spent: the link works again.
        if (c.write) {
            EXPECT_NO_THROW(link.write(0x13, {0x01, 0x00}));
        } else {
            EXPECT_EQ(link.read(0x10).size(), 3u);
        }
    }
}

// A transfer the driver refuses inside a frame ends the attempt with a plain std::exception.
TEST_F(SpiTest, RefusedTransferInsideAFrame) {
    struct Case {
        const char* name;
        bool write;
        int skip;
        const char* line;
    };
    for (const Case& c :
         {Case{"length byte", false, 1, "\tSPI READ FAILED @ DATA[0]=N Reason: can not send spi message\n"},
          Case{"payload byte", false, 3, "\tSPI READ FAILED @ DATA Reason: can not send spi message\n"},
          Case{"write byte", true, 1, "\tSPI WRITE FAILED @ DATA: 0x1 Reason: can not send spi message\n"}}) {
        SCOPED_TRACE(c.name);
        board.mcu.reset();
        // Each case starts with a new log, so the counts of exactly one below hold for that case
        // alone.
        std::filesystem::remove(board.root() + "/home/root/log/spi_log.log");
        board.mcu.setReply(0x10, {1, 2, 3});
        const std::uint8_t cmd = c.write ? 0x13 : 0x10;
        board.mcu.injectFault(Fault::DriverError, 1, cmd, c.skip);
        if (c.write) {
            link.write(cmd, {0x01, 0x00});
        } else {
            // One refused transfer costs one attempt: the whole frame is sent again and the caller
            // gets the full reply.
            EXPECT_EQ(link.read(cmd).size(), 3u);
        }
        const std::string log = board.spiLog();
        EXPECT_EQ(occurrences(log, c.line), 1) << log;
        EXPECT_EQ(occurrences(log, c.write ? "\tSPI WRITE RETRY: 0x13 Reason: std::exception\n"
                                           : "\tSPI READ RETRY: 0x10 Reason: std::exception\n"),
                  1)
            << log;
    }
}

TEST_F(SpiTest, LogRotatesAboveFiveMebibytes) {
    const std::string logDir = board.root() + "/home/root/log/";
    // 5 * 1024 * 1024 = 5242880 bytes, the limit itself.
    testsupport::writeFile(logDir + "spi_log.log", std::string(5242880, 'x'));
    link.spiLogger("first");  // exactly at the limit: appended
    EXPECT_FALSE(std::filesystem::exists(logDir + "spi_log_0.log"));
    // The size is checked before the line is written, so "first" took the file over the limit and
    // this call rotates it. Only the new line is in the fresh log.
    link.spiLogger("second");
    const std::string fresh = board.spiLog();
    EXPECT_EQ(occurrences(fresh, "\n"), 1);
    EXPECT_NE(fresh.find("\tsecond\n"), std::string::npos);
    // Behind the filler, 19 characters come before the tab, as many as in a time stamp like
    // 9999-99-99 99:99:99.
    EXPECT_EQ(testsupport::readFile(logDir + "spi_log_0.log").substr(5242880).find("\tfirst\n"), 19u);
    // Of the owner only, also the file that was there before with more rights.
    for (const char* name : {"spi_log.log", "spi_log_0.log"}) {
        const auto perms = std::filesystem::status(logDir + name).permissions();
        EXPECT_EQ(perms & (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
                  std::filesystem::perms::none)
            << name;
    }
}

TEST_F(SpiTest, CrcFailureCountsAsOneAttempt) {
    board.mcu.setReply(0x10, {1, 2, 3});
    board.mcu.injectFault(Fault::BadCheck, 1);
    EXPECT_EQ(link.read(0x10).size(), 3u);
    // One retry line: the second attempt already brought the right data.
    EXPECT_EQ(occurrences(board.spiLog(), "\tSPI READ RETRY: 0x10 Reason: crc not right\n"), 1);
}

TEST_F(SpiTest, HexText) {
    EXPECT_EQ(spi::Spi::to_hex_str(0), "0x0");
    EXPECT_EQ(spi::Spi::to_hex_str(255), "0xff");
    EXPECT_EQ(spi::Spi::to_hex_str(0x1234), "0x1234");
    // Negative numbers are shown as their 32-bit pattern; other values carry no leading zeros.
    EXPECT_EQ(spi::Spi::to_hex_str(-1), "0xffffffff");
}

TEST_F(SpiTest, MissingDeviceFailsConstruction) {
    try {
        spi::Spi other("/dev/spidev9.9", 250000);
        FAIL() << "opened a missing device";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "can not open the device");
    }
    // The failure is both logged and thrown.
    EXPECT_NE(board.spiLog().find("\tError opening SPI device\n"), std::string::npos);
}

// Two links on one device (as tarrow beside Brandel): the device lock keeps their frames apart.
TEST_F(SpiTest, ConcurrentLinksDoNotInterleaveFrames) {
    spi::Spi second{"/dev/spidev1.0", 250000};
    board.mcu.setReply(0x21, std::vector<std::uint8_t>(18, 0x42));
    auto hammer = [](spi::Spi& s, int& good) {
        for (int i = 0; i < 40; ++i) {
            good += s.read(0x21) == std::vector<unsigned char>(18, 0x42) ? 1 : 0;
        }
    };
    // Each thread adds to a counter of its own, read only after the joins, so no lock is needed.
    int goodA = 0;
    int goodB = 0;
    std::thread a([&] { hammer(link, goodA); });
    std::thread b([&] { hammer(second, goodB); });
    a.join();
    b.join();
    EXPECT_EQ(goodA, 40);
    EXPECT_EQ(goodB, 40);
    // Right data alone would not prove it, since a disturbed frame could have been repaired by a
    // retry.
    EXPECT_EQ(board.spiLog().find("RETRY"), std::string::npos);
}

}  // namespace

// What stands at the log's name that is no regular file (a FIFO, a link to a file elsewhere) is
// neither waited on nor written through: it goes aside, and the fresh log says so first.
TEST_F(SpiTest, AFifoOrALinkAtTheLogIsSetAside) {
    const std::string log = board.root() + "/home/root/log/spi_log.log";
    const std::string outside = board.root() + "/outside.txt";
    for (const bool asLink : {false, true}) {
        SCOPED_TRACE(asLink ? "a link" : "a FIFO");
        std::filesystem::remove(log);
        // The name to set things aside under is freed, so the second round does not find the first
        // round's FIFO there.
        std::filesystem::remove(log + ".damaged");
        testsupport::writeFile(outside, "kept\n");
        if (asLink) {
            std::filesystem::create_symlink(outside, log);
        } else {
            ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
        }
        // Opening a FIFO for writing blocks until somebody reads, so the call runs in a thread of
        // its own and the wait is limited.
        auto logged = std::async(std::launch::async, [&] { link.spiLogger("a line"); });
        if (logged.wait_for(30s) == std::future_status::timeout) {
            ADD_FAILURE() << "the log waited";
            // Opening the reading end lets a blocked writer go on; without it get() would wait for
            // ever.
            const int reader = ::open(log.c_str(), O_RDONLY | O_NONBLOCK);
            logged.get();
            ::close(reader);
            continue;
        }
        logged.get();
        // The link's target is unchanged, so nothing was written through it.
        EXPECT_EQ(testsupport::readFile(outside), "kept\n");
        const std::string text = board.spiLog();
        EXPECT_NE(text.find("\t" + log + " is no regular file: set aside as " + log + ".damaged\n"),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find("\ta line\n"), std::string::npos) << text;
    }
}
