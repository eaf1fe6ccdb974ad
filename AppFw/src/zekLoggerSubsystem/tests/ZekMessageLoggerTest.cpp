/*
 * Drives ZekMessageLogger from its shared queue to real files below a temporary root. A fixture
 * sets process-wide state (root directory, file count limits, subscription services), builds
 * loggers and resets that state at its end. Cases put records and empty, timestamped ticks into
 * one static queue; its thread passes them to the logger named by the id, so the tests poll the
 * file or the captured log instead of reading it at once. A tick fires the callbacks that are due
 * and writes out the file's buffer, so a record needs a tick behind it before its text can be
 * relied on to be on disk. Other cases change settings and compare log lines, stored flags and the
 * suspension state.
 */
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <Poco/AutoPtr.h>
#include <gtest/gtest.h>

#include "EngineTestConfig.h"
#include "LogCapture.h"
#include "RecordStream.h"
#include "TestSupport.h"
#include "config/ConfigUtil.h"
#include "notification/NotificationCenter.h"
#include "notificationCacheSubsystem/NotificationCacheSubsystem.h"
#include "notificationCacheSubsystem/SubscriptionServices.h"
#include "platform/RootPath.h"
#include "zekLoggerSubsystem/EntityCollection.h"
#include "zekLoggerSubsystem/LogFileNames.h"
#include "zekLoggerSubsystem/loggers/ZekMessageLogger.h"

using namespace zeklog;
namespace fs = std::filesystem;
using namespace std::chrono;
using util::notification::NO_TYPE;
using util::notification::RVS_PV;

namespace {

// The TOLK store of this binary (loaded once), the notification centres and a module that
// takes every output change.
void zekTestServices() {
    // The store is a singleton, so it is loaded by the first fixture only and values written by
    // one case are still there in the next. Cases that depend on a stored value therefore write it
    // themselves first.
    static std::once_flag once;
    std::call_once(once, [] {
        engineTestConfig();
        // Static, so that the folder with the store's file outlives this lambda and is there for
        // later writes to the store.
        static testsupport::TempDir dir{"zek-tolk"};
        const std::string savedRoot = platform::rootDir();
        platform::setRootDirForTesting(dir.path());
        const std::string path = dir / "TolkConfig.xml";
        // Only a and b have logger keys here, and logset selects the single message PV. A logger
        // of another name has no flag to store, and any other set name is unknown; the failure
        // cases rest on both.
        testsupport::writeFile(path,
                               "<config><par><log><a><enabled>false</enabled><rot><remaining_count>0</remaining_count></rot>"
                               "</a><b><enabled>false</enabled></b></log></par>"
                               "<msg><rvs><PV><period>1</period></PV></rvs><logset><rvs><PV/></rvs></logset></msg></config>");
        ASSERT_EQ(ConfigUtil::getInstance().TolkInitialize(path), 0);
        for (int c = 0; c <= 6; ++c) {
            ConfigUtil::getInstance().setNotificationCenter(static_cast<eMsgType>(c),
                                                            std::make_shared<zek::NotificationCenter>());
        }
        platform::setRootDirForTesting(savedRoot);
    });
    auto& services = MsgSubscriptionServices::instance();
    services.enableDisableMessages = [](const std::vector<MsgSubscription>&, const std::string&) { return 0; };
    services.setAsBase = [] {};
}

// Reaches the logger's own state for the cases that need it.
class ZekTestLogger : public ZekMessageLogger {
  public:
    using ZekMessageLogger::ZekMessageLogger;
    // Nothing may reach this object's own part once its destruction begins: the collection's
    // callbacks and the queue thread's records are withdrawn here, not in the base's destructor.
    ~ZekTestLogger() override {
        withdrawCallbacks();
        cleanup();
    }
    // A count of -1 means rotation without a limit: onFileClosed() then keeps answering Continue,
    // while a positive count goes down by one per closed file and answers Suspend when it reaches
    // 0.
    void setRotationCount(int count) {
        std::lock_guard<std::mutex> lock(_rotCountMutex);
        _logRotCount = count;
    }
    int rotationCount() {
        std::lock_guard<std::mutex> lock(_rotCountMutex);
        return _logRotCount;
    }
    // This is the logger's live record. Changing it here skips UpdateZekConfig(), so nothing is
    // logged, stored or re-subscribed; the new value counts when the logger next looks at it.
    LoggerParams& params() { return _params; }
    TermFeedbackIF* feedback() { return &_termFeedback; }
    LoggingResourceController& controller() { return _resourceController; }
};

// Owns the surroundings of one case. The state it sets is process-wide, so two fixtures must not
// be alive at once: the end of one would reset the root and the services under the other.
struct ZekFixture {
    ZekFixture() {
        // Comes before the root moves, because the first call loads the engine's test
        // configuration and switches the root for a moment itself.
        zekTestServices();
        platform::setRootDirForTesting(root.path());
        EntityCollection::setFileCountLimits(FileCountLimits::none());
    }
    // The loggers go first, while the root, the services and the clock they were built with are
    // still in place. An empty clock function brings back the engine's own clock, so a case that
    // sets one need not clear it.
    ~ZekFixture() {
        loggers.clear();
        EntityCollection::setFileCountLimits({});
        MsgSubscriptionServices::instance() = MsgSubscriptionServices::defaults();
        setEngineClockForTesting({});
        platform::setRootDirForTesting("");
    }
    // The adjust function runs after the defaults, so it can override any of them, and before the
    // logger is built from the record. Rotation is off unless a case asks for it. The returned
    // reference stays valid when more loggers are made, because the vector holds pointers, but not
    // after loggers is cleared.
    ZekTestLogger& make(const std::string& name, const std::function<void(LoggerParams&)>& adjust = {}) {
        LoggerParams p(name, "zek_loggers.logger_" + name);
        p.directoryName = root.path() + "/log/" + name;
        p.fileNameTemplate = "{}_{}{}.zek";
        p.filenamePrefix = "Z";
        p.groupId = static_cast<int>(::getgid());
        p.afrmRotMode = false;
        p.afrmFileCount = 0;
        p.messageSet = "logset";
        p.msgLoggingPeriodMsecs = 1000;
        if (adjust) adjust(p);
        loggers.push_back(std::make_unique<ZekTestLogger>(p, cache.get()));
        loggers.back()->initialize(false);
        return *loggers.back();
    }
    // Time 0 lies before the times that the cases schedule callbacks for, so a plain record does
    // not make one due; only a tick with a later time does.
    static void queue(ZekLoggerMsg::ZekLoggerId id, const std::string& text, long long t = 0) {
        ZekMessageLogger::receiveMessage(new ZekLoggerMsg(RVS_PV, text, Poco::Timestamp(t), id));
    }
    // A tick also writes out what the logger's file holds in its buffer.
    static void tick(ZekLoggerMsg::ZekLoggerId id, long long t) {
        ZekMessageLogger::receiveMessage(new ZekLoggerMsg(NO_TYPE, "", Poco::Timestamp(t), id));
    }
    // Polls every 5 ms, by default up to 1000 times. The condition is asked once more at the end,
    // so one that turns true during the last sleep still counts. It may be called again after it
    // was true and must therefore have no side effects.
    static bool waitUntil(const std::function<bool()>& done, int ms = 5000) {
        for (int i = 0; i < ms / 5 && !done(); ++i) std::this_thread::sleep_for(milliseconds(5));
        return done();
    }
    // Reads what is on the disk, so text still in the logger's buffer is not seen. No open file
    // and an empty file both give an empty string; a case that must tell them apart asks for the
    // path.
    static std::string fileOf(ZekMessageLogger& logger) {
        const std::string path = logger.getCurrentLogPathname();
        return path.empty() ? std::string() : testsupport::readFile(path);
    }

