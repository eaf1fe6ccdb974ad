/*
 * Tests LoggerBase by way of a subclass whose LoggerEnable() notes each requested mode and answers
 * from a queue, so a test sees both what the base asks for and what it does with the result. The
 * fixture supplies parameters, a temporary root and a logger that writes real files below it; the
 * checks read the modes, the controller's suspended state, the log text and the files on disk. The
 * first tests run on the test thread through enabling, callbacks and setting changes. The later
 * ones add threads that hold the suspension, destroy a logger during a callback, or close and
 * delete files while records are written. The fixture sets process-wide state, the file-count
 * limits and the platform root, and puts it back only after its logger is gone.
 */
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <future>
#include <iostream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "EngineTestConfig.h"
#include "LogCapture.h"
#include "RecordStream.h"
#include "TestSupport.h"
#include "platform/RootPath.h"
#include "zekLoggerSubsystem/EntityCollection.h"
#include "zekLoggerSubsystem/loggers/LoggerBase.h"

using namespace zeklog;
namespace fs = std::filesystem;
using namespace std::chrono;

namespace {

// A logger that records what it is told to enable and answers with scripted results.
class RecordingLogger : public LoggerBase {
  public:
    RecordingLogger(LoggerParams& params, const std::string& name) : LoggerBase(params, name) {}
    // Withdrawn here and not left to the base class: once this destructor has run, a virtual call
    // from a callback would no longer reach this class's overrides.
    ~RecordingLogger() override { withdrawCallbacks(); }
    void deinitialize() override {}
    // The hook that loggerEnable(), with a small l, ends up in. Answers are used up one per call
    // and an empty queue means success: with {0, 5} the first call returns 0, the second 5 and the
    // third 0.
    int LoggerEnable(LoggerEnableMode mode) override {
        modes.push_back(static_cast<int>(mode));
        if (answers.empty()) return 0;
        const int answer = answers.front();
        answers.pop_front();
        return answer;
    }
    LoggingResourceController& controller() { return _resourceController; }
    const LoggerParams& params() const { return _params; }
    // Settings change between records, as the logging subsystem changes them.
    int updateWhileSuspended(const LoggerParams& changed) {
        // The settings change inside the suspend bracket, so a writer on another thread waits and
        // no record is written halfway through the change.
        _suspend();
        const int result = UpdateConfig(changed);
        _resume();
        return result;
    }

    // Kept as plain ints so that a value outside the enumerators, such as 7, can be compared as
    // well.
    std::vector<int> modes;
    std::deque<int> answers;
};

struct LoggerBaseFixture {
    LoggerBaseFixture() : params(makeParams()) {
        EntityCollection::setFileCountLimits(FileCountLimits::none());
        logger = std::make_unique<RecordingLogger>(params, "lbase");
    }
    ~LoggerBaseFixture() {
        // The logger goes first, while the limits and the root it worked with are still in force.
        logger.reset();
        EntityCollection::setFileCountLimits({});
        platform::setRootDirForTesting("");
    }
    LoggerParams makeParams() {
        engineTestConfig();
        platform::setRootDirForTesting(root.path());
        LoggerParams p("lbase", "zek_loggers.logger_lbase");
        p.directoryName = root.path() + "/logs";
        p.fileNameTemplate = "{}_{}{}.log";
        p.filenamePrefix = "B";
        p.groupId = static_cast<int>(::getgid());
        p.afrmRotMode = false;
        // The start value that the UpdateConfig test relies on: it expects the text "from '0' to
        // '7'".
        p.afrmFileCount = 0;
        p.enabled = true;
        return p;
    }
    // Counts regular files at any depth. A missing folder sets ec, so the loop is never entered
    // and the result is 0 instead of an exception; an error on the way ends the count with what
    // was found so far.
    std::size_t filesOnDisk() {
        std::size_t n = 0;
        std::error_code ec;
        for (fs::recursive_directory_iterator it(params.directoryName, ec), end; !ec && it != end; it.increment(ec)) {
            n += it->is_regular_file();
        }
        return n;
    }

    // Must stay above params: members are built in the order of declaration, and makeParams()
    // reads root.path() while params is being built.
    testsupport::TempDir root{"loggerbase"};
    LoggerParams params;
    std::unique_ptr<RecordingLogger> logger;
};

}  // namespace

