/*
 * Runs a whole LoggingSubsystem against a private root directory and checks what can be seen from
 * outside: status and return codes, stored par.* values, log lines and the contents of the files.
 * Configuration, base directory, file limits and message services are process-wide, so
 * SubsystemFixture installs them around each subsystem and resets the ones it replaced afterwards.
 * Data enters as SBF blocks or as queued logger messages and is written asynchronously, so the
 * tests wait for counters or an empty queue before they judge the files. The last case runs in a
 * child process on a small tmpfs, with the engine clock driven by the test.
 */
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include <Poco/AutoPtr.h>
#include <gtest/gtest.h>

#include "LogCapture.h"
#include "LoggingTestConfig.h"
#include "RecordStream.h"
#include "TestSupport.h"
#include "TmpfsChild.h"
#include "config/ConfigUtil.h"
#include "notification/SysNotification.h"
#include "notificationCacheSubsystem/NotificationCacheSubsystem.h"
#include "notificationCacheSubsystem/SubscriptionServices.h"
#include "platform/RootPath.h"
#include "zekLoggerSubsystem/EntityCollection.h"
#include "zekLoggerSubsystem/LogFileNames.h"
#include "zekLoggerSubsystem/ZekLoggerMsg.h"
#include "zekLoggerSubsystem/LoggingSubsystem.h"
#include "zekLoggerSubsystem/loggers/StreamLoggers.h"
#include "zekLoggerSubsystem/loggers/ZekMessageLogger.h"

using namespace zeklog;
using testsupport::LogCapture;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The TOLK values the power-up policy and the control operations read.
struct Settings {
    // The tests fill this aggregate by position, so the member order is part of its use. {false,
    // false, true, "on", true} means a is enabled, the button is "on", a power loss is recorded
    // and removeOld keeps its default of true.
    bool rotMode = false;
    bool impA = false;
    bool enabledA = false;
    std::string button = "off";
    bool powerLoss = false;
    bool removeOld = true;
};

// ConfigUtil is one instance for the whole process, so all seven keys are written each time and
// nothing stored under them by an earlier fixture carries over. A failed ASSERT leaves only this
// function: the failure is recorded, but the calling constructor carries on.
void apply(const Settings& s) {
    auto& c = ConfigUtil::getInstance();
    ASSERT_EQ(c.setBool("par.log.rot.mode", s.rotMode, false), 0);
    ASSERT_EQ(c.setBool("par.log.imp.a", s.impA, false), 0);
    ASSERT_EQ(c.setBool("par.log.a.enabled", s.enabledA, false), 0);
    ASSERT_EQ(c.setString("par.button.auto", s.button, false), 0);
    ASSERT_EQ(c.setBool("par.log.shutdown_due_to_power_loss", s.powerLoss, false), 0);
    ASSERT_EQ(c.setBool("par.log.rot.rmold", s.removeOld, false), 0);
    // Not adjustable through Settings. ControlOperationsAndTheirMissingLoggerValues relies on this
    // name when it checks which set returns after a temporary one.
    ASSERT_EQ(c.setString("par.log.a.msgset", "logset", false), 0);
}

