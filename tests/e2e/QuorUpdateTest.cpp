// quor_update as calder starts it, in a scratch root: outside programs are stand-ins found first
// on PATH (and nothing else is), the GNSS module is the simulator.
#include <fcntl.h>
#include <termios.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/inotify.h>

#include <atomic>
#include <mutex>

#include "BrandelHarness.h"
#include "HostilePackages.h"
#include "PackageBuilder.h"
#include "Pty.h"
#include "ScriptedBootloader.h"
#include "TestSupport.h"
#include "mcusim/SimulatedMcu.h"
#include "mcusim/SimulatorServer.h"
#include "platform/CommandRunner.h"
#include "platform/RootPath.h"
#include "platform/UpdateLock.h"
#include "platform/UpdateRecord.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string bytes(std::size_t n, unsigned seed) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(0x80 | ((i * 31 + seed + (i >> 9)) & 0x7f));
    return s;
}

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    for (const auto deadline = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < deadline;) {
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
}

std::uint64_t fnv(const std::string& text) {
    std::uint64_t hash = 1469598103934665603ull;
    for (unsigned char c : text) hash = (hash ^ c) * 1099511628211ull;
    return hash;
}

// One control line to the simulator; its answer.
std::string control(int port, const std::string& line) {
    platform::SystemCommandRunner runner;
    const auto r = runner.captureProgram(
        {"/bin/sh", "-c", "printf '%s\\n' \"$1\" | nc -q 1 127.0.0.1 \"$2\"", "sh", line, std::to_string(port)});
    return r.output;
}

class QuorUpdateProcess : public ::testing::Test {
protected:
    void SetUp() override {
        PROGRAM_OR_SKIP(mkimage, "mkimage");
        PROGRAM_OR_SKIP(nc, "nc");
    }

    // The root with the updater's private configuration, and the stand-ins.
    void prepare(const std::vector<std::string>& rootOptions) {
        testsupport::makeRoot(root.path(), rootOptions);
        fs::create_directories(standins);
        // Each stand-in notes its words; fwtool also leaves a status file and ends as told.
        for (const std::string name : {"kestrin", "killall", "pkill", "reboot"}) {
            standin(name, "");
        }
        standin("fwtool",
                "printf \"{'received': %s}\\n\" \"$(stat -c %s \"$2\" 2>/dev/null || echo 0)\" > \"$TMPDIR/fwtool_status.txt\"\n"
                "exit \"${FWTOOL_EXIT:-0}\"\n");
        // Only stand-ins are on PATH: a real reboot cannot be found.
        for (const std::string name : {"kestrin", "killall", "pkill", "reboot", "fwtool"}) {
            platform::SystemCommandRunner runner;
            const auto found = runner.captureProgram({"/bin/sh", "-c", "PATH=\"$1\"; command -v " + name, "sh", standins});
            ASSERT_EQ(found.output, standins + "/" + name + "\n") << name;
        }
    }

    // A program of the board's own folder, called by its path.
    static void sbinStandin(const std::string& path, const std::string& body) {
        testsupport::writeFile(path, "#!/bin/sh\nPATH=/usr/bin:/bin\n" + body);
        ::chmod(path.c_str(), 0755);
    }

    void standin(const std::string& name, const std::string& body) {
        const std::string path = standins + "/" + name;
        testsupport::writeFile(path, "#!/bin/sh\necho \"" + name + "${*:+ $*}\" >> '" + calls + "'\n" + body);
        ::chmod(path.c_str(), 0755);
    }

    std::string package(const std::vector<std::pair<std::string, std::string>>& parts, const std::string& name,
                        const std::string& keys, const std::vector<std::string>& options = {}) {
        std::vector<std::string> argv{testsupport::sourceDir() + "/updater/tools/make-package.sh", "-k", keys, "-o",
                                      packages / name, "-g", "4.15.0"};
        argv.insert(argv.end(), options.begin(), options.end());
        for (const auto& [key, content] : parts) {
            const std::string file = packages / (key + ".bin");
            testsupport::writeFile(file, content);
            argv.push_back(key + "=" + file);
        }
        platform::SystemCommandRunner runner;
        std::string output;
        EXPECT_EQ(runner.runProgramOutput(argv, [&](std::string_view p) { output += p; }), 0) << output;
        return packages / name;
    }

    struct Outcome {
        int status = -1;
        std::vector<std::string> progress;  // every distinct text read while it ran
    };

    // Runs quor_update on the package, reading the progress file as the web back end does (one
    // read call) until it ends.
    Outcome update(const std::string& path, int modulePort, const std::map<std::string, std::string>& extra = {}) {
        auto child = launch(path, modulePort, extra);
        Outcome outcome;
        const std::string progress = root / "home/root/config/calder/update_progress.txt";
        for (auto deadline = std::chrono::steady_clock::now() + 120s; std::chrono::steady_clock::now() < deadline;) {
            const std::string text = readOnce(progress);
            if (!text.empty() && (outcome.progress.empty() || outcome.progress.back() != text)) {
                outcome.progress.push_back(text);
            }
            if (auto status = child->wait(5ms)) {
                outcome.status = *status;
                break;
            }
        }
        const std::string tail = readOnce(progress);
        if (!tail.empty() && (outcome.progress.empty() || outcome.progress.back() != tail)) outcome.progress.push_back(tail);
        log = testsupport::readFile(logPath());
        return outcome;
    }

    std::string logPath() const { return root / "home/root/log//fw_quor_update.log"; }

    // The file as the web back end reads it: one read call.
    static std::string readOnce(const std::string& path) {
        char buffer[4096];
        ssize_t n = 0;
        if (const int fd = ::open(path.c_str(), O_RDONLY); fd >= 0) {
            n = ::read(fd, buffer, sizeof buffer);
            ::close(fd);
        }
        return std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0u);
    }

    std::unique_ptr<testsupport::ChildProcess> launch(const std::string& path, int modulePort,
                                                      const std::map<std::string, std::string>& extra = {}) {
        std::map<std::string, std::string> env{{"ZEK_ROOT", root.path()},
                                               {"PATH", standins},
                                               {"TMPDIR", root / "tmp"},
                                               {"QUOR_UPDATE_TIME_SCALE", "0.2"},
                                               // The simulated bootloaders answer late on a loaded machine.
                                               {"ZEK_STM32_EXTRA_TIMEOUTS", "6"},
                                               {"ASAN_OPTIONS", "detect_leaks=0"}};
        env.insert(extra.begin(), extra.end());
        return std::make_unique<testsupport::ChildProcess>(
            std::vector<std::string>{QUOR_UPDATE_PATH, "-f", path, "-i", "127.0.0.1", "-p", std::to_string(modulePort)},
            env, out.path());
    }

    std::vector<std::string> callLines() const {
        std::vector<std::string> lines;
        std::istringstream in(testsupport::readFile(calls));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    testsupport::TempDir root{"quor-e2e-root"};
    testsupport::TempDir packages{"quor-e2e-packages"};
    testsupport::TempDir out{"quor-e2e-out"};
    const std::string standins = root / "standins";
    const std::string calls = root / "calls.txt";
    std::string log;
};

// Every record read is one whole line, and "received" never falls.
void expectWholeRisingRecords(const std::vector<std::string>& records) {
    const std::regex form(
        R"re(\{"state":"(upgrading|done|failed)","size":(\d+),"received":(\d+),"module":"([A-Za-z ]*|Package refused: [^"\\]*)"\}\n)re");
    long long last = -1;
    for (const auto& record : records) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(record, m, form)) << record;
        const long long received = std::stoll(m[3]);
        EXPECT_GE(received, last) << record;
        EXPECT_LE(received, std::stoll(m[2])) << record;
        last = received;
    }
}

