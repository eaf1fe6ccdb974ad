// The log storage: set-up of the folders and the internal image, the three removals of the TOLK
// verbs with the record LED as the simulated MCU sees it, and the folders no removal may touch.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "LogCapture.h"
#include "LoggingTestConfig.h"
#include "TestSupport.h"
#include "config/ConfigUtil.h"
#include "leds/LedCollection.h"
#include "mcusim/SimulatedMcu.h"
#include "mcusim/SimulatorServer.h"
#include "notificationCacheSubsystem/NotificationCacheSubsystem.h"
#include "notificationCacheSubsystem/SubscriptionServices.h"
#include "platform/CommandRunner.h"
#include "platform/RootPath.h"
#include "zekLoggerSubsystem/LoggerParams.h"
#include "zekLoggerSubsystem/LoggingSubsystem.h"
#include "zekLoggerSubsystem/loggers/StreamLoggers.h"
#include "zekLoggerSubsystem/loggers/ZekMessageLogger.h"

using namespace zeklog;
using testsupport::LogCapture;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr std::uint8_t kRecordLedCommand = 0x16;

// Storage keys for one test, taken out again at its end (the store outlives the test).
class StorageKeys {
  public:
    StorageKeys(std::initializer_list<std::pair<std::string, std::string>> keys) {
        loggingTestConfig();
        auto& c = ConfigUtil::getInstance();
        for (const auto& [key, value] : keys) {
            if (c.has(key)) {
                c.setString(key, value, false);
            } else {
                c.addString(key, value);
            }
            _keys.push_back(key);
        }
    }
    ~StorageKeys() {
        for (const auto& key : _keys) ConfigUtil::getInstance().remove(key);
    }

  private:
    std::vector<std::string> _keys;
};

const std::initializer_list<std::pair<std::string, std::string>> kBoardLayout = {
    {"zek_loggers.data_partition_mount_point", "/home/root/log"},
    {"zek_loggers.zek_log_directory_base_path", "/home/root/log/zek"},
    {"zek_loggers.blk_d_destination", "/home/root/log/blk_d"},
    {"internal_file_system.file_system_tmp_mount_script_path", "/sbin/mount it.sh"},
    {"internal_file_system.image_size_mb", "64"},
    {"internal_file_system.mount_point", "/home/root/log/internal"},
    {"internal_file_system.image_file_name", "/home/root/log/int;rm -rf x.img"},
};

// One simulated MCU for the whole program: the SPI link of the LEDs is opened once per process
// and stays connected to the first device it found, so every scratch root links its SPI path here.
struct SharedMcu {
    testsupport::TempDir dir{"log-storage-mcu"};
    mcusim::SimulatedMcu mcu;
    mcusim::SimulatorServer server{mcu, dir / "spidev1.0", ""};
    SharedMcu() { server.start(); }
    ~SharedMcu() { server.stop(); }
};

SharedMcu& sharedMcu() {
    static SharedMcu shared;
    return shared;
}

// A scratch root with the simulated MCU at its SPI path, the recording runner, and a subsystem
// whose receiver-message logger "a" writes below the base folder.
struct StorageFixture {
    explicit StorageFixture(std::initializer_list<std::pair<std::string, std::string>> keys = kBoardLayout) : storageKeys(keys) {
        platform::setRootDirForTesting(root.path());
        fs::create_directories(root / "dev");
        fs::create_symlink(sharedMcu().dir / "spidev1.0", root / "dev/spidev1.0");
        platform::setCommandRunner(&runner);
        auto& services = MsgSubscriptionServices::instance();
        services.enableDisableMessages = [](const std::vector<MsgSubscription>&, const std::string&) { return 0; };
        services.setAsBase = [] {};
        LoggingSubsystem::setNotificationCacheForTesting(cache.get());
        auto& c = ConfigUtil::getInstance();
        c.setString("par.button.auto", "always", false);
        c.setBool("par.log.a.enabled", true, false);
        c.setBool("par.log.rot.rmold", true, false);
        // Logger a writes straight into the base folder.
        c.setString("par.log.a.path", "", false);
        subsystem = std::make_unique<LoggingSubsystem>();
    }
    ~StorageFixture() {
        subsystem.reset();
        ConfigUtil::getInstance().setString("par.log.a.path", "sub", false);
        LoggingSubsystem::setNotificationCacheForTesting(nullptr);
        LoggingSubsystem::_zekLoggerBaseDir.clear();
        MsgSubscriptionServices::instance() = MsgSubscriptionServices::defaults();
        platform::setCommandRunner(nullptr);
        platform::setRootDirForTesting("");
    }
    std::string path(const std::string& board) const { return root / board.substr(1); }
    // The record-LED patterns the MCU was given, in order.
    std::vector<int> recordPatterns() const {
        std::vector<int> out;
        for (const auto& e : mcu.exchanges()) {
            if (e.write && e.command == kRecordLedCommand && e.payload.size() == 2) out.push_back(e.payload[1]);
        }
        return out;
    }