    // Members are destroyed in reverse order: the loggers, then the cache whose plain pointer they
    // were given, then the folder with their files. Moving the cache below the loggers would leave
    // them with a dangling pointer during their destruction.
    testsupport::TempDir root{"zeklogger"};
    Poco::AutoPtr<NotificationCacheSubsystem> cache{new NotificationCacheSubsystem()};
    std::vector<std::unique_ptr<ZekTestLogger>> loggers;
};

// Microseconds since the epoch, and exactly on a whole hour: 1765962000 is 490545 * 3600. The next
// whole minute is therefore kT + 60000000, which the resume test relies on.
constexpr long long kT = 1765962000000000LL;

}  // namespace

TEST(ZekLoggerMsg, IdsAndTheirNames) {
    EXPECT_EQ(ZekLoggerMsg::getIdFromString("a"), ZekLoggerMsg::LOGGER_A);
    EXPECT_EQ(ZekLoggerMsg::getIdFromString("logger_a"), ZekLoggerMsg::LOGGER_A);
    // The name xa also maps to LOGGER_A. The test of a failed store uses it to get a logger that
    // has a valid id but no keys in the store.
    EXPECT_EQ(ZekLoggerMsg::getIdFromString("xa"), ZekLoggerMsg::LOGGER_A);
    EXPECT_EQ(ZekLoggerMsg::getIdFromString("b"), ZekLoggerMsg::LOGGER_B);
    // The two captures keep the silent case apart from the reported one: an empty name is simply
    // no logger, while an unknown name or number prints a line.
    testing::internal::CaptureStdout();
    EXPECT_EQ(ZekLoggerMsg::getIdFromString(""), ZekLoggerMsg::NO_LOGGER);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    testing::internal::CaptureStdout();
    EXPECT_EQ(ZekLoggerMsg::getIdFromString("c"), ZekLoggerMsg::NO_LOGGER);
    EXPECT_EQ(ZekLoggerMsg::idToString(static_cast<ZekLoggerMsg::ZekLoggerId>(7)), "unknown");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "ZekLoggerMsg::getIdFromString(): Unknown ZekLoggerId: c\nZekLoggerMsg::idToString(): Unknown ZekLoggerId: 7\n");
    EXPECT_EQ(ZekLoggerMsg::idToString(ZekLoggerMsg::LOGGER_B), "logger_b");
}

TEST(ZekMessageQueue, RecordsInOrderAndScheduledCallbacks) {
    ZekFixture f;
    ZekTestLogger& a = f.make("a");
    ZekTestLogger& b = f.make("b");
    EXPECT_TRUE(ZekMessageLogger::queueThreadRunning());
    std::vector<std::string> fired;
    std::mutex firedMutex;
    // The text is copied into the callback, because the callback runs after note() has returned
    // and its argument is gone. The list needs the mutex since it is filled on the queue thread
    // and compared on this one.
    auto note = [&](const std::string& what) {
        return [&, what] {
            std::lock_guard<std::mutex> lock(firedMutex);
            fired.push_back(what);
        };
    };
    // A logger holds two scheduled callbacks. The third is refused with 1 although its time is the
    // earliest, and it never shows up in the fired list.
    EXPECT_EQ(a.registerOnScheduleMessageEpochCallback(Poco::Timestamp(kT + 1000000), note("a1")), 0);
    EXPECT_EQ(a.registerOnScheduleMessageEpochCallback(Poco::Timestamp(kT + 500000), note("a2")), 0);
    EXPECT_EQ(a.registerOnScheduleMessageEpochCallback(Poco::Timestamp(kT), note("a3")), 1);
    for (int i = 0; i < 50; ++i) {
        ZekFixture::queue(i % 2 ? ZekLoggerMsg::LOGGER_B : ZekLoggerMsg::LOGGER_A, "r" + std::to_string(i) + "\n");
    }
    // One microsecond short of a1's time but past a2's at kT + 500000, so this tick fires a2
    // alone.
    ZekFixture::tick(ZekLoggerMsg::LOGGER_A, kT + 999999);
    // A record without a logger is taken from the queue and lands in neither file; the exact
    // comparisons below would show it.
    ZekFixture::queue(ZekLoggerMsg::NO_LOGGER, "nobody\n");
    ZekFixture::tick(ZekLoggerMsg::LOGGER_A, kT + 1000000);
    ZekFixture::queue(ZekLoggerMsg::LOGGER_A, "last\n");
    // The queue is worked in order, so b's tick is placed before a's last one: once the final
    // record is seen in a's file, b's file has been written out as well and can be compared
    // without a wait of its own.
    ZekFixture::tick(ZekLoggerMsg::LOGGER_B, kT);
    ZekFixture::tick(ZekLoggerMsg::LOGGER_A, kT + 1000000);
    ASSERT_TRUE(ZekFixture::waitUntil([&] { return ZekFixture::fileOf(a).find("last\n") != std::string::npos; }));
    std::string expectA, expectB;
    for (int i = 0; i < 50; ++i) (i % 2 ? expectB : expectA) += "r" + std::to_string(i) + "\n";
    EXPECT_EQ(ZekFixture::fileOf(a), expectA + "last\n");
    EXPECT_EQ(ZekFixture::fileOf(b), expectB);
    std::lock_guard<std::mutex> lock(firedMutex);
    // A tick a microsecond early fires only the earlier slot; the equal time fires the other.
    EXPECT_EQ(fired, (std::vector<std::string>{"a2", "a1"}));
}

// The thread waits out a pause after a run of records instead of being woken for each one.
TEST(ZekMessageQueue, RecordsOfThePauseComeAfterItInOrderAndAStopCutsItShort) {
    {
        ZekFixture f;
        ZekTestLogger& a = f.make("a");
        // The pause is static and not part of the fixture, so it holds for the loggers of later
        // cases too until it is set again.
        ZekMessageLogger::setGatherPauseForTesting(milliseconds(20));
        std::string expect;
        for (int i = 0; i < 30; ++i) {
            ZekFixture::queue(ZekLoggerMsg::LOGGER_A, "r" + std::to_string(i) + "\n");
            ZekFixture::tick(ZekLoggerMsg::LOGGER_A, kT + i * 50000);
            expect += "r" + std::to_string(i) + "\n";
            // A sleep of 30 ms outlasts the pause of 20 ms and one of 2 ms does not, so some
            // records meet a waiting thread and others one that is in its pause. The file must
            // have the same order either way.
            std::this_thread::sleep_for(milliseconds(i % 3 == 0 ? 30 : 2));
        }
        EXPECT_TRUE(ZekFixture::waitUntil([&] { return ZekFixture::fileOf(a) == expect; })) << ZekFixture::fileOf(a);
    }
    ZekFixture f;
    ZekTestLogger& a = f.make("a");
    // An hour is far beyond the 5 seconds that waitUntil() allows, so whatever happens after the
    // first run of records cannot be due to the pause having ended.
    ZekMessageLogger::setGatherPauseForTesting(hours(1));
    // Held until both are queued: a thread that took the record alone would pause before its tick.
    a._suspend();
    ZekFixture::queue(ZekLoggerMsg::LOGGER_A, "r0\n");
    ZekFixture::tick(ZekLoggerMsg::LOGGER_A, kT);
    a._resume();
    ASSERT_TRUE(ZekFixture::waitUntil([&] { return ZekFixture::fileOf(a) == "r0\n"; }));
    ZekFixture::queue(ZekLoggerMsg::LOGGER_A, "r1\n");
    // A queue size that stays at 1 shows that the thread is in its pause: an idle thread would
    // have taken the record at once.
    EXPECT_TRUE(ZekFixture::waitUntil([] { return ZekMessageLogger::queueSize() == 1; }));
    // The stop ends the thread in its hour-long pause; the record that waited is dropped.
    a.deinitialize();
    EXPECT_FALSE(ZekMessageLogger::queueThreadRunning());
    EXPECT_EQ(ZekMessageLogger::queueSize(), 0u);
    EXPECT_EQ(ZekFixture::fileOf(a), "r0\n");
    // Set back by hand, since the fixture's end does not touch the pause and an hour would stall
    // the cases that follow.
    ZekMessageLogger::setGatherPauseForTesting(milliseconds(50));
}