TEST(LoggerBase, InitializeAndEnableModes) {
    LoggerBaseFixture f;
    // Suspended beforehand, so that a resume inside initialize() would show in the check below.
    f.logger->controller().suspend();
    f.logger->initialize(false);
    EXPECT_TRUE(f.logger->isInitialized());
    EXPECT_EQ(f.logger->modes, std::vector<int>{LoggerBase::DISABLE});
    EXPECT_TRUE(f.logger->controller().isSuspended());  // initialize leaves the controller alone

    // ENABLE takes the 0 and the disk-full mode the 5, which is handed back to the caller while
    // the controller is suspended all the same. The call with mode 7 finds the queue empty, gets 0
    // and does not resume the controller.
    f.logger->answers = {0, 5};
    EXPECT_EQ(f.logger->loggerEnable(LoggerBase::ENABLE), 0);
    EXPECT_FALSE(f.logger->controller().isSuspended());
    EXPECT_EQ(f.logger->loggerEnable(LoggerBase::DISABLE_DUE_TO_DISK_FULL), 5);
    EXPECT_TRUE(f.logger->controller().isSuspended());
    EXPECT_EQ(f.logger->loggerEnable(static_cast<LoggerBase::LoggerEnableMode>(7)), 0);
    EXPECT_TRUE(f.logger->controller().isSuspended());
    EXPECT_EQ(f.logger->modes, (std::vector<int>{LoggerBase::DISABLE, LoggerBase::ENABLE, LoggerBase::DISABLE_DUE_TO_DISK_FULL, 7}));

    // Building g moves the platform root to g's own folder, so f is not used past this point.
    LoggerBaseFixture g;
    g.logger->initialize(true);
    EXPECT_EQ(g.logger->modes, std::vector<int>{LoggerBase::FORCE_ENABLE});
    EXPECT_TRUE(g.logger->writeMessage("hello\n").success);
    EXPECT_FALSE(g.logger->getCurrentLogPathname().empty());
    EXPECT_TRUE(g.logger->isOwnedByLogger(g.logger->getCurrentLogPathname()));
    EXPECT_EQ(g.logger->getLoggerName(), "lbase");
    g.logger->CloseLogFile(EntityCollectionIF::EntityClosed);
    EXPECT_TRUE(g.logger->getCurrentLogPathname().empty());
}

TEST(LoggerBase, CallbacksMarkSuspension) {
    LoggerBaseFixture f;
    f.logger->initialize(true);
    testsupport::LogCapture log("lbase");
    f.logger->onCollectionStatusChanged(EntityCollectionIF::SpaceMadeAvailable);
    EXPECT_FALSE(f.logger->isSuspended());
    EXPECT_EQ(f.logger->onFileClosed(EntityCollectionIF::EntityClosedDueToFileDeletion), EntityCollectionIF::Continue);
    EXPECT_FALSE(f.logger->isSuspended());
    f.logger->onCollectionStatusChanged(static_cast<EntityCollectionIF::OnStatus>(9));
    EXPECT_FALSE(f.logger->isSuspended());
    f.logger->onCollectionStatusChanged(EntityCollectionIF::DiskFullSuspended);
    EXPECT_TRUE(f.logger->isSuspended());
    EXPECT_EQ(log.count("LoggerBase::onCollectionStatusChanged(Unknown)"), 1u);
    EXPECT_EQ(log.count("LoggerBase::onCollectionStatusChanged(DiskFullSuspended)"), 1u);

    // A fresh logger, because the disk-full status has left the first one marked as suspended.
    LoggerBaseFixture g;
    g.logger->initialize(true);
    EXPECT_EQ(g.logger->onFileClosed(EntityCollectionIF::EntityClosedSuspended), EntityCollectionIF::Suspend);
    EXPECT_TRUE(g.logger->isSuspended());
    // Only the bracket clears the mark.
    g.logger->_suspend();
    // The mark came from onFileClosed(), not from _suspend(), and _resume() clears it too.
    g.logger->_resume();
    EXPECT_FALSE(g.logger->isSuspended());
}

