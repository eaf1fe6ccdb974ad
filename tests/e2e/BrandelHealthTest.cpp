#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "BrandelHarness.h"
#include "TestSupport.h"
#include "mcusim/SimulatedMcu.h"
#include "mcusim/SimulatorServer.h"

namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;

// One line to the simulator's control port; its answer.
std::string control(int port, const std::string& line) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        const std::string text = line + "\n";
        if (::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size())) {
            char c;
            while (::recv(fd, &c, 1, 0) == 1 && c != '\n')
                answer += c;
        }
    }
    ::close(fd);
    return answer;
}

// Brandel with the module simulator replaying a real log at its own pace: the health monitor
// restarts the program (SIGTERM to itself) when the module reboots or its status goes stale.
class BrandelHealthTest : public ::testing::Test {
  protected:
    // With `replay`, the module replays the 42-s log, which carries ReceiverStatus whatever is
    // asked; without it, the module's built-in scenario sends only the blocks asked for.
    void run(const std::string& fault, const std::string& expected, bool replay = true) {
        std::string data;
        if (replay) {
            ZEK_SHARED_DATA_OR_SKIP(shared);
            data = shared;
        }
        const int commandPort = testsupport::freeLoopbackPort();
        const int sbfPort = testsupport::freeLoopbackPort();
        const int controlPort = testsupport::freeLoopbackPort();
        const std::string root = dir / "root";
        testsupport::makeRoot(
            root, {"--module", "127.0.0.1:" + std::to_string(commandPort), "--sbf-port",
                   std::to_string(sbfPort), "--shell-port", std::to_string(testsupport::freeLoopbackPort())});
        const std::string config = root + "/home/root/config";
        std::string app = testsupport::readFile(config + "/AppFwConfig.xml");
        const std::string tag = "<mosaic_config>";
        const auto at = app.find(tag);
        ASSERT_NE(at, std::string::npos);
        app.insert(at + tag.size(),
                   "<health_poll_ms>500</health_poll_ms><health_stale_limit_ms>3000</health_stale_limit_ms>");
        // The health lines ("UpTime:") are information; a shipped receiver logs notices and up.
        const std::string all = "<all_level>5</all_level>";
        ASSERT_NE(app.find(all), std::string::npos);
        app.replace(app.find(all), all.size(), "<all_level>6</all_level>");
        testsupport::writeFile(config + "/AppFwConfig.xml", app);

        mcusim::SimulatedMcu mcu;
        mcusim::SimulatorServer mcuServer(mcu, root + "/dev/spidev1.0", root + "/dev/i2c-1");
        mcuServer.start();
        std::vector<std::string> simArgs = {
            GNSS_SIM_PATH, "--command-port", std::to_string(commandPort), "--sbf-port", std::to_string(sbfPort),
            "--nmea-port", std::to_string(testsupport::freeLoopbackPort()), "--control-port",
            std::to_string(controlPort), "--password1", "tivek", "--password2", "P4nd0rw1ck"};
        if (replay) {
            simArgs.push_back("--replay");
            simArgs.push_back(data + "/sbf/sbf_mosaic_2020-09-18_all-streams_42s.sbf");
        }
        ChildProcess sim(simArgs, {}, dir.path());
        ASSERT_TRUE(sim.waitForOutput("gnss-module-sim: ready", 10s)) << sim.out() << sim.err();
        ChildProcess brandel(
            {BRANDEL_PATH, "--config", config + "/AppFwConfig.xml", "--tolkConfig",
             config + "/TolkConfig.xml", "--tolkPersistConfig", config + "/TolkPersistConfig.xml"},
            {{"ZEK_ROOT", root}, {"ASAN_OPTIONS", "detect_leaks=0"}}, dir.path());
        // Healthy first: a few polls see the up time move (the console log is on standard error).
        for (int i = 0; i < 300 && brandel.err().find("UpTime:") == std::string::npos; ++i) {
            std::this_thread::sleep_for(100ms);
        }
        ASSERT_NE(brandel.err().find("UpTime:"), std::string::npos) << brandel.err().substr(0, 4000);
        std::this_thread::sleep_for(3s);
        EXPECT_FALSE(brandel.wait(0ms).has_value()) << "restarted while healthy:\n"
                                                    << brandel.err().substr(0, 4000);
        EXPECT_EQ(control(controlPort, fault), "OK");
        const auto status = brandel.wait(30s);
        const std::string err = brandel.err();
        EXPECT_TRUE(status.has_value()) << "no restart after " << fault;
        EXPECT_NE(err.find(expected), std::string::npos)
            << err.substr(err.size() > 4000 ? err.size() - 4000 : 0);
        EXPECT_NE(err.find("unexpected MOSAIC's REBOOT DETECTED"), std::string::npos);
        if (!status)
            brandel.signal(SIGKILL);
        sim.signal(SIGTERM);
        sim.wait(10s);
    }
    testsupport::TempDir dir{"brandel-health"};
};

// A rebooting module drops its links, so the next health query fails.
TEST_F(BrandelHealthTest, AModuleRebootRestartsTheProgram) {
    run("reboot", "Call to Mosaic Failed");
}

