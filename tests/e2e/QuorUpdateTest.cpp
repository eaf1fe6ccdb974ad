// quor_update as calder starts it, in a scratch root: outside programs are stand-ins found first
// on PATH (and nothing else is), the GNSS module is the simulator.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "platform/CommandRunner.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string bytes(std::size_t n, unsigned seed) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(0x80 | ((i * 31 + seed + (i >> 9)) & 0x7f));
    return s;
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
        testsupport::makeRoot(root.path(), {"--no-module"});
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

    void standin(const std::string& name, const std::string& body) {
        const std::string path = standins + "/" + name;
        testsupport::writeFile(path, "#!/bin/sh\necho \"" + name + "${*:+ $*}\" >> '" + calls + "'\n" + body);
        ::chmod(path.c_str(), 0755);
    }

    std::string package(const std::vector<std::pair<std::string, std::string>>& parts, const std::string& name,
                        const std::string& keys) {
        std::vector<std::string> argv{testsupport::sourceDir() + "/updater/tools/make-package.sh", "-k", keys, "-o",
                                      packages / name, "-g", "4.15.0"};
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
        std::map<std::string, std::string> env{{"ZEK_ROOT", root.path()},
                                               {"PATH", standins},
                                               {"TMPDIR", root / "tmp"},
                                               {"QUOR_UPDATE_TIME_SCALE", "0.05"},
                                               {"ASAN_OPTIONS", "detect_leaks=0"}};
        env.insert(extra.begin(), extra.end());
        testsupport::ChildProcess child({QUOR_UPDATE_PATH, "-f", path, "-i", "127.0.0.1", "-p", std::to_string(modulePort)},
                                        env, out.path());
        Outcome outcome;
        const std::string progress = root / "home/root/config/calder/update_progress.txt";
        for (auto deadline = std::chrono::steady_clock::now() + 120s; std::chrono::steady_clock::now() < deadline;) {
            char buffer[4096];
            ssize_t n = 0;
            if (const int fd = ::open(progress.c_str(), O_RDONLY); fd >= 0) {
                n = ::read(fd, buffer, sizeof buffer);
                ::close(fd);
            }
            const std::string text(buffer, n > 0 ? static_cast<std::size_t>(n) : 0u);
            if (!text.empty() && (outcome.progress.empty() || outcome.progress.back() != text)) {
                outcome.progress.push_back(text);
            }
            if (auto status = child.wait(5ms)) {
                outcome.status = *status;
                break;
            }
        }
        std::ifstream last(progress);
        std::string tail((std::istreambuf_iterator<char>(last)), std::istreambuf_iterator<char>());
        if (!tail.empty() && (outcome.progress.empty() || outcome.progress.back() != tail)) outcome.progress.push_back(tail);
        log = testsupport::readFile(root / "home/root/log//fw_quor_update.log");
        return outcome;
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
    const std::regex form(R"re(\{"state":"(upgrading|done|failed)","size":(\d+),"received":(\d+),"module":"[A-Za-z ]*"\}\n)re");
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
    EXPECT_EQ(lines[3], "fwtool -u " + path);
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

}  // namespace