TEST(LoggerBase, UpdateConfig) {
    LoggerBaseFixture f;
    f.logger->initialize(true);
    testsupport::LogCapture log("lbase");
    // An unchanged copy: the call itself is logged, but no setting is reported as changed.
    LoggerParams same(f.logger->params());
    EXPECT_EQ(f.logger->UpdateConfig(same), 0);
    EXPECT_EQ(log.count("has been changed"), 0u);
    EXPECT_EQ(log.count("LoggerBase::UpdateConfig(lbase, LoggerParams&)"), 1u);

    LoggerParams count(f.logger->params());
    count.afrmFileCount = 7;
    EXPECT_EQ(f.logger->UpdateConfig(count), 0);
    // The capture adds up over the whole test. This total is 1 only because the call before
    // reported nothing; the later checks look for whole sentences instead.
    EXPECT_EQ(log.count("has been changed"), 1u);
    EXPECT_EQ(log.count("lbase: The AFRM file count has been changed from '0' to '7'. Takes effect when the next message is received."), 1u);
    EXPECT_EQ(log.count("LoggingResourceController::updateCollectionLimits(): lbase"), 1u);
    EXPECT_EQ(f.logger->controller().maxItems(), 7u);

    LoggerParams several(f.logger->params());
    several.cleanOnStart = true;
    several.afrmTotalSize = 4096;
    several.afrmRemoveOld = false;
    several.afrmMaxTimeSpan = 60;
    EXPECT_EQ(f.logger->UpdateConfig(several), 0);
    EXPECT_EQ(log.count("The clean on start has been changed from 'false' to 'true'. Takes effect next brandel restart."), 1u);
    EXPECT_EQ(log.count("The AFRM remove old has been changed from 'true' to 'false'."), 1u);
    EXPECT_EQ(log.count("The AFRM max time span has been changed from '0' seconds to '60' seconds."), 1u);
    // The new limits can be read from the controller as soon as UpdateConfig() returns, unlike
    // clean on start, whose message puts it off to a restart.
    EXPECT_EQ(f.logger->controller().maxCapacity(), 4096u);
    EXPECT_EQ(f.logger->controller().maxTimeSpan(), 60);

    // Turning logging off: disable twice, then close the file.
    ASSERT_TRUE(f.logger->writeMessage("abc").success);
    LoggerParams off(f.logger->params());
    off.enabled = false;
    // Forgets the modes seen so far, FORCE_ENABLE from initialize() among them, so that the check
    // covers this one update.
    f.logger->modes.clear();
    EXPECT_EQ(f.logger->UpdateConfig(off), 0);
    EXPECT_EQ(f.logger->modes, (std::vector<int>{LoggerBase::DISABLE, LoggerBase::DISABLE}));
    EXPECT_TRUE(f.logger->getCurrentLogPathname().empty());
    EXPECT_TRUE(f.logger->controller().isSuspended());

    LoggerParams on(f.logger->params());
    on.enabled = true;
    f.logger->modes.clear();
    EXPECT_EQ(f.logger->UpdateConfig(on), 0);
    // Turning logging on again asks for ENABLE once, not for the FORCE_ENABLE that
    // initialize(true) uses.
    EXPECT_EQ(f.logger->modes, std::vector<int>{LoggerBase::ENABLE});
    EXPECT_FALSE(f.logger->controller().isSuspended());

    // A failing second disable is returned and leaves the file open.
    ASSERT_TRUE(f.logger->writeMessage("abc").success);
    f.logger->modes.clear();
    // The first disable succeeds and the second answers 4. UpdateConfig() returns that 4 and does
    // not reach the closing of the file, so the path name stays set. The same off parameters count
    // as a change again because on was applied in between.
    f.logger->answers = {0, 4};
    EXPECT_EQ(f.logger->UpdateConfig(off), 4);
    EXPECT_EQ(f.logger->modes.size(), 2u);
    EXPECT_FALSE(f.logger->getCurrentLogPathname().empty());
}

