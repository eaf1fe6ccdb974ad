/*
 * Tests the base station decision against a temporary root directory, a fake module controller and
 * a recording command runner. SetUp writes configuration files with the base modes off and a modem
 * id without tr9, loads them into the shared ConfigUtil and hooks in an observer that counts cell
 * checks. Each test then sets base-mode keys, builds a fresh BaseUtil with the fake module, asks
 * IsBase or calls SetAsBase first, and compares the commands sent, the notifications or the tuning
 * commands recorded.
 */
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <Poco/NObserver.h>
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "baseStation/BaseUtil.h"
#include "config/ConfigUtil.h"
#include "mosaicSubsystem/MosaicControllerIF.h"
#include "notification/NotificationCenter.h"
#include "notification/SysNotification.h"
#include "performanceTuningSubsystem/PerformanceTuningSubsystem.h"
#include "platform/CommandRunner.h"
#include "platform/RootPath.h"

namespace {

using testsupport::writeFile;

// A fresh base state per case; the process-wide one keeps its answer.
class FreshBaseUtil : public BaseUtil {
  public:
    FreshBaseUtil() = default;
};

// Fake receiver module: records each command and answers the position query with positionReply.
// The mutex covers sendMsg only; the tests read sent without it, after the calls have finished.
struct FakeModule : MosaicControllerIF {
    int sendMsg(const std::string& command, std::vector<std::string>& replies, bool) override {
        std::lock_guard<std::mutex> lock(mutex);
        sent.push_back(command);
        if (command == "gspg, Geodetic1") {
            replies = positionReply;
        }
        return 0;
    }
    std::mutex mutex;
    std::vector<std::string> sent;
    std::vector<std::string> positionReply = {"StaticPos, Geodetic1, 0, 0, 0", "$R: gspg, Geodetic1"};
};

struct CellChecks {
    void on(const Poco::AutoPtr<CellCheckNotification>&) { ++count; }
    std::atomic<int> count{0};
};

// ConfigUtil and the tuning state are shared by the whole process, so SetUp rewrites and reloads
// them for each test.
class BaseStation : public ::testing::Test {
  protected:
    void SetUp() override {
        platform::setRootDirForTesting(dir.path());
        const std::string config = dir.path() + "/home/root/config/";
        std::filesystem::create_directories(config);
        std::filesystem::create_directories(dir.path() + "/home/root/log");
        writeFile(config + "AppFwConfig.xml", "<config><flush_interval>0</flush_interval></config>");
        writeFile(
            config + "TolkConfig.xml",
            "<config><par><base><mode><rtcm3>off</rtcm3><rtcm>off</rtcm><cmr>off</cmr><rvs>off</rvs></mode>"
            "</base><com><c><id>Quectel EC25</id></c></com></par></config>");
        writeFile(config + "TolkPersistConfig.xml", "<config><par/></config>");
        ConfigUtil& store = ConfigUtil::getInstance();
        ASSERT_EQ(store.ConfigInitialize(config + "AppFwConfig.xml"), 0);
        ASSERT_EQ(store.TolkInitialize(config + "TolkConfig.xml"), 0);
        ASSERT_EQ(store.TolkPersistInitialize(config + "TolkPersistConfig.xml"), 0);
        store.setNotificationCenter(eMsgType::SYSTEM, center);
        center->addObserver(observer);
        platform::setCommandRunner(&runner);
        PerformanceTuningSubsystem::resetStateForTesting();
    }
    // The observer, the runner and the root directory belong to this fixture and are detached
    // before its members are destroyed.
    void TearDown() override {
        center->removeObserver(observer);
        platform::setCommandRunner(nullptr);
        platform::setRootDirForTesting("");
    }
    void setBase(const std::string& format, bool on) {
        ConfigUtil::getInstance().setBool("par.base.mode." + format, on, false);
    }