    StorageKeys storageKeys;
    testsupport::TempDir root{"log-storage"};
    mcusim::SimulatedMcu& mcu = sharedMcu().mcu;
    platform::RecordingCommandRunner runner;
    Poco::AutoPtr<NotificationCacheSubsystem> cache{new NotificationCacheSubsystem()};
    std::unique_ptr<LoggingSubsystem> subsystem;
};

// A command as the recording runner writes it: each argument quoted.
std::string cmd(std::initializer_list<std::string> argv) {
    std::string line;
    for (const auto& a : argv) line += (line.empty() ? "" : " ") + platform::shellQuote(a);
    return line;
}

// The file logger a writes now, made if its first record has not come yet.
std::string touchActiveFile() {
    const std::string full = LoggingSubsystem::getCurrentFullLogFilePath("a");
    if (!full.empty() && !fs::exists(full)) testsupport::writeFile(full, "");
    return full;
}

}  // namespace

TEST(LogStorage, SetUpMountsTheImageWithOneArgumentPerValueAndLinksTheBaseFolder) {
    StorageFixture f;
    // A folder left at the base path from before gives way to the link.
    testsupport::writeFile(f.path("/home/root/log/zek/old.zek"), "old");
    LoggingSubsystem::setupFileSystem();
    const std::string base = f.path("/home/root/log/zek");
    ASSERT_TRUE(fs::is_symlink(base));
    EXPECT_EQ(fs::read_symlink(base), fs::path(f.path("/home/root/log/blk_d")));
    EXPECT_FALSE(fs::exists(base + "/old.zek"));
    EXPECT_EQ(LoggingSubsystem::_internalLoggerBaseDir, f.path("/home/root/log/internal"));
    // Again: the link is made anew.
    LoggingSubsystem::setupFileSystem();
    EXPECT_TRUE(fs::is_symlink(base));
    LoggingSubsystem::unmountInternalLoggerFileSystems();
    const std::string script = f.path("/sbin/mount it.sh");
    const std::string image = f.path("/home/root/log/int;rm -rf x.img");
    const std::string mountPoint = f.path("/home/root/log/internal");
    const std::string mount = cmd({script, "--size", "64", "--image_file", image, "--mountpoint", mountPoint});
    EXPECT_EQ(f.runner.commands(), (std::vector<std::string>{mount, mount, cmd({script, "-u", "--mountpoint", mountPoint})}));
}