struct SubsystemFixture {
    // The root directory, services, cache and settings are all in place before the subsystem is
    // constructed. Nothing is initialized here, so a test can still prepare files or change the
    // root before it calls startAll.
    explicit SubsystemFixture(const Settings& settings = {}, const std::string& base = "") {
        loggingTestConfig();
        platform::setRootDirForTesting(root.path());
        auto& services = MsgSubscriptionServices::instance();
        // Subscription requests are answered with success and do nothing else, which keeps the
        // tests independent of the default services. The destructor puts the defaults back.
        services.enableDisableMessages = [](const std::vector<MsgSubscription>&, const std::string&) { return 0; };
        services.setAsBase = [] {};
        LoggingSubsystem::setNotificationCacheForTesting(cache.get());
        apply(settings);
        subsystem = std::make_unique<LoggingSubsystem>();
        LoggingSubsystem::_zekLoggerBaseDir = base;
        // The engine asks the subsystem under test for the file limit.
        LoggingSubsystem* s = subsystem.get();
        // The lambdas hold the plain pointer rather than the unique_ptr, whose reset() clears its
        // stored pointer before the object is destroyed. They are valid only as long as this
        // subsystem exists.
        EntityCollection::setFileCountLimits(
            {[](const fs::path& folder) { return LoggingSubsystem::inUserFolder(folder); },
             [s] { return s->getZEKLoggerFileCount(10); },
             [] { return LoggingSubsystem::userFolderFileCap(); }, [s] { return s->removesOldFiles(); }});
    }
    // The subsystem goes first, while the cache, services and root directory it was built with are
    // still there. Only then are the shared settings reset. A test may already have reset the
    // subsystem itself, since a second reset on an empty pointer does nothing.
    ~SubsystemFixture() {
        subsystem.reset();
        EntityCollection::setFileCountLimits({});
        LoggingSubsystem::setNotificationCacheForTesting(nullptr);
        LoggingSubsystem::_zekLoggerBaseDir.clear();
        MsgSubscriptionServices::instance() = MsgSubscriptionServices::defaults();
        platform::setRootDirForTesting("");
    }
    void startAll() {
        subsystem->initialize();
        subsystem->start();
    }
    // Gives a bare pointer for short checks, null if there is no such logger. Don't keep it across
    // uninitialize, after which the lookup finds nothing.
    ZekMessageLogger* a() { return subsystem->getZekLogger("a").get(); }

    // Members are built in this order and destroyed in reverse, so the directory outlives the
    // cache and the cache outlives the subsystem.
    testsupport::TempDir root{"logging-subsystem"};
    Poco::AutoPtr<NotificationCacheSubsystem> cache{new NotificationCacheSubsystem()};
    std::unique_ptr<LoggingSubsystem> subsystem;
};

// Joins the contents of all regular files below dir. A missing directory gives an empty string
// instead of an exception, because the iterator is opened with an error code. Directory order is
// unspecified, so comparing the result with an exact text is reliable only when a single file
// holds the data.
std::string filesBelow(const fs::path& dir) {
    std::string all;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(dir, ec)) {
        if (e.is_regular_file()) all += testsupport::readFile(e.path());
    }
    return all;
}

}  // namespace

// Runs the two phases separately, unlike startAll, to see which loggers exist between them.
TEST(LoggingSubsystem, CreatesInternalLoggersAtInitializeAndReceiverMessageLoggersAtStart) {
    SubsystemFixture f;
    LogCapture log("LoggingSubsystem");
    EXPECT_STREQ(f.subsystem->name(), "ZekLoggingSubsystem");
    f.subsystem->initialize();
    std::vector<std::string> internal;
    f.subsystem->visitInternalLoggers([&](LoggerBase& l) { internal.push_back(l.getLoggerName()); }, true);
    // Comparing whole vectors fixes the order of the visit as well as the names.
    EXPECT_EQ(internal, (std::vector<std::string>{"sbf", "rtcm"}));
    EXPECT_EQ(f.subsystem->GetNumZekLoggers(), 0);
    EXPECT_FALSE(f.subsystem->isThereZekLoggerActivity());
    ASSERT_NE(SbfMessageLogger::_sbfMessageLoggerIF.load(), nullptr);
    // The internal loggers record from initialize on: the SBF subsystem starts dispatching first.
    EXPECT_TRUE(SbfMessageLogger::_sbfMessageLoggerIF.load()->isEnabled());
    // Being visited above does not mean recording: rtcm exists, but its configuration keeps it
    // from starting.
    EXPECT_EQ(log.count("LoggingSubsystem::_start(): Logger(rtcm) is not enabled to start in the config."), 1u);

    f.subsystem->start();
    EXPECT_EQ(f.subsystem->GetNumZekLoggers(), 1);  // b is disabled in its section, c names no logger
    // The short and the prefixed name must lead to the same object, so the pointers are compared.
    EXPECT_EQ(f.subsystem->getZekLogger("logger_a").get(), f.a());
    EXPECT_NE(f.a(), nullptr);
    EXPECT_EQ(f.subsystem->getZekLogger("b").get(), nullptr);
    // A faulty section costs one log line and its own logger, not the start as a whole: a was
    // created all the same.
    EXPECT_EQ(log.count("Error reading config of the logger 'upper': Unsupported message stream 'RTCM'."), 1u);
    EXPECT_EQ(log.count("Error reading config of the logger 'c': Unsupported message stream ''."), 1u);
    EXPECT_EQ(log.count("LoggingSubsystem::createLogger(b): Logger is disabled in the config."), 1u);
    EXPECT_EQ(log.count("loggerName()"), 0u);  // logger_ names nothing

    // Called twice on purpose: a second uninitialize must be harmless.
    f.subsystem->uninitialize();
    f.subsystem->uninitialize();
    EXPECT_EQ(f.subsystem->GetNumZekLoggers(), 0);
    // This pointer is static and outlives the subsystem, so it has to be cleared or it would point
    // to a destroyed logger.
    EXPECT_EQ(SbfMessageLogger::_sbfMessageLoggerIF.load(), nullptr);
    EXPECT_EQ(f.subsystem->getZekLogger("a").get(), nullptr);
}

