/*
 * Drives ImuSubsystem, ImuDriver and the thread helpers with the IMU switched off in the
 * configuration, so no device is needed. The ImuPath fixture points the root directory at a
 * scratch folder and loads a small configuration before each of its tests. Commands that the
 * subsystem sends are caught by a recording controller, and solutions come back through the
 * callback of the shared publisher. Log text is checked as well, since several outcomes, such as
 * an ignored second start, show mainly there.
 */
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <Poco/Exception.h>
#include <Poco/Util/Application.h>

#include "LogCapture.h"
#include "TestSupport.h"
#include "config/ConfigUtil.h"
#include "imuSubsystem/ImuDtMessages.h"
#include "imuSubsystem/ImuSubsystem.h"
#include "mosaicSubsystem/MosaicControllerIF.h"
#include "platform/RootPath.h"

namespace {

// Both a subsystem and a controller: the application accepts it through addSubsystem, and
// ImuSubsystem's commands arrive at sendMsg. The mutex guards the list between sendMsg and take.
class RecordingModule : public BrandelSubsystem, public MosaicControllerIF {
  public:
    const char* name() const override { return "RecordingModule"; }
    void initialize(Poco::Util::Application&) override {}
    void uninitialize() override {}
    int sendMsg(const std::string& command, std::vector<std::string>&, bool) override {
        std::lock_guard<std::mutex> lock(m);
        commands.push_back(command);
        return 0;
    }
    // Hands over the commands and leaves the list empty, so each expectation sees just what was
    // sent since the last take.
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> lock(m);
        return std::exchange(commands, {});
    }
    std::mutex m;
    std::vector<std::string> commands;
};

struct ImuPath : testing::Test {
    struct App : Poco::Util::Application {};
    testsupport::TempDir dir{"imupath"};
    void SetUp() override {
        // The root is redirected before the configuration is loaded, so paths resolved from then
        // on fall in the scratch directory.
        platform::setRootDirForTesting(dir.path());
        const std::string config = dir / "AppFwConfig.xml";
        testsupport::writeFile(config,
                               "<config><imu_config><enabled>false</enabled><solutionPeriodmSec>1000</solutionPeriodmSec>"
                               "</imu_config><mosaic_config><mosaic_present>false</mosaic_present></mosaic_config>"
                               "</config>");
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs on a
        // half-loaded configuration.
        ASSERT_EQ(ConfigUtil::getInstance().ConfigInitialize(config), 0);
    }
    void TearDown() override { platform::setRootDirForTesting(""); }
};

// Compared as whole vectors, so an extra command or a changed order fails as much as a wrong text.
const std::vector<std::string> kStart{"setDataInOut,IPS5,,SBF",
                                      "setSBFOutput,Stream10,IPS5,PVTCartesian+VelCovCartesian+PosCovCartesian,msec100"};
const std::vector<std::string> kStop{"setDataInOut,IPS5,,", "setSBFOutput,Stream10,IPS5,none,off"};

}  // namespace

TEST_F(ImuPath, ModuleCommandsOfStartAndStop) {
    App app;
    // Poco's Application takes ownership of subsystems passed to addSubsystem, so these raw
    // pointers are not deleted here and stay valid while app lives.
    auto* module = new RecordingModule;
    auto* imu = new ImuSubsystem;
    app.addSubsystem(module);
    app.addSubsystem(imu);
    testsupport::LogCapture log("ImuSubsystem");
    imu->stop();
    EXPECT_EQ(module->take(), kStop) << "a stop without a start still switches the output off";
    imu->start();
    EXPECT_EQ(module->take(), kStart);
    EXPECT_TRUE(imu->running());
    // A start while running must send nothing and leave one log entry.
    imu->start();
    EXPECT_TRUE(module->take().empty());
    EXPECT_EQ(log.count("Imu_subsystem::start - already running. Ignoring start request."), 1u);
    // Without a logging subsystem the switches end with the framework's exception.
    EXPECT_THROW(imu->setMode(ImuDriver::ELevel), Poco::NotFoundException);
    imu->stop();
    EXPECT_EQ(module->take(), kStop);
    EXPECT_FALSE(imu->running());
    EXPECT_EQ(imu->getIMUInfo().serialNumber, "undefined") << "no IMU";
    EXPECT_FALSE(imu->imuFound());
}

