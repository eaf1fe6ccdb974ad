#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <Poco/AutoPtr.h>
#include <gtest/gtest.h>

#include "LogCapture.h"
#include "LoggingTestConfig.h"
#include "ManualClock.h"
#include "TestSupport.h"
#include "notification/MsgNotification.h"
#include "zekLoggerSubsystem/EntityCollection.h"
#include "zekLoggerSubsystem/loggers/StreamLoggers.h"

using namespace zeklog;
using testsupport::LogCapture;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Counted by the allocation counter linked into this test binary.
extern std::atomic<long long> g_allocations;

namespace {

struct StreamFixture {
    StreamFixture() {
        loggingTestConfig();
        EntityCollection::setFileCountLimits(FileCountLimits::none());
    }
    ~StreamFixture() { EntityCollection::setFileCountLimits({}); }

    LoggerParams params(const std::string& name) {
        LoggerParams p(name, "zek_loggers.logger_" + name);
        p.directoryName = dir.path() + "/" + name;
        p.fileNameTemplate = "{}_{}{}.bin";
        p.filenamePrefix = "S";
        p.groupId = static_cast<int>(::getgid());
        p.afrmRotMode = false;
        p.afrmFileCount = 0;
        return p;
    }

    // Waits until the worker has handed `records` records to the write path, then closes the
    // file so that its bytes reach the disk.
    template <class L>
    static void drain(L& logger, std::uint64_t records, bool close = true) {
        for (int i = 0; i < 2000 && logger.recordsHandled() < records; ++i) std::this_thread::sleep_for(1ms);
        EXPECT_EQ(logger.recordsHandled(), records);
        if (close) logger.CloseLogFile(EntityCollectionIF::EntityClosed);
    }

    // The files of a logger in name order, and their contents.
    std::vector<std::string> files(const std::string& name) {
        std::vector<std::string> paths;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(dir.path() + "/" + name, ec)) paths.push_back(e.path());
        std::sort(paths.begin(), paths.end());
        std::vector<std::string> contents;
        for (const auto& p : paths) contents.push_back(testsupport::readFile(p));
        return contents;
    }

    testsupport::TempDir dir{"stream-loggers"};
};

std::string joined(const std::vector<std::string>& parts) {
    std::string all;
    for (const auto& p : parts) all += p;
    return all;
}

// Long contents compared without printing them: their sizes and where they first differ.
testing::AssertionResult sameBytes(const std::string& got, const std::string& want) {
    if (got == want)
        return testing::AssertionSuccess();
    const auto at = std::mismatch(got.begin(), got.end(), want.begin(), want.end()).first - got.begin();
    return testing::AssertionFailure()
           << got.size() << " bytes where " << want.size() << " were expected, first "
           << "difference at byte " << at;
}

}  // namespace

TEST(StreamLoggers, RecordsPassUnchangedOnlyWhileEnabled) {
    StreamFixture f;
    LoggerParams p = f.params("sbf");
    {
        SbfMessageLogger logger(p);
        logger.initialize(false);
        EXPECT_EQ(SbfMessageLogger::_sbfMessageLoggerIF.load(), static_cast<SbfMessageLoggerIF*>(&logger));
        logger.logMessage("dropped before the first enable");
        EXPECT_FALSE(logger.isEnabled());
        EXPECT_FALSE(logger.hasWorker());

        ASSERT_EQ(logger.loggerEnable(LoggerBase::FORCE_ENABLE), 0);
        SbfMessageLogger::forward(std::string("\x24\x40one\0", 6));
        logger.logMessage("");  // an empty record is queued like any other
        logger.logMessage("two");
        f.drain(logger, 3);
        ASSERT_EQ(logger.loggerEnable(LoggerBase::DISABLE), 0);
        EXPECT_TRUE(logger.isEnabled());
        logger.logMessage("dropped while disabled");
        ASSERT_EQ(logger.loggerEnable(LoggerBase::ENABLE), 0);  // no second worker
        logger.logMessage("three");
        f.drain(logger, 4);
    }
    EXPECT_EQ(SbfMessageLogger::_sbfMessageLoggerIF.load(), nullptr);
    SbfMessageLogger::forward("after the logger is gone");
    const auto files = f.files("sbf");
    EXPECT_EQ(files.size(), 2u);
    EXPECT_EQ(joined(files), std::string("\x24\x40one\0", 6) + "twothree");
}