TEST(LoggingSubsystem, PowerUpPolicy) {
    struct Case {
        Settings settings;
        bool started;
    };
    // The rows fit one rule: a must be enabled, and either rotation mode and IMP are both on, or
    // the button is "always", or it is "on" after a power loss. That a must be enabled is tried
    // only with "always". removeOld is left out and stays true.
    const Case cases[] = {
        {{true, true, true, "off", false}, true},      // IMP with rotation mode, whatever the button says
        {{false, true, true, "off", false}, false},
        {{true, false, true, "off", false}, false},
        {{false, false, true, "always", false}, true},
        {{false, false, false, "always", false}, false},
        {{false, false, true, "on", true}, true},      // after a power loss
        {{false, false, true, "on", false}, false},
        {{false, false, true, "bogus", false}, false},
        {{false, false, true, "", true}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.settings.button + (c.settings.rotMode ? " rot" : "") + (c.settings.impA ? " imp" : "") +
                     (c.settings.enabledA ? " enabled" : "") + (c.settings.powerLoss ? " powerloss" : ""));
        // Each row needs its own subsystem, because starting consumes the power loss flag and the
        // log lines are counted per start.
        SubsystemFixture f(c.settings);
        LogCapture log("LoggingSubsystem");
        f.startAll();
        // The logger must exist even in rows that expect no recording. The policy decides whether
        // a records, not whether it is created.
        ASSERT_NE(f.a(), nullptr);
        EXPECT_EQ(f.a()->messagesEnabled(), c.started);
        EXPECT_EQ(f.subsystem->isThereZekLoggerActivity(), c.started);
        EXPECT_EQ(f.subsystem->getZekLoggingStatus(), c.started ? 1 : 0);
        // Preset to the opposite of the expected value, so the check passes only if false was
        // really read.
        bool flag = true;
        ASSERT_EQ(ConfigUtil::getInstance().getBool("par.log.shutdown_due_to_power_loss", flag), 0);
        EXPECT_FALSE(flag);  // consumed by the start
        const bool illegal = c.settings.button != "on" && c.settings.button != "off" && c.settings.button != "always";
        // The newline in the searched text marks the end of the value, so a longer value with the
        // same beginning would not be counted.
        EXPECT_EQ(log.count("encountered illegal par.button.auto value " + c.settings.button + "\n"), illegal ? 1u : 0u);
    }
}