TEST_F(ImuPath, WithoutAnImuEachEpochGivesAZeroSolutionWithItsTime) {
    struct Seen {
        std::mutex m;
        std::vector<XMDynamicTiltSolution> solutions;
    };
    // Static, so that the callback can reach it without a capture; its mutex covers pushes from
    // the callback against the polling loop below.
    static Seen seen;
    auto& publisher = deferredDtPublisher();
    publisher.stop();
    publisher.setCallback([](const XMDynamicTiltSolution& s) {
        std::lock_guard<std::mutex> lock(seen.m);
        seen.solutions.push_back(s);
    });
    ImuDriver driver(false);
    testsupport::LogCapture log("ImuLogger");
    driver.initialize();
    // Both calls log their entry, but the skip message appears once, so the second returns before
    // reaching it.
    driver.initialize();
    EXPECT_EQ(log.count("ImuDriver::initialize\n"), 2u) << log.all();
    EXPECT_EQ(log.count("IMU not present, skipping initialization"), 1u) << "the second call does nothing";
    XMApiGnssData gnss;
    gnss.timeReq = 345600123;
    const auto before = std::chrono::steady_clock::now();
    driver.RunSolution(gnss);
    // RunSolution holds its caller for at least 10 ms even without an IMU.
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(10));
    // The solution may arrive later than RunSolution returns, so the loop polls for up to 20
    // seconds. The lock is released before each sleep to let the callback in.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(seen.m);
            if (!seen.solutions.empty() || std::chrono::steady_clock::now() > deadline) {
                break;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    driver.stop();
    // Put back before the ASSERT below, which leaves the test on failure and would otherwise keep
    // the recording callback installed.
    publisher.setCallback(ProcessImuMsg);
    ASSERT_EQ(seen.solutions.size(), 1u);
    XMDynamicTiltSolution zero;
    // memcmp also looks at padding, so the expected record is cleared byte by byte before its one
    // non-zero field is set to the requested time.
    std::memset(static_cast<void*>(&zero), 0, sizeof zero);
    zero.timeStamp = 345600123;
    EXPECT_EQ(std::memcmp(&seen.solutions[0], &zero, sizeof zero), 0) << formatXMDynamicTiltSolution(seen.solutions[0]);

    // The mode is logged although the call throws, so the log entry has to come before the range
    // check.
    EXPECT_THROW(driver.setMode(static_cast<ImuDriver::enumMode>(3)), std::invalid_argument);
    EXPECT_EQ(log.count("ImuDriver::setMode - mode: 3"), 1u);
    driver.setEnable(true);
    driver.setEnable(false);
    EXPECT_EQ(log.count("ImuDriver::setEnable - bEnable: 1"), 1u);
    EXPECT_EQ(log.count("ImuDriver::setEnable - bEnable: 0"), 1u);
    double arm[3] = {};
    EXPECT_TRUE(driver.GetLeverArm(arm));
    EXPECT_EQ(arm[0], -0.0013);
    EXPECT_EQ(arm[1], 0.0269);
    EXPECT_EQ(arm[2], 0.0513);
}

TEST(ImuThreads, PriorityRequestsAreChecked) {
    struct Case {
        int priority, policy;
    };
    // Linux takes priorities 1 to 99 for SCHED_RR and SCHED_FIFO, so 0 and 100 lie just outside,
    // and SCHED_OTHER accepts only 0.
    for (const Case& c : {Case{10, 3}, Case{10, SCHED_OTHER}, Case{0, SCHED_RR}, Case{100, SCHED_FIFO}}) {
        EXPECT_FALSE(set_thread_to_priority(0, c.priority, c.policy)) << c.priority << " " << c.policy;
    }
    EXPECT_EQ(find_thread_id("no such thread"), -1);
    std::atomic<bool> stop{false};
    std::thread named([&] {
        // Linux limits a thread name to 15 characters plus the terminator; this one has 13.
        pthread_setname_np(pthread_self(), "ImuThreadTest");
        while (!stop) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    int tid = -1;
    // The thread names itself after it has started, so the first lookups may miss it; the search
    // is repeated up to 2000 times, 1 ms apart.
    for (int i = 0; i < 2000 && tid < 0; ++i) {
        tid = find_thread_id("ImuThreadTest");
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_GT(tid, 0);
    EXPECT_TRUE(set_thread_to_priority(tid, 0, SCHED_OTHER));
    EXPECT_FALSE(set_thread_to_priority(std::string("no such thread"), 0, SCHED_OTHER));
    // The flag must be set before join, or the thread never ends. The checks above are EXPECTs, so
    // a failure still gets here; destroying a joinable std::thread would terminate the process.
    stop = true;
    named.join();
}
