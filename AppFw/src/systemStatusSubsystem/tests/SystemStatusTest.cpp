#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <Poco/AutoPtr.h>
#include <Poco/Channel.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>
#include <Poco/NObserver.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "LogCapture.h"
#include "TestSupport.h"
#include "config/ConfigUtil.h"
#include "notification/MsgNotification.h"
#include "notification/NotificationCenter.h"
#include "notificationCacheSubsystem/MsgNotificationManager.h"
#include "notificationCacheSubsystem/MsgReportWatchdog.h"
#include "notificationCacheSubsystem/NotificationCacheSubsystem.h"
#include "osActions/OsActions.h"
#include "platform/RootPath.h"
#include "systemStatusSubsystem/SystemStatusSubsystem.h"
#include "zekMessages/ZekMsgBuilders.h"

namespace {

using testsupport::readFile;
using testsupport::writeFile;
namespace fs = std::filesystem;

class RecordingChannel : public Poco::Channel {
  public:
    void log(const Poco::Message& msg) override {
        std::lock_guard<std::mutex> lock(m);
        lines.push_back(msg.getText());
    }
    std::vector<std::string> copy() {
        std::lock_guard<std::mutex> lock(m);
        return lines;
    }
    std::mutex m;
    std::vector<std::string> lines;
};

std::string frameCL(const std::string& body) {
    TOLK::CLZekMsg msg;
    msg.setBody(body);
    msg.generateZekMessage();
    return msg.zekMsg;
}

// A /proc/<pid>/stat line with the given name and the four CPU times.
std::string pidStat(int pid, const std::string& name, unsigned utime, unsigned stime = 0) {
    return fmt::format("{} ({}) S 1 1 1 0 -1 4194560 100 0 0 0 {} {} 0 0 20 0 1 0 100 1000 10\n", pid, name,
                       utime, stime);
}

class SystemStatusTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        static testsupport::TempDir dir{"systemstatus"};
        platform::setRootDirForTesting(dir.path());
        writeFile(dir / "app.xml",
                  "<config><watchdog_threshold_secs>1</watchdog_threshold_secs><debug_config>"
                  "<MsgNotificationManager_level>8</MsgNotificationManager_level>"
                  "<messages_file_name>~/log/messages</messages_file_name><messages_max_size>10K</"
                  "messages_max_size>"
                  "<messages_nom_size>bad</messages_nom_size></debug_config></config>");
        ASSERT_EQ(ConfigUtil::getInstance().ConfigInitialize(dir / "app.xml"), 0);
    }
    void SetUp() override { fs::create_directories(proc.path()); }

    SystemStatusSubsystem::Seams seams() {
        SystemStatusSubsystem::Seams s;
        s.procDir = proc.path();
        s.moduleLoad = [] { return 7; };
        s.restart = [this] { ++restarts; };
        return s;
    }
    void put(const std::string& rel, const std::string& text) {
        fs::create_directories(fs::path(proc / rel).parent_path());
        writeFile(proc / rel, text);
    }

    testsupport::TempDir proc{"systemstatus-proc"};
    int restarts = 0;
};

TEST_F(SystemStatusTest, SizeTexts) {
    SystemStatusSubsystem s(seams());
    const std::vector<std::pair<std::string, std::uint32_t>> cases = {
        {"10M", 10485760}, {"8192K", 8388608}, {"1K", 1024}, {"1024", 0},  {"10m", 0},
        {"", 0},           {"K", 0},           {"xM", 0},    {"4096M", 0},  // 2^32: the low 32 bits
        {"4097M", 1048576}};
    for (const auto& [text, bytes] : cases)
        EXPECT_EQ(s.convertStrToUint32(text), bytes) << text;
}

TEST_F(SystemStatusTest, SettingsFromTheConfigurationWithDefaultsForUnusableOnes) {
    SystemStatusSubsystem s(seams());
    s.readSizeSettings();
    EXPECT_EQ(s.messagesFileName(), platform::homeDir() + "/log/messages");
    EXPECT_EQ(s.maxMessagesSizeBytes(), 10240u);
    EXPECT_EQ(s.nomMessagesSizeBytes(), SystemStatusSubsystem::kDefaultNomSize);
}