TEST(LoggingSubsystem, StopWritesEveryAcceptedRecordAndAShutdownRemembersAPowerLoss) {
    // Started through "always" with no power loss recorded, so a true flag further down can only
    // come from the shutdown notification.
    SubsystemFixture f({false, false, true, "always", false});
    f.startAll();
    ASSERT_TRUE(f.a()->messagesEnabled());
    std::string expected;
    for (int i = 0; i < 200; ++i) {
        const std::string block = "block" + std::to_string(i) + ";";
        SbfMessageLogger::forward(block);
        expected += block;
    }
    // The concrete class is needed for recordsHandled, which serves below to see when the blocks
    // have been processed.
    auto* sbf = dynamic_cast<SbfMessageLogger*>(static_cast<SbfMessageLoggerIF*>(SbfMessageLogger::_sbfMessageLoggerIF.load()));
    ASSERT_NE(sbf, nullptr);
    // Recording is asynchronous. The wait is limited to 2000 rounds of a millisecond and does not
    // fail by itself if it runs out; the comparison of the file contents decides.
    for (int i = 0; i < 2000 && sbf->recordsHandled() < 200; ++i) std::this_thread::sleep_for(1ms);

    std::shared_ptr<zek::NotificationCenter> system;
    ConfigUtil::getInstance().getNotificationCenter(eMsgType::SYSTEM, system);
    // The results are checked right after this call with no waiting, so the handler has to stop
    // the loggers, flush the data and store the flag before the post returns.
    system->postNotification(new SysShutdownReasonNotification(SysShutdownReasonNotification::ReasonPowerLoss));
    // Without closing anything: the records are on the disk.
    EXPECT_EQ(filesBelow(f.root / "home/root/log/internal/sbf"), expected);
    EXPECT_FALSE(f.a()->messagesEnabled());
    bool flag = false;
    ASSERT_EQ(ConfigUtil::getInstance().getBool("par.log.shutdown_due_to_power_loss", flag), 0);
    EXPECT_TRUE(flag);
    // This text must never reach a file: the contents are compared with the unchanged expected
    // string after uninitialize.
    SbfMessageLogger::forward("after the stop");
    // A different reason must overwrite the flag with false, not just leave the earlier true in
    // place.
    system->postNotification(new SysShutdownReasonNotification(42));
    ASSERT_EQ(ConfigUtil::getInstance().getBool("par.log.shutdown_due_to_power_loss", flag), 0);
    EXPECT_FALSE(flag);
    f.subsystem->uninitialize();
    EXPECT_EQ(filesBelow(f.root / "home/root/log/internal/sbf"), expected);
    // No observer is left on the centre once the subsystem is gone.
    f.subsystem.reset();
    // The flag was left false by the previous reason, so an observer still registered would show
    // itself by turning it true.
    system->postNotification(new SysShutdownReasonNotification(SysShutdownReasonNotification::ReasonPowerLoss));
    ASSERT_EQ(ConfigUtil::getInstance().getBool("par.log.shutdown_due_to_power_loss", flag), 0);
    EXPECT_FALSE(flag);
}