// A steady block stream costs the producing thread no allocation once the logger's records,
// their byte buffers and its queue have grown to the stream's sizes; every byte still reaches
// the file in order.
TEST(StreamLoggers, BlocksAreQueuedWithoutAllocatingOnceWarm) {
    StreamFixture f;
    LoggerParams p = f.params("sbf");
    std::string expected;
    std::vector<long long> perRound;
    {
        SbfMessageLogger logger(p);
        logger.initialize(false);
        logger.setGatherPauseForTesting(2ms);
        ASSERT_EQ(logger.loggerEnable(LoggerBase::FORCE_ENABLE), 0);
        // An epoch's blocks, longer than a string holds in itself, of different sizes.
        std::vector<std::string> blocks;
        for (int i = 0; i < 40; ++i) blocks.emplace_back(100 + 8 * i, static_cast<char>('a' + i % 26));
        std::uint64_t handled = 0;
        for (int round = 0; round < 5; ++round) {
            for (int i = 0; i < 5000 && !logger.isWaiting(); ++i) std::this_thread::sleep_for(1ms);
            ASSERT_TRUE(logger.isWaiting());
            // Nothing else runs while the records are queued.
            logger.holdWakeForTesting(true);
            const long long before = g_allocations.load();
            for (const auto& block : blocks) logger.logMessage(block);
            perRound.push_back(g_allocations.load() - before);
            logger.holdWakeForTesting(false);
            handled += blocks.size();
            f.drain(logger, handled, false);
            for (const auto& block : blocks) expected += block;
        }
        logger.CloseLogFile(EntityCollectionIF::EntityClosed);
    }
    EXPECT_GT(perRound.front(), 0) << "the first epoch makes the records";
    EXPECT_EQ(perRound[3], 0);
    EXPECT_EQ(perRound[4], 0);
    EXPECT_EQ(joined(f.files("sbf")), expected);
}