TEST_F(QuorUpdateProcess, ASignedPackageInstallsEverythingAndRebootsAnAlteredOneIsRefused) {
    const std::string firmware = bytes(150000, 1), antennas = bytes(4000, 2);
    const int modulePort = testsupport::freeLoopbackPort(), controlPort = testsupport::freeLoopbackPort();
    testsupport::ChildProcess module({GNSS_SIM_PATH, "--command-port", std::to_string(modulePort), "--sbf-port", "0",
                                      "--nmea-port", "0", "--control-port", std::to_string(controlPort),
                                      "--upload-size", std::to_string(firmware.size()), "--upload-size",
                                      std::to_string(antennas.size()), "--version-after-upload", "4.15.0"},
                                     {{"GNSS_SIM_PASSWORD1", "tivek"}, {"GNSS_SIM_PASSWORD2", "P4nd0rw1ck"}},
                                     out.path());
    ASSERT_TRUE(module.waitForOutput("gnss-module-sim: ready", 20s)) << module.err();
    prepare({"--no-module"});

    const std::string keys = root / "etc/quor_update/keys";
    // Signed with another key: refused before anything is stopped.
    testsupport::TempDir strangerKeys{"quor-e2e-keys"};
    platform::SystemCommandRunner runner;
    ASSERT_EQ(runner.runProgramOutput({"openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048",
                                       "-out", strangerKeys / "dev.key"},
                                      nullptr),
              0);
    const std::string foreign = package({{"base", bytes(3000, 9)}}, "foreign.itb", strangerKeys.path());
    Outcome refused = update(foreign, modulePort);
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(callLines().empty());
    ASSERT_FALSE(refused.progress.empty());
    EXPECT_NE(refused.progress.back().find("\"state\":\"failed\""), std::string::npos);
    EXPECT_NE(refused.progress.back().find("\"received\":0,"), std::string::npos);
    // Its end, as the log says it: nothing is left to conclude or resume.
    EXPECT_NE(refused.progress.back().find("\"module\":\"Package refused: "), std::string::npos)
        << refused.progress.back();
    EXPECT_NE(log.find("package refused: "), std::string::npos) << log;
    EXPECT_TRUE(fs::exists(foreign));

    const std::string path = package({{"info.mosaic_firmware", firmware},
                                      {"info.mosaic_antdb", antennas},
                                      {"info.uboot", bytes(2000, 3)},
                                      {"base", bytes(60000, 4)}},
                                     "full update.itb", keys);
    Outcome done = update(path, modulePort);
    EXPECT_EQ(done.status, 0) << log;
    expectWholeRisingRecords(done.progress);
    ASSERT_FALSE(done.progress.empty());
    EXPECT_NE(done.progress.back().find("\"state\":\"done\""), std::string::npos) << done.progress.back();
    const auto lines = callLines();
    ASSERT_EQ(lines.size(), 6u) << testsupport::readFile(calls);
    EXPECT_EQ(lines[0], "kestrin --suspend brandel");
    EXPECT_EQ(lines[1], "killall -9 Brandel");
    EXPECT_TRUE(std::regex_match(lines[2], std::regex("fwtool -u .*/quor_update\\.[A-Za-z0-9]{6}/uboot\\.itb")))
        << lines[2];
    // The application is installed from the private copy that was checked, the package removed.
    EXPECT_TRUE(std::regex_match(lines[3], std::regex("fwtool -u .*/quor_update\\.[A-Za-z0-9]{6}/package\\.itb")))
        << lines[3];
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(lines[4], "pkill -9 nginx");
    EXPECT_EQ(lines[5], "reboot");
    EXPECT_NE(log.find("mount remount,ro returns "), std::string::npos) << log;  // not a mount point here
    EXPECT_EQ(log.find("tivek"), std::string::npos);
    EXPECT_EQ(control(controlPort, "uploads"),
              "OK 2 " + std::to_string(firmware.size()) + ":" + std::to_string(fnv(firmware)) + " " +
                  std::to_string(antennas.size()) + ":" + std::to_string(fnv(antennas)) + "\n");
    EXPECT_NE(control(controlPort, "status").find("version 4.15.0"), std::string::npos);

    // A second run of the same firmware skips its upload; a failing installer keeps the receiver up.
    fs::remove(calls);
    const std::string again = package({{"info.mosaic_firmware", firmware}, {"base", bytes(500, 5)}}, "again.itb", keys);
    Outcome failed = update(again, modulePort, {{"FWTOOL_EXIT", "1"}});
    EXPECT_EQ(failed.status, 16) << log;
    EXPECT_NE(log.find("mosaic fw of this version already written, skipping update"), std::string::npos) << log;
    EXPECT_NE(log.find("Error occured, not rebooting"), std::string::npos);
    for (const auto& line : callLines()) {
        EXPECT_NE(line, "reboot");
    }
    EXPECT_NE(failed.progress.back().find("\"state\":\"failed\""), std::string::npos);
    EXPECT_EQ(control(controlPort, "uploads").rfind("OK 2 ", 0), 0u);
}

// The receiver as it runs on the board: the process monitor's stand-in stops this test's own
// Brandel by its pid; after the update a restarted Brandel logs in to the module, which reports
// the new firmware, and a second run of the same firmware skips the upload.
TEST_F(QuorUpdateProcess, TheRunningReceiverIsStoppedAndFindsTheNewModuleFirmwareWhenStartedAgain) {
    const std::string firmware = bytes(120000, 6), antennas = bytes(3000, 7);
    const int commandPort = testsupport::freeLoopbackPort(), sbfPort = testsupport::freeLoopbackPort();
    const int controlPort = testsupport::freeLoopbackPort();
    auto module = e2e::startModuleSim(GNSS_SIM_PATH, out.path(), commandPort, sbfPort, controlPort);
    ASSERT_TRUE(module->waitForOutput("gnss-module-sim: ready", 20s)) << module->err();
    ASSERT_EQ(control(controlPort, "upload-size " + std::to_string(firmware.size()) + " " +
                                       std::to_string(antennas.size())),
              "OK\n");
    ASSERT_EQ(control(controlPort, "version-after-upload 4.15.0"), "OK\n");
    prepare({"--module", "127.0.0.1:" + std::to_string(commandPort), "--sbf-port", std::to_string(sbfPort),
             "--shell-port", std::to_string(testsupport::freeLoopbackPort())});

    auto brandel = std::make_unique<e2e::BrandelUnderTest>(root.path());
    brandel->extraEnv["ASAN_OPTIONS"] = "detect_leaks=0";
    ASSERT_TRUE(brandel->start(out.path())) << brandel->output();
    standin("kestrin", "kill -9 " + std::to_string(brandel->process().pid()) + "\n");

    const std::string keys = root / "etc/quor_update/keys";
    const std::string path = package({{"info.mosaic_firmware", firmware},
                                      {"info.mosaic_antdb", antennas},
                                      {"info.uboot", bytes(2000, 3)},
                                      {"base", bytes(30000, 4)}},
                                     "board.itb", keys);
    Outcome done = update(path, commandPort);
    EXPECT_EQ(done.status, 0) << log;
    expectWholeRisingRecords(done.progress);
    EXPECT_EQ(brandel->process().wait(10s), 128 + SIGKILL);
    EXPECT_EQ(control(controlPort, "uploads"),
              "OK 2 " + std::to_string(firmware.size()) + ":" + std::to_string(fnv(firmware)) + " " +
                  std::to_string(antennas.size()) + ":" + std::to_string(fnv(antennas)) + "\n");
    brandel.reset();

    // The reboot brings the receiver back: it logs in to the module, which runs the new version.
    auto again = std::make_unique<e2e::BrandelUnderTest>(root.path());
    again->extraEnv["ASAN_OPTIONS"] = "detect_leaks=0";
    ASSERT_TRUE(again->start(out.path())) << again->output();
    EXPECT_NE(control(controlPort, "status").find("version 4.15.0"), std::string::npos);
    standin("kestrin", "kill -9 " + std::to_string(again->process().pid()) + "\n");
    const std::string copy = package({{"info.mosaic_firmware", firmware}}, "copy.itb", keys);
    Outcome skipped = update(copy, commandPort);
    EXPECT_EQ(skipped.status, 0) << log;
    EXPECT_NE(log.find("mosaic fw of this version already written, skipping update"), std::string::npos) << log;
    EXPECT_EQ(control(controlPort, "uploads").rfind("OK 2 ", 0), 0u);
    EXPECT_EQ(again->process().wait(10s), 128 + SIGKILL);
}