TEST(ZekMessageQueue, PauseHoldsTheQueueUntilEveryLoggerResumes) {
    ZekFixture f;
    ZekTestLogger& a = f.make("a");
    ZekTestLogger& b = f.make("b");
    ZekFixture::queue(ZekLoggerMsg::LOGGER_A, "first\n");
    ZekFixture::tick(ZekLoggerMsg::LOGGER_A, kT);
    ASSERT_TRUE(ZekFixture::waitUntil([&] { return ZekFixture::fileOf(a) == "first\n"; }));
    // Suspensions are counted over all loggers: two suspensions and one resume leave one
    // outstanding, so the thread still holds the record although logger a itself was resumed.
    a._suspend();
    b._suspend();
    a._resume();
    ZekFixture::queue(ZekLoggerMsg::LOGGER_A, "held\n");
    ZekFixture::tick(ZekLoggerMsg::LOGGER_A, kT);
    // Gives the thread time to do the wrong thing. A slow machine can hide a failure here but
    // cannot cause one, which holds for the other fixed sleeps before a check that nothing
    // happened.
    std::this_thread::sleep_for(milliseconds(100));
    EXPECT_EQ(ZekFixture::fileOf(a), "first\n");
    EXPECT_TRUE(a.isSuspended());
    EXPECT_TRUE(b.isSuspended());
    b._resume();
    EXPECT_TRUE(ZekFixture::waitUntil([&] { return ZekFixture::fileOf(a) == "first\nheld\n"; }));
    EXPECT_FALSE(b.isSuspended());
    EXPECT_TRUE(a.isSuspended());  // only the resume that ends the last suspension clears a mark
}

// dm closes the file at once: records still queued from before it are not written into a file
// of their own after the close.
TEST(ZekMessageQueue, RecordsQueuedBeforeADisableOpenNoNewFile) {
    ZekFixture f;
    ZekTestLogger& a = f.make("a", [](LoggerParams& p) { p.enabled = true; });
    ASSERT_EQ(a.loggerEnable(LoggerBase::FORCE_ENABLE), 0);
    ZekFixture::queue(ZekLoggerMsg::LOGGER_A, "kept\n");
    ZekFixture::tick(ZekLoggerMsg::LOGGER_A, kT);
    ASSERT_TRUE(ZekFixture::waitUntil([&] { return ZekFixture::fileOf(a) == "kept\n"; }));
    // Taken while the file is open, because the logger reports an empty path once the file is
    // closed.
    const std::string file = a.getCurrentLogPathname();
    a._suspend();  // as the subsystem holds the queue around a TOLK change
    ZekFixture::queue(ZekLoggerMsg::LOGGER_A, "late\n");
    ZekFixture::tick(ZekLoggerMsg::LOGGER_A, kT + 1000);
    EXPECT_EQ(a.TolkDisableMessages(), 0);
    a._resume();
    std::this_thread::sleep_for(milliseconds(200));
    EXPECT_EQ(a.getCurrentLogPathname(), "");
    EXPECT_EQ(testsupport::readFile(file), "kept\n");
    // Counting the directory's entries catches a second file even if it was opened and closed
    // again, which the empty current path alone would not show.
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(a.params().directoryName)) ++files;
    EXPECT_EQ(files, 1u);
}

// The pause returns only once the queue thread holds nothing: a callback in hand finishes first,
// so the caller may change settings and close files while nothing is written.
TEST(ZekMessageQueue, SuspendWaitsForTheRecordInHand) {
    ZekFixture f;
    ZekTestLogger& a = f.make("a");
    std::atomic<bool> started{false};
    std::atomic<bool> finished{false};
    // The callback keeps the queue thread busy for 300 ms inside the tick. Waiting for started
    // makes sure that _suspend() is called while a message is in hand, and finished must then be
    // true as soon as it returns.
    ASSERT_EQ(a.registerOnScheduleMessageEpochCallback(Poco::Timestamp(kT), [&] {
        started = true;
        std::this_thread::sleep_for(milliseconds(300));
        finished = true;
    }),
              0);
    ZekFixture::tick(ZekLoggerMsg::LOGGER_A, kT);
    ZekFixture::queue(ZekLoggerMsg::LOGGER_A, "after\n");
    ASSERT_TRUE(ZekFixture::waitUntil([&] { return started.load(); }));
    a._suspend();
    EXPECT_TRUE(finished.load());
    // The tick's own empty write may have run; the next record waits.
    std::this_thread::sleep_for(milliseconds(100));
    EXPECT_EQ(ZekFixture::fileOf(a), "");
    a._resume();
    // A new tick is needed: the first one stood before the record in the queue and so could not
    // write it out.
    ZekFixture::tick(ZekLoggerMsg::LOGGER_A, kT);
    EXPECT_TRUE(ZekFixture::waitUntil([&] { return ZekFixture::fileOf(a) == "after\n"; }));
}

TEST(ZekMessageQueue, DepthWarningAndStopWhilePaused) {
    ZekFixture f;
    ZekTestLogger& a = f.make("a");
    ZekTestLogger& b = f.make("b");
    a._suspend();
    testsupport::LogCapture log("ZekMessageLoggers");
    // The thread takes one record and holds it while paused; then 10000 wait in the queue.
    ZekFixture::queue(ZekLoggerMsg::LOGGER_B, "x\n");
    // Waiting for 0 makes the count exact: the thread has one record in hand and it no longer
    // counts in the queue size. Without this wait the queue could reach the warning level one
    // message early.
    ASSERT_TRUE(ZekFixture::waitUntil([] { return ZekMessageLogger::queueSize() == 0; }));
    for (int i = 0; i < 10000; ++i) ZekFixture::queue(ZekLoggerMsg::LOGGER_B, "x\n");
    EXPECT_EQ(log.count("message queue size"), 0u);
    // Exactly 10000 waiting messages give no warning. This one makes 10001, and as it is meant for
    // logger a the line names that logger; the next makes 10002 and adds no line.
    ZekFixture::queue(ZekLoggerMsg::LOGGER_A, "y\n");
    ZekFixture::queue(ZekLoggerMsg::LOGGER_B, "z\n");
    // Said when the stretch above the level begins, not for every message in it.
    EXPECT_EQ(log.count("ZekMessageLogger(logger_a)::receiveMessage: message queue size: 10001"), 1u);
    EXPECT_EQ(log.count("message queue size"), 1u) << log.all();
    // Stopping one logger leaves the thread for the other.
    b.deinitialize();
    EXPECT_TRUE(ZekMessageLogger::queueThreadRunning());
    // The last one ends the thread though the queue is paused, and the records are dropped.
    a.deinitialize();
    EXPECT_FALSE(ZekMessageLogger::queueThreadRunning());
    EXPECT_EQ(ZekMessageLogger::queueSize(), 0u);
    // The suspension belongs to the shared queue and outlasts the stopped thread, so it has to be
    // balanced here or the next case would start with a held queue.
    a._resume();
}