TEST(LoggerBase, SuspensionHoldsWritersAndClearing) {
    LoggerBaseFixture f;
    f.logger->initialize(true);
    ASSERT_TRUE(f.logger->writeMessage("first\n").success);
    ASSERT_EQ(f.filesOnDisk(), 1u);

    // A writer waits while another thread holds the suspension.
    std::promise<void> suspended;
    // Two signals: suspended tells this thread that the bracket is held, release tells the holder
    // to leave it. Without the first, the writer could get in before the suspension.
    std::promise<void> release;
    std::thread holder([&] {
        f.logger->_suspend();
        suspended.set_value();
        release.get_future().wait();
        f.logger->_resume();
    });
    suspended.get_future().wait();
    auto writer = std::async(std::launch::async, [&] { return f.logger->writeMessage("second\n"); });
    // The timeout is the expected result here: after 200 ms the writer is still blocked.
    EXPECT_EQ(writer.wait_for(milliseconds(200)), std::future_status::timeout);
    // Clearing a logger that is marked suspended does not wait for the write lock.
    auto clearing = std::async(std::launch::async, [&] { f.logger->clearAllLogFiles(); });
    EXPECT_EQ(clearing.wait_for(seconds(20)), std::future_status::ready);
    // The file with the first record is gone although the holder has not left its bracket yet.
    EXPECT_EQ(f.filesOnDisk(), 0u);
    release.set_value();
    holder.join();
    EXPECT_TRUE(writer.get().success);
    EXPECT_FALSE(f.logger->isSuspended());
    // The waiting record went into a new file, since the clearing had removed the one before.
    EXPECT_EQ(f.filesOnDisk(), 1u);

    // Clearing a logger that is not suspended takes and releases the suspension itself.
    f.logger->clearAllLogFiles();
    EXPECT_EQ(f.filesOnDisk(), 0u);
    EXPECT_FALSE(f.logger->isSuspended());
    EXPECT_TRUE(f.logger->writeMessage("third\n").success);

    // A missing directory: nothing to do, the suspension as it was.
    f.logger->CloseLogFile(EntityCollectionIF::EntityClosed);
    fs::remove_all(f.params.directoryName);
    f.logger->clearAllLogFiles();
    EXPECT_FALSE(f.logger->isSuspended());
    // Sets only the mark, with no thread inside the bracket, to show that clearing a missing
    // folder does not take it away.
    f.logger->onCollectionStatusChanged(EntityCollectionIF::MaxCapacityReachedSuspended);
    f.logger->clearAllLogFiles();
    EXPECT_TRUE(f.logger->isSuspended());
}

TEST(LoggerBase, CapacityOverrideTrims) {
    LoggerBaseFixture f;
    f.logger->initialize(true);
    // Closing after each record gives three files of 100 bytes instead of one file with three
    // records.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(f.logger->writeMessage(std::string(100, 'a' + i)).success);
        f.logger->CloseLogFile(EntityCollectionIF::EntityClosed);
        std::this_thread::sleep_for(milliseconds(5));
    }
    ASSERT_EQ(f.filesOnDisk(), 3u);
    // 300 bytes are over the limit of 250; with one file removed, 200 remain and fit, so two files
    // are left.
    f.logger->overrideMaximumLoggerCapacity(250);
    EXPECT_EQ(f.logger->controller().maxCapacity(), 250u);
    EXPECT_EQ(f.filesOnDisk(), 2u);
}

// A logger whose status callback takes a while and then touches the logger.
class SlowStatusLogger : public RecordingLogger {
  public:
    // The flag is shared with the test because it is read after the logger has been destroyed.
    SlowStatusLogger(LoggerParams& params, std::shared_ptr<std::atomic<bool>> callbackDone)
        : RecordingLogger(params, "lbase"), _callbackDone(std::move(callbackDone)) {}
    // Has to be done at this level too: by the time the base destructor withdraws the callbacks,
    // the members used by the override below are already gone. withdrawCallbacks() therefore runs
    // twice for such an object.
    ~SlowStatusLogger() override { withdrawCallbacks(); }
    void onCollectionStatusChanged(EntityCollectionIF::OnStatus status) override {
        // Only the first callback may fulfil the promise; a second set_value() would throw.
        if (!_entered.exchange(true)) entered.set_value();
        // Keeps the callback running long enough for the test to destroy the logger in the middle
        // of it.
        std::this_thread::sleep_for(milliseconds(300));
        ++calls;
        LoggerBase::onCollectionStatusChanged(status);
        // Set last, after the base class has used the logger, so true means that the callback ran
        // to its end.
        _callbackDone->store(true);
    }
    std::promise<void> entered;
    int calls = 0;