TEST(StreamLoggers, TheQueueWarnsAboveTwentyFiveAndDestructionDiscardsWhatIsQueued) {
    testsupport::ManualClock clock;
    StreamFixture f;
    LoggerParams p = f.params("cor");
    std::unique_ptr<LogCapture> captured;
    std::thread releaser;
    {
        CorrectionsLogger logger(p);
        captured = std::make_unique<LogCapture>("CorrectionsLogger");
        auto& log = *captured;
        logger.initialize(false);
        EXPECT_EQ(CorrectionsLogger::_correctionsLoggerIF.load(), static_cast<CorrectionsLoggerIF*>(&logger));
        ASSERT_EQ(logger.loggerEnable(LoggerBase::ENABLE), 0);
        logger._suspend();  // the worker waits at its next write
        logger.logCorrection(std::string("first"));
        for (int i = 0; i < 2500 && logger.queueSize() > 0; ++i) std::this_thread::sleep_for(2ms);
        ASSERT_EQ(logger.queueSize(), 0u) << "the worker never took the first record";
        for (int i = 0; i < 27; ++i) logger.logCorrection(std::string_view("x"));
        // One line when the level is crossed, none for every record above it.
        EXPECT_EQ(log.count("MessageLoggerBase(cor)::logMessage(): message queue size: 26"), 1u);
        EXPECT_EQ(log.count("message queue size: 27"), 0u);
        EXPECT_EQ(log.count("message queue size: 25\n"), 0u);
        const auto crossAgain = [&](const char* first) {
            logger._suspend();
            logger.logCorrection(std::string(first));
            for (int i = 0; i < 2500 && logger.queueSize() > 0; ++i)
                std::this_thread::sleep_for(2ms);
            ASSERT_EQ(logger.queueSize(), 0u) << "the worker never took the record";
            for (int i = 0; i < 27; ++i)
                logger.logCorrection(std::string_view("x"));
        };
        // Until the worker waits for the next record, so that none joins a burst it gathers.
        const auto idle = [&] {
            for (int i = 0; i < 5000 && !logger.isWaiting(); ++i)
                std::this_thread::sleep_for(2ms);
            ASSERT_TRUE(logger.isWaiting());
        };
        const auto drain = [&] {
            logger._resume();
            for (int i = 0; i < 5000 && logger.queueSize() > 0; ++i)
                std::this_thread::sleep_for(2ms);
            ASSERT_EQ(logger.queueSize(), 0u);
            idle();
        };
        // Back below it and above it again within a second: the same stretch, no second line.
        drain();
        crossAgain("again");
        EXPECT_EQ(log.count("message queue size: 26"), 1u) << log.all();
        drain();
        EXPECT_EQ(log.count("size back to"), 0u) << log.all();
        // Below it for a second is not yet its end: bursts come seconds apart.
        clock.advance(1s);
        logger.logCorrection(std::string("w"));
        drain();
        EXPECT_EQ(log.count("size back to"), 0u) << log.all();
        // Below it for a minute: the stretch's end, with its peak and crossings.
        clock.advance(1min);
        logger.logCorrection(std::string("y"));
        const std::string back =
            "MessageLoggerBase(cor)::processMessages(): message queue size back to 0 (peak 27, above 25 2 "
            "times)";
        for (int i = 0; i < 5000 && log.count(back) == 0; ++i)
            std::this_thread::sleep_for(2ms);
        EXPECT_EQ(log.count(back), 1u) << log.all();
        EXPECT_EQ(log.count("size back to"), 1u);
        idle();
        // A crossing after that is a new stretch.
        crossAgain("more");
        EXPECT_EQ(log.count("MessageLoggerBase(cor)::logMessage(): message queue size: 26"), 2u);
        // The worker is let go only once destruction has emptied the queue, so what it finds
        // then does not depend on how the two threads were scheduled.
        releaser = std::thread([&logger] {
            while (logger.queueSize() >= 27) std::this_thread::sleep_for(1ms);
            logger._resume();
        });
    }
    releaser.join();
    EXPECT_EQ(captured->count("MessageLoggerBase::processMessages(): Requested to exit"), 1u);
    EXPECT_EQ(CorrectionsLogger::_correctionsLoggerIF.load(), nullptr);
    // The bursts were written once the worker went on; the 27 queued at destruction were dropped.
    EXPECT_EQ(joined(f.files("cor")),
              "first" + std::string(27, 'x') + "again" + std::string(27, 'x') + "wymore");
}