TEST(ZekMessageLogger, RotationCountAndCloseAnswers) {
    ZekFixture f;
    ZekTestLogger& a = f.make("a", [](LoggerParams& p) { p.afrmRotMode = true; });
    // onFileClosed() is called directly, as the file collection would do it, so no file is needed.
    // The count runs 3, 2, 1, 0, is stored after each close, and the close that reaches 0 answers
    // Suspend.
    a.setRotationCount(3);
    std::vector<int> stored;
    std::vector<EntityCollectionIF::OnFileClosedReturnCode> answers;
    for (int i = 0; i < 3; ++i) {
        answers.push_back(a.onFileClosed(EntityCollectionIF::EntityClosed));
        // The count never gets to -9, so a failed read from the store cannot pass for a stored
        // value.
        int value = -9;
        ConfigUtil::getInstance().getInt("par.log.a.rot.remaining_count", value);
        stored.push_back(value);
    }
    EXPECT_EQ(stored, (std::vector<int>{2, 1, 0}));
    EXPECT_EQ(answers, (std::vector<EntityCollectionIF::OnFileClosedReturnCode>{
                           EntityCollectionIF::Continue, EntityCollectionIF::Continue, EntityCollectionIF::Suspend}));
    a.setRotationCount(-1);
    EXPECT_EQ(a.onFileClosed(EntityCollectionIF::EntityClosed), EntityCollectionIF::Continue);
    // A close that is already a suspension answers Suspend even without a count limit, and so does
    // a status the logger does not know.
    EXPECT_EQ(a.onFileClosed(EntityCollectionIF::EntityClosedSuspended), EntityCollectionIF::Suspend);
    EXPECT_EQ(a.onFileClosed(static_cast<EntityCollectionIF::OnFileClosedStatus>(9)), EntityCollectionIF::Suspend);
    // Without IMP a deleted file only stops the logger.
    EXPECT_EQ(a.onFileClosed(EntityCollectionIF::EntityClosedDueToFileDeletion), EntityCollectionIF::Suspend);
    a.params().afrmRotMode = false;
    // With rotation mode off a close answers Suspend without using up the count: it is still 3
    // when IMP is switched on below, while it reads as 0 as long as IMP is off.
    a.setRotationCount(3);
    EXPECT_EQ(a.onFileClosed(EntityCollectionIF::EntityClosed), EntityCollectionIF::Suspend);
    EXPECT_EQ(a.AfrmGetCountRemaining(), 0);  // IMP off
    a.params().imp = true;
    EXPECT_EQ(a.AfrmGetCountRemaining(), 3);
}

TEST(ZekMessageLogger, EnablingSubscribesAndTheTerminalFollowsTheLogger) {
    ZekFixture f;
    ZekTestLogger& a = f.make("a");
    EXPECT_FALSE(a.messagesEnabled());
    // The terminal is registered under the logger's name as soon as the logger is made, before any
    // message is enabled. Its message list follows the subscription: one entry for the PV in
    // logset while enabled, none after the disable.
    EXPECT_EQ(ConfigUtil::getInstance().termNames.getClient("logger_a"), a.feedback());
    EXPECT_EQ(a.loggerEnable(LoggerBase::FORCE_ENABLE), 0);
    EXPECT_TRUE(a.messagesEnabled());
    ASSERT_EQ(a.feedback()->getMessages().size(), 1u);
    EXPECT_EQ(std::get<0>(a.feedback()->getMessages()[0]), RVS_PV);
    EXPECT_EQ(a.feedback()->getTerm(), "logger_a");
    EXPECT_EQ(a.loggerEnable(LoggerBase::DISABLE), 0);
    EXPECT_FALSE(a.messagesEnabled());
    EXPECT_TRUE(a.feedback()->getMessages().empty());

    // An unknown set makes the enable fail with 1 and leaves the messages off, so there is no
    // half-enabled state to undo.
    a.params().messageSet = "nosuchset";
    EXPECT_EQ(a.loggerEnable(LoggerBase::ENABLE), 1);
    EXPECT_FALSE(a.messagesEnabled());

    // Power button: the first enables and stores the flag, the second does nothing.
    a.params().messageSet = "logset";
    a.PowerButtonStartLogging();
    EXPECT_FALSE(a.messagesEnabled());  // IMP off
    a.params().imp = true;
    a.PowerButtonStartLogging();
    EXPECT_TRUE(a.messagesEnabled());
    bool stored = false;
    ConfigUtil::getInstance().getBool("par.log.a.enabled", stored);
    EXPECT_TRUE(stored);
    a.PowerButtonStartLogging();
    EXPECT_TRUE(a.messagesEnabled());

    // Destroys the logger early to see its terminal name removed. The reference a is dangling from
    // here on, so only the name may be used.
    f.loggers.clear();
    EXPECT_EQ(ConfigUtil::getInstance().termNames.getClient("logger_a"), nullptr);
}

TEST(ZekMessageLogger, ForcedRotationClosesTheFileOneSecondAfterTheLastEpoch) {
    ZekFixture f;
    ZekTestLogger& a = f.make("a", [](LoggerParams& p) { p.imp = true; });
    testsupport::LogCapture log("ZekMessageLogger_a");
    // IMP is on but rotation mode is still off, and that is enough for the request to be ignored;
    // the line logged is the same.
    a.AfrmForceRotate();
    EXPECT_EQ(log.count("ZekMessageLogger::AfrmForceRotate(): Logger(a) IMP is not enabled. Ignoring the request."), 1u);
    a.params().afrmRotMode = true;
    a.params().afrmPeriodSeconds = 3600;
    ASSERT_EQ(a.loggerEnable(LoggerBase::FORCE_ENABLE), 0);
    // This tick gives the logger its last epoch, kT. The forced rotation is counted from that
    // epoch and not from the clock, so the close is due at kT + 1000000.
    ZekFixture::tick(ZekLoggerMsg::LOGGER_A, kT);
    ZekFixture::queue(ZekLoggerMsg::LOGGER_A, "one\n");
    ZekFixture::tick(ZekLoggerMsg::LOGGER_A, kT);
    ASSERT_TRUE(ZekFixture::waitUntil([&] { return ZekFixture::fileOf(a) == "one\n"; }));
    a.AfrmForceRotate();
    EXPECT_EQ(log.count(fmt::format("ZekMessageLogger::AfrmForceRotate() - calling invalidate({})", kT + 1000000)), 1u);
    // One microsecond before the due time the file must stay open, so the second record joins the
    // first one in it.
    ZekFixture::tick(ZekLoggerMsg::LOGGER_A, kT + 999999);
    ZekFixture::queue(ZekLoggerMsg::LOGGER_A, "two\n");
    ZekFixture::tick(ZekLoggerMsg::LOGGER_A, kT + 999999);
    ASSERT_TRUE(ZekFixture::waitUntil([&] { return ZekFixture::fileOf(a) == "one\ntwo\n"; }));
    const std::string first = a.getCurrentLogPathname();
    // Reaching the due time exactly is enough to close the file. The tick stands before the third
    // record, so that record opens the new file.
    ZekFixture::tick(ZekLoggerMsg::LOGGER_A, kT + 1000000);
    ZekFixture::queue(ZekLoggerMsg::LOGGER_A, "three\n");
    ZekFixture::tick(ZekLoggerMsg::LOGGER_A, kT + 1000000);
    ASSERT_TRUE(ZekFixture::waitUntil([&] { return ZekFixture::fileOf(a) == "three\n"; }));
    EXPECT_NE(a.getCurrentLogPathname(), first);
    EXPECT_EQ(testsupport::readFile(first), "one\ntwo\n");
}

