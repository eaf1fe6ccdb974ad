/*
 * Checks the logger that keeps messages in a fixed ring of memory and writes them to a file only
 * when flushed. Most tests store messages through the fixture, flush, and read the file back as
 * lines; a few look at the entries in the buffer itself. The sizes are chosen around the layout, a
 * 24-byte header followed by the text and rounded up to 8 bytes, so a change of layout means
 * working them out again. The last test covers the registry that hands out one logger per name.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <sstream>
#include <stdexcept>

#include <Poco/Message.h>
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "loggers/PocoRamLogger.h"

namespace {

using testsupport::readFile;

Poco::Message message(const std::string& text,
                      Poco::Message::Priority priority = Poco::Message::PRIO_INFORMATION) {
    return Poco::Message("test", text, priority);
}

// Reads the file afresh on each call, so it shows the state after the latest flush. The newline at
// the end adds no empty element.
std::vector<std::string> lines(const std::string& path) {
    std::vector<std::string> out;
    std::istringstream in(readFile(path));
    for (std::string line; std::getline(in, line);) {
        out.push_back(line);
    }
    return out;
}

// The text part of a flushed line, after "[Priority] ".
std::string textOf(const std::string& line) {
    // The search stops at the first "] ", the one closing the priority, so "2024-01-01
    // 00:00:00.000 [Info] i" gives "i" and a later bracket in the text does no harm.
    return line.substr(line.find("] ") + 2);
}

class RamLogger : public ::testing::Test {
  protected:
    Poco::AutoPtr<PocoRamLogger> make(unsigned capacity, unsigned files = 5) {
        return new PocoRamLogger(path, capacity, files);
    }
    // Has to stay above path, which is built from it: members are initialised in the order they
    // are declared.
    testsupport::TempDir dir{"ramlog"};
    std::string path = dir / "ramlogs/X.log";
};

// A header takes 24 bytes, so 48 is the smallest capacity accepted and 47 falls one byte short.
TEST_F(RamLogger, CapacityBelowTwoHeadersIsRefused) {
    EXPECT_THROW(make(47), std::runtime_error);
    EXPECT_NO_THROW(make(48));
}

TEST_F(RamLogger, EveryPriorityIsKeptWithItsName) {
    auto ram = make(4096);
    ram->log(message("w", Poco::Message::PRIO_WARNING));
    ram->log(message("f", Poco::Message::PRIO_FATAL));
    ram->log(message("i"));
    ram->log(message(""));
    const auto first = ram->getEntryAtPosition(0);
    EXPECT_EQ(first.magic, PocoRamLogger::kMagic);
    EXPECT_EQ(first.length, 1u);
    // 24 bytes of header and 1 of text reach 25, and the next multiple of 8 is 32.
    EXPECT_EQ(first.next, 32u) << "the next header starts at the first multiple of 8 after the text";
    EXPECT_EQ(first.priority, Poco::Message::PRIO_WARNING);
    // From 4090 only 6 of the 4096 bytes are left, too few for a header, and a magic of 0 tells
    // the caller so.
    EXPECT_EQ(ram->getEntryAtPosition(4090).magic, 0u) << "a header that would not fit is refused";
    ram->flush();
    const auto out = lines(path);
    ASSERT_EQ(out.size(), 3u) << "an empty text writes no line";
    EXPECT_NE(out[0].find(" [Warning] w"), std::string::npos);
    EXPECT_NE(out[1].find(" [Fatal] f"), std::string::npos);
    EXPECT_NE(out[2].find(" [Info] i"), std::string::npos);
    // Only the length is compared, which fixes the width of the timestamp, milliseconds included,
    // whatever the time is.
    EXPECT_EQ(out[2].size(), std::string("2024-01-01 00:00:00.000 [Info] i").size());
}

// Each 100-byte text takes 128 bytes with header and rounding, so the 1048576 bytes hold at most
// 8192 of the 20000. What is left must be one unbroken run up to the newest: were 8192 kept, the
// first would be number 11808.
TEST_F(RamLogger, FullBufferKeepsTheNewestMessages) {
    auto ram = make(1048576);
    const int total = 20000;
    for (int i = 0; i < total; ++i) {
        std::string text = std::to_string(i);
        text.resize(100, '.');
        ram->log(message(text));
    }
    ram->flush();
    const auto out = lines(path);
    ASSERT_GT(out.size(), 7000u);
    ASSERT_LT(out.size(), static_cast<std::size_t>(total));
    const int first = std::stoi(textOf(out.front()));
    EXPECT_EQ(first, total - static_cast<int>(out.size()));
    EXPECT_EQ(std::stoi(textOf(out.back())), total - 1);
}

// The folder is missing as well, so it is made by a flush that has something to write and not by
// the constructor.
TEST_F(RamLogger, FlushWithNothingStoredTouchesNoFile) {
    auto ram = make(1024);
    ram->flush();
    EXPECT_FALSE(std::filesystem::exists(dir / "ramlogs"));
}

// Flushed at a stop too: a FIFO at the file's name never holds it, and a link is not written
// through.
TEST_F(RamLogger, AFlushNeverWaitsOnOrWritesThroughWhatStandsAtItsFile) {
    std::filesystem::create_directories(dir / "ramlogs");
    const std::string outside = dir / "outside.txt";
    for (const bool link : {false, true}) {
        SCOPED_TRACE(link ? "a link" : "a FIFO");
        std::filesystem::remove(path);
        testsupport::writeFile(outside, "kept\n");
        if (link) {
            std::filesystem::create_symlink(outside, path);
        } else {
            ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        }
        // With 0 older files a flush appends at the path and does not rotate first, so it meets
        // the FIFO or the link directly.
        auto ram = make(4096, 0);
        ram->log(message("stored"));
        auto flushed = std::async(std::launch::async, [&] { ram->flush(); });
        if (flushed.wait_for(std::chrono::seconds(30)) == std::future_status::timeout) {
            ADD_FAILURE() << "the flush waited";
            // Opening the read end frees a writer stuck in its open; without it, get would wait
            // for ever. O_NONBLOCK keeps this open from waiting in turn.
            const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
            flushed.get();
            ::close(reader);
            continue;
        }
        flushed.get();
        EXPECT_EQ(readFile(outside), "kept\n");
        ASSERT_EQ(lines(path).size(), 1u);
        EXPECT_EQ(textOf(lines(path).front()), "stored");
    }
}

// Each flush moves the older files up by one, so after three flushes "one" has moved twice and
// stands in .2.log.
TEST_F(RamLogger, FlushesRotateTheOlderFiles) {
    auto ram = make(1024, 2);
    for (const char* text : {"one", "two", "three"}) {
        ram->log(message(text));
        ram->flush();
    }
    EXPECT_EQ(textOf(lines(path).at(0)), "three");
    EXPECT_EQ(textOf(lines(path + ".1.log").at(0)), "two");
    EXPECT_EQ(textOf(lines(path + ".2.log").at(0)), "one");

    // A file count of 0 turns rotation off, and both flushes end up in the same file.
    auto appending = new PocoRamLogger(dir / "ramlogs/Y.log", 1024, 0);
    Poco::AutoPtr<PocoRamLogger> holder(appending);
    for (const char* text : {"a", "b"}) {
        appending->log(message(text));
        appending->flush();
    }
    EXPECT_EQ(lines(dir / "ramlogs/Y.log").size(), 2u);
}

TEST_F(RamLogger, OversizedAndWrappingEntriesStayInsideTheBuffer) {
    auto ram = make(160);
    // 24 + 200 bytes exceed the whole buffer, so the message is counted as dropped and nothing
    // stored is evicted for it.
    ram->log(message(std::string(200, 'x')));
    EXPECT_EQ(ram->dropped(), 1u);
    // Two entries, a short one that wraps to the front, then one that needs the whole buffer once
    // eviction has emptied it with the write position in the middle.
    ram->log(message(std::string(40, 'a')));
    // With their headers the two 40-byte texts take 64 bytes each and the 8-byte one 32, which
    // adds up to the full 160. The last text needs 128 and is the only one left in the end.
    ram->log(message(std::string(40, 'b')));
    ram->log(message(std::string(8, 'c')));
    ram->log(message(std::string(100, 'd')));
    ram->flush();
    const auto out = lines(path);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(textOf(out[0]), std::string(100, 'd'));
}

// The first call for a name decides path, capacity and file count; the second gets the same object
// and its 4096 is ignored.
TEST_F(RamLogger, RegistryHandsOutOneLoggerPerName) {
    auto a = PocoRamLogger::getCreatePocoRamLoggerInstance("reg", dir / "r.log", 1024, 1);
    auto b = PocoRamLogger::getCreatePocoRamLoggerInstance("reg", dir / "other.log", 4096, 3);
    EXPECT_EQ(a.get(), b.get());
    EXPECT_EQ(b->capacity(), 1024u);
    EXPECT_TRUE(PocoRamLogger::hasLogger("reg"));
    // A capacity of 10 makes the constructor throw, and the name must then stay unregistered, so
    // that hasLogger does not report a logger that was never made.
    EXPECT_THROW(PocoRamLogger::getCreatePocoRamLoggerInstance("tiny", "", 10, 1), std::runtime_error);
    EXPECT_FALSE(PocoRamLogger::hasLogger("tiny"));
    a->log(message("kept"));
    PocoRamLogger::removeLogger("reg");
    EXPECT_FALSE(PocoRamLogger::hasLogger("reg"));
    EXPECT_EQ(textOf(lines(dir / "r.log").at(0)), "kept") << "removal flushes";
}

}  // namespace