// A burst that wakes the worker is gathered before it is written; the pause here is far longer
// than any test, so only a flood or a stop can end it.
TEST(StreamLoggers, AFloodOrAStopEndsTheGatheringPauseAndEveryGatheredRecordIsWritten) {
    StreamFixture f;
    LoggerParams p = f.params("sbf");
    const auto waitWaiting = [](SbfMessageLogger& logger) {
        for (int i = 0; i < 10000 && !logger.isWaiting(); ++i) std::this_thread::sleep_for(1ms);
        ASSERT_TRUE(logger.isWaiting());
    };
    const auto waitGathering = [](SbfMessageLogger& logger, std::uint64_t handled) {
        for (int i = 0; i < 10000 && !(logger.recordsHandled() == handled && logger.isGathering()); ++i) {
            std::this_thread::sleep_for(1ms);
        }
        ASSERT_TRUE(logger.isGathering());
        ASSERT_EQ(logger.recordsHandled(), handled);
    };
    std::string expected;
    {
        SbfMessageLogger logger(p);
        // After the logger: taking its logger by name resets the channel.
        LogCapture log("SbfMessageLogger");
        logger.setGatherPauseForTesting(std::chrono::hours(1));
        logger.initialize(false);
        ASSERT_EQ(logger.loggerEnable(LoggerBase::FORCE_ENABLE), 0);
        waitWaiting(logger);
        logger.logMessage("first");
        expected = "first";
        waitGathering(logger, 1);
        // An epoch of every stream is gathered whole: the worker is not woken for it, and the
        // records it holds on purpose are no backlog to warn of.
        for (int i = 0; i < 80; ++i) {
            const std::string r = "r" + std::to_string(i) + ";";
            logger.logMessage(r);
            expected += r;
        }
        EXPECT_EQ(logger.queueSize(), 80u);
        EXPECT_TRUE(logger.isGathering());
        EXPECT_EQ(log.count("message queue size"), 0u);
        // A flood is taken at once, in order.
        for (int i = 80; i < 256; ++i) {
            const std::string r = "r" + std::to_string(i) + ";";
            logger.logMessage(r);
            expected += r;
        }
        f.drain(logger, 257, false);
        EXPECT_EQ(log.count("message queue size"), 0u);
        // Records kept coming, so the worker gathers the next pause without being woken.
        waitGathering(logger, 257);
        EXPECT_FALSE(logger.isWaiting());
        // Queued during the pause, then the logger is destroyed: still written.
        logger.logMessage("next");
        logger.logMessage("tail1");
        logger.logMessage("tail2");
        expected += "nexttail1tail2";
    }
    EXPECT_EQ(joined(f.files("sbf")), expected);

    // A pause that gathers nothing ends the run of pauses: the next record wakes the worker and
    // is written at once.
    LoggerParams c = f.params("cor");
    {
        CorrectionsLogger frames(c);
        frames.setGatherPauseForTesting(5ms);
        frames.initialize(false);
        ASSERT_EQ(frames.loggerEnable(LoggerBase::ENABLE), 0);
        frames.logCorrection(std::string("one"));
        frames.logCorrection(std::string("two"));
        f.drain(frames, 2, false);
        for (int i = 0; i < 10000 && !frames.isWaiting(); ++i) std::this_thread::sleep_for(1ms);
        ASSERT_TRUE(frames.isWaiting());
        frames.setGatherPauseForTesting(std::chrono::hours(1));
        frames.logCorrection(std::string("three"));
        f.drain(frames, 3);
    }
    EXPECT_EQ(joined(f.files("cor")), "onetwothree");

    // A switch-off during the pause writes the gathered records into the file it closes.
    LoggerParams q = f.params("imu");
    ImuMessageLogger imu(q);
    imu.setGatherPauseForTesting(std::chrono::hours(1));
    imu.initialize(false);
    imu.enable(true);
    for (int i = 0; i < 10000 && !imu.isWaiting(); ++i) std::this_thread::sleep_for(1ms);
    imu.logMessage("A");
    for (int i = 0; i < 10000 && !(imu.recordsHandled() == 1 && imu.isGathering()); ++i) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(imu.isGathering());
    imu.logMessage("B");
    imu.enable(false);
    EXPECT_EQ(imu.recordsHandled(), 2u);
    imu.enable(true);
    imu.logMessage("C");
    f.drain(imu, 3);
    const auto files = f.files("imu");
    ASSERT_EQ(files.size(), 2u) << joined(files);
    EXPECT_EQ(files[0], "AB");
    EXPECT_EQ(files[1], "C");
}