TEST(ZekMessageLogger, CustomFilesAndDisableWhileNotLogging) {
    ZekFixture f;
    ZekTestLogger& a = f.make("a");
    const std::string dir = a.params().directoryName;
    EXPECT_EQ(a.CreateCustomLogFile("mine.zek"), 0);
    EXPECT_EQ(a.getCurrentLogPathname(), dir + "/mine.zek");
    // A name that exists already is refused with 12 and a name that leads out of the directory
    // with 8. An empty name is no error: the logger falls back to a name of its own making.
    EXPECT_EQ(a.CreateCustomLogFile("mine.zek"), 12);
    EXPECT_EQ(a.CreateCustomLogFile("../escape.zek"), 8);
    EXPECT_EQ(a.CreateCustomLogFile(""), 0);
    EXPECT_NE(a.getCurrentLogPathname(), dir + "/mine.zek");
    // Messages were not enabled in this case, yet the disable still closes the file that was
    // opened by hand.
    EXPECT_EQ(a.TolkDisableMessages(), 0);
    EXPECT_EQ(a.getCurrentLogPathname(), "");
    // The log path from TOLK stays below the directory; a board path outside it is refused.
    a.params().loggerPath = "sub";
    EXPECT_EQ(a.CreateCustomLogFile("deeper.zek"), 0);
    EXPECT_EQ(a.getCurrentLogPathname(), dir + "/sub/deeper.zek");
    a.params().loggerPath = "/etc";
    EXPECT_EQ(a.CreateCustomLogFile("x.zek"), 8);
    a.params().loggerPath = "../..";
    EXPECT_EQ(a.CreateCustomLogFile("x.zek"), 8);
    // The path is looked up below the test's root, so the check concerns the temporary folder and
    // not the system's own directory.
    EXPECT_FALSE(fs::exists(platform::rooted("/etc/x.zek")));
}

TEST(ZekMessageLogger, ResumesAreScheduledAtTheNextRotationPoint) {
    ZekFixture f;
    ZekTestLogger& a = f.make("a", [](LoggerParams& p) {
        p.imp = true;
        p.afrmRotMode = true;
        p.afrmRemoveOld = false;
        p.afrmPeriodSeconds = 60;
    });
    // The clock stands 10 seconds after the whole minute kT, so with a period of 60 seconds the
    // next rotation point is kT + 60 s. The value is captured by copy, because the fixture clears
    // the clock only in its destructor, after this local is gone.
    const EngineTime now(microseconds(kT + 10 * 1000000LL));
    setEngineClockForTesting([now] { return now; });
    testsupport::LogCapture log("ZekMessageLogger_a");
    // With IMP and rotation mode on, a deleted file not only suspends the logger but also
    // schedules a resume, which takes the first of its two callback slots.
    EXPECT_EQ(a.onFileClosed(EntityCollectionIF::EntityClosedDueToFileDeletion), EntityCollectionIF::Suspend);
    EXPECT_TRUE(a.controller().isSuspended());
    // Freed space resumes only a logger that a full disk stopped.
    a.onCollectionStatusChanged(EntityCollectionIF::SpaceMadeAvailable);
    a.onCollectionStatusChanged(EntityCollectionIF::DiskFullSuspended);
    a.onCollectionStatusChanged(EntityCollectionIF::SpaceMadeAvailable);
    EXPECT_EQ(log.count("ZekMessageLogger::onCollectionStatusChanged(SpaceMadeAvailable): Logger(a) scheduling logging to "
                        "resume at rotationPoint_gps: "),
              1u);
    // The deletion and the freed space have filled both slots, so this request is turned down with
    // a line in the log.
    a.onCollectionStatusChanged(EntityCollectionIF::SpaceMadeAvailable);
    EXPECT_EQ(log.count("ZekMessageLogger::onCollectionStatusChanged(): Logger(a) Too many callbacks already scheduled. Ignoring."),
              1u);
    // The rotation point is the next whole minute: a tick before it resumes nothing.
    ZekFixture::tick(ZekLoggerMsg::LOGGER_A, kT + 59 * 1000000LL);
    ZekFixture::tick(ZekLoggerMsg::LOGGER_A, kT + 59 * 1000000LL + 1);
    std::this_thread::sleep_for(milliseconds(100));
    EXPECT_FALSE(a.messagesEnabled());
    ZekFixture::tick(ZekLoggerMsg::LOGGER_A, kT + 60 * 1000000LL);
    EXPECT_TRUE(ZekFixture::waitUntil([&] { return a.messagesEnabled(); }));
    EXPECT_TRUE(ZekFixture::waitUntil([&] {
        return log.count("ZekMessageLogger::onCollectionStatusChanged(SpaceMadeAvailable): Logger(a) rotationPoint reached.") == 1;
    }));
}

TEST(ZekMessageLoggerConfig, Texts) {
    using L = ZekMessageLogger;
    EXPECT_EQ(L::toString(L::TransitionToEnable), "TransitionToEnable");
    EXPECT_EQ(L::toString(L::TransitionToDisable), "TransitionToDisable");
    EXPECT_EQ(L::toString(L::NoTransition), "NoTransition");
    EXPECT_EQ(L::toString(static_cast<L::LoggerTransition>(7)), "Unknown");
    EXPECT_EQ(L::toString(duration<std::int32_t>(0)), "0d 00:00:00");
    // 90061 seconds are 86400 + 3600 + 60 + 1: one day, one hour, one minute and one second.
    EXPECT_EQ(L::toString(duration<std::int32_t>(90061)), "1d 01:01:01");
    EXPECT_EQ(L::toString(duration<std::int32_t>(2 * 86400)), "2d 00:00:00");
}