  private:
    std::atomic<bool> _entered{false};
    std::shared_ptr<std::atomic<bool>> _callbackDone;
};

// The watcher reports a deletion on its own thread; a logger destroyed meanwhile waits for that
// callback instead of being freed under it.
TEST(LoggerBase, DestructionWaitsForACallbackOnTheWatcherThread) {
    LoggerBaseFixture f;
    f.logger.reset();
    auto done = std::make_shared<std::atomic<bool>>(false);
    auto logger = std::make_unique<SlowStatusLogger>(f.params, done);
    logger->initialize(true);
    ASSERT_TRUE(logger->writeMessage("record\n").success);
    // Read before the closing, which empties the path name.
    const std::string file = logger->getCurrentLogPathname();
    logger->CloseLogFile(EntityCollectionIF::EntityClosed);
    ASSERT_TRUE(fs::remove(file));
    // Destruction may start only once the callback has been entered; otherwise there might be
    // nothing to wait for and the test would prove nothing.
    ASSERT_EQ(logger->entered.get_future().wait_for(seconds(10)), std::future_status::ready);
    // If this returned without waiting, the flag would still be false, as the callback sleeps for
    // 300 ms before it sets it.
    logger.reset();
    EXPECT_TRUE(done->load());
}

// Records flow at 20 Hz while another thread closes the file, changes the settings and deletes
// the active file (the watcher then closes it from its own thread).
TEST(LoggerBase, ClosesSettingChangesAndDeletionsWhileRecordsFlow) {
    LoggerBaseFixture f;
    testsupport::LogCapture log("lbase");
    testsupport::LogCapture files("ZekLogger");
    f.logger->initialize(true);
    std::atomic<bool> producing{true};
    std::atomic<long> accepted{0};
    std::thread producer([&] {
        long n = 0;
        // 60 rounds of 10 records make 600, with 50 ms between rounds: about three seconds in all,
        // or some forty steps of the loop below.
        for (int epoch = 0; epoch < 60; ++epoch) {
            for (int i = 0; i < 10; ++i, ++n) {
                const WriteResult w = f.logger->writeMessage(recordstream::record(n));
                EXPECT_TRUE(w.success && w.bytes == recordstream::kRecordSize) << n << ": " << w.error.message();
                accepted += w.success;
            }
            std::this_thread::sleep_for(milliseconds(50));
        }
        producing = false;
    });
    int deletions = 0;
    for (int step = 0; producing; ++step) {
        std::this_thread::sleep_for(milliseconds(70));
        switch (step % 3) {
            case 0: f.logger->CloseLogFile(EntityCollectionIF::EntityClosed); break;
            case 1: {
                LoggerParams changed(f.params);
                // Case 1 comes at steps 1, 4, 7, 10 and so on, odd and even in turn, so the limit
                // switches between 0 and 1000. The 600 records cannot fill 1000 files, so that
                // limit removes none of them.
                changed.afrmFileCount = step % 2 == 0 ? 1000 : 0;
                EXPECT_EQ(f.logger->updateWhileSuspended(changed), 0);
                break;
            }
            case 2: {
                std::error_code ec;
                const std::string active = f.logger->getCurrentLogPathname();
                // The file may be closed, or gone, between asking for its name and removing it.
                // With ec that is no exception, and only a removal that took place is counted.
                deletions += !active.empty() && fs::remove(active, ec);
                break;
            }
        }
    }
    producer.join();
    f.logger->CloseLogFile(EntityCollectionIF::EntityClosed);
    // Each record must have been accepted, whatever happened to the file it was written to; losses
    // show only in the files read back below.
    EXPECT_EQ(accepted.load(), 600);
    EXPECT_GT(deletions, 0);
    const std::vector<long> found = recordstream::checkRecordFiles(f.params.directoryName);
    EXPECT_GT(found.size(), 0u);
    EXPECT_LT(found.size(), 600u);  // the deleted files took theirs along
    if (testing::Test::HasFailure()) std::cout << log.all() << files.all();
}