// A whole epoch is posted before the woken worker gets the CPU (the converters post it in one
// go): that is the burst it wakes for, not a backlog. (A worker held up in a write is behind: the
// warning test above.)
TEST(StreamLoggers, AnEpochPostedBeforeTheWokenWorkerRunsIsNoBacklog) {
    StreamFixture f;
    LoggerParams p = f.params("sbf");
    std::string expected;
    {
        SbfMessageLogger logger(p);
        // After the logger: taking its logger by name resets the channel.
        LogCapture log("SbfMessageLogger");
        logger.setGatherPauseForTesting(5ms);
        logger.initialize(false);
        ASSERT_EQ(logger.loggerEnable(LoggerBase::FORCE_ENABLE), 0);
        for (int i = 0; i < 10000 && !logger.isWaiting(); ++i)
            std::this_thread::sleep_for(1ms);
        ASSERT_TRUE(logger.isWaiting());
        for (int round = 0; round < 3; ++round) {
            logger.holdWakeForTesting(true);
            for (int i = 0; i < 80; ++i) {
                const std::string r = std::to_string(round) + "." + std::to_string(i) + ";";
                logger.logMessage(r);
                expected += r;
            }
            logger.holdWakeForTesting(false);
            f.drain(logger, 80u * (round + 1), false);
            for (int i = 0; i < 10000 && !logger.isWaiting(); ++i)
                std::this_thread::sleep_for(1ms);
        }
        EXPECT_EQ(log.count("message queue size"), 0u);
        logger.CloseLogFile(EntityCollectionIF::EntityClosed);
    }
    EXPECT_EQ(joined(f.files("sbf")), expected);
}

TEST(StreamLoggers, UnknownModeActsAsDisable) {
    StreamFixture f;
    LoggerParams p = f.params("imu");
    ImuMessageLogger logger(p);
    LogCapture log("ImuMessageLogger");
    logger.initialize(false);
    logger.enable(true);
    logger.logMessage("A");
    f.drain(logger, 1);
    EXPECT_EQ(logger.LoggerEnable(static_cast<LoggerBase::LoggerEnableMode>(9)), 0);
    EXPECT_EQ(log.count("MessageLoggerBase::LoggerEnable(mode(UNKNOWN))"), 1u);
    logger.logMessage("dropped");
    // After enable(false) and enable(true) records go into a new file.
    logger.enable(true);
    logger.logMessage("B");
    f.drain(logger, 2, false);
    logger.enable(false);
    logger.enable(true);
    logger.logMessage("C");
    f.drain(logger, 3);
    const auto files = f.files("imu");
    ASSERT_EQ(files.size(), 3u) << joined(files);
    EXPECT_EQ(joined(files), "ABC");
}

TEST(StreamLoggers, ObserversWriteEveryPostOnceWhileEnabled) {
    StreamFixture f;
    LoggerParams pb = f.params("blk");
    LoggerParams pr = f.params("rtcm");
    std::shared_ptr<zek::NotificationCenter> zek, rtcm;
    ConfigUtil::getInstance().getNotificationCenter(eMsgType::ZEK, zek);
    ConfigUtil::getInstance().getNotificationCenter(eMsgType::RTCMv3, rtcm);
    BlackBoxMessageLogger box(pb);
    RtcmMessageLogger frames(pr);
    box.initialize(false);
    frames.initialize(false);
    const auto post = [&](int n) {
        zek->postNotification(new ZekMsgNotification(util::notification::NO_TYPE, "M" + std::to_string(n), Poco::Timestamp()));
        rtcm->postNotification(new RTCMv3::Notification(util::notification::NO_TYPE, "F" + std::to_string(n), Poco::Timestamp()));
    };
    post(0);
    box.loggerEnable(LoggerBase::FORCE_ENABLE);
    frames.loggerEnable(LoggerBase::FORCE_ENABLE);
    box.loggerEnable(LoggerBase::ENABLE);  // one observer however often enabled
    post(1);
    post(2);
    f.drain(box, 2);
    f.drain(frames, 2);
    box.loggerEnable(LoggerBase::DISABLE);
    frames.loggerEnable(LoggerBase::DISABLE_DUE_TO_DISK_FULL);
    post(3);
    EXPECT_EQ(joined(f.files("blk")), "M1M2");
    EXPECT_EQ(joined(f.files("rtcm")), "F1F2");
    EXPECT_THROW(throw LoggerParamsException("Unsupported message stream '", "RTCM", "'"), std::runtime_error);
    try {
        throw LoggerParamsException("Unsupported message stream '", "RTCM", "'");
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Unsupported message stream 'RTCM'");
    }
}