// The application step fails after the receiver was stopped: the monitor is told to resume it,
// and the receiver (started again by the monitor's stand-in) answers on its terminal; no reboot.
TEST_F(QuorUpdateProcess, AFailedApplicationStepResumesTheStoppedReceiver) {
    const int commandPort = testsupport::freeLoopbackPort(), sbfPort = testsupport::freeLoopbackPort();
    const int tcpPort = testsupport::freeLoopbackPort();
    auto module = e2e::startModuleSim(GNSS_SIM_PATH, out.path(), commandPort, sbfPort);
    ASSERT_TRUE(module->waitForOutput("gnss-module-sim: ready", 20s)) << module->err();
    prepare({"--module", "127.0.0.1:" + std::to_string(commandPort), "--sbf-port", std::to_string(sbfPort),
             "--shell-port", std::to_string(testsupport::freeLoopbackPort()), "--tcp-port", std::to_string(tcpPort),
             "--tcp-password", "e2e-pw"});
    auto brandel = std::make_unique<e2e::BrandelUnderTest>(root.path());
    ASSERT_TRUE(brandel->start(out.path())) << brandel->output();

    // The monitor's part: suspending kills the receiver, resuming starts it again.
    const std::string resumedLog = out / "resumed.log", resumedPid = out / "resumed.pid";
    std::string relaunch = "cd '" + out.path() + "' && /usr/bin/env PATH=/usr/bin:/bin";
    for (const auto& [name, value] : brandel->env()) {
        relaunch += " " + name + "='" + value + "'";
    }
    for (const auto& word : brandel->args()) {
        relaunch += " '" + word + "'";
    }
    relaunch += " > '" + resumedLog + "' 2>&1 & echo $! > '" + resumedPid + "'";
    standin("kestrin", "case \"$1 $2\" in\n"
                       "  '--suspend brandel') kill -9 " + std::to_string(brandel->process().pid()) + " ;;\n"
                       "  '--resume brandel') " + relaunch + " ;;\n"
                       "esac\n");

    const std::string path = package({{"base", bytes(30000, 4)}}, "app.itb", root / "etc/quor_update/keys");
    Outcome failed = update(path, commandPort, {{"FWTOOL_EXIT", "1"}});
    EXPECT_EQ(failed.status, 16) << log;
    EXPECT_EQ(brandel->process().wait(10s), 128 + SIGKILL);
    EXPECT_NE(log.find("Application not installed: resume brandel"), std::string::npos) << log;
    EXPECT_NE(log.find("Error occured, not rebooting"), std::string::npos) << log;
    const auto lines = callLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "kestrin --resume brandel"), lines.end())
        << testsupport::readFile(calls);
    EXPECT_EQ(std::find(lines.begin(), lines.end(), "reboot"), lines.end());

    ASSERT_TRUE(waitFor([&] { return fs::exists(resumedPid); }, 10s)) << "the receiver was not resumed";
    const pid_t pid = std::stoi(testsupport::readFile(resumedPid));
    const bool up = waitFor(
        [&] { return testsupport::readFile(resumedLog).find("Main setup complete") != std::string::npos; }, 60s);
    std::string answer;
    if (up) {
        e2e::TcpLine line(tcpPort);
        EXPECT_TRUE(line.login("", "e2e-pw")) << line.received;
        answer = e2e::ask(line, "print,/par/net/tcp/port");
    }
    ::kill(pid, SIGTERM);
    if (!waitFor([&] { return ::kill(pid, 0) != 0; }, 30s)) {
        ::kill(pid, SIGKILL);
    }
    ASSERT_TRUE(up) << testsupport::readFile(resumedLog).substr(0, 4000);
    EXPECT_NE(answer.find(std::to_string(tcpPort)), std::string::npos) << answer;
}

// Killed during the module upload: the progress file holds one whole record, the module keeps its
// firmware and stays in upload mode until the restarted receiver resets it; a new run completes.
TEST_F(QuorUpdateProcess, KilledDuringTheModuleUploadLeavesTheOldFirmwareAndANewRunCompletes) {
    const std::string large = bytes(32u << 20, 8), small = bytes(20000, 9);
    const int commandPort = testsupport::freeLoopbackPort(), sbfPort = testsupport::freeLoopbackPort();
    const int controlPort = testsupport::freeLoopbackPort();
    auto module = e2e::startModuleSim(GNSS_SIM_PATH, out.path(), commandPort, sbfPort, controlPort);
    ASSERT_TRUE(module->waitForOutput("gnss-module-sim: ready", 20s)) << module->err();
    ASSERT_EQ(control(controlPort, "upload-size " + std::to_string(large.size())), "OK\n");
    ASSERT_EQ(control(controlPort, "version-after-upload 4.15.0"), "OK\n");
    ASSERT_EQ(control(controlPort, "upload-delay 1"), "OK\n");  // about a megabyte a second
    prepare({"--module", "127.0.0.1:" + std::to_string(commandPort), "--sbf-port", std::to_string(sbfPort),
             "--shell-port", std::to_string(testsupport::freeLoopbackPort())});
    const std::string keys = root / "etc/quor_update/keys";

    auto updater = launch(package({{"info.mosaic_firmware", large}}, "large.itb", keys), commandPort);
    bool sending = false;
    for (auto deadline = std::chrono::steady_clock::now() + 60s; !sending && std::chrono::steady_clock::now() < deadline;) {
        sending = testsupport::readFile(logPath()).find("| sent ") != std::string::npos;
        if (updater->wait(10ms)) break;
    }
    ASSERT_TRUE(sending) << testsupport::readFile(logPath());
    updater->signal(SIGKILL);
    EXPECT_EQ(updater->wait(10s), 128 + SIGKILL);
    const std::string record = readOnce(root / "home/root/config/calder/update_progress.txt");
    EXPECT_TRUE(std::regex_match(record, std::regex(R"re(\{"state":"upgrading","size":\d+,"received":\d+,"module":"GNSS firmware"\}\n)re")))
        << record;
    // The module drains what was already on its way, finds the image short and keeps its firmware.
    std::string status;
    for (auto deadline = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < deadline;) {
        status = control(controlPort, "status");
        if (status.find("firmware update") != std::string::npos && control(controlPort, "uploads") == "OK 0\n") break;
        std::this_thread::sleep_for(200ms);
    }
    EXPECT_NE(status.find("firmware update"), std::string::npos) << status;
    EXPECT_NE(status.find("version 4.14.4"), std::string::npos) << status;
    ASSERT_EQ(control(controlPort, "upload-delay 0"), "OK\n");
    ASSERT_EQ(control(controlPort, "upload-size " + std::to_string(small.size())), "OK\n");

    // The receiver finds the module in upload mode at start and resets it.
    auto brandel = std::make_unique<e2e::BrandelUnderTest>(root.path());
    ASSERT_TRUE(brandel->start(out.path())) << brandel->output();
    EXPECT_NE(control(controlPort, "status").find("firmware newer"), std::string::npos);
    standin("kestrin", "kill -9 " + std::to_string(brandel->process().pid()) + "\n");
    Outcome done = update(package({{"info.mosaic_firmware", small}}, "small.itb", keys), commandPort);
    EXPECT_EQ(done.status, 0) << log;
    EXPECT_EQ(control(controlPort, "uploads"), "OK 1 " + std::to_string(small.size()) + ":" + std::to_string(fnv(small)) + "\n");
    EXPECT_EQ(brandel->process().wait(10s), 128 + SIGKILL);
}