TEST_F(SystemStatusTest, MessageFormatRoundsAndPads) {
    SystemStatusSubsystem::SysCpuUtil p;
    p.user = 17;
    p.system = 8;
    p.iowait = 2;
    p.idle = 72;
    p.busy = 28;
    EXPECT_EQ(SystemStatusSubsystem::generateMessageCL(23, 11, p,
                                                       {{{"sshd", 4.2}, {"kworker/0:1", 1.0}, {"N/A", 0}}}),
              frameCL(",MOSC:23,BRAN:11,IDLE:72,LOAD:28,US:17,SY:08,NI:00,WA:02,sshd:04,kwor:01,N/A:00@"));

    const std::string framed =
        SystemStatusSubsystem::generateMessageCL(5, 255, {}, {{{"abc", 4.6}, {"xy", 0.5}, {"p", 1.5}}});
    EXPECT_EQ(framed.substr(0, 5), fmt::format("CL{:03X}", framed.size() - 6));
    EXPECT_NE(framed.find(",MOSC:05,BRAN:255,IDLE:00,LOAD:00,US:00,SY:00,NI:00,WA:00,abc:05,xy:00,p:02@"),
              std::string::npos);
    EXPECT_EQ(framed.back(), '\n');
    EXPECT_NE(SystemStatusSubsystem::generateMessageCL(0, 0, {}, {{{"a", 100.0}, {"b", 2.5}, {"c", 0}}})
                  .find("a:100,b:02,c:00@"),
              std::string::npos);
}

TEST_F(SystemStatusTest, PercentagesOfTheIdleShare) {
    using U = SystemStatusSubsystem::SysCpuUtil;
    struct Case {
        U current, previous;
        std::uint64_t idle, load;
    } cases[] = {
        {{0, 0, 0, 0, 100, 0, 100}, {}, 100, 0},
        {{1, 0, 0, 0, 99, 1, 100}, {}, 99, 1},
        {{10, 0, 0, 0, 190, 10, 200}, {5, 0, 0, 0, 95, 5, 100}, 95, 5},
        {{}, {}, 0, 0},  // nothing read: no division
        {{}, {10, 0, 0, 0, 90, 10, 100}, 0, 0},
    };
    for (const Case& c : cases) {
        const U p = SystemStatusSubsystem::percentages(c.current, c.previous);
        EXPECT_EQ(p.idle, c.idle);
        EXPECT_EQ(p.busy, c.load);
        EXPECT_EQ(p.total, 0u);
    }
}

TEST_F(SystemStatusTest, CyclesOverAProcTreeShareOutTheDeltas) {
    put("stat", "cpu  100 0 50 800 50 10 0 0 0 0\ncpu0 100 0 50 800 50 10 0 0 0 0\nintr 1\n");
    put("self/stat", pidStat(42, "Brandel", 30, 20));
    put("42/stat", pidStat(42, "Brandel", 30, 20));
    put("100/stat", pidStat(100, "my proc) x", 100));
    put("200/stat", pidStat(200, "sshd", 40));
    put("300/stat", pidStat(300, "idle", 0));
    put("net/dev", "");

    auto centre = std::make_shared<zek::NotificationCenter>();
    std::vector<std::string> posted;
    struct Catcher {
        std::vector<std::string>& out;
        void on(const Poco::AutoPtr<ZekNotification<166>>& n) { out.push_back(n->getMessage()); }
    } catcher{posted};
    Poco::NObserver<Catcher, ZekNotification<166>> observer(catcher, &Catcher::on);
    centre->addObserver(observer);

    SystemStatusSubsystem s(seams());
    s.setNotificationCenter(centre);
    // The first cycle reports the averages since boot; every process's whole time is its delta.
    const std::string first = s.cycle();
    EXPECT_EQ(first,
              frameCL(",MOSC:07,BRAN:05,IDLE:80,LOAD:20,US:10,SY:05,NI:00,WA:05,my p:10,sshd:04,N/A:00@"));

    // iowait goes back, pid 200 is a new process with less time, pid 400 is new.
    put("stat", "cpu  200 0 100 1660 40 20 0 0 0 0\n");
    put("self/stat", pidStat(42, "Brandel", 50, 20));
    put("100/stat", pidStat(100, "my proc) x", 150));
    put("200/stat", pidStat(200, "sshd", 10));
    put("400/stat", pidStat(400, "kworker/0:1", 30));
    const std::string second = s.cycle();
    EXPECT_EQ(second,
              frameCL(",MOSC:07,BRAN:02,IDLE:86,LOAD:14,US:10,SY:05,NI:00,WA:00,my p:05,kwor:03,sshd:01@"));

    // The counters cannot be read: nothing to share out.
    fs::remove(proc / "stat");
    EXPECT_EQ(s.cycle(),
              frameCL(",MOSC:07,BRAN:00,IDLE:00,LOAD:00,US:00,SY:00,NI:00,WA:00,N/A:00,N/A:00,N/A:00@"));
    ASSERT_EQ(posted.size(), 3u);
    EXPECT_EQ(posted[0], first);
    centre->removeObserver(observer);
}