// The black box queues the posted notification itself: a poster that refills its notifications
// in place must find it held until it is written, so the file gets the bytes as posted.
TEST(StreamLoggers, TheBlackBoxHoldsThePostedMessageUntilItIsWritten) {
    StreamFixture f;
    LoggerParams pb = f.params("blk");
    std::shared_ptr<zek::NotificationCenter> zek;
    ConfigUtil::getInstance().getNotificationCenter(eMsgType::ZEK, zek);
    BlackBoxMessageLogger box(pb);
    box.initialize(false);
    box.loggerEnable(LoggerBase::FORCE_ENABLE);
    Poco::AutoPtr<ZekMsgNotification> posted(
        new ZekMsgNotification(util::notification::NO_TYPE, "posted", Poco::Timestamp()));
    box._suspend();  // the worker waits at its write
    zek->postNotification(posted);
    EXPECT_FALSE(posted->reuse("refilled", Poco::Timestamp()));
    box._resume();
    f.drain(box, 1);
    bool released = false;
    for (int i = 0; i < 2000 && !(released = posted->reuse("refilled", Poco::Timestamp())); ++i) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(released) << "the logger still holds a written record";
    EXPECT_EQ(joined(f.files("blk")), "posted");
}

// A group the system does not know (read as -1): no file can be made for the logger. The one
// tried (and its one retry under the next counter) goes again rather than stay empty, the logger
// says why once, and later records leave no file either.
TEST(StreamLoggers, AnUnknownGroupLeavesNoFileAndIsSaidOnce) {
    StreamFixture f;
    LoggerParams p = f.params("sbf");
    p.groupId = -1;
    SbfMessageLogger logger(p);
    LogCapture log("SbfMessageLogger");
    logger.initialize(false);
    ASSERT_EQ(logger.loggerEnable(LoggerBase::FORCE_ENABLE), 0);
    for (int i = 0; i < 10; ++i) logger.logMessage("record");
    f.drain(logger, 10, false);
    EXPECT_TRUE(f.files("sbf").empty());
    EXPECT_TRUE(logger.cannotMakeFile());
    for (int i = 0; i < 10; ++i) logger.logMessage("later");
    f.drain(logger, 20, false);
    EXPECT_TRUE(f.files("sbf").empty());
    EXPECT_EQ(log.count("SbfMessageLogger: cannot make a new file in "), 1u) << log.all();
}