TEST(ZekMessageLoggerConfig, EveryChangedSettingIsTakenAndLoggedInOrder) {
    ZekFixture f;
    ZekTestLogger& a = f.make("a");
    testsupport::LogCapture log("ZekMessageLogger_a");
    // An unchanged copy must stop after the first line: no setting is applied and the limits are
    // left alone.
    ZekLoggerParams same(a.params());
    EXPECT_EQ(a.UpdateZekConfig(same), 0);
    EXPECT_EQ(log.all(), "LoggerBase::UpdateZekConfig(a, LoggerParams&)\n");

    // Starting from a copy of the current record means that only the fields assigned below differ,
    // so each expected line can be traced to one assignment.
    ZekLoggerParams p(a.params());
    p.afrmFileCount = 7;
    p.afrmMaxTimeSpan = 2 * 86400;
    p.afrmPeriodSeconds = 60;
    p.afrmRemainingCount = -3;
    p.afrmRemoveOld = !p.afrmRemoveOld;
    p.afrmRotCount = 4;
    p.afrmRotMode = true;
    // 5 << 32 is 21474836480, too large for 32 bits, so a size cut off on its way into the record
    // or the log would show. The message ids below do the same with all 64 bits set.
    p.afrmTotalSize = 5ull << 32;
    p.cleanOnStart = true;
    p.filenamePrefix = "Q";
    p.globalRotationCount = 4;
    p.imp = false;  // unchanged: IMP is already off
    p.loggerPath = "sub";
    // The store has no logset2, and the update still returns 0, because the messages are off. With
    // messages on, an unknown set makes the update fail, as the test of selection and failures
    // shows.
    p.messageSet = "logset2";
    p.msgLoggingPeriodMsecs = 500;
    p.zekMessageIds = 0xFFFFFFFFFFFFFFFFull;
    // Parameters outside the compared set stay as they are.
    p.fileNameTemplate = "{}_other";
    const std::string before = a.params().fileNameTemplate;

    // The diff holds an optional value per compared setting, empty where nothing changed, so IMP
    // gets no line.
    EXPECT_EQ(a.createConfigDiff(a.params(), p).imp, std::nullopt);
    EXPECT_EQ(a.UpdateZekConfig(p), 0);
    const std::string c = "LoggerBase::applyConfigDiff(a, LoggerParams&): ";
    const std::vector<std::string> lines = {
        "LoggerBase::UpdateZekConfig(a, LoggerParams&): loggerName: a, newLogParams.getLoggingEnabled(): false",
        c + "The AFRM file count has been changed to '7'.",
        c + "The AFRM max time span has been changed to '2d 00:00:00'.",
        c + "The AFRM period seconds has been changed to '60'.",
        c + "The AFRM remaining count has been changed to '-3'.",
        c + fmt::format("The AFRM remove old has been changed to '{}'.", int(p.afrmRemoveOld)),
        c + "The AFRM rot count has been changed to '4'.",
        c + "The AFRM rot mode has been changed to '1'.",
        c + fmt::format("The AFRM total size has been changed to '{}'.", 5ull << 32),
        c + "The clean on start has been changed to '1'.",
        c + "The filename prefix has been changed to 'Q'.",
        c + "The global rotation count has been changed to '4'.",
        c + "The logger path has been changed to 'sub'.",
        c + "The ZEK message set has been changed to 'logset2'.",
        c + "The ZEK message logging period has been changed to '500'.",
        c + "The ZEK message IDs has been changed to '18446744073709551615'.",
        "LoggerBase::updateRotationCount(a, LoggerParams&): The global AFRM rotation count has been changed to '4'.",
        "LoggerBase::updateRotationCount(a, LoggerParams&): The _logRotCount has been changed to '4'.",
        "LoggerBase::UpdateZekConfig(a, LoggerParams&): Changes need to take effect immediately.",
        "LoggerBase::UpdateZekConfig(a, LoggerParams&): Updating collection limits now.",
    };
    const std::string text = log.all();
    // Each search starts behind the line found before, so a line that is present but too early
    // fails the test. Other lines may stand in between.
    std::size_t at = 0;
    for (const auto& line : lines) {
        const auto found = text.find(line + "\n", at);
        ASSERT_NE(found, std::string::npos) << line << "\n--- in ---\n" << text;
        at = found + line.size();
    }
    EXPECT_EQ(log.count("Logger has been"), 0u);  // IMP off, flag unchanged: no transition
    // All compared values have been copied, so a second diff is empty. The file name template
    // still differs in p but takes no part in the comparison.
    EXPECT_TRUE(a.createConfigDiff(a.params(), p).empty());
    EXPECT_EQ(a.params().fileNameTemplate, before);
    EXPECT_EQ(a.rotationCount(), 4);
}