TEST_F(SystemStatusTest, WithoutProcessFoldersTheOwnLoadHeadsTheTable) {
    put("stat", "cpu  100 0 50 800 50 10 0 0\n");
    put("self/stat", pidStat(42, "Brandel", 100));
    SystemStatusSubsystem s(seams());
    EXPECT_EQ(s.cycle(),
              frameCL(",MOSC:07,BRAN:10,IDLE:80,LOAD:20,US:10,SY:05,NI:00,WA:05,BRAN:10,N/A:00,N/A:00@"));
}

TEST_F(SystemStatusTest, AProcessThatEndsDuringTheScanIsSkippedWithoutAnError) {
    put("stat", "cpu  100 0 50 800 50 10 0 0\n");
    put("self/stat", pidStat(42, "Brandel", 100));
    put("200/stat", pidStat(200, "sshd", 40));
    fs::create_directories(proc / "300");  // its stat file went with the process
    put("400/stat", "");                   // reaped while being read
    SystemStatusSubsystem s(seams());
    // After the subsystem has taken its logger, which sets the logger's channel and level.
    testsupport::LogCapture log("SystemStatusSubsystem");

    EXPECT_EQ(s.cycle(),
              frameCL(",MOSC:07,BRAN:10,IDLE:80,LOAD:20,US:10,SY:05,NI:00,WA:05,sshd:04,N/A:00,N/A:00@"));
    EXPECT_EQ(log.count("Failed to open"), 0u) << log.all();
    // Its own stat file is not a process that may end: missing, it stays an error.
    fs::remove(proc / "self/stat");
    s.cycle();
    EXPECT_EQ(log.count("Failed to open"), 1u) << log.all();
    EXPECT_EQ(log.count("SystemStatusSubsystem::readProcPidStat: Failed to open /proc/self/stat"), 1u);
}

TEST_F(SystemStatusTest, TruncationKeepsTheNewestBytesOnceTheMaximumIsReached) {
    SystemStatusSubsystem s(seams());
    const std::string log = proc / "messages";
    std::string text;
    for (int i = 0; i < 100; ++i)
        text += static_cast<char>('a' + i % 26);

    writeFile(log, text.substr(0, 99));
    s.truncateLogFile(log, 40, 100);
    EXPECT_EQ(readFile(log), text.substr(0, 99));

    writeFile(log, text);
    s.truncateLogFile(log, 40, 100);
    EXPECT_EQ(readFile(log), text.substr(60));

    // A kept size at or above the maximum keeps the file as it is, never padded.
    writeFile(log, text);
    s.truncateLogFile(log, 120, 100);
    EXPECT_EQ(readFile(log), text);
    s.truncateLogFile(log, 100, 100);
    EXPECT_EQ(readFile(log), text);

    // No file (the log partition was emptied): nothing to cut and no line, at every look.
    testsupport::LogCapture lines("SystemStatusSubsystem");
    for (int i = 0; i < 3; ++i)
        s.truncateLogFile(proc / "missing", 40, 100);
    EXPECT_EQ(lines.count("exception"), 0u) << lines.all();
}