TEST(LogStorage, MountCommandsWithoutSizeOrImageAndAFailingScript) {
    StorageFixture f({{"internal_file_system.file_system_tmp_mount_script_path", "~/bin/mount.sh"},
                      {"internal_file_system.image_size_mb", "0"},
                      {"internal_file_system.mount_point", "~/log/internal"},
                      {"internal_file_system.image_file_name", ""}});
    LogCapture log("LoggingSubsystem");
    f.runner.setStatus(3);
    LoggingSubsystem::mountInternalLoggerFileSystems();
    EXPECT_EQ(f.runner.commands(), (std::vector<std::string>{cmd(
                                       {f.path("/home/root/bin/mount.sh"), "--mountpoint", f.path("/home/root/log/internal")})}));
    EXPECT_EQ(log.count("MountInternalFileSystem - script execution failed. Exit status: 3"), 1u);
    EXPECT_EQ(to_string(LoggingSubsystem::MountInternalFileSystem), "Mount");
    EXPECT_EQ(to_string(LoggingSubsystem::UnmountInternalFileSystem), "Unmount");
    EXPECT_EQ(to_string(static_cast<LoggingSubsystem::FileSystemOperation>(7)), "Unknown");

    // A runner that throws: logged, and the script is kept.
    struct Throwing : platform::RecordingCommandRunner {
        int runProgram(const std::vector<std::string>&) override { throw std::runtime_error("no fork"); }
    } throwing;
    testsupport::writeFile(f.path("/home/root/bin/mount.sh"), "#!/bin/sh\n");
    platform::setCommandRunner(&throwing);
    LoggingSubsystem::unmountInternalLoggerFileSystems();
    platform::setCommandRunner(&f.runner);
    EXPECT_EQ(log.count("UnmountInternalFileSystem - Error executing script: no fork"), 1u);
    EXPECT_TRUE(fs::exists(f.path("/home/root/bin/mount.sh")));
}

TEST(LogStorage, RemoveLogFileStaysBelowTheBaseFolderAndDisablesTheLoggerOfItsFile) {
    StorageFixture f;
    f.subsystem->initialize();
    f.subsystem->start();
    auto* a = f.subsystem->getZekLogger("a").get();
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(f.subsystem->EnableMessages("a"), 0);
    ASSERT_EQ(f.subsystem->CreateLogFileNow("a", "mine.zek"), 0);
    const std::string base = f.path("/home/root/log/zek");
    testsupport::writeFile(base + "/other.zek", "o");
    testsupport::writeFile(base + "/dir/inner.zek", "i");
    testsupport::writeFile(f.path("/home/root/log/keep.txt"), "k");
    testsupport::writeFile(f.path("/home/root/log/zek-sibling/x"), "x");
    fs::create_directory_symlink(f.path("/home/root/log/zek-sibling"), f.path("/home/root/log/blk_d/link"));

    struct Case {
        std::string name;
        int result;
    };
    for (const Case& c : std::vector<Case>{{f.path("/home/root/log/keep.txt"), 26},
                                           {"/keep.txt", 26},
                                           {"../keep.txt", 26},
                                           {"dir/../../keep.txt", 26},
                                           {"", 26},
                                           {".", 26},
                                           {"nothing.zek", 37},
                                           {"dir", 26},
                                           {"./other.zek", 0},
                                           {"link/", 0},
                                           {"dir/", 0}}) {
        EXPECT_EQ(LoggingSubsystem::removeLogFile(c.name), c.result) << c.name;
    }
    EXPECT_TRUE(fs::exists(f.path("/home/root/log/keep.txt")));
    EXPECT_FALSE(fs::exists(base + "/other.zek"));
    EXPECT_FALSE(fs::exists(base + "/dir"));
    // The link went, not what it pointed at.
    EXPECT_TRUE(fs::exists(f.path("/home/root/log/zek-sibling/x")));

    // The active file in another form: removed, the logger goes on.
    EXPECT_EQ(LoggingSubsystem::getCurrentLogFileName("a"), "mine.zek");
    touchActiveFile();
    EXPECT_EQ(LoggingSubsystem::removeLogFile(".//mine.zek"), 0);
    EXPECT_TRUE(a->messagesEnabled());
    ASSERT_EQ(f.subsystem->CreateLogFileNow("a", "second.zek"), 0);
    const std::string second = touchActiveFile();
    EXPECT_EQ(LoggingSubsystem::removeLogFile("second.zek"), 0);
    EXPECT_FALSE(fs::exists(second));
    EXPECT_FALSE(a->messagesEnabled());
}