// A stop with a deep queue and a slow disk (the test holds the write lock): the intake closes at
// once however fast records keep coming, the worker writes what it had accepted until the stop's
// deadline, and then the stop drops the rest whole, says so in one line and returns.
TEST(StreamLoggers, AStopWritesWhatTheDiskTakesByItsDeadlineAndDropsTheRestWhole) {
    testsupport::ManualClock clock;
    StreamFixture f;
    // Records of 1000 bytes that say their number.
    const auto record = [](int n) {
        std::string r = "<" + std::to_string(n) + ">";
        r.resize(1000, static_cast<char>('a' + n % 26));
        return r;
    };
    const auto until = [](auto done, const char* what) {
        for (int i = 0; i < 30000 && !done(); ++i)
            std::this_thread::sleep_for(1ms);
        ASSERT_TRUE(done()) << what;
    };
    enum class Case { DrainedInTime, CutInABacklog, CutInAGatheredBatch };
    for (const Case c : {Case::DrainedInTime, Case::CutInABacklog, Case::CutInAGatheredBatch}) {
        SCOPED_TRACE(c == Case::DrainedInTime   ? "drained in time"
                     : c == Case::CutInABacklog ? "cut in a backlog"
                                                : "cut in a gathered batch");
        fs::remove_all(f.dir.path() + "/sbf");
        LoggerParams p = f.params("sbf");
        SbfMessageLogger logger(p);
        LogCapture log("SbfMessageLogger");
        logger.setGatherPauseForTesting(std::chrono::hours(1));
        logger.initialize(false);
        ASSERT_EQ(logger.loggerEnable(LoggerBase::FORCE_ENABLE), 0);
        until([&] { return logger.isWaiting(); }, "the worker waits");
        int n = 0;
        std::string written;
        if (c == Case::CutInAGatheredBatch) {
            // The first record is written, and the worker gathers what follows it.
            logger.logMessage(record(n++));
            until([&] { return logger.recordsHandled() == 1 && logger.isGathering(); }, "the worker gathers");
            written = record(0);
            logger._suspend();
            // A flood is taken at once; its first piece (66 records: 64 KiB) waits at the write lock.
            for (int i = 0; i < 256; ++i)
                logger.logMessage(record(n++));
            until([&] { return logger.queueSize() == 0; }, "the worker took the flood");
            for (int i = 1; i <= 66; ++i)
                written += record(i);
        } else {
            logger._suspend();
            logger.logMessage(record(n++));
            until([&] { return logger.queueSize() == 0; }, "the worker took the first record");
            written = record(0);
        }
        // The feeder never stops while the stop runs.
        std::atomic<bool> feeding{true};
        std::atomic<int> fed{n};
        std::thread feeder([&] {
            while (feeding) {
                logger.logMessage(record(fed++));
                std::this_thread::yield();
            }
        });
        // `fed` counts the records whose hand-over has begun: one more, so that 101 are queued.
        until([&] { return fed > n + 101; }, "the feeder feeds");
        std::atomic<bool> stopped{false};
        const auto deadline = clock.now() + LoggerBase::kStopWait;
        std::thread stopper([&] {
            logger.closeIntake();
            logger.loggerEnable(LoggerBase::DISABLE, deadline);
            stopped = true;
        });
        until([&] { return !logger.intakeOpen(); }, "the stop closed the intake");
        const std::size_t queued = logger.queueSize();
        ASSERT_GT(queued, 100u);
        std::uint64_t droppedBytes = 0;
        if (c == Case::DrainedInTime) {
            // The disk takes everything before the deadline.
            for (std::size_t i = 0; i < queued; ++i)
                written += record(static_cast<int>(n + i));
        } else {
            clock.advance(LoggerBase::kStopWait);
            // Past the deadline the stop empties the queue while the worker still waits to write.
            until([&] { return logger.queueSize() == 0; }, "the stop dropped the queue");
            EXPECT_FALSE(stopped) << "the stop waits for the write under way";
            droppedBytes = 1000 * (queued + (c == Case::CutInAGatheredBatch ? 256 - 66 : 0));
        }
        logger._resume();
        until([&] { return stopped.load(); }, "the stop returned");
        feeding = false;
        feeder.join();
        stopper.join();
        logger.CloseLogFile(EntityCollectionIF::EntityClosed);
        EXPECT_TRUE(sameBytes(joined(f.files("sbf")), written));
        if (c == Case::DrainedInTime) {
            EXPECT_EQ(log.count("the stop dropped"), 0u) << log.all();
        } else {
            const std::string line =
                "SbfMessageLogger: the stop dropped " + std::to_string(droppedBytes / 1000) + " records (" +
                std::to_string(droppedBytes) + " bytes) that were not written within 3 s";
            EXPECT_EQ(log.count(line), 1u) << log.all();
        }
        // Enabled again, it takes records again.
        ASSERT_EQ(logger.loggerEnable(LoggerBase::ENABLE), 0);
        EXPECT_TRUE(logger.intakeOpen());
    }
}