// Three runs killed right after they suspended the receiver each leave their copy of the package
// (on the board in RAM); each next run removes it before it makes its own, so one copy at most is
// ever left, and the copy of a run that ends goes with it.
TEST_F(QuorUpdateProcess, ANewRunRemovesThePackageCopiesOfKilledRuns) {
    prepare({"--no-module"});
    const std::string copies = root / "copies", kill = root / "kill";
    // Shell words only: the stand-ins' PATH holds nothing else.
    standin("kestrin",
            "if [ \"$1\" = --suspend ]; then\n"
            "  set -- \"$TMPDIR\"/quor_update.*\n"
            "  echo $# >> '" +
                copies +
                "'\n"
                "  [ -e '" +
                kill +
                "' ] && kill -9 $PPID\n"
                "fi\n");
    const auto folders = [&] {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(root / "tmp"))
            if (entry.path().filename().string().rfind("quor_update.", 0) == 0)
                found.push_back(entry.path());
        return found;
    };
    testsupport::writeFile(kill, "");
    const int modulePort = testsupport::freeLoopbackPort();
    for (int run = 1; run <= 3; ++run) {
        const std::string path = package({{"base", bytes(30000, static_cast<unsigned>(run))}}, "app.itb",
                                         root / "etc/quor_update/keys");
        EXPECT_EQ(launch(path, modulePort)->wait(120s), 128 + SIGKILL) << testsupport::readFile(logPath());
        const auto left = folders();
        ASSERT_EQ(left.size(), 1u) << run;
        EXPECT_TRUE(fs::exists(left.front() + "/package.itb"));
        EXPECT_EQ(testsupport::readFile(logPath()).find("Removed 1 folder(s) that killed runs left: ") !=
                      std::string::npos,
                  run > 1)
            << run;
    }
    fs::remove(kill);
    const std::string path = package({{"base", bytes(30000, 4)}}, "app.itb", root / "etc/quor_update/keys");
    Outcome done = update(path, modulePort);
    EXPECT_EQ(done.status, 0) << log;
    // At each suspend only the run's own copy is there.
    EXPECT_EQ(testsupport::readFile(copies), "1\n1\n1\n1\n");
    EXPECT_TRUE(folders().empty());
    EXPECT_NE(log.find("Removed 1 folder(s) that killed runs left: "), std::string::npos) << log;
}

// One run at a time: a second updater started while a first holds the update lock (here at the
// receiver's suspension) ends at once with 254 and touches nothing: no copy, no call, the first's
// log and progress as they were. A starter that hands its hold over (descriptor 3, named in the
// environment) has its updater run; the same hold not handed refuses it.
TEST_F(QuorUpdateProcess, ASecondRunWhileOneHoldsTheLockTouchesNothing) {
    prepare({"--no-module"});
    const std::string hold = root / "hold", held = root / "held";
    standin("kestrin", "if [ \"$1\" = --suspend ]; then : > '" + held + "'; i=0; while [ -e '" + hold +
                           "' ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i+1)); done; fi\n");
    // The stand-ins' PATH has only them: sleep is this machine's.
    fs::create_symlink("/bin/sleep", standins + "/sleep");
    const int modulePort = testsupport::freeLoopbackPort();
    const std::string path = package({{"base", bytes(30000, 5)}}, "app.itb", root / "etc/quor_update/keys");
    const auto folders = [&] {
        std::size_t n = 0;
        for (const auto& entry : fs::directory_iterator(root / "tmp"))
            n += entry.path().filename().string().rfind("quor_update.", 0) == 0;
        return n;
    };
    testsupport::writeFile(hold, "");
    auto first = launch(path, modulePort);
    ASSERT_TRUE(waitFor([&] { return fs::exists(held); }, 120s)) << testsupport::readFile(logPath());
    const std::string progress = root / "home/root/config/calder/update_progress.txt";
    const std::string logBefore = testsupport::readFile(logPath()), progressBefore = readOnce(progress);
    const auto callsBefore = callLines();
    auto second = launch(path, modulePort);
    EXPECT_EQ(second->wait(120s), std::optional<int>(254));
    EXPECT_EQ(second->err(), "quor_update: not started: another firmware update holds " + root.path() +
                                 "/var/run/quor_update.lock; nothing was done\n");
    EXPECT_EQ(testsupport::readFile(logPath()), logBefore);
    EXPECT_EQ(readOnce(progress), progressBefore);
    EXPECT_EQ(callLines(), callsBefore);
    EXPECT_EQ(folders(), 1u);
    fs::remove(hold);
    EXPECT_EQ(first->wait(120s), std::optional<int>(0)) << testsupport::readFile(logPath());

    platform::setRootDirForTesting(root.path());
    platform::UpdateLock starter = platform::UpdateLock::take();
    ASSERT_TRUE(starter.held()) << starter.why();
    const std::vector<std::string> command{
        "/usr/bin/env",
        "ZEK_ROOT=" + root.path(),
        "PATH=" + standins,
        "TMPDIR=" + (root / "tmp"),
        "QUOR_UPDATE_TIME_SCALE=0.2",
        "ASAN_OPTIONS=detect_leaks=0",
        std::string(platform::kUpdateLockFdVariable) + "=3",
        QUOR_UPDATE_PATH,
        "-f",
        package({{"base", bytes(30000, 6)}}, "app.itb", root / "etc/quor_update/keys"),
        "-i",
        "127.0.0.1",
        "-p",
        std::to_string(modulePort)};
    platform::SystemCommandRunner runner;
    EXPECT_EQ(runner.runProgramHanding(command, starter.fd()), 0) << testsupport::readFile(logPath());
    EXPECT_EQ(runner.runProgram(command), 254) << "a hold that is not handed over";
    starter.release();
    platform::setRootDirForTesting("");
}

// Whether some process holds the update lock of `root` (a taker's view: a fresh hold for a moment).
bool lockHeld(const std::string& root) {
    platform::setRootDirForTesting(root);
    const bool held = platform::UpdateLock::take(0ms).state() == platform::UpdateLock::State::busy;
    platform::setRootDirForTesting("");
    return held;
}

// A stand-in writer that starts, then speaks on its output (the updater's pipe) until `hold` is
// gone, then notes its end: a writer whose updater is gone must neither lose the lock nor die of
// its next word.
std::string slowWriter(const std::string& root, const std::string& name) {
    return ": > '" + root + "/" + name +
           "-at'\n"
           "i=0; while [ -e '" +
           root + "/hold' ] && [ $i -lt 2400 ]; do echo \"" + name + " writes\"; echo $i >> '" + root + "/" +
           name +
           "-words'; sleep 0.05; i=$((i+1)); done\n"
           "echo ended >> '" +
           root + "/" + name + "-ends'\n";
}