TEST_F(BrandelHealthTest, AStaleModuleStatusRestartsTheProgram) {
    run("stale-status on", "Detected stale Mosaic time");
}

// No port asks for ReceiverStatus in the shipped configuration: the monitor asks for it, so a
// module that sends only what it is asked for still shows its up time, and its staleness.
TEST_F(BrandelHealthTest, TheMonitorAsksForTheStatusItWatches) {
    run("stale-status on", "Detected stale Mosaic time", false);
}

// The threads of a process but its main thread and the one of the name given.
std::vector<int> threadsBut(int pid, const std::string& name) {
    std::vector<int> found;
    std::error_code ec;
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::string comm = testsupport::readFile(task.path().string() + "/comm");
        while (!comm.empty() && comm.back() == '\n')
            comm.pop_back();
        const int tid = std::stoi(task.path().filename().string());
        if (comm != name && tid != pid)
            found.push_back(tid);
    }
    return found;
}

// The SBF reader alone running on (every other thread of the program stopped by this test as
// their tracer, the SBF dispatch and the log's writer among them), as after a machine froze:
// the reader's watchdog ends the program once its time-out has passed, and the last lines of the
// program's log say why.
TEST_F(BrandelHealthTest, AHeldSbfDispatchEndsTheProgramWithItsReasonInTheLog) {
    ZEK_SHARED_DATA_OR_SKIP(shared);
    const int commandPort = testsupport::freeLoopbackPort();
    const int sbfPort = testsupport::freeLoopbackPort();
    const std::string root = dir / "root";
    testsupport::makeRoot(
        root, {"--module", "127.0.0.1:" + std::to_string(commandPort), "--sbf-port", std::to_string(sbfPort),
               "--shell-port", std::to_string(testsupport::freeLoopbackPort())});
    e2e::BrandelUnderTest brandel(root);
    ASSERT_TRUE(e2e::insertAfter(brandel.config("AppFwConfig.xml"), "<mosaic_config>",
                                 "<SBF_stall_abort_ms>2000</SBF_stall_abort_ms>"));
    // Far more blocks a second than the reader keeps queued while the dispatch thread is held.
    auto sim = e2e::startModuleSim(
        GNSS_SIM_PATH, dir.path(), commandPort, sbfPort, testsupport::freeLoopbackPort(),
        {"--replay", shared + "/sbf/sbf_mosaic_2020-09-18_all-streams_42s.sbf", "--pace", "100"});
    ASSERT_TRUE(sim->waitForOutput("gnss-module-sim: ready", 10s)) << sim->out() << sim->err();
    ASSERT_TRUE(brandel.start(dir.path())) << brandel.output().substr(0, 4000);
    // Stopped anywhere, a thread may hold what the reader needs (a lock of the allocator): then
    // the reader waits too, and the threads are let go and held again.
    std::optional<int> ended;
    for (int attempt = 0; attempt < 3 && !ended; ++attempt) {
        // The SBF reader's thread name, cut to the 15 bytes the system keeps.
        std::vector<int> held;
        for (const int tid : threadsBut(brandel.process().pid(), "SBFMessagePubli")) {
            // A thread that ended meanwhile holds nothing back.
            if (::ptrace(PTRACE_SEIZE, tid, nullptr, nullptr) != 0)
                continue;
            int status = 0;
            if (::ptrace(PTRACE_INTERRUPT, tid, nullptr, nullptr) == 0 &&
                ::waitpid(tid, &status, __WALL) == tid)
                held.push_back(tid);
        }
        ASSERT_FALSE(held.empty()) << "no thread could be held: " << std::strerror(errno);
        // The held threads are reaped here, as their tracer, when the program ends.
        for (auto until = std::chrono::steady_clock::now() + 30s;
             !ended && std::chrono::steady_clock::now() < until;) {
            for (auto it = held.begin(); it != held.end();) {
                int status = 0;
                const int got = ::waitpid(*it, &status, __WALL | WNOHANG);
                it = got == *it && (WIFEXITED(status) || WIFSIGNALED(status)) ? held.erase(it) : it + 1;
            }
            ended = brandel.process().wait(100ms);
        }
        for (const int tid : held)
            ::ptrace(PTRACE_DETACH, tid, nullptr, nullptr);
    }
    sim->signal(SIGTERM);
    sim->wait(10s);
    ASSERT_TRUE(ended.has_value()) << "the program did not end";
    EXPECT_EQ(*ended, 128 + SIGABRT);
    // What the log's last lines hold: the console log is on standard error.
    const std::string err = brandel.process().err();
    const std::string tail = err.substr(err.size() > 2000 ? err.size() - 2000 : 0);
    EXPECT_NE(tail.find("SBF dispatch has taken none of"), std::string::npos) << tail;
    EXPECT_NE(tail.find("queued blocks for 2000 ms"), std::string::npos) << tail;
    EXPECT_NE(tail.find("[Fatal] Generating core file. Reboot initiated."), std::string::npos) << tail;
}

}  // namespace