TEST(ZekMessageLoggerConfig, EnableDecisions) {
    // One case of the decision: the state before the change, the new flag and rotation mode, and
    // what must follow. An expected line that is empty means that no transition happens, even if
    // expectEnabled is false because the logger was off already.
    struct Row {
        const char* name;
        bool imp, wasEnabled, enabled, changeRotMode, rotMode;
        bool expectEnabled;
        const char* expectLine;  // empty: no transition
        bool bothConditions;
    };
    // Without IMP only a change of the enabled flag counts. With IMP a change of rotation mode
    // switches the logger too, and where both conditions hold the disable wins: a flag switched on
    // together with rotation mode switched off ends up disabled.
    const std::vector<Row> rows = {
        {"flag on", false, false, true, false, false, true,
         "Logger has been enabled. Reason: Logging explicitly TransitionToEnable", false},
        {"flag off", false, true, false, false, false, false,
         "Logger has been disabled. Reason: Logging explicitly TransitionToDisable", false},
        {"rot mode on with IMP", true, false, false, true, true, true,
         "Logger has been enabled. Reason: AFRM rotation mode changed", false},
        // The stored flag is still on, so the enable condition holds as well.
        {"rot mode off with IMP", true, true, true, true, false, false,
         "Logger has been disabled. Reason: AFRM rotation mode changed", true},
        {"flag on and rot mode off with IMP", true, false, true, true, false, false,
         "Logger has been disabled. Reason: Logging explicitly TransitionToDisable", true},
        {"flag on, already enabled", false, true, true, true, true, true, "", false},
        {"rot mode off with IMP while disabled", true, false, false, true, false, false, "", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ZekFixture f;
        ZekTestLogger& a = f.make("a", [&](LoggerParams& p) {
            p.imp = row.imp;
            p.enabled = row.wasEnabled;
            // The old mode is the opposite of the new one only if the row asks for a change. The
            // rows without a change have rotMode false, so false here leaves the mode as it was.
            p.afrmRotMode = row.changeRotMode ? !row.rotMode : false;
        });
        if (row.wasEnabled) {
            ASSERT_EQ(a.loggerEnable(LoggerBase::FORCE_ENABLE), 0);
            // Writes directly, without the queue, so that a file is open and a disabling row has
            // something to close.
            ASSERT_TRUE(a.writeMessage("x\n").success);
            ASSERT_NE(a.getCurrentLogPathname(), "");
        }
        ZekLoggerParams p(a.params());
        p.enabled = row.enabled;
        p.afrmRotMode = row.rotMode;
        testsupport::LogCapture log("ZekMessageLogger_a");
        // The queue is held during the update, so no record can be written between the change of
        // settings and the closing of the file.
        a._suspend();
        const int result = a.UpdateZekConfig(p);
        a._resume();
        EXPECT_EQ(result, 0);
        EXPECT_EQ(a.messagesEnabled(), row.expectEnabled);
        // Only a transition to disabled suspends the controller. A logger that was off and stays
        // off makes no transition and is not suspended.
        EXPECT_EQ(a.controller().isSuspended(), !row.expectEnabled && std::string(row.expectLine) != "");
        if (*row.expectLine != 0) {
            EXPECT_EQ(log.count(row.expectLine), 1u) << log.all();
            EXPECT_EQ(a.params().enabled, row.expectEnabled);
            // Starts with the opposite of the expected value, so a read that fails and leaves the
            // variable alone cannot pass.
            bool stored = !row.expectEnabled;
            ConfigUtil::getInstance().getBool("par.log.a.enabled", stored);
            EXPECT_EQ(stored, row.expectEnabled);
            if (!row.expectEnabled) {
                EXPECT_EQ(a.getCurrentLogPathname(), "");
            }
        } else {
            EXPECT_EQ(log.count("Logger has been"), 0u) << log.all();
        }
        EXPECT_EQ(log.count("shouldEnableLogger: true, shouldDisableLogger: true"), row.bothConditions ? 1u : 0u);
        EXPECT_EQ(log.count("Both enable and disable conditions met. Disabling takes precedence. Disabling the logger."),
                  row.bothConditions ? 1u : 0u);
        // The flag and the rotation mode alone do not touch the collection's limits.
        EXPECT_EQ(log.count("Updating collection limits now."), 0u);
    }
}

TEST(ZekMessageLoggerConfig, RotationCounts) {
    ZekFixture f;
    ZekTestLogger& a = f.make("a", [](LoggerParams& p) {
        p.globalRotationCount = 3;
        p.afrmRotCount = 3;
    });
    a.setRotationCount(3);
    testsupport::LogCapture log("ZekMessageLogger_a");
    ZekLoggerParams p(a.params());
    p.afrmRemainingCount = 9;  // copied only
    ASSERT_EQ(a.UpdateZekConfig(p), 0);
    EXPECT_EQ(a.params().afrmRemainingCount, 9);
    EXPECT_EQ(a.rotationCount(), 3);

    // A global count of 0 lifts the limit: the record gets 0 as its own count, while the running
    // count becomes -1 and rotation goes on without end.
    p.globalRotationCount = 0;
    ASSERT_EQ(a.UpdateZekConfig(p), 0);
    EXPECT_EQ(a.params().afrmRotCount, 0);
    EXPECT_EQ(a.rotationCount(), -1);
    EXPECT_EQ(log.count("LoggerBase::updateRotationCount(a, LoggerParams&): The _logRotCount has been changed to '-1'."), 1u);

    // Both change: the global count wins.
    p.globalRotationCount = 6;
    p.afrmRotCount = 2;
    ASSERT_EQ(a.UpdateZekConfig(p), 0);
    EXPECT_EQ(a.params().afrmRotCount, 6);
    EXPECT_EQ(a.rotationCount(), 6);

    // The global count stays at 6 this time, so the logger's own count is the one that applies. It
    // differs from the 6 that the last update put into the record, and the running count becomes
    // 5.
    p.afrmRotCount = 5;
    ASSERT_EQ(a.UpdateZekConfig(p), 0);
    EXPECT_EQ(log.count("LoggerBase::updateRotationCount(a, LoggerParams&): The AFRM rotation count has been changed to '5'."),
              1u);
    EXPECT_EQ(a.rotationCount(), 5);
    // Rotation counts are taken up by the running logger alone; neither the file limits nor the
    // enabled state are touched by them.
    EXPECT_EQ(log.count("Updating collection limits now."), 0u);
    EXPECT_EQ(log.count("Logger has been"), 0u);
}

TEST(ZekMessageLoggerConfig, SelectionPeriodRemoveOldAndFailures) {
    ZekFixture f;
    ZekTestLogger& a = f.make("a", [](LoggerParams& p) {
        p.imp = true;
        p.afrmRotMode = true;
        p.afrmRemoveOld = false;
        p.enabled = true;
    });
    ASSERT_EQ(a.loggerEnable(LoggerBase::FORCE_ENABLE), 0);
    testsupport::LogCapture log("ZekMessageLogger_a");

    // A new logging period re-subscribes with it; the enable state and the limits stay.
    ZekLoggerParams p(a.params());
    // Changing how often messages come needs a new subscription, so one unsubscribe and one
    // subscribe are expected while the logger stays enabled.
    p.msgLoggingPeriodMsecs = 2000;
    ASSERT_EQ(a.UpdateZekConfig(p), 0);
    EXPECT_EQ(log.count("ZekMessageLogger::unsubscribeFromMessages()"), 1u);
    EXPECT_EQ(log.count("ZekMessageLogger::subscribeToMessages()"), 1u);
    EXPECT_TRUE(a.messagesEnabled());
    EXPECT_EQ(log.count("Updating collection limits now."), 0u);

    // Only the rotation period: the limits without the "immediately" line.
    p.afrmPeriodSeconds = 120;
    ASSERT_EQ(a.UpdateZekConfig(p), 0);
    EXPECT_EQ(log.count("LoggerBase::UpdateZekConfig(a, LoggerParams&): Updating collection limits now."), 1u);
    EXPECT_EQ(log.count("Changes need to take effect immediately."), 0u);

    // Remove-oldest switched on looks for a resume to schedule; switched off it does not.
    a.loggerEnable(LoggerBase::DISABLE_DUE_TO_DISK_FULL);
    // The logger was just stopped for a full disk, so being allowed to remove old files gives it a
    // reason to resume, and a resume is scheduled. Taking the permission back adds no second one,
    // hence the unchanged count below.
    p.afrmRemoveOld = true;
    ASSERT_EQ(a.UpdateZekConfig(p), 0);
    EXPECT_EQ(log.count("ZekMessageLogger::scheduleFutureRotation(): Logger(a) scheduling logging to resume"), 1u);
    p.afrmRemoveOld = false;
    ASSERT_EQ(a.UpdateZekConfig(p), 0);
    EXPECT_EQ(log.count("ZekMessageLogger::scheduleFutureRotation(): Logger(a) scheduling logging to resume"), 1u);
    // Messages have to be on for the next step, because only then does a change of the message set
    // lead to a new subscription that can fail.
    ASSERT_EQ(a.loggerEnable(LoggerBase::FORCE_ENABLE), 0);

    // A failed re-subscription ends the update: the values stay copied, no transition follows.
    p.messageSet = "nosuchset";
    // The flag and the file count would normally bring a disable and new limits. Together with the
    // unknown set they show that the update stops at the failed subscription, after the values
    // were copied.
    p.enabled = false;
    p.afrmFileCount = 99;
    EXPECT_EQ(a.UpdateZekConfig(p), 1);
    EXPECT_EQ(a.params().messageSet, "nosuchset");
    EXPECT_FALSE(a.params().enabled);
    EXPECT_EQ(a.params().afrmFileCount, 99u);
    EXPECT_EQ(log.count("Logger has been"), 0u);
    EXPECT_EQ(log.count("Changes need to take effect immediately."), 0u);
}

TEST(ZekMessageLoggerConfig, FailedStoreOfTheFlagIsReportedAndTheLimitsStillFollow) {
    ZekFixture f;
    // No TOLK base path for this logger's section: the flag cannot be stored.
    ZekTestLogger& a = f.make("xa");
    testsupport::LogCapture log("ZekMessageLogger_xa");
    ZekLoggerParams p(a.params());
    p.enabled = true;
    // A file count change comes along with the flag, so there is still work left after the failed
    // transition. The update returns 1 for the failure and brings the limits up to date all the
    // same.
    p.afrmFileCount = 3;
    EXPECT_EQ(a.UpdateZekConfig(p), 1);
    EXPECT_FALSE(a.messagesEnabled());
    EXPECT_EQ(log.count("LoggerBase::handleLoggingStateTransition(xa, LoggerParams&): Failed to TransitionToEnable the "
                        "logger. Reason: Logging explicitly TransitionToEnable"),
              1u);
    EXPECT_EQ(log.count("Logger has been enabled"), 0u);
    EXPECT_EQ(log.count("Updating collection limits now."), 1u);
}

// Records flow at 20 Hz while the logger is suspended for setting changes, closes and a disable
// and enable, and while its active file is deleted. A suspended logger writes nothing.
TEST(ZekMessageLogger, SuspensionsClosesAndDeletionsWhileRecordsFlow) {
    ZekFixture f;
    ZekTestLogger& a = f.make("a", [](LoggerParams& p) { p.enabled = true; });
    ASSERT_EQ(a.loggerEnable(LoggerBase::FORCE_ENABLE), 0);
    std::atomic<bool> producing{true};
    // Sends 60 epochs of 10 numbered records, one epoch every 50 ms, which is 600 records in about
    // 3 seconds. The numbers run on across epochs, so they can be checked in the files afterwards.
    std::thread producer([&] {
        long n = 0;
        for (int epoch = 0; epoch < 60; ++epoch) {
            ZekFixture::tick(ZekLoggerMsg::LOGGER_A, kT + epoch * 50000LL);
            for (int i = 0; i < 10; ++i) ZekFixture::queue(ZekLoggerMsg::LOGGER_A, recordstream::record(n++));
            std::this_thread::sleep_for(milliseconds(50));
        }
        producing = false;
    });
    // Flushes first, so that text still in the buffer counts as well; otherwise a later flush
    // would look like a write during the suspension. Gives -1 when there is no file to measure,
    // for instance after the deletion step.
    const auto activeSize = [&] {
        a.controller().flush();
        std::error_code ec;
        const auto size = fs::file_size(a.getCurrentLogPathname(), ec);
        return ec ? -1LL : static_cast<long long>(size);
    };
    int deletions = 0;
    // Repeats four actions in turn for as long as the producer runs: a settings change, a close, a
    // deletion of the active file, and a disable followed by an enable.
    for (int step = 0; producing; ++step) {
        std::this_thread::sleep_for(milliseconds(70));
        switch (step % 4) {
            case 0: {
                a._suspend();
                // Measured after _suspend() has returned, when no record is in hand any more, so
                // the size has to be the same 30 ms later.
                const long long before = activeSize();
                std::this_thread::sleep_for(milliseconds(30));
                EXPECT_EQ(activeSize(), before) << "written while suspended";
                ZekLoggerParams changed(a.params());
                // Switches between 0 and 1000, so every round is a real change and never an update
                // without a difference.
                changed.afrmFileCount = changed.afrmFileCount == 0 ? 1000 : 0;
                EXPECT_EQ(a.UpdateZekConfig(changed), 0);
                a._resume();
                break;
            }
            case 1:
                a._suspend();
                a.CloseLogFile(EntityCollectionIF::EntityClosed);
                a._resume();
                break;
            case 2: {
                std::error_code ec;
                const std::string active = a.getCurrentLogPathname();
                // The queue is not held here, so the file disappears while records are being
                // written. Only a removal that took place is counted; no open file, or one that is
                // gone already, adds nothing.
                deletions += !active.empty() && fs::remove(active, ec);
                break;
            }
            case 3: {
                a._suspend();
                ZekLoggerParams off(a.params());
                off.enabled = false;
                EXPECT_EQ(a.UpdateZekConfig(off), 0);
                // Built from the record after the disable was applied, so it differs from it in
                // the flag and leads to a real enable.
                ZekLoggerParams on(a.params());
                on.enabled = true;
                EXPECT_EQ(a.UpdateZekConfig(on), 0);
                a._resume();
                break;
            }
        }
    }
    producer.join();
    ZekFixture::tick(ZekLoggerMsg::LOGGER_A, kT + 60 * 50000LL);
    // An empty queue does not yet mean that the last message has been worked through, so the
    // suspension that follows is needed before the file is closed.
    ASSERT_TRUE(ZekFixture::waitUntil([] { return ZekMessageLogger::queueSize() == 0; }));
    a._suspend();  // waits for the record in hand
    a.CloseLogFile(EntityCollectionIF::EntityClosed);
    a._resume();
    EXPECT_GT(deletions, 0);
    const std::vector<long> found = recordstream::checkRecordFiles(a.params().directoryName);
    EXPECT_GT(found.size(), 0u);
    // 600 records were sent, and those in deleted files are gone with them, so a full count would
    // mean that the deletions had hit nothing.
    EXPECT_LT(found.size(), 600u);
}

// A paused queue stands for a disk that takes nothing: beyond its bound in bytes the messages are
// dropped whole, said once when the drops begin and counted when the queue stops.
TEST(ZekMessageQueue, ABoundInBytesDropsWholeMessagesAndSaysHowMany) {
    ZekFixture f;
    QueueBound& bound = ZekMessageLogger::queueBound();
    // The bound is shared by all loggers and the fixture does not reset it, so its own limit is
    // kept here and put back at the end.
    const std::size_t shipped = bound.limit();
    bound.setLimit(64 * 1024);
    ZekTestLogger& a = f.make("a");
    a._suspend();
    testsupport::LogCapture log("ZekMessageLoggers");
    const std::string message(1000, 'm');
    // The thread takes this message and holds it while paused. It no longer counts in the queue
    // size, but its bytes still count against the bound.
    ZekFixture::queue(ZekLoggerMsg::LOGGER_A, message);
    ASSERT_TRUE(ZekFixture::waitUntil([] { return ZekMessageLogger::queueSize() == 0; }));
    for (int i = 1; i < 1000; ++i)
        ZekFixture::queue(ZekLoggerMsg::LOGGER_A, message);
    // 61 messages of 1000 bytes and their bookkeeping fit in 64 KiB, the one in the thread's hands included.
    EXPECT_EQ(ZekMessageLogger::queueSize(), 60u);
    // Since 61 messages fit into 65536 bytes and a 62nd does not, one message of 1000 bytes costs
    // between 1058 and 1074 bytes with its bookkeeping.
    EXPECT_EQ(ZekMessageLogger::queuedBytes(), 61 * QueueBound::cost(1000));
    EXPECT_EQ(
        log.count("ZekMessageLoggers: the queue holds its bound of 65536 bytes (the disk does not keep up): "
                  "records beyond it are dropped whole"),
        1u)
        << log.all();
    EXPECT_EQ(log.count("dropped"), 1u) << log.all();
    a.deinitialize();
    // Of the 1000 messages sent, 61 were accepted and 939 dropped. The dropped bytes are counted
    // as text only, 939 * 1000, without the bookkeeping that the bound includes.
    EXPECT_EQ(
        log.count("ZekMessageLoggers: dropped 939 records (939000 bytes) beyond the queue's bound of 65536 "
                  "bytes (the disk does not keep up)"),
        1u)
        << log.all();
    EXPECT_EQ(ZekMessageLogger::queuedBytes(), 0u);
    // Balances the suspension from the start of the case, since it holds the queue shared by all
    // loggers.
    a._resume();
    bound.setLimit(shipped);
}