// The system log is cut in place only when it is a regular file of its own name: a link to a file
// elsewhere is never cut through, and goes aside with a line; a FIFO holds nothing.
TEST_F(SystemStatusTest, TruncationNeverCutsThroughALinkNorWaitsOnAFifo) {
    SystemStatusSubsystem s(seams());
    const std::string log = proc / "messages";
    const std::string outside = proc / "outside.txt";
    const std::string text(200, 'x');
    for (const bool link : {true, false}) {
        SCOPED_TRACE(link ? "a link" : "a FIFO");
        std::filesystem::remove(log);
        writeFile(outside, text);
        if (link) {
            std::filesystem::create_symlink(outside, log);
        } else {
            ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
        }
        testsupport::LogCapture lines("SystemStatusSubsystem");
        auto cut = std::async(std::launch::async, [&] { s.truncateLogFile(log, 40, 100); });
        if (cut.wait_for(std::chrono::seconds(30)) == std::future_status::timeout) {
            ADD_FAILURE() << "the cut waited";
            const int peer = ::open(log.c_str(), O_RDWR | O_NONBLOCK);
            cut.get();
            ::close(peer);
            continue;
        }
        cut.get();
        EXPECT_EQ(readFile(outside), text);
        EXPECT_NE(lines.all().find(log + " is no regular file: set aside as " + log + ".damaged"),
                  std::string::npos)
            << lines.all();
    }
}

TEST_F(SystemStatusTest, AWriterStuckInsideWriteRestartsTheProgramOnce) {
    zek::os::RecordingSystemActions actions;
    zek::os::setSystemActions(&actions);
    Poco::AutoPtr<RecordingChannel> channel(new RecordingChannel);
    Poco::Logger::get("MsgNotificationManager").setChannel(channel);
    Poco::Logger::get("MsgNotificationManager").setLevel(Poco::Message::PRIO_TRACE);

    std::mutex m;
    std::condition_variable cv;
    bool inside = false, release = false;
    Poco::AutoPtr<NotificationCacheSubsystem> cache{new NotificationCacheSubsystem()};
    MsgNotificationManager manager(
        "tcp_stuck",
        [&](const Poco::AutoPtr<MsgNotification>&) {
            std::unique_lock lock(m);
            inside = true;
            cv.notify_all();
            cv.wait(lock, [&] { return release; });
        },
        cache.get());
    std::thread writer([&] {
        manager.write(new ZekMsgNotification(util::notification::RVS_PV, "PV", Poco::Timestamp()),
                      MsgSubscription{util::notification::RVS_PV, 1000, 0, 0, 0});
    });
    {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return inside; });
    }

    auto s = seams();
    s.restart = nullptr;  // the real restart, through the recording actions
    SystemStatusSubsystem status(s);
    status.cycle();
    EXPECT_TRUE(actions.actions().empty());  // within the threshold of 1 s
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    status.cycle();
    status.cycle();
    {
        std::lock_guard lock(m);
        release = true;
    }
    cv.notify_all();
    writer.join();

    const auto done = actions.actions();
    EXPECT_EQ(std::count(done.begin(), done.end(), "sigterm"), 1);
    const auto lines = channel->copy();
    EXPECT_NE(
        std::find(lines.begin(), lines.end(),
                  "!!!! MsgNotificationManager[tcp_stuck]::write() is deadlocked. Killing Brandel  !!!!"),
        lines.end());
    EXPECT_EQ(MsgReportWatchdog::instance().activeWrites(), 0u);
    zek::os::setSystemActions(nullptr);
    manager.unsubscribeAll();
}

TEST_F(SystemStatusTest, StartAndUninitializeEndTheThreadPromptly) {
    put("stat", "cpu  100 0 50 800 50 10 0 0\n");
    // An hour between cycles: a stop that waited out the period would not return below.
    ConfigUtil::getInstance().addString("cpu.util_period", "3600");
    SystemStatusSubsystem s(seams());
    s.start();
    s.start();  // only logged
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto stopped = std::async(std::launch::async, [&] { s.uninitialize(); });
    EXPECT_EQ(stopped.wait_for(std::chrono::seconds(60)), std::future_status::ready)
        << "uninitialize waits for the cycle";
    ConfigUtil::getInstance().remove("cpu.util_period");
}

// What the kernel's ticks may drift from the wall clock, a second of span.
constexpr double kTickDrift = 0.01;