TEST(LoggingSubsystem, ControlOperationsAndTheirMissingLoggerValues) {
    SubsystemFixture f;
    f.startAll();
    auto& s = *f.subsystem;
    // Loggers that do not exist: "c" names no slot, "b" is disabled in its section.
    for (const std::string id : {"c", "b", ""}) {
        SCOPED_TRACE(id);
        // The same missing logger gives different codes: 11 from enabling, 6 or 27 from the other
        // changes, and an empty string, -1 or 0 from the queries. Callers can't test for one
        // common value.
        EXPECT_EQ(s.EnableMessages(id), 11);
        EXPECT_EQ(s.DisableMessages(id), 6);
        EXPECT_EQ(s.setPrefix(id, "X"), 6);
        EXPECT_EQ(s.setPath(id, "x"), 27);
        EXPECT_EQ(s.setImp(id, true), 27);
        EXPECT_EQ(s.CreateLogFileNow(id, "f.zek"), 27);
        EXPECT_EQ(s.AfrmSetRotCount(id, 1), 6);
        EXPECT_EQ(s.AfrmSetQuotaSize(id, 1), 6);
        EXPECT_EQ(s.updateZekLogger(id), 6);
        EXPECT_EQ(s.currentFullLogFilePath(id), "");
        EXPECT_EQ(s.getCurrentMessageSet(id), "");
        EXPECT_EQ(s.getMessageLoggingPeriodmSec(id), -1);
        EXPECT_EQ(s.getZekLoggerFileCount(id), 0u);
    }
    // An unknown message set gives 11 too, the same code as a missing logger, so the code alone
    // does not tell which name was wrong.
    EXPECT_EQ(s.EnableMessages("a", 1000, "nosuch"), 11);
    EXPECT_EQ(s.EnableMessages("logger_a", 500, "pvpg"), 0);
    EXPECT_TRUE(f.a()->messagesEnabled());
    EXPECT_EQ(s.getCurrentMessageSet("a"), "pvpg");
    EXPECT_EQ(s.getMessageLoggingPeriodmSec("a"), 500);
    // Starts as the opposite of what is expected, and the later check after DisableMessages reuses
    // it while it is true, so both checks depend on the stored value.
    bool enabled = false;
    ASSERT_EQ(ConfigUtil::getInstance().getBool("par.log.a.enabled", enabled), 0);
    EXPECT_TRUE(enabled);
    // The stored set and period come back with the next application of the configuration.
    EXPECT_EQ(s.updateZekLogger("a"), 0);
    EXPECT_EQ(s.getCurrentMessageSet("a"), "logset");
    EXPECT_TRUE(f.a()->messagesEnabled());
    EXPECT_EQ(s.updateLoggersUsingMessageSetNow("other"), 0);

    EXPECT_EQ(s.CreateLogFileNow("a", "mine.zek"), 0);
    // A name already in use gives 12 and a name that leaves the folder gives 8. Neither refusal
    // may change the current file, which is why the name is checked after both.
    EXPECT_EQ(s.CreateLogFileNow("a", "mine.zek"), 12);
    EXPECT_EQ(s.CreateLogFileNow("a", "../out.zek"), 8);
    EXPECT_EQ(LoggingSubsystem::getCurrentLogFileName("a"), "mine.zek");

    EXPECT_EQ(s.DisableMessages("a"), 0);
    EXPECT_FALSE(f.a()->messagesEnabled());
    ASSERT_EQ(ConfigUtil::getInstance().getBool("par.log.a.enabled", enabled), 0);
    EXPECT_FALSE(enabled);

    // The period must be one of certain values, not just lie within a range: 0.3 is refused
    // although it is between the accepted 0.05 and 60. The last entry is accepted, so the logger
    // is left with a period of one second.
    for (const auto& [seconds, result] : std::vector<std::pair<double, int>>{
             {0.05, 0}, {0.0499, 7}, {0.3, 7}, {-1, 7}, {60, 0}, {120, 7}, {1, 0}}) {
        EXPECT_EQ(s.AfrmSetScPeriodSeconds("a", seconds), result) << seconds;
    }
    // The largest quota accepted is 65535; the next value is refused with 1, not with the 7 used
    // for periods.
    EXPECT_EQ(s.AfrmSetQuotaSize("a", 65536), 1);
    EXPECT_EQ(s.AfrmSetQuotaSize("a", 65535), 0);
    EXPECT_EQ(s.AfrmSetQuotaSize("a", 100), 0);
    // The rotation period is refused below 60 and at 86401 seconds. The upper limit itself is not
    // tried here.
    EXPECT_EQ(s.AfrmSetRotScPeriodSeconds(59), 1);
    EXPECT_EQ(s.AfrmSetRotScPeriodSeconds(86401), 1);
    EXPECT_EQ(s.AfrmSetRotScPeriodSeconds(60), 0);
    EXPECT_EQ(s.AfrmSetRotScPeriodSeconds(3600), 0);
    EXPECT_EQ(s.setPrefix("a", "Q"), 0);
    EXPECT_EQ(s.getPrefix("a"), "Q");
    // Unlike EnableMessages, getPrefix does not accept the prefixed name and answers with an empty
    // string.
    EXPECT_EQ(s.getPrefix("logger_a"), "");
    EXPECT_EQ(s.setPrefix("a", "P"), 0);
    // Takes no logger name, yet the count must arrive in the key of logger a.
    EXPECT_EQ(s.AfrmSetRotScCount(3), 0);
    int count = 0;
    ASSERT_EQ(ConfigUtil::getInstance().getInt("par.log.a.rot.remaining_count", count), 0);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(s.AfrmGetTotalRemaingCount(), 0u);  // IMP off
}

