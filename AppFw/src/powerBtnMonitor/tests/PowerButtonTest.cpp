/*
 * Checks what each button gesture does and how the monitor thread behaves on a FIFO, a flood of
 * codes, a wrong kind of file and a missing device. The fixture puts a temporary root under the
 * board's paths and swaps in recorders for system actions and commands, so no test shuts down or
 * reboots the machine. Some tests call handleOperation directly; others start the monitor and
 * write codes into a FIFO at the device's name. FakeLogging stands behind the button's seams and
 * counts the calls, which the tests then compare.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <Poco/NObserver.h>
#include <gtest/gtest.h>

#include "LogCapture.h"
#include "TestSupport.h"
#include "config/ConfigUtil.h"
#include "notification/NotificationCenter.h"
#include "notification/SysNotification.h"
#include "osActions/OsActions.h"
#include "platform/CommandRunner.h"
#include "platform/RootPath.h"
#include "powerBtnMonitor/PowerButtonMonitorSubsystem.h"

namespace {

using namespace std::chrono_literals;
using testsupport::writeFile;

// The logging subsystem as the button sees it.
struct FakeLogging {
    // Atomic, like the counters below, because the monitor's thread uses them while the test's
    // thread sets or reads them.
    std::atomic<bool> active{false};
    std::atomic<int> started{0}, disabled{0}, updated{0};
    std::vector<std::string> resets;
    std::mutex m;

    // The functions capture this object, so it must outlive the button that gets them. In the
    // tests the button is a local and this is a member of the fixture, which is destroyed later.
    PowerButtonMonitorSubsystem::Seams seams(const std::string& device = "/dev/power_button") {
        PowerButtonMonitorSubsystem::Seams s;
        s.devicePath = device;
        s.loggerActivity = [this] { return active.load(); };
        // The comma operator counts the call and then returns 0, which the button takes as
        // success.
        s.startLogging = [this] { return ++started, 0; };
        s.disableMessages = [this] { return ++disabled, 0; };
        s.updateLoggers = [this] { return ++updated, 0; };
        s.resetModule = [this](const std::string& level) {
            std::lock_guard lock(m);
            resets.push_back(level);
            return 0;
        };
        // A tenth of the default pause, so that the hang-up test need not wait a second for the
        // reopening.
        s.reopenDelayMs = 100;
        return s;
    }
};

// Collects the reasons of shutdown notifications in the order they arrive.
struct ReasonRecorder {
    std::vector<std::string> reasons;
    void on(const Poco::AutoPtr<SysShutdownReasonNotification>& n) {
        reasons.emplace_back(n->getReasonName());
    }
};

// The root directory is shared by the whole suite, while the recorders and the fake are new for
// each test. A test therefore has to clear a leftover device file itself before it plants its own.
class PowerButtonTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Static, so that the directory outlives this function and stays for the tests that
        // follow.
        static testsupport::TempDir dir{"powerbutton"};
        root = dir.path();
        platform::setRootDirForTesting(root);
        std::filesystem::create_directories(root + "/dev");
    }
    // The files are written anew each time because the reset test deletes them, and ConfigUtil is
    // one instance for the whole process that has to be loaded from them again.
    void SetUp() override {
        writeFile(root + "/app.xml", "<config><debug_config></debug_config></config>");
        writeFile(root + "/tolk.xml",
                  "<config><par><button><rot>off</rot></button><log><rot><mode>off</mode></rot></log></par></"
                  "config>");
        writeFile(root + "/persist.xml", "<config><par><persist>1</persist></par></config>");
        ASSERT_EQ(ConfigUtil::getInstance().ConfigInitialize(root + "/app.xml"), 0);
        ASSERT_EQ(ConfigUtil::getInstance().TolkInitialize(root + "/tolk.xml"), 0);
        ASSERT_EQ(ConfigUtil::getInstance().TolkPersistInitialize(root + "/persist.xml"), 0);
        // Must come before any button action: from here on, shutdowns, reboots and scripts are
        // recorded instead of carried out.
        zek::os::setSystemActions(&actions);
        platform::setCommandRunner(&runner);
    }
    void TearDown() override {
        // The recorders are members of this fixture, so the global pointers to them must be taken
        // back before it is destroyed.
        zek::os::setSystemActions(nullptr);
        platform::setCommandRunner(nullptr);
    }
    static inline std::string root;
    zek::os::RecordingSystemActions actions;
    platform::RecordingCommandRunner runner;
    FakeLogging logging;
};

TEST_F(PowerButtonTest, HoldingThreeSecondsShutsDownWithItsReason) {
    auto centre = std::make_shared<zek::NotificationCenter>();
    ConfigUtil::getInstance().setNotificationCenter(eMsgType::SYSTEM, centre);
    ReasonRecorder recorder;
    Poco::NObserver<ReasonRecorder, SysShutdownReasonNotification> observer(recorder, &ReasonRecorder::on);
    centre->addObserver(observer);

    PowerButtonMonitorSubsystem button(logging.seams());
    button.handleOperation(PowerButtonMonitorSubsystem::PRESS_AND_HOLD_3_TO_10_SECS);
    // The observer refers to the local recorder, so it is taken off before that goes out of scope.
    centre->removeObserver(observer);
    ConfigUtil::getInstance().setNotificationCenter(eMsgType::SYSTEM, nullptr);

    EXPECT_EQ(recorder.reasons, std::vector<std::string>{"Shutdown"});
    const auto done = actions.actions();
    EXPECT_NE(std::find(done.begin(), done.end(), std::string("script ") + zek::os::kPowerDownScript),
              done.end());
}

// Goes through the three outcomes of one gesture: start, stop and, with par.button.rot on, a flip
// of the rotation mode.
TEST_F(PowerButtonTest, TriplePressStartsStopsOrSwitchesRotation) {
    PowerButtonMonitorSubsystem button(logging.seams());
    button.handleOperation(3);  // nothing records: start
    EXPECT_EQ(logging.started, 1);
    logging.active = true;
    button.handleOperation(3);  // something records: stop
    EXPECT_EQ(logging.disabled, 1);

    // From here the presses must leave the recording alone although it is still marked active: the
    // mode goes from off to on and back, while the counts of starts and stops stay at 1.
    ASSERT_EQ(ConfigUtil::getInstance().setBool("par.button.rot", true, false), 0);
    button.handleOperation(3);
    bool mode = false;
    ASSERT_EQ(ConfigUtil::getInstance().getBool("par.log.rot.mode", mode), 0);
    EXPECT_TRUE(mode);
    button.handleOperation(3);
    ASSERT_EQ(ConfigUtil::getInstance().getBool("par.log.rot.mode", mode), 0);
    EXPECT_FALSE(mode);
    EXPECT_EQ(logging.updated, 2);
    EXPECT_EQ(logging.started, 1);
    EXPECT_EQ(logging.disabled, 1);
    ConfigUtil::getInstance().setBool("par.button.rot", false, false);
}

// One button takes a parameter reset, a failed factory reset and a successful one in turn. The
// recorders keep adding up, so the later expectations include the earlier steps.
TEST_F(PowerButtonTest, ResetsRemoveTheFilesResetTheModuleAndReboot) {
    PowerButtonMonitorSubsystem button(logging.seams());
    button.handleOperation(4);
    EXPECT_FALSE(std::filesystem::exists(root + "/app.xml"));
    EXPECT_FALSE(std::filesystem::exists(root + "/tolk.xml"));
    EXPECT_TRUE(std::filesystem::exists(root + "/persist.xml"));
    // The parameter reset runs no command; the erase script belongs to the factory reset alone.
    EXPECT_TRUE(runner.commands().empty());
    ConfigUtil::getInstance().setBool("par.button.rot", false, true);  // a later set does not bring it back
    EXPECT_FALSE(std::filesystem::exists(root + "/tolk.xml"));

    // The erase script fails: nothing else is removed, the module keeps its data, no reboot.
    runner.setStatus(1);
    button.handleOperation(5);
    EXPECT_TRUE(std::filesystem::exists(root + "/persist.xml"));
    ASSERT_EQ(runner.argumentVectors().size(), 1u);
    // The program and its argument are separate entries, and the path carries the test root in
    // front.
    EXPECT_EQ(runner.argumentVectors()[0],
              (std::vector<std::string>{root + "/etc/config_erase_all.sh", "erase"}));
    EXPECT_EQ(logging.resets, (std::vector<std::string>{"Config"}));
    auto done = actions.actions();
    // The one reboot is that of the parameter reset; the failed factory reset must not add a
    // second.
    EXPECT_EQ(std::count(done.begin(), done.end(), std::string("script ") + zek::os::kRebootScript), 1);

    // It erases: the persistent file goes, the module is reset and the receiver reboots.
    runner.setStatus(0);
    button.handleOperation(5);
    EXPECT_FALSE(std::filesystem::exists(root + "/persist.xml"));
    EXPECT_EQ(logging.resets, (std::vector<std::string>{"Config", "all"}));
    done = actions.actions();
    EXPECT_EQ(std::count(done.begin(), done.end(), std::string("script ") + zek::os::kRebootScript), 2);
    // Three gestures set the LED once each and the two reboots once more each: 3 + 2 = 5.
    EXPECT_EQ(std::count(done.begin(), done.end(), "led"), 5);  // at each press and in each reboot
}

TEST_F(PowerButtonTest, CodesFromAFifoActAndAHangUpReopensIt) {
    const std::string fifo = root + "/dev/power_button";
    // An earlier test may have left something at this name in the shared root, and mkfifo fails on
    // an existing one.
    std::filesystem::remove(fifo);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    PowerButtonMonitorSubsystem button(logging.seams());
    button.startMonitor();

    // Opening a FIFO for writing blocks until a reader has it open, so this also waits for the
    // monitor to be ready. The write end is returned still open, because closing it is what the
    // monitor sees as a hang-up.
    auto send = [&](std::uint32_t code) {
        const int w = open(fifo.c_str(), O_WRONLY);
        EXPECT_GE(w, 0);
        EXPECT_EQ(write(w, &code, sizeof code), static_cast<ssize_t>(sizeof code));
        return w;
    };
    // Waits up to 300 times 10 ms, about 3 seconds, and returns the last value, so that a failed
    // expectation prints the count reached.
    auto waitFor = [](const std::atomic<int>& n, int value) {
        for (int i = 0; i < 300 && n < value; ++i)
            std::this_thread::sleep_for(10ms);
        return n.load();
    };
    int w = send(3);
    // Waiting for the action proves that the first code has been read, so the two bytes that
    // follow can't be taken together with it.
    EXPECT_EQ(waitFor(logging.started, 1), 1);
    std::uint32_t unknown = 7;
    ASSERT_EQ(write(w, &unknown, 2), 2);  // a short read is dropped
    close(w);                             // the writer hangs up
    // Longer than the 100 ms pause before reopening, so the next code meets a freshly opened FIFO.
    std::this_thread::sleep_for(300ms);
    w = send(3);
    EXPECT_EQ(waitFor(logging.started, 2), 2);
    close(w);

    // With no writer left, no data can end the monitor's wait or its pause; the wake-up pipe has
    // to. The time limit turns a hang into a reported failure.
    auto stopped = std::async(std::launch::async, [&] { button.uninitialize(); });
    EXPECT_EQ(stopped.wait_for(60s), std::future_status::ready) << "uninitialize waits for the device";
}

// A megabyte of zeros is 262 144 unknown codes: said once a stretch and counted, not a line each
// (that was 16 MB of log in a second); a known code that follows still acts.
TEST_F(PowerButtonTest, AFloodOfUnknownCodesIsSaidOnceAStretchAndCounted) {
    const std::string fifo = root + "/dev/power_button";
    std::filesystem::remove(fifo);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    PowerButtonMonitorSubsystem button(logging.seams());
    testsupport::LogCapture lines("PowerButtonMonitorSubsystem");  // once the button set its logger up
    Poco::Logger::get("PowerButtonMonitorSubsystem").setLevel(Poco::Message::PRIO_NOTICE);  // as shipped
    button.startMonitor();
    // Blocks until the monitor has opened its end, so no byte is written before there is a reader.
    const int w = open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(w, 0);
    const std::string zeros(1024 * 1024, '\0');
    // A write to a pipe may take only part of the data, so the loop goes on from what was
    // accepted.
    for (std::size_t done = 0; done < zeros.size();) {
        const ssize_t n = write(w, zeros.data() + done, zeros.size() - done);
        ASSERT_GT(n, 0);
        done += static_cast<std::size_t>(n);
    }
    const std::uint32_t record = PowerButtonMonitorSubsystem::PRESS_3_TIMES_IN_2_SECS;
    ASSERT_EQ(write(w, &record, sizeof record), static_cast<ssize_t>(sizeof record));
    const std::string counted = " power button codes not supported since the first was logged";
    // Waits for both the action and a logged count, at most 1200 times 100 ms, which is two
    // minutes, to leave room for a slow machine.
    for (int i = 0; i < 1200 && (logging.started == 0 || lines.count(counted) == 0); ++i)
        std::this_thread::sleep_for(100ms);
    close(w);
    button.uninitialize();
    EXPECT_EQ(logging.started, 1) << "the code after the flood acted";

    // However the stretches fell on a busy machine: a few lines, and every code counted once.
    const std::string text = lines.all();
    const std::size_t said = lines.count("Not supported/Unknown operation: 0\n");
    std::size_t counts = 0, total = 0;
    for (auto at = text.find(counted); at != std::string::npos; at = text.find(counted, at + 1)) {
        // When the count stands in the first line, rfind finds nothing and returns npos; adding 1
        // wraps that to 0, the start of the text.
        const auto begin = text.rfind('\n', at) + 1;
        total += std::stoull(text.substr(begin, at - begin));
        ++counts;
    }
    EXPECT_GE(said, 1u);
    EXPECT_LE(said, 10u) << "a line a code";
    // A stretch of one code has a full line but no count, so said - counts is the number of such
    // stretches. If the flood splits into 262143 codes and 1, the total is 262143, said is 2 and
    // counts is 1, which again gives 262144.
    EXPECT_EQ(total + (said - counts), 1024u * 1024 / 4) << text.substr(0, 2000);
}

// Only the driver's device (or a FIFO standing in for it) gives gestures: a file of codes, a link
// to one or a folder at its name is refused with the line of a missing device, and nothing acts.
TEST_F(PowerButtonTest, AFileOrFolderAtTheDeviceNameIsNeverReadAsGestures) {
    const std::string device = root + "/dev/power_button";
    const std::uint32_t code = PowerButtonMonitorSubsystem::PRESS_3_TIMES_IN_2_SECS;
    const std::string codes(reinterpret_cast<const char*>(&code), sizeof code);
    // The files hold two valid recording codes, so reading either of them would start logging and
    // show up in the last check.
    const std::vector<std::pair<std::string, std::function<void()>>> shapes = {
        {"a regular file", [&] { writeFile(device, codes + codes); }},
        {"a link to a file",
         [&] {
             writeFile(root + "/codes", codes + codes);
             std::filesystem::create_symlink(root + "/codes", device);
         }},
        {"a folder", [&] { std::filesystem::create_directory(device); }},
    };
    for (const auto& [shape, plant] : shapes) {
        // Removes a link itself and not the file it points to, and also clears what the round
        // before planted.
        std::filesystem::remove_all(device);
        plant();
        PowerButtonMonitorSubsystem button(logging.seams());
        testsupport::LogCapture lines("PowerButtonMonitorSubsystem");
        button.startMonitor();
        // The line comes from the monitor's thread, so it is polled for, up to 30 seconds, before
        // it is counted.
        for (int i = 0; i < 600 && lines.count("Can't open /dev/power_button") == 0; ++i)
            std::this_thread::sleep_for(50ms);
        EXPECT_EQ(lines.count("Can't open /dev/power_button"), 1u) << shape;
        auto stopped = std::async(std::launch::async, [&] { button.uninitialize(); });
        EXPECT_EQ(stopped.wait_for(60s), std::future_status::ready) << shape;
        EXPECT_EQ(logging.started, 0) << shape;
    }
    std::filesystem::remove_all(device);
}

TEST_F(PowerButtonTest, WithoutTheDeviceTheMonitorIdlesAndStops) {
    PowerButtonMonitorSubsystem button(logging.seams("/dev/no_such_button"));
    button.startMonitor();
    // Gives the thread time to find no device and enter its idle wait, which uninitialize then has
    // to end.
    std::this_thread::sleep_for(50ms);
    button.uninitialize();
    EXPECT_EQ(logging.started, 0);
}

}  // namespace