    testsupport::TempDir dir{"base"};
    platform::RecordingCommandRunner runner;
    std::shared_ptr<zek::NotificationCenter> center = std::make_shared<zek::NotificationCenter>();
    CellChecks checks;
    Poco::NObserver<CellChecks, CellCheckNotification> observer{checks, &CellChecks::on};
};

// Each row turns on the listed formats, gives the module a reply and names the commands expected
// after the position query. The second IsBase must answer the same and send nothing more, which
// the comparison of the full command list shows.
TEST_F(BaseStation, AnyBaseOutputMakesABaseAndFixesThePositionMode) {
    struct Case {
        const char* what;
        std::vector<const char*> on;
        std::vector<std::string> reply;
        std::vector<std::string> sent;  // after "gspg, Geodetic1"
        bool base;
    };
    const std::string zero = "StaticPos, Geodetic1, 0, 0, 0";
    const std::vector<Case> cases = {
        {"rover", {}, {}, {}, false},
        {"cmr only", {"cmr"}, {zero, "$R: gspg"}, {"setPVTMode, , , auto"}, true},
        {"rtcm3 with a stored position",
         {"rtcm3"},
         {"StaticPos, Geodetic1, 0.8, 0, 0", "$R: gspg"},
         {"setPVTMode, , , Geodetic1"},
         true},
        {"height only",
         {"rvs"},
         {"StaticPos, Geodetic1, 0, 0, 102.5", "$R: gspg"},
         {"setPVTMode, , , Geodetic1"},
         true},
        {"not a number", {"rtcm"}, {"StaticPos, Geodetic1, N/A, 0, 0", "$R: gspg"}, {}, true},
        {"one reply line", {"rtcm"}, {"$R: gspg"}, {}, true},
        {"too few fields", {"rtcm"}, {"StaticPos, Geodetic1, 0", "$R: gspg"}, {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The configuration outlives a row, so the formats of the previous one are switched off
        // first.
        for (const char* format : {"rtcm3", "rtcm", "cmr", "rvs"}) {
            setBase(format, false);
        }
        for (const char* format : c.on) {
            setBase(format, true);
        }
        FakeModule module;
        module.positionReply = c.reply;
        FreshBaseUtil base;
        base.setModuleController(&module);
        EXPECT_EQ(base.IsBase(), c.base);
        EXPECT_EQ(base.IsBase(), c.base);
        std::vector<std::string> expected;
        // A rover sends nothing, not even the position query.
        if (c.base) {
            expected.push_back("gspg, Geodetic1");
            expected.insert(expected.end(), c.sent.begin(), c.sent.end());
        }
        EXPECT_EQ(module.sent, expected);
    }
    EXPECT_EQ(checks.count, 0) << "not a TR9 modem";
}

// The mixed-case id matches because Initialize lower-cases it before it searches for tr9. One
// notification comes from CheckIsBase and one from SetAsBase, hence two.
TEST_F(BaseStation, Tr9BasePostsTwoCellChecks) {
    ConfigUtil::getInstance().setString("par.com.c.id", "Telit tR9-XY", false);
    setBase("cmr", true);
    FakeModule module;
    FreshBaseUtil base;
    base.setModuleController(&module);
    EXPECT_TRUE(base.IsBase());
    EXPECT_EQ(checks.count, 2);
}

// A correction subscription restored at start can make the receiver a base before anything has
// asked whether it is one; the base-mode keys still read off then.
TEST_F(BaseStation, ASubscriptionBeforeTheFirstQuestionMakesABase) {
    for (const char* format : {"rtcm3", "rtcm", "cmr", "rvs"}) {
        setBase(format, false);
    }
    FakeModule module;
    FreshBaseUtil base;
    base.setModuleController(&module);
    // SetAsBase runs the one-time set-up first; the IsBase after it finds _ready raised and does
    // not read the keys again, so the answer stays true.
    base.SetAsBase();
    EXPECT_TRUE(base.IsBase());
    EXPECT_EQ(module.sent, (std::vector<std::string>{"gspg, Geodetic1", "setPVTMode, , , auto"}));
    EXPECT_EQ(runner.commands().size(), 1u) << "the base profile, once";
}

// Eight threads ask at once: one runs the set-up under the lock, the others wait and then read the
// finished answer. A second set-up would show as a repeated position query or a second tuning
// command.
TEST_F(BaseStation, ConcurrentFirstCallsSetUpOnce) {
    setBase("rtcm3", true);
    FakeModule module;
    FreshBaseUtil base;
    base.setModuleController(&module);
    std::vector<std::thread> threads;
    std::atomic<int> bases{0};
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] { bases += base.IsBase() ? 1 : 0; });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(bases, 8);
    EXPECT_EQ(module.sent, (std::vector<std::string>{"gspg, Geodetic1", "setPVTMode, , , auto"}));
    // The base profile was applied once, from inside the set-up.
    EXPECT_EQ(runner.commands().size(), 1u);
}

}  // namespace