TEST(LoggingSubsystem, FileLimitAtEightThousandFiles) {
    // Removal of old files is off, so a full folder blocks new files. Logger a is neither enabled
    // nor started, so it adds no file of its own to the counts.
    SubsystemFixture f({false, false, false, "off", false, false}, "/home/root/log/other");
    const std::string base = f.root / "home/root/log/other";
    fs::create_directories(base);
    // One file short of the limit. The extra file below lies eleven directories down, beyond the
    // depth of 10 used for counting, so 8000 files on the disk count as 7999.
    for (int i = 0; i < 7999; ++i) testsupport::writeFile(base + "/f" + std::to_string(i), "");
    fs::path deep = base;
    for (int level = 0; level < 11; ++level) deep /= "d";
    fs::create_directories(deep);
    testsupport::writeFile(deep / "too-deep", "");
    f.startAll();
    auto& s = *f.subsystem;
    const auto addFiles = [&](int from, int to) {
        for (int i = from; i < to; ++i) testsupport::writeFile(base + "/g" + std::to_string(i), "");
    };
    EXPECT_EQ(s.getZEKLoggerFileCount(10), 7999u);
    EXPECT_FALSE(s.isMaxFilesCount());
    EXPECT_FALSE(s.cannotCreateNewFile());
    // The limit is reached at exactly 8000, while countToRemove gives only the excess. It is
    // therefore still 0 here, and 5 once g1 to g5 bring the total to 8005.
    addFiles(0, 1);
    EXPECT_TRUE(s.isMaxFilesCount());
    EXPECT_EQ(s.countToRemove(), 0u);
    EXPECT_TRUE(s.cannotCreateNewFile());
    EXPECT_EQ(s.EnableMessages("a"), 14);
    EXPECT_EQ(s.EnableMessages("c", 1000, "nosuch"), 14);  // before the set is looked up
    // The limit is checked before the logger is looked up: c does not exist, yet the result is 14
    // and not the 27 for a missing logger.
    EXPECT_EQ(s.CreateLogFileNow("c", "x"), 14);
    addFiles(1, 6);
    EXPECT_EQ(s.countToRemove(), 5u);
    EXPECT_EQ(s.getZEKLoggerFileCount(0), 0u);
    // Takes effect without a restart. The folder still holds 8005 files, but since old ones may
    // now be removed, a new file is allowed.
    ASSERT_EQ(ConfigUtil::getInstance().setBool("par.log.rot.rmold", true, false), 0);
    EXPECT_FALSE(s.cannotCreateNewFile());
    EXPECT_GT(LoggingSubsystem::getZekFileSystemSpace().capacity, 0u);
}

TEST(LoggingSubsystem, TimeJumpText) {
    using namespace std::chrono;
    // Days appear only from 25 hours on: 89999 seconds is "24h 59m 59s", 90000 is "1d 1h 0m 0s".
    // Once a larger unit is shown, the zeros below it are kept. Anything under a millisecond is
    // dropped, so 3000400 microseconds gives "3s" and 10 nanoseconds "0s".
    const std::pair<nanoseconds, std::string> cases[] = {
        {seconds(90), "1m 30s"},
        {hours(2) + milliseconds(5250), "2h 0m 5.250s"},
        {hours(24) + minutes(30), "24h 30m 0s"},
        {hours(25) + minutes(3), "1d 1h 3m 0s"},
        {microseconds(3000400), "3s"},
        {seconds(90000), "1d 1h 0m 0s"},
        {seconds(89999), "24h 59m 59s"},
        {milliseconds(5), "5ms"},
        {nanoseconds(10), "0s"},
    };
    for (const auto& [jump, text] : cases) EXPECT_EQ(LoggingSubsystem::jumpText(jump), text);
}

// Logger a on a full disk, through the subsystem: on a real tmpfs of 1 MiB.
TEST(TmpfsDiskFullSubsystem, OnARealSmallFileSystem) {
    // The string has to match the suite and test name below exactly, including the DISABLED_
    // prefix; a rename must be made in both places.
    tmpfschild::expectPassesOnASmallTmpfs("TmpfsDiskFullSubsystem.DISABLED_InTheChild");
}