// Links placed by hand below the log folder: a removal follows none, wherever in the name it
// stands. One named last goes itself; one inside a removed folder goes without its target.
TEST(LogStorage, RemoveLogFileFollowsNoLinkInAnyPartOfTheName) {
    StorageFixture f;
    f.subsystem->initialize();
    f.subsystem->start();
    const std::string base = f.path("/home/root/log/zek");
    const std::string outside = f.path("/home/root/config");
    testsupport::writeFile(outside + "/TolkConfig.xml", "settings");
    testsupport::writeFile(outside + "/sub/inner.xml", "inner");
    testsupport::writeFile(base + "/dir/kept.zek", "k");
    fs::create_directory_symlink(outside, base + "/lnk");
    fs::create_directory_symlink(outside, base + "/dir/lnk");
    fs::create_directory_symlink(outside, base + "/dirlink");
    fs::create_directory_symlink(outside, base + "/dirlink2");
    fs::create_symlink(outside + "/TolkConfig.xml", base + "/filelink");
    // Even a link that stays inside the folder is not followed.
    fs::create_directory_symlink(base + "/dir", base + "/inner");
    testsupport::writeFile(base + "/tree/sub/x.zek", "x");
    fs::create_directory_symlink(outside, base + "/tree/sub/lnk");

    struct Case {
        std::string name;
        int result;
        std::string gone;  // below base, when the removal succeeds
    };
    for (const Case& c : std::vector<Case>{{"lnk/TolkConfig.xml", 26, ""},
                                           {"lnk/sub/inner.xml", 26, ""},
                                           {"lnk/sub/", 26, ""},
                                           {"dir/lnk/TolkConfig.xml", 26, ""},
                                           {"dir/lnk/sub/", 26, ""},
                                           {"inner/kept.zek", 26, ""},
                                           {"lnk/nothing.zek", 26, ""},
                                           {"dir/kept.zek/x", 37, ""},
                                           {"filelink", 0, "filelink"},
                                           {"dirlink", 0, "dirlink"},
                                           {"dirlink2/", 0, "dirlink2"},
                                           {"tree/", 0, "tree"}}) {
        EXPECT_EQ(LoggingSubsystem::removeLogFile(c.name), c.result) << c.name;
        if (!c.gone.empty())
            EXPECT_FALSE(fs::exists(fs::symlink_status(base + "/" + c.gone))) << c.name;
    }
    EXPECT_EQ(testsupport::readFile(outside + "/TolkConfig.xml"), "settings");
    EXPECT_EQ(testsupport::readFile(outside + "/sub/inner.xml"), "inner");
    EXPECT_TRUE(fs::exists(base + "/dir/kept.zek"));
    EXPECT_TRUE(fs::is_symlink(base + "/lnk"));
    EXPECT_TRUE(fs::is_symlink(base + "/dir/lnk"));
}

TEST(LogStorage, ClearUserLogFilesShowsTheDeletePatternWhileFilesGo) {
    StorageFixture f;
    f.subsystem->initialize();
    f.subsystem->start();
    ASSERT_EQ(f.subsystem->EnableMessages("a"), 0);
    ASSERT_EQ(f.subsystem->CreateLogFileNow("a", "mine.zek"), 0);
    const std::string base = f.path("/home/root/log/zek");
    for (int i = 0; i < 20; ++i) testsupport::writeFile(base + "/f" + std::to_string(i) + ".zek", "x");
    testsupport::writeFile(base + "/sub/deep/g.zek", "g");
    testsupport::writeFile(f.path("/outside/precious"), "p");
    fs::create_directory_symlink(f.path("/outside"), base + "/to-outside");
    leds::LedCollection::getLedCollection().rec.setPredefined(static_cast<leds::LedCollection::ManagerRec::Predefined>(2));
    f.mcu.clearRecord();

    LoggingSubsystem::clearUserLogFiles();
    EXPECT_TRUE(fs::is_symlink(base));
    EXPECT_TRUE(fs::is_empty(base));
    EXPECT_TRUE(fs::exists(f.path("/outside/precious")));
    // Logger a was on: it goes on, in a new file with its next record.
    EXPECT_TRUE(f.subsystem->getZekLogger("a")->messagesEnabled());
    // Pattern 5 while the files went, then the one shown before.
    EXPECT_EQ(f.recordPatterns(), (std::vector<int>{5, 2}));
    // The loggers were resumed: a can log again.
    EXPECT_EQ(f.subsystem->EnableMessages("a"), 0);
    EXPECT_EQ(f.subsystem->CreateLogFileNow("a", "again.zek"), 0);
    EXPECT_EQ(LoggingSubsystem::getCurrentLogFileName("a"), "again.zek");
}