// The words the writer `name` has said so far.
std::size_t words(const std::string& root, const std::string& name) {
    const std::string text = testsupport::readFile(root + "/" + name + "-words");
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// The updater KILLed while the installer writes the boot loader: the installer holds the update
// lock on until it ends, so no other update starts beside it. TERMed there instead: it lets the
// installer end, installs nothing more, resumes the receiver and says so, and only then ends; with
// a resume that fails, it says that the receiver could not be resumed.
TEST_F(QuorUpdateProcess, AWriterHoldsTheLockUntilItEndsWhateverBecomesOfItsUpdater) {
    prepare({"--no-module"});
    fs::create_symlink("/bin/sleep", standins + "/sleep");
    standin("fwtool",
            "echo \"$2\" >> '" + (root / "fwtool-starts") + "'\n" + slowWriter(root.path(), "fwtool"));
    const int modulePort = testsupport::freeLoopbackPort();
    const std::string progress = root / "home/root/config/calder/update_progress.txt";
    for (const auto& [sig, resumeFails] :
         std::vector<std::pair<int, bool>>{{SIGKILL, false}, {SIGTERM, false}, {SIGTERM, true}}) {
        SCOPED_TRACE(std::to_string(sig) + (resumeFails ? ", the resume failing" : ""));
        for (const std::string file : {"fwtool-at", "fwtool-ends", "fwtool-starts", "fwtool-words"})
            fs::remove(root / file);
        fs::remove(calls);
        standin("kestrin", resumeFails ? "[ \"$1\" = --resume ] && exit 1\nexit 0\n" : "");
        testsupport::writeFile(root / "hold", "");
        auto updater = launch(package({{"info.uboot", bytes(3000, 21)}, {"base", bytes(9000, 22)}}, "w.itb",
                                      root / "etc/quor_update/keys"),
                              modulePort);
        ASSERT_TRUE(waitFor([&] { return fs::exists(root / "fwtool-at"); }, 120s))
            << testsupport::readFile(logPath());
        updater->signal(sig);
        if (sig == SIGKILL) {
            ASSERT_EQ(updater->wait(60s), std::optional<int>(128 + SIGKILL));
        } else {
            // Nothing ends it while its writer writes.
            EXPECT_EQ(updater->wait(1s), std::nullopt);
        }
        // It goes on speaking, its updater gone or not.
        const std::size_t said = words(root.path(), "fwtool");
        EXPECT_TRUE(waitFor([&] { return words(root.path(), "fwtool") >= said + 3; }, 60s))
            << "the writer died";
        EXPECT_FALSE(fs::exists(root / "fwtool-ends"));
        EXPECT_TRUE(lockHeld(root.path())) << "the lock is free while the boot loader is written";
        fs::remove(root / "hold");
        ASSERT_TRUE(waitFor([&] { return fs::exists(root / "fwtool-ends"); }, 120s))
            << "the writer died halfway";
        if (sig == SIGTERM) {
            const auto status = updater->wait(120s);
            ASSERT_TRUE(status.has_value());
            EXPECT_EQ(*status & 1, 1) << *status;
            EXPECT_EQ(*status & 128, 0) << "the boot loader was installed";
            EXPECT_NE(
                readOnce(progress).find(
                    resumeFails ? "\"module\":\"the receiver could not be resumed: stopped by a signal "
                                  "after Bootloader (kestrin --resume brandel failed)\""
                                : "\"module\":\"Receiver resumed: stopped by a signal after Bootloader\""),
                std::string::npos)
                << readOnce(progress);
            EXPECT_EQ(callLines().back(), "kestrin --resume brandel");
            EXPECT_NE(testsupport::readFile(logPath()).find("SIGTERM: stopped by a signal after Bootloader"),
                      std::string::npos);
        }
        EXPECT_TRUE(waitFor([&] { return !lockHeld(root.path()); }, 60s)) << "the lock outlived its writer";
        EXPECT_EQ(testsupport::readFile(root / "fwtool-starts").find('\n') + 1,
                  testsupport::readFile(root / "fwtool-starts").size())
            << "one install only: " << testsupport::readFile(root / "fwtool-starts");
    }
}

// The same for the radio loader and the power microcontroller's programmer, the updater KILLed
// while each writes.
TEST_F(QuorUpdateProcess, ThePeripheralWritersHoldTheLockUntilTheyEnd) {
    prepare({"--no-module"});
    testsupport::writeFile(root / "home/root/config/SQ00000001.toml",
                           "[peripheral]\nradio = \"SATEL TR9\"\n");
    standin("barcode", "printf SQ00000001\n");
    testsupport::writeFile(root / "dev/ttyS3", "");
    const std::string sbin = root / "home/root/application/sbin";
    sbinStandin(sbin + "/radio_update", slowWriter(root.path(), "radio"));
    sbinStandin(sbin + "/avrdude", slowWriter(root.path(), "avrdude"));
    for (const std::string file : {"value", "direction"})
        testsupport::writeFile(root / ("sys/class/gpio/gpio25/" + file), "0");
    testsupport::writeFile(root / "sys/class/gpio/export", "");
    const int modulePort = testsupport::freeLoopbackPort();
    const std::string hex = ":10000000" + std::string(32, 'A') + "00\n:00000001FF\n";
    struct Case {
        std::string writer, key, image, revision;
    };
    for (const Case& c : {Case{"radio", "info.radio_fw_Satel_TR9", bytes(6000, 23), "1\n"},
                          Case{"avrdude", "info.mcu328_fw", hex, "4\n"}}) {
        SCOPED_TRACE(c.writer);
        testsupport::writeFile(root / "proc/pcb_rev", c.revision);
        testsupport::writeFile(root / "hold", "");
        auto updater =
            launch(package({{c.key, c.image}}, c.writer + ".itb", root / "etc/quor_update/keys"), modulePort);
        ASSERT_TRUE(waitFor([&] { return fs::exists(root / (c.writer + "-at")); }, 120s))
            << testsupport::readFile(logPath());
        updater->signal(SIGKILL);
        ASSERT_EQ(updater->wait(60s), std::optional<int>(128 + SIGKILL));
        const std::size_t said = words(root.path(), c.writer);
        EXPECT_TRUE(waitFor([&] { return words(root.path(), c.writer) >= said + 3; }, 60s))
            << "the writer died";
        EXPECT_TRUE(lockHeld(root.path())) << "the lock is free while the " << c.writer << " writes";
        fs::remove(root / "hold");
        EXPECT_TRUE(waitFor([&] { return fs::exists(root / (c.writer + "-ends")); }, 120s))
            << "the writer died halfway";
        EXPECT_TRUE(waitFor([&] { return !lockHeld(root.path()); }, 60s)) << "the lock outlived its writer";
    }
}

// Board revision 4: the real tarrow asks the simulated MCU for its version and sets the power LED
// to blink; equal versions skip the MCU step.
TEST_F(QuorUpdateProcess, OnBoardRevisionFourTheRealTarrowReadsTheMcuAndBlinksThePowerLed) {
    prepare({"--no-module"});
    testsupport::writeFile(root / "proc/pcb_rev", "4\n");
    fs::create_symlink(TARROW_PATH, root / "home/root/application/sbin/tarrow");
    mcusim::SimulatedMcu mcu;
    mcu.setVersion({2, 1});
    mcusim::SimulatorServer server(mcu, root / "dev/spidev1.0", root / "dev/i2c-1");
    server.start();
    // A manifest alone, carrying the MCU's own version.
    const std::string path = packages / "manifest.itb";
    std::vector<std::string> argv{testsupport::sourceDir() + "/updater/tools/make-package.sh", "-k",
                                  root / "etc/quor_update/keys", "-o", path, "-c", "2.1"};
    platform::SystemCommandRunner runner;
    ASSERT_EQ(runner.runProgramOutput(argv, nullptr), 0);
    Outcome done = update(path, testsupport::freeLoopbackPort(), {{"ZEK_MCU_WAIT_SCALE", "0"}});
    server.stop();
    EXPECT_EQ(done.status, 0) << log;
    EXPECT_NE(log.find("Current mcu version : 2.1"), std::string::npos) << log;
    EXPECT_EQ(log.find("Start update MCU"), std::string::npos);
    EXPECT_EQ(mcu.ledPattern(0), 3);
}

// The board's GPIO folders: a number written to export makes its folder appear (as the kernel
// does), and every write to a line's value or direction is recorded in order, as "gpio25/value=0".
class GpioBoard {
public:
    GpioBoard(const std::string& root, std::vector<int> present) : _gpio(root + "/sys/class/gpio") {
        fs::create_directories(_gpio);
        testsupport::writeFile(_gpio + "/export", "");
        testsupport::writeFile(_gpio + "/unexport", "");
        _fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        watch(_gpio, "");
        for (int line : present) {
            const std::string name = "gpio" + std::to_string(line);
            if (fs::exists(_gpio + "/" + name)) {
                watch(_gpio + "/" + name, name);
            } else {
                make(std::to_string(line));
            }
        }
        _thread = std::thread([this] { loop(); });
    }
    ~GpioBoard() {
        _stop = true;
        _thread.join();
        ::close(_fd);
    }
    std::vector<std::string> writes() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _writes;
    }

private:
    void watch(const std::string& folder, const std::string& name) {
        const int wd = ::inotify_add_watch(_fd, folder.c_str(), IN_CLOSE_WRITE);
        std::lock_guard<std::mutex> lock(_mutex);
        _folders[wd] = name;
    }
    // Filled and watched under another name, then renamed: the folder appears whole, and no write
    // to it is missed.
    void make(const std::string& line) {
        const std::string folder = _gpio + "/gpio" + line;
        testsupport::writeFile(folder + ".new/value", "0");
        testsupport::writeFile(folder + ".new/direction", "in");
        watch(folder + ".new", "gpio" + line);
        fs::rename(folder + ".new", folder);
    }
    void loop() {
        alignas(inotify_event) char buffer[4096];
        while (!_stop) {
            pollfd p{_fd, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            const ssize_t n = ::read(_fd, buffer, sizeof buffer);
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                if (event->len == 0) continue;
                std::string folder;
                {
                    std::lock_guard<std::mutex> lock(_mutex);
                    folder = _folders[event->wd];
                }
                const std::string name = event->name;
                const std::string text = testsupport::readFile(_gpio + (folder.empty() ? "" : "/" + folder) + "/" + name);
                if (folder.empty() && name == "export") {
                    if (!text.empty() && !fs::exists(_gpio + "/gpio" + text)) make(text);
                } else if (folder.empty() && name == "unexport") {
                    fs::remove_all(_gpio + "/gpio" + text);
                } else if (!folder.empty() && (name == "value" || name == "direction")) {
                    std::lock_guard<std::mutex> lock(_mutex);
                    _writes.push_back(folder + "/" + name + "=" + text);
                }
            }
        }
    }

    std::string _gpio;
    int _fd = -1;
    std::atomic<bool> _stop{false};
    std::mutex _mutex;
    std::map<int, std::string> _folders;
    std::vector<std::string> _writes;
    std::thread _thread;
};