// A disk that takes nothing (the worker waits at the write lock): the queue keeps within its bound
// in bytes, drops whole records beyond it and says so once, with the count a minute on and at the
// stop; the stop waits for the disk only until its deadline and then lets go of at most the bound.
TEST(StreamLoggers, OnADiskThatTakesNothingTheQueueKeepsItsBoundAndTheStopItsDeadline) {
    testsupport::ManualClock clock;
    StreamFixture f;
    const auto until = [](auto done, const char* what) {
        for (int i = 0; i < 30000 && !done(); ++i)
            std::this_thread::sleep_for(1ms);
        ASSERT_TRUE(done()) << what;
    };
    LoggerParams p = f.params("sbf");
    p.queueLimitBytes = 64 * 1024;
    SbfMessageLogger logger(p);
    LogCapture log("SbfMessageLogger");
    logger.initialize(false);
    ASSERT_EQ(logger.loggerEnable(LoggerBase::FORCE_ENABLE), 0);
    until([&] { return logger.isWaiting(); }, "the worker waits");
    logger._suspend();
    const std::string record(1000, 'r');
    logger.logMessage(record);
    until([&] { return logger.queueSize() == 0; }, "the worker took the first record");
    for (int i = 1; i < 1000; ++i)
        logger.logMessage(record);
    // 61 records of 1000 bytes and their bookkeeping fit in 64 KiB, the one the worker holds included.
    EXPECT_EQ(logger.queueLimit(), 64u * 1024u);
    EXPECT_EQ(logger.queuedBytes(), 61 * QueueBound::cost(1000));
    EXPECT_EQ(logger.queueSize(), 60u);
    const std::string begins =
        "SbfMessageLogger: the queue holds its bound of 65536 bytes (the disk does not keep up): records "
        "beyond it "
        "are dropped whole";
    EXPECT_EQ(log.count(begins), 1u) << log.all();
    EXPECT_EQ(log.count("dropped"), 1u) << log.all();
    // A stretch that goes on (drops less than its quiet time apart) is counted once a minute.
    for (int i = 0; i < 7; ++i) {
        clock.advance(9s);
        logger.logMessage(record);
    }
    EXPECT_EQ(
        log.count("SbfMessageLogger: dropped 946 records (946000 bytes) so far beyond the queue's bound of "
                  "65536 bytes (the disk does not keep up)"),
        1u)
        << log.all();
    EXPECT_EQ(log.count("dropped"), 2u) << log.all();
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        logger.closeIntake();
        logger.loggerEnable(LoggerBase::DISABLE, clock.now() + LoggerBase::kStopWait);
        stopped = true;
    });
    until([&] { return !logger.intakeOpen(); }, "the stop closed the intake");
    EXPECT_EQ(logger.queueSize(), 60u) << "the stop waits for the disk until its deadline";
    clock.advance(LoggerBase::kStopWait);
    until([&] { return logger.queueSize() == 0; }, "the stop dropped the queue at its deadline");
    logger._resume();
    until([&] { return stopped.load(); }, "the stop returned");
    stopper.join();
    EXPECT_EQ(
        log.count(
            "SbfMessageLogger: the stop dropped 60 records (60000 bytes) that were not written within 3 s"),
        1u)
        << log.all();
    EXPECT_EQ(
        log.count(
            "SbfMessageLogger: dropped 946 records (946000 bytes) beyond the queue's bound of 65536 bytes "
            "(the disk does not keep up)"),
        1u)
        << log.all();
    EXPECT_EQ(logger.queuedBytes(), 0u);
    logger.CloseLogFile(EntityCollectionIF::EntityClosed);
    EXPECT_EQ(joined(f.files("sbf")), record);
}