TEST(LogStorage, ClearAllLogFilesEmptiesTheDataPartitionAndShowsTheClearedPattern) {
    StorageFixture f;
    // The stand-in script makes the mount point, as the board's mounts the image there.
    f.runner.setStatus(0);
    f.subsystem->initialize();
    f.subsystem->start();
    fs::create_directories(f.path("/home/root/log/internal"));
    ASSERT_EQ(f.subsystem->EnableMessages("a"), 0);
    ASSERT_EQ(f.subsystem->CreateLogFileNow("a", "mine.zek"), 0);
    touchActiveFile();
    SbfMessageLogger::forward("before;");
    testsupport::writeFile(f.path("/home/root/log/application.log"), "app");
    testsupport::writeFile(f.path("/home/root/log/internal/other/x"), "x");
    testsupport::writeFile(f.path("/outside/precious"), "p");
    fs::create_directory_symlink(f.path("/outside"), f.path("/home/root/log/to-outside"));
    leds::LedCollection::getLedCollection().rec.setPredefined(static_cast<leds::LedCollection::ManagerRec::Predefined>(3));
    f.mcu.clearRecord();
    f.runner.setStatus(0);
    // What other programs write to there: made again as a fresh partition has them, and nothing
    // outside the partition.
    StorageKeys layout({{"zek_loggers.data_partition_layout.folder", "/home/root/log/calder"},
                        {"zek_loggers.data_partition_layout.file", "~/log/messages"},
                        {"zek_loggers.data_partition_layout.folder[1]", "/home/root/log/../elsewhere"}});
    testsupport::writeFile(f.path("/home/root/log/calder/calder.log"), "old lines");
    testsupport::writeFile(f.path("/home/root/log/messages"), "old messages");
    LogCapture log("LoggingSubsystem");

    LoggingSubsystem::clearAllLogFiles();
    EXPECT_TRUE(fs::is_directory(f.path("/home/root/log/calder")));
    EXPECT_TRUE(fs::is_empty(f.path("/home/root/log/calder")));
    ASSERT_TRUE(fs::is_regular_file(f.path("/home/root/log/messages")));
    EXPECT_EQ(fs::file_size(f.path("/home/root/log/messages")), 0u);
    EXPECT_EQ(fs::status(f.path("/home/root/log/messages")).permissions(), fs::perms(0600));
    EXPECT_FALSE(fs::exists(f.path("/home/root/elsewhere")));
    EXPECT_EQ(log.count("'/home/root/log/../elsewhere' is not made again"), 1u) << log.all();
    EXPECT_EQ(f.recordPatterns(), (std::vector<int>{6, 3}));
    for (const std::string gone : {"/home/root/log/application.log", "/home/root/log/to-outside",
                                   "/home/root/log/internal/other", "/home/root/log/blk_d/mine.zek"}) {
        EXPECT_FALSE(fs::exists(fs::symlink_status(f.path(gone)))) << gone;
    }
    // What the set-up makes again.
    EXPECT_TRUE(fs::is_symlink(f.path("/home/root/log/zek")));
    EXPECT_TRUE(fs::is_directory(f.path("/home/root/log/blk_d")));
    EXPECT_TRUE(fs::exists(f.path("/outside/precious")));
    // Logger a was on before: it is on again, in a folder made anew.
    EXPECT_TRUE(f.subsystem->getZekLogger("a")->messagesEnabled());
    EXPECT_TRUE(f.subsystem->zekLoggerState("a").on);
    const auto commands = f.runner.commands();
    ASSERT_GE(commands.size(), 3u);
    EXPECT_NE(commands[commands.size() - 2].find("'-u' '--mountpoint'"), std::string::npos);

    // The internal loggers write again, into fresh files.
    auto* sbf = dynamic_cast<SbfMessageLogger*>(static_cast<SbfMessageLoggerIF*>(SbfMessageLogger::_sbfMessageLoggerIF.load()));
    ASSERT_NE(sbf, nullptr);
    const auto handled = sbf->recordsHandled();
    SbfMessageLogger::forward("after;");
    for (int i = 0; i < 2000 && sbf->recordsHandled() == handled; ++i) std::this_thread::sleep_for(1ms);
    f.subsystem->StopAllLogging();
    std::string written;
    for (const auto& e : fs::recursive_directory_iterator(f.path("/home/root/log/internal/sbf"))) {
        if (e.is_regular_file()) written += testsupport::readFile(e.path());
    }
    EXPECT_EQ(written, "after;");
}