// Board revision 4 with every peripheral: the TR9 radio behind its loader, the IMU's STM32 behind
// its bootloader on a pty, the power microcontroller behind avrdude, the module simulator.
TEST_F(QuorUpdateProcess, EveryPeripheralOfARevisionFourBoardIsFlashedFromOnePackage) {
    const int modulePort = testsupport::freeLoopbackPort(), controlPort = testsupport::freeLoopbackPort();
    const std::string firmware = bytes(50000, 11);
    testsupport::ChildProcess module({GNSS_SIM_PATH, "--command-port", std::to_string(modulePort), "--sbf-port", "0",
                                      "--nmea-port", "0", "--control-port", std::to_string(controlPort),
                                      "--upload-size", std::to_string(firmware.size()), "--version-after-upload", "4.15.0"},
                                     {{"GNSS_SIM_PASSWORD1", "tivek"}, {"GNSS_SIM_PASSWORD2", "P4nd0rw1ck"}},
                                     out.path());
    ASSERT_TRUE(module.waitForOutput("gnss-module-sim: ready", 20s)) << module.err();
    prepare({"--no-module"});
    testsupport::writeFile(root / "proc/pcb_rev", "4\n");
    testsupport::writeFile(root / "home/root/config/SQ00000001.toml", "[peripheral]\nradio = \"SATEL TR9\"\n");
    // barcode prints the identity without a line end.
    standin("barcode", "read -r id < '" + (root / "etc/zek/device_id") + "'\nprintf '%s' \"$id\"\n");
    {
        platform::SystemCommandRunner runner;
        const auto found = runner.captureProgram({"/bin/sh", "-c", "PATH=\"$1\"; command -v barcode", "sh", standins});
        ASSERT_EQ(found.output, standins + "/barcode\n");
    }
    const std::string sbin = root / "home/root/application/sbin";
    // The loader keeps its words and image; RADIO_MODE=fail makes it end without success.
    sbinStandin(sbin + "/radio_update",
                "echo \"$*\" >> '" + (root / "radio-runs") + "'\ncat \"$2\" > '" + (root / "radio-image") + "'\n"
                "printf 'progress=5'; sleep 0.05; printf '0\\n'\n"
                "[ \"$RADIO_MODE\" = fail ] && exit 1\n"
                "printf 'progress=100\\nSatel modem upd'; sleep 0.05; printf 'ated successfully\\n'\n");
    // avrdude keeps its words and a copy of the image it names.
    sbinStandin(sbin + "/avrdude",
                "echo \"$*\" > '" + (root / "avrdude-args") + "'\n"
                "for word; do case \"$word\" in flash:w:*:i) f=${word#flash:w:}; cat \"${f%:i}\" > '" +
                    (root / "avrdude-image") + "';; esac; done\n"
                "echo 'avrdude: 1234 bytes of flash written'\nexit \"${AVRDUDE_EXIT:-0}\"\n");
    fs::create_symlink(TARROW_PATH, sbin + "/tarrow");
    mcusim::SimulatedMcu mcu;
    mcu.setVersion({2, 1});
    mcusim::SimulatorServer server(mcu, root / "dev/spidev1.0", root / "dev/i2c-1");
    server.start();

    platform::setRootDirForTesting(root.path());
    porttest::Pty radio("ttyS3");
    termios raw{};
    ::tcgetattr(radio.slave, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(radio.slave, TCSANOW, &raw);
    porttest::Pty imuPort("ttyS5");
    quortest::ScriptedBootloader imu({});
    imu.attach(imuPort.master);
    platform::setRootDirForTesting("");
    GpioBoard gpio(root.path(), {171, 173, 19});

    const std::string keys = root / "etc/quor_update/keys";
    const std::string tr9 = bytes(6000, 12), tr4 = bytes(4000, 13), imuImage = bytes(3000, 14);
    const std::string hex = ":10000000" + std::string(32, 'A') + "00\n:00000001FF\n";
    const std::vector<std::pair<std::string, std::string>> parts{
        {"info.mosaic_firmware", firmware}, {"info.radio_fw_Satel_TR9", tr9}, {"info.radio_fw_Satel_TR4+", tr4},
        {"info.imu_fw", imuImage},          {"info.mcu328_fw", hex},          {"info.uboot", bytes(2000, 15)},
        {"base", bytes(9000, 16)}};
    const auto build = [&](const std::string& name, const std::string& mcuVersion) {
        return package(parts, name, keys, {"-c", mcuVersion});
    };

    Outcome done = update(build("all.itb", "2.2"), modulePort, {{"ZEK_MCU_WAIT_SCALE", "0"}});
    EXPECT_EQ(done.status, 0) << log;
    expectWholeRisingRecords(done.progress);
    ASSERT_FALSE(done.progress.empty());
    EXPECT_NE(done.progress.back().find("\"state\":\"done\""), std::string::npos) << done.progress.back();
    EXPECT_NE(std::find_if(done.progress.begin(), done.progress.end(),
                           [](const std::string& r) { return r.find("\"module\":\"Radio modem firmware\"") != std::string::npos; }),
              done.progress.end());
    // Before the IMU step everything up to the radio counts, the TR4+ image that was not installed too.
    const auto imuStart = std::find_if(done.progress.begin(), done.progress.end(), [](const std::string& r) {
        return r.find("\"module\":\"IMU firmware\"") != std::string::npos;
    });
    ASSERT_NE(imuStart, done.progress.end());
    std::smatch m;
    ASSERT_TRUE(std::regex_search(*imuStart, m, std::regex(R"re("size":(\d+),"received":(\d+))re")));
    EXPECT_EQ(std::stoul(m[2]), std::stoul(m[1]) - imuImage.size() - hex.size() - 2000 - 9000) << *imuStart;
    // The log names each step in turn.
    std::size_t at = 0;
    for (const std::string step : {"Current mcu version : 2.1", "Start update mosaic_firmware", "Radio model is \"SATEL TR9\", itb part is \"info.radio_fw_Satel_TR9\"",
                                   "Satel modem updated successfully", "updateRadio done", "Start update IMU", "wrote 256 bytes",
                                   "update IMU done", "Start update MCU", "mcu type: m328pb",
                                   "update MCU done", "Start update of u-boot", "Start updateFirmware", "Rebooting"}) {
        const std::size_t found = log.find(step, at);
        ASSERT_NE(found, std::string::npos) << step << "\n" << log;
        at = found;
    }
    // The loader got the TR9 image and the device; the IMU's flash holds its image; avrdude the HEX
    // file, with the programmer's words.
    EXPECT_EQ(testsupport::readFile(root / "radio-image"), tr9);
    EXPECT_TRUE(std::regex_match(testsupport::readFile(root / "radio-runs"),
                                 std::regex(".*/dev/ttyS3 .*/quor_update\\.[A-Za-z0-9]{6}/radio_fw\n")))
        << testsupport::readFile(root / "radio-runs");
    EXPECT_EQ(radio.readUntil("SL+++\n", 1000ms), "SL+++\n");
    const auto flash = imu.flash();
    EXPECT_EQ(std::string(flash.begin(), flash.begin() + static_cast<long>(imuImage.size())), imuImage);
    EXPECT_EQ(imu.goes().front(), 0x08000000u);
    EXPECT_EQ(testsupport::readFile(root / "avrdude-image"), hex);
    EXPECT_TRUE(std::regex_match(
        testsupport::readFile(root / "avrdude-args"),
        std::regex("-C " + root.path() + "/home/root/application/etc/avrdude\\.conf -p m328pb -c linuxspi -e -U "
                   "flash:w:.*/quor_update\\.[A-Za-z0-9]{6}/mcu_fw\\.hex:i -v -P " + root.path() + "/dev/spidev1\\.0:" +
                   root.path() + "/sys/class/gpio/gpio25\n")))
        << testsupport::readFile(root / "avrdude-args");
    // The lines: the radio's power cycle, the IMU's exit sequence, the MCU's reset released.
    const auto writes = gpio.writes();
    for (const std::string w : {"gpio173/value=0", "gpio19/value=0", "gpio171/value=1", "gpio19/value=1",
                                "gpio169/direction=out", "gpio128/direction=high", "gpio164/direction=low",
                                "gpio128/direction=low", "gpio25/direction=out", "gpio25/value=1"}) {
        EXPECT_NE(std::find(writes.begin(), writes.end(), w), writes.end()) << w;
    }
    EXPECT_EQ(testsupport::readFile(root / "sys/class/gpio/gpio25/value"), "0");
    EXPECT_EQ(callLines().back(), "reboot");

    // The MCU already runs the package's version: its step is skipped. A loader that never
    // reports success fails the radio step, and the receiver still reboots.
    fs::remove(calls);
    fs::remove(root / "avrdude-args");
    fs::remove(root / "home/root/config/calder/update_progress.txt");
    Outcome radioFailed = update(build("same-mcu.itb", "2.1"), modulePort, {{"ZEK_MCU_WAIT_SCALE", "0"}, {"RADIO_MODE", "fail"}});
    EXPECT_EQ(radioFailed.status, 4) << log;
    EXPECT_EQ(log.find("Start update MCU"), std::string::npos) << log;
    EXPECT_FALSE(fs::exists(root / "avrdude-args"));
    EXPECT_NE(log.find("updateRadio error: no update radio in itb or no modem in receiver"), std::string::npos) << log;
    expectWholeRisingRecords(radioFailed.progress);
    EXPECT_NE(radioFailed.progress.back().find("\"state\":\"failed\""), std::string::npos);
    EXPECT_EQ(callLines().back(), "reboot");
    server.stop();
}

// The updater's development key pair: roots made side by side with one folder all take the pair
// made there once, whole and the same; roots made without it (as run.sh makes them) each get their own.
// The updater as the receiver's fld starts it, a client's package in the log folder: every shape
// that holds more than its signature covers, and manifests nested 10^4 to 10^7 deep, are refused
// with their line before anything is stopped (the installer never called, the installed image the
// one before); an updater KILLed or SEGVed in its check is concluded "failed" by fld itself within
// 10 s; a good package installs afterwards. No run leaves a core file.
TEST_F(QuorUpdateProcess, FldRefusesWhatTheSignatureDoesNotCoverAndConcludesAnUpdaterThatDies) {
    PROGRAM_OR_SKIP(fdtput, "fdtput");
    const int tcpPort = testsupport::freeLoopbackPort();
    prepare({"--no-module", "--shell-port", std::to_string(testsupport::freeLoopbackPort()), "--tcp-port",
             std::to_string(tcpPort), "--tcp-password", "e2e-pw"});
    fs::create_symlink(QUOR_UPDATE_PATH, root / "home/root/application/sbin/quor_update");
    const std::string cwd = out / "brandel";
    fs::create_directories(cwd);
    auto brandel = std::make_unique<e2e::BrandelUnderTest>(root.path());
    // The updater fld starts inherits these: the root's programs come first on its PATH, the
    // process monitor is the recording stand-in.
    // A SEGV ends the updater at once, as it does a release build: the sanitizer's report of one
    // would let its other threads run on meanwhile.
    brandel->extraEnv["ASAN_OPTIONS"] = "detect_leaks=0:handle_segv=0";
    brandel->extraEnv["QUOR_UPDATE_TIME_SCALE"] = "0.1";
    brandel->extraEnv["PATH"] = standins + ":/usr/bin:/bin";
    ASSERT_TRUE(brandel->start(cwd)) << brandel->output();
    e2e::TcpLine line(tcpPort);
    ASSERT_TRUE(line.login("", "e2e-pw")) << line.received;
    std::string id = testsupport::readFile(root / "etc/zek/device_id");
    id.erase(std::remove_if(id.begin(), id.end(), [](unsigned char c) { return std::isspace(c) != 0; }),
             id.end());

    const std::string logs = root / "home/root/log/zek";
    fs::create_directories(logs);
    const std::string progress = root / "home/root/config/calder/update_progress.txt";
    const std::string installed = root / "var/lib/fwtool/package.itb";
    const auto lines = [&](const std::string& name) {
        const std::string path = root / ("var/log/" + name + "-calls");
        return fs::exists(path) ? testsupport::occurrences(testsupport::readFile(path), "args:")
                                : std::size_t{0};
    };
    const auto stops = [&] {
        return testsupport::occurrences(testsupport::readFile(calls), "kestrin --suspend brandel");
    };
    const auto installs = [&] {
        const std::string path = root / "var/log/fwtool-calls";
        return fs::exists(path) ? testsupport::occurrences(testsupport::readFile(path), "-u ")
                                : std::size_t{0};
    };
    const auto lockFree = [&] {
        platform::SystemCommandRunner r;
        return r.runProgram({"flock", "-n", root / "var/run/quor_update.lock", "true"}) == 0;
    };
    // fld of a package in the log folder, asked again while the run before is still being reaped
    // (error 22 until then); its answer.
    const auto start = [&](const std::string& name) {
        std::string answer;
        waitFor(
            [&] {
                answer = e2e::ask(line, "%f%fld," + id + ",\"/log/" + name + "\"");
                return answer != "ER01E%f%{22,,operation in progress}\r\n";
            },
            60s);
        return answer;
    };
    // fld of the package put in the log folder; the run's last record once its updater has ended.
    const auto fld = [&](const std::string& package) {
        const std::string name = fs::path(package).filename();
        if (fs::path(package).parent_path() != logs)
            fs::rename(package, logs + "/" + name);
        EXPECT_EQ(start(name), "RE003%f%\r\n") << name;
        std::string record;
        EXPECT_TRUE(waitFor(
            [&] {
                record = readOnce(progress);
                return lockFree() && platform::saysItsEnd(platform::parseUpdateRecord(record).module);
            },
            120s))
            << name << ": " << record << testsupport::readFile(logPath());
        return record;
    };
    const auto cores = [&] {
        std::vector<std::string> found;
        for (const std::string& top : {root.path(), cwd}) {
            for (const auto& entry :
                 fs::recursive_directory_iterator(top, fs::directory_options::skip_permission_denied)) {
                const std::string name = entry.path().filename();
                if (name == "core" || name.rfind("core.", 0) == 0)
                    found.push_back(entry.path());
            }
        }
        return found;
    };

    quortest::PackageBuilder builder = quortest::PackageBuilder::withKeys(root / "etc/quor_update/keys");
    const std::string first = quortest::goodPackage(builder, packages / "first.itb", bytes(4000, 1));
    EXPECT_NE(fld(first).find(R"("state":"done","size":)"), std::string::npos);
    ASSERT_EQ(installs(), 1u) << testsupport::readFile(logPath());
    const std::string before = testsupport::readFile(installed);
    const std::size_t stopped = stops(), killed = lines("killall");

    for (const auto& hostile : quortest::hostilePackages(builder, packages.path(), true)) {
        SCOPED_TRACE(hostile.name);
        const std::string record = fld(hostile.path);
        const platform::UpdateRecord end = platform::parseUpdateRecord(record);
        EXPECT_EQ(end.state, "failed") << record;
        EXPECT_EQ(end.module.rfind("Package refused: ", 0), 0u) << record;
        EXPECT_NE(end.module.find(hostile.reason), std::string::npos) << record;
        // The updater's own line, one line, before anything was stopped.
        const std::string said = testsupport::readFile(logPath());
        EXPECT_NE(said.find("| package refused: " + end.module.substr(17) + "\n"), std::string::npos) << said;
        EXPECT_EQ(said.find("Stop brandel"), std::string::npos) << said;
        EXPECT_EQ(stops(), stopped);
        EXPECT_EQ(lines("killall"), killed);
        EXPECT_EQ(installs(), 1u);
        EXPECT_TRUE(testsupport::readFile(installed) == before) << "the previous firmware in place";
        EXPECT_EQ(::kill(brandel->process().pid(), 0), 0) << "the receiver runs on";
        fs::remove(logs + "/" + fs::path(hostile.path).filename().string());
    }

    // Killed in its check: the updater is stopped once its private folder is there (it copies the
    // package into it and checks the copy), found still at fld's own first record, and signalled.
    // Concluded by fld, not left at the record of the run before.
    std::set<std::string> folders;  // the private folders of runs before (a killed one leaves its own)
    const auto privateFolder = [&] {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(root / "tmp", ec))
            if (entry.path().filename().string().rfind("quor_update.", 0) == 0 &&
                !folders.count(entry.path()))
                return true;
        return false;
    };
    for (const int sig : {SIGKILL, SIGSEGV}) {
        SCOPED_TRACE(strsignal(sig));
        folders.clear();
        for (const auto& entry : fs::directory_iterator(root / "tmp"))
            folders.insert(entry.path());
        const std::string package = logs + "/slow.itb";
        fs::rename(quortest::goodPackage(builder, packages / "slow.itb", bytes(48u << 20, 3)), package);
        EXPECT_EQ(start("slow.itb"), "RE003%f%\r\n");
        pid_t updater = -1;
        const std::string mark = "ZEK_ROOT=" + root.path();
        std::error_code ec;
        const fs::path exe = fs::canonical(QUOR_UPDATE_PATH, ec);
        for (auto until = std::chrono::steady_clock::now() + 60s;
             updater < 0 && std::chrono::steady_clock::now() < until;) {
            for (const auto& entry : fs::directory_iterator("/proc", ec)) {
                const std::string name = entry.path().filename();
                std::error_code gone;
                if (name.find_first_not_of("0123456789") == std::string::npos &&
                    fs::read_symlink(entry.path() / "exe", gone) == exe && !gone &&
                    testsupport::readFile(entry.path() / "environ").find(mark + '\0') != std::string::npos) {
                    updater = std::stoi(name);
                    ::kill(updater, SIGSTOP);
                    break;
                }
            }
        }
        ASSERT_GT(updater, 0);
        // On again until its private folder is there, looked at without a pause.
        ::kill(updater, SIGCONT);
        for (auto until = std::chrono::steady_clock::now() + 60s;
             !privateFolder() && std::chrono::steady_clock::now() < until;) {
        }
        ::kill(updater, SIGSTOP);
        ASSERT_TRUE(privateFolder());
        const std::string during = readOnce(progress);
        EXPECT_EQ(during, platform::updateRecordLine("upgrading", 0, 0, ""))
            << "still before its check's end";
        ::kill(updater, sig);
        ::kill(updater, SIGCONT);
        const auto signalled = std::chrono::steady_clock::now();
        std::string record;
        EXPECT_TRUE(waitFor(
            [&] {
                record = readOnce(progress);
                return record.find(R"("state":"failed")") != std::string::npos;
            },
            10s))
            << record;
        EXPECT_NE(record.find("Receiver resumed: quor_update ended with " + std::to_string(128 + sig)),
                  std::string::npos)
            << record;
        std::cout << strsignal(sig) << ": concluded "
                  << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - signalled)
                         .count()
                  << " ms after the signal\n";
        EXPECT_TRUE(waitFor(lockFree, 60s));
        EXPECT_EQ(stops(), stopped) << testsupport::readFile(logPath());
        EXPECT_EQ(installs(), 1u);
        fs::remove(package);
    }

    const std::string second = quortest::goodPackage(builder, packages / "second.itb", bytes(5000, 2));
    const std::string copy = testsupport::readFile(second);
    EXPECT_NE(fld(second).find(R"("state":"done","size":)"), std::string::npos)
        << testsupport::readFile(logPath());
    EXPECT_EQ(installs(), 2u);
    EXPECT_TRUE(testsupport::readFile(installed) == copy);
    EXPECT_EQ(cores(), std::vector<std::string>{});
}