// Runs only in the child that the test above starts.
TEST(TmpfsDiskFullSubsystem, DISABLED_InTheChild) {
    const char* dir = std::getenv(tmpfschild::kDirVariable);
    ASSERT_NE(dir, nullptr);
    // The engine's clock follows the epochs from the last whole hour: the oldest file is found by its
    // times on the disk, and a clock that ran ahead of the system's past a rotation point would
    // stamp the closed file later than the active one.
    const long long start =
        std::chrono::duration_cast<std::chrono::hours>(std::chrono::system_clock::now().time_since_epoch()).count() *
        3600000000LL;
    // Atomic because the engine may read the clock from another thread while epoch moves it on
    // this one.
    std::atomic<long long> nowUs{start};
    enum class Kind { ClosedFilesGo, NothingClosedWaits, RemoveOldOff };
    for (const Kind kind : {Kind::ClosedFilesGo, Kind::NothingClosedWaits, Kind::RemoveOldOff}) {
        SCOPED_TRACE(kind == Kind::ClosedFilesGo        ? "remove-oldest on, a file a minute"
                     : kind == Kind::NothingClosedWaits ? "remove-oldest on, a file an hour"
                                                        : "remove-oldest off, a file a minute");
        // All three rounds share one small disk and number their records from 0, so the previous
        // round's logs must go first.
        fs::remove_all(std::string(dir) + "/home");
        nowUs = start;
        setEngineClockForTesting([&nowUs] { return EngineTime(std::chrono::microseconds(nowUs.load())); });
        {
            Settings s;
            s.rotMode = true;
            s.impA = true;
            s.enabledA = true;
            s.removeOld = kind != Kind::RemoveOldOff;
            SubsystemFixture f(s);
            // No limit on the rotations: the logger runs until the disk stops it.
            ASSERT_EQ(ConfigUtil::getInstance().setInt("par.log.a.rot.count", 0, false), 0);
            ASSERT_EQ(ConfigUtil::getInstance().setInt("par.log.a.rot.remaining_count", 0, false), 0);
            // With 3600 seconds the run ends long before the first rotation, so there is never a
            // closed file to remove. With 60, one is closed every 60 epochs.
            ASSERT_EQ(ConfigUtil::getInstance().setUInt("par.log.rot.sc.period",
                                                        kind == Kind::NothingClosedWaits ? 3600 : 60, false),
                      0);
            // The fixture pointed the root at its own temporary directory. It has to be changed
            // before startAll, so that the log files land on the tmpfs.
            platform::setRootDirForTesting(dir);
            // Something else on the disk that can go later.
            const std::string filler = std::string(dir) + "/filler";
            // Leaves at most 724 KiB. At 100 records of 100 bytes an epoch that lasts about 74
            // epochs, at 50 records about 148, so the disk fills well within the 300 epochs
            // allowed below.
            testsupport::writeFile(filler, std::string(300 * 1024, 'f'));
            f.startAll();
            ASSERT_EQ(f.subsystem->getZekLoggingStatus(), 1) << "started at power-up";
            const std::string folder = std::string(dir) + "/home/root/log/zek";
            long n = 0;
            // One epoch a second: its tick, then records of 100 bytes (half as many when files
            // rotate each minute, so that a minute's file leaves room for the next).
            const int perEpoch = kind == Kind::NothingClosedWaits ? 100 : 50;
            // The clock is set before anything is queued, so the engine never sees a message from
            // its future. n runs on across epochs, so a lost record shows up as a missing number.
            const auto epoch = [&](long long us) {
                nowUs = us;
                ZekMessageLogger::receiveMessage(
                    new ZekLoggerMsg(util::notification::NO_TYPE, "", Poco::Timestamp(us), ZekLoggerMsg::LOGGER_A));
                for (int i = 0; i < perEpoch; ++i) {
                    ZekMessageLogger::receiveMessage(new ZekLoggerMsg(util::notification::RVS_PV, recordstream::record(n++),
                                                                      Poco::Timestamp(us), ZekLoggerMsg::LOGGER_A));
                }
            };
            // Waits at most about ten seconds and reports whether the queue emptied, so a stuck
            // writer fails the test instead of hanging it.
            const auto drained = [] {
                for (int i = 0; i < 2000 && ZekMessageLogger::queueSize() > 0; ++i) std::this_thread::sleep_for(5ms);
                return ZekMessageLogger::queueSize() == 0;
            };
            if (kind == Kind::ClosedFilesGo) {
                // Four times what the disk holds: the oldest closed files go, logging goes on. The
                // clock runs at most 25 epochs ahead of the writes, so no file outgrows the disk.
                for (int e = 0; e < 600; ++e) {
                    epoch(start + e * 1000000LL);
                    if (e % 25 == 24) {
                        ASSERT_TRUE(drained());
                    }
                    ASSERT_EQ(f.subsystem->getZekLoggingStatus(), 1) << "epoch " << e;
                }
                // Epoch 600 falls on a rotation point, ten full minutes after the start, and its
                // records must survive too. With 601 epochs of 50 records, the last number is
                // 30049.
                epoch(start + 600 * 1000000LL);
                ASSERT_TRUE(drained());
                f.subsystem->StopAllLogging();
                const std::vector<long> found = recordstream::checkRecordFiles(folder);
                ASSERT_FALSE(found.empty());
                EXPECT_EQ(found.back(), n - 1) << "nothing lost at the end";
                EXPECT_GT(found.front(), 0) << "the oldest records went";
                EXPECT_EQ(static_cast<long>(found.size()), found.back() - found.front() + 1) << "no hole";
            } else {
                // The only file is the one being written, or removal is off: every file stays, the
                // logger waits for room and says so in its status.
                int e = 0;
                // Ends as soon as the logger reports 2, waiting for room. Reaching 300 epochs
                // without that fails the status check below.
                for (; e < 300 && f.subsystem->getZekLoggingStatus() != 2; ++e) {
                    epoch(start + e * 1000000LL);
                    if (e % 10 == 9) {
                        ASSERT_TRUE(drained());
                    }
                }
                ASSERT_TRUE(drained());
                ASSERT_EQ(f.subsystem->getZekLoggingStatus(), 2) << "after " << e << " epochs";
                const std::string file = f.subsystem->currentFullLogFilePath("a");
                ASSERT_TRUE(fs::exists(file));
                // The first number not yet sent when the wait was noticed. The last record before
                // the gap must be lower.
                const long waitFrom = n;
                // Room again, outside the logger's folder: it goes on by itself within a look a second.
                fs::remove(filler);
                // The deadline uses the real steady clock, because the engine clock moves only
                // when epoch is called. Each round advances it by a second, which gives the logger
                // its chance to look for room again.
                for (const auto end = std::chrono::steady_clock::now() + 30s;
                     f.subsystem->getZekLoggingStatus() != 1 && std::chrono::steady_clock::now() < end;) {
                    epoch(start + ++e * 1000000LL);
                    ASSERT_TRUE(drained());
                    std::this_thread::sleep_for(20ms);
                }
                ASSERT_EQ(f.subsystem->getZekLoggingStatus(), 1) << "resumed";
                const long resumedBy = n;
                // More records after the resumption show that logging really continues: they must
                // be in the files, with no second gap.
                for (int k = 0; k < 3; ++k)
                    epoch(start + ++e * 1000000LL);
                ASSERT_TRUE(drained());
                // Checked only for the hourly case, since with a file a minute a rotation may have
                // moved on to another file.
                if (kind == Kind::NothingClosedWaits)
                    EXPECT_EQ(f.subsystem->currentFullLogFilePath("a"), file) << "in the same file";
                f.subsystem->StopAllLogging();
                const std::vector<long> found = recordstream::checkRecordFiles(folder);
                ASSERT_FALSE(found.empty());
                EXPECT_EQ(found.front(), 0) << "the file being written kept everything";
                EXPECT_EQ(found.back(), n - 1);
                // One gap: the records that came while the disk was full.
                int gaps = 0;
                for (std::size_t i = 1; i < found.size(); ++i) {
                    // If sending had reached 7500 when the wait was noticed, the number before the
                    // gap may be at most 7499. The number after it may be at most resumedBy, the
                    // first one sent once logging was seen to be back.
                    if (found[i] != found[i - 1] + 1) {
                        ++gaps;
                        EXPECT_LT(found[i - 1], waitFrom);
                        EXPECT_LE(found[i], resumedBy);
                    }
                }
                EXPECT_EQ(gaps, 1);
                if (kind == Kind::NothingClosedWaits) {
                    std::size_t files = 0;
                    for (const auto& entry : fs::recursive_directory_iterator(folder))
                        files += entry.is_regular_file();
                    EXPECT_EQ(files, 1u);
                }
            }
            // Only the waiting rounds have removed the filler already. Removing a file that is not
            // there is no error, so one call serves all three.
            fs::remove(filler);
        }
        // Comes after the inner block, so the subsystem is gone before its clock is taken away.
        // The clock function refers to a local variable and must not outlive this test.
        setEngineClockForTesting({});
    }
}