TEST(LogStorage, NoRemovalReachesTheRootFolderOrBeyond) {
    // Data partitions that must never be emptied: the root folder itself, "/" (rooted: the same),
    // a relative name, and one that climbs out.
    for (const std::string partition : {"/", "", "home/root/log", "/home/root/../.."}) {
        SCOPED_TRACE(partition);
        StorageFixture f({{"zek_loggers.data_partition_mount_point", partition},
                          {"zek_loggers.zek_log_directory_base_path", "/home/root/log/zek"},
                          {"zek_loggers.blk_d_destination", "/home/root/log/blk_d"}});
        testsupport::writeFile(f.path("/precious"), "p");
        testsupport::writeFile(f.path("/home/root/precious"), "p");
        LogCapture log("LoggingSubsystem");
        LoggingSubsystem::clearAllLogFiles();
        EXPECT_TRUE(fs::exists(f.path("/precious")));
        EXPECT_TRUE(fs::exists(f.path("/home/root/precious")));
        EXPECT_EQ(log.count("Clearing the data partition skipped for"), 1u);
    }
    // A logger that starts clean in the root folder keeps it.
    StorageFixture f;
    testsupport::writeFile(f.path("/precious"), "p");
    for (const std::string folder : {"/", "/home/..", ""}) {
        LoggerParams params("x", "zek_loggers.logger_x");
        params.cleanOnStart = true;
        params.directoryName = platform::resolve(folder);
        f.subsystem->checkLoggerDirCleanup(params);
        EXPECT_TRUE(fs::exists(f.path("/precious"))) << folder;
    }
    LoggerParams params("x", "zek_loggers.logger_x");
    params.cleanOnStart = true;
    params.directoryName = platform::resolve("/home/root/log/x");
    testsupport::writeFile(f.path("/home/root/log/x/old"), "o");
    f.subsystem->checkLoggerDirCleanup(params);
    EXPECT_FALSE(fs::exists(f.path("/home/root/log/x")));
    // Without a destination the base folder stays a folder, with its files.
    StorageFixture plain({{"zek_loggers.zek_log_directory_base_path", "~/log/zek"}, {"zek_loggers.blk_d_destination", ""}});
    testsupport::writeFile(plain.path("/home/root/log/zek/kept.zek"), "k");
    LoggingSubsystem::setupFileSystem();
    EXPECT_FALSE(fs::is_symlink(plain.path("/home/root/log/zek")));
    EXPECT_TRUE(fs::exists(plain.path("/home/root/log/zek/kept.zek")));
}

TEST(LogStorage, RestoreValueTakesTheAttributeOfEachMarkedElement) {
    loggingTestConfig();
    auto& c = ConfigUtil::getInstance();
    ASSERT_EQ(c.addString("restore_test.one", "changed"), 0);
    ASSERT_EQ(c.addString("restore_test.one[@default]", "first"), 0);
    ASSERT_EQ(c.addString("restore_test.group.two", "changed"), 0);
    ASSERT_EQ(c.addString("restore_test.group.two[@default]", "second"), 0);
    ASSERT_EQ(c.addString("restore_test.group.plain", "kept"), 0);
    restoreValue(c, "default", "restore_test");
    std::string value;
    c.getString("restore_test.one", value);
    EXPECT_EQ(value, "first");
    c.getString("restore_test.group.two", value);
    EXPECT_EQ(value, "second");
    c.getString("restore_test.group.plain", value);
    EXPECT_EQ(value, "kept");
    c.remove("restore_test");
}