TEST(MakeRootKeyPair, RootsGivenAFolderShareOnePairAndRootsWithoutOneMakeTheirOwn) {
    testsupport::TempDir scratch{"make-root-keys"};
    const std::string shared = scratch / "pair";
    const auto makeRoots = [&](const std::string& prefix, int count, bool withFolder) {
        std::vector<std::unique_ptr<testsupport::ChildProcess>> runs;
        for (int i = 0; i < count; ++i) {
            std::vector<std::string> argv{testsupport::sourceDir() + "/scripts/make-root.sh",
                                          scratch / (prefix + std::to_string(i)), "--no-module"};
            if (withFolder)
                argv.insert(argv.end(), {"--key-pair-from", shared});
            runs.push_back(std::make_unique<testsupport::ChildProcess>(
                argv, std::map<std::string, std::string>{}, scratch.path()));
        }
        for (auto& run : runs)
            ASSERT_EQ(run->wait(180s), std::optional<int>(0)) << run->err();
    };
    makeRoots("shared", 4, true);
    makeRoots("own", 2, false);
    const auto keys = [&](const std::string& root) { return scratch / (root + "/etc/quor_update/keys/"); };

    const std::string key = testsupport::readFile(shared + "/dev.key");
    const std::string pub = testsupport::readFile(shared + "/dev.pub");
    ASSERT_NE(key.find("PRIVATE KEY"), std::string::npos);
    for (int i = 0; i < 4; ++i) {
        const std::string root = "shared" + std::to_string(i);
        EXPECT_EQ(testsupport::readFile(keys(root) + "dev.key"), key) << root;
        EXPECT_EQ(testsupport::readFile(keys(root) + "dev.pub"), pub) << root;
        EXPECT_EQ(testsupport::readFile(scratch / (root + "/etc/orvelle/firmware.pub")), pub) << root;
        EXPECT_EQ(fs::status(keys(root) + "dev.key").permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write);
    }
    // The public half is the private key's.
    testsupport::ChildProcess derive({"/usr/bin/openssl", "pkey", "-in", shared + "/dev.key", "-pubout"}, {},
                                     scratch.path());
    ASSERT_EQ(derive.wait(60s), std::optional<int>(0)) << derive.err();
    EXPECT_EQ(derive.out(), pub);

    const std::string own0 = testsupport::readFile(keys("own0") + "dev.key");
    const std::string own1 = testsupport::readFile(keys("own1") + "dev.key");
    ASSERT_NE(own0.find("PRIVATE KEY"), std::string::npos);
    EXPECT_NE(own0, own1);
    EXPECT_NE(own0, key);
}

}  // namespace