// A child spinning one processor, sampled through the machine's own /proc 2 s apart.
// The monitor's figures are the kernel's: a spinning child's processor time as the monitor reads
// it matches the child's own CPU clock over the same interval, and the total it divides by is the
// machine's time on every processor. Whatever share a busy machine gives the child.
TEST_F(SystemStatusTest, ASpinningChildsTimeIsTheKernelsOwnFigure) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        volatile unsigned long spin = 0;
        for (;;)
            spin = spin + 1;
    }
    clockid_t childClock{};
    ASSERT_EQ(clock_getcpuclockid(child, &childClock), 0);
    const auto cpuSeconds = [&] {
        timespec t{};
        clock_gettime(childClock, &t);
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
    };
    SystemStatusSubsystem::Seams real;
    real.moduleLoad = [] { return 0; };
    real.restart = [this] { ++restarts; };
    SystemStatusSubsystem s(real);
    const std::string id = std::to_string(child);
    SystemStatusSubsystem::SysCpuUtil a, b;
    s.cycle();
    // Each of the monitor's readings lies between two of the clock it is compared with: a reading
    // that a loaded machine makes late only widens the bracket, never breaks it.
    const auto wall0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(s.readProcStatData(a));
    const auto wall1 = std::chrono::steady_clock::now();
    const double k0 = cpuSeconds();
    const std::uint64_t t1 = s.readProcPidStat(id).second;
    const double k1 = cpuSeconds();
    // Two seconds of the child's own time, however long a loaded machine takes to give it: a
    // span that the ticks' lag at its ends leaves a few per cent to tell a wrong total by.
    const auto deadline = wall1 + std::chrono::seconds(120);
    while (cpuSeconds() - k1 < 2.0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::string message = s.cycle();
    const auto wall2 = std::chrono::steady_clock::now();
    ASSERT_TRUE(s.readProcStatData(b));
    const auto wall3 = std::chrono::steady_clock::now();
    const double k2 = cpuSeconds();
    const std::uint64_t t2 = s.readProcPidStat(id).second;
    const double k3 = cpuSeconds();
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);

    EXPECT_EQ(message.substr(0, 2), "CL");
    const double tick = 1.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
    const double monitor = static_cast<double>(t2 - t1) * tick;
    ASSERT_GE(k2 - k1, 2.0) << "the child ran for two seconds";
    // Tick counts lag the CPU clock by up to a tick at either end.
    EXPECT_GE(monitor, k2 - k1 - 3 * tick);
    EXPECT_LE(monitor, k3 - k0 + 3 * tick);
    const auto seconds = [](auto d) { return std::chrono::duration<double>(d).count(); };
    const double total = static_cast<double>(SystemStatusSubsystem::totalDelta(b, a)) * tick;
    const double cpus = static_cast<double>(sysconf(_SC_NPROCESSORS_ONLN));
    // Every processor's time, which the kernel counts in ticks of its own: a tick of lag at either
    // end, and on a virtual machine whose host is loaded a drift of the ticks against the wall
    // clock that grows with the span (0.7 % over 7 s seen). A field left out or counted twice is
    // off by more, even over the shortest span.
    const auto margin = [&](double span) { return cpus * (3 * tick + kTickDrift * span); };
    const double inner = seconds(wall2 - wall1), outer = seconds(wall3 - wall0);
    EXPECT_GE(total, inner * cpus - margin(inner)) << "every processor's time";
    EXPECT_LE(total, outer * cpus + margin(outer)) << "every processor's time";
    EXPECT_EQ(restarts, 0);
}

// The busiest processes are every account's: the stat file of a process of another account
// (nobody's, when the tests run as root), in a folder that account owns, is read as our own.
TEST_F(SystemStatusTest, AnotherAccountsProcessIsReadToo) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(1);
        execl("/bin/sleep", "sleep", "600", static_cast<char*>(nullptr));
        _exit(1);
    }
    SystemStatusSubsystem::Seams real;
    real.moduleLoad = [] { return 0; };
    real.restart = [this] { ++restarts; };
    SystemStatusSubsystem s(real);
    testsupport::LogCapture log("SystemStatusSubsystem");
    std::string name;
    for (int i = 0; i < 600 && name != "sleep"; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        name = s.readProcPidStat(std::to_string(child)).first;
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    EXPECT_EQ(name, "sleep");
    EXPECT_EQ(log.count("Failed to open"), 0u) << log.all();
}

}  // namespace
