#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ItbPackage.h"
#include "LinesReporter.h"
#include "PackageBuilder.h"
#include "Sequence.h"
#include "TestSupport.h"
#include "TmpfsChild.h"
#include "gnsssim/Simulator.h"
#include "platform/CommandRunner.h"
#include "platform/RootPath.h"
#include "platform/UpdateLock.h"

namespace {

using quortest::Part;
namespace fs = std::filesystem;

using quortest::LinesReporter;
using quortest::RecordingBoard;

std::string sequenceBytes(std::size_t n, unsigned seed) {
    return quortest::pattern(n, seed);
}

// Commands as the runner saw them, by their first word.
bool ran(const platform::RecordingCommandRunner& runner, const std::string& program) {
    for (const auto& argv : runner.argumentVectors()) {
        if (!argv.empty() && fs::path(argv[0]).filename() == program)
            return true;
    }
    return false;
}

class Sequence : public ::testing::Test {
  protected:
    void SetUp() override {
        PROGRAM_OR_SKIP(mkimage, "mkimage");
        builder = std::make_unique<quortest::PackageBuilder>(keys.path());
        platform::setRootDirForTesting(root.path());
        platform::setCommandRunner(&runner);
        quor::setBoardActions(&board);
        fs::create_directories(root / "tmp");
        fs::create_directories(root / "home/root/config/calder");
        setenv("TMPDIR", (root / "tmp").c_str(), 1);
        settings.publicKeyPath = builder->publicKey();
        settings.progressPath = root / "home/root/config/calder/update_progress.txt";
        settings.module.address = "127.0.0.1";
        settings.module.port = static_cast<std::uint16_t>(testsupport::freeLoopbackPort());
        reporter = std::make_shared<LinesReporter>();
    }
    void TearDown() override {
        quor::clearStopForTesting();
        quor::setWriterLock(-1);
        quor::setBoardActions(nullptr);
        platform::setCommandRunner(nullptr);
        platform::setRootDirForTesting("");
        unsetenv("TMPDIR");
    }
    std::string package(const std::vector<Part>& parts,
                        const std::string& fwinfo = R"({"mosaic_version":"4.15.0"})",
                        const std::string& name = "update package's.itb") {
        const std::string path = packages / name;
        EXPECT_TRUE(builder->buildSigned(path, parts, fwinfo));
        settings.packagePath = path;
        return path;
    }
    int run() { return quor::runUpdate(settings, reporter); }
    std::string progress() const { return testsupport::readFile(settings.progressPath); }
    std::uint32_t total() const {
        std::uint32_t sum = 0;
        for (const auto& p : quor::getItbParts(settings.packagePath, ""))
            sum += p.size;
        return sum;
    }
    std::string line(const std::string& state, std::uint32_t received, std::uint32_t size,
                     const std::string& module) {
        return quor::progressLine(received, size, module, state);
    }

    testsupport::TempDir root{"quor-root"};
    testsupport::TempDir keys{"quor-keys"};
    testsupport::TempDir packages{"quor-packages"};
    std::unique_ptr<quortest::PackageBuilder> builder;
    platform::RecordingCommandRunner runner;
    RecordingBoard board;
    quor::UpdateSettings settings;
    std::shared_ptr<LinesReporter> reporter;
};

TEST_F(Sequence, RefusedPackagesStopNothingAndSayFailed) {
    struct Case {
        std::string name;
        std::function<void()> spoil;
        bool atItsHead = false;  // refused before it is copied: no size counted
    };
    testsupport::TempDir other{"quor-otherkey"};
    quortest::PackageBuilder stranger(other.path());
    // Bytes beyond the tree, a few or a sparse tail of 2 GiB: refused by the file's first bytes.
    const auto tail = [&](off_t bytes) {
        return [this, bytes] {
            struct stat st {};
            ASSERT_EQ(::stat(settings.packagePath.c_str(), &st), 0);
            ASSERT_EQ(::truncate(settings.packagePath.c_str(), st.st_size + bytes), 0);
        };
    };
    const std::vector<Case> cases{
        {"bytes after the tree", tail(15000), true},
        {"a sparse tail of 2 GiB", tail(off_t{2} << 30), true},
        {"a stranger's key", [&] { settings.publicKeyPath = stranger.publicKey(); }},
        {"no key", [&] { settings.publicKeyPath.clear(); }},
        {"a changed part",
         [&] {
             std::string text = testsupport::readFile(settings.packagePath);
             const auto at = text.find(sequenceBytes(300, 5));
             ASSERT_NE(at, std::string::npos);
             text[at + 10] ^= 1;
             testsupport::writeFile(settings.packagePath, text);
         }},
    };
    int n = 0;
    for (const auto& c : cases) {
        package({{"info.uboot", sequenceBytes(300, 5)}, {"base", sequenceBytes(900, 6)}}, R"({})",
                "p" + std::to_string(n++) + ".itb");
        settings.publicKeyPath = builder->publicKey();
        c.spoil();
        reporter->lines.clear();
        EXPECT_EQ(run(), 1) << c.name;
        EXPECT_TRUE(runner.commands().empty()) << c.name;
        ASSERT_FALSE(reporter->lines.empty());
        const std::string said = reporter->lines.back();
        EXPECT_EQ(said.rfind("package refused: ", 0), 0u) << c.name;
        // Its end, as the log says it: nobody resumes or concludes a run that stopped nothing.
        EXPECT_EQ(progress(),
                  line("failed", 0, c.atItsHead ? 0 : total(), "Package refused: " + said.substr(17)))
            << c.name;
        EXPECT_TRUE(fs::exists(settings.packagePath));
    }

    settings.packagePath = packages / "missing.itb";
    fs::remove(settings.progressPath);
    EXPECT_EQ(run(), 255);
    EXPECT_EQ(reporter->lines.back(), "file not exists!");
    EXPECT_FALSE(fs::exists(settings.progressPath));
}

// A run goes only under the update lock, which it holds until it returns; without it the run is
// not begun at all (so its log is not even opened) and the status says why.
TEST(SequenceAlone, ARunGoesOnlyUnderTheUpdateLock) {
    testsupport::TempDir root{"quor-alone"};
    platform::setRootDirForTesting(root.path());
    std::ostringstream said;
    bool ran = false;
    const auto run = [&] {
        ran = true;
        EXPECT_TRUE(platform::updateLockBusy()) << "held while it runs";
        EXPECT_EQ(std::getenv(platform::kUpdateLockFdVariable), nullptr) << "not handed on to the installers";
        return 7;
    };
    {
        platform::UpdateLock other = platform::UpdateLock::take();
        ASSERT_TRUE(other.held());
        EXPECT_EQ(quor::runAlone(run, said), quor::kAnotherUpdateRuns);
        EXPECT_FALSE(ran);
        EXPECT_EQ(said.str(), "quor_update: not started: another firmware update holds " +
                                  platform::updateLockPath() + "; nothing was done\n");
    }
    // A starter's word for a descriptor other than the handed one is not taken up.
    ::setenv(platform::kUpdateLockFdVariable, "0", 1);
    EXPECT_EQ(quor::runAlone(run, said), 7);
    EXPECT_TRUE(ran);
    EXPECT_FALSE(platform::updateLockBusy());
    EXPECT_EQ(quor::writerLock(), -1) << "no hold once the run is over";
    // A starter that holds the lock and hands it over as descriptor 3 has the run go under its hold.
    {
        platform::UpdateLock starter = platform::UpdateLock::take();
        ASSERT_TRUE(starter.held());
        const int saved = ::fcntl(platform::kHandedFd, F_DUPFD_CLOEXEC, 10);
        ASSERT_EQ(::dup2(starter.fd(), platform::kHandedFd), platform::kHandedFd);
        ::setenv(platform::kUpdateLockFdVariable, "3", 1);
        ran = false;
        int heldFd = -2;
        EXPECT_EQ(quor::runAlone(
                      [&] {
                          ran = true;
                          heldFd = quor::writerLock();
                          return 7;
                      },
                      said),
                  7);
        EXPECT_TRUE(ran) << said.str();
        EXPECT_EQ(heldFd, platform::kHandedFd) << "the writers get the handed hold";
        if (saved >= 0) {
            ::dup2(saved, platform::kHandedFd);
            ::close(saved);
        }
    }
    // Something other than a file at the lock's place is set aside with a line, and the run goes.
    said.str("");
    ran = false;
    fs::remove(platform::updateLockPath());
    fs::create_directory(platform::updateLockPath());
    EXPECT_EQ(quor::runAlone(run, said), 7);
    EXPECT_TRUE(ran);
    EXPECT_EQ(said.str(), "quor_update: a folder stood at " + platform::updateLockPath() + ": set aside as " +
                              platform::updateLockPath() + ".damaged, a fresh lock file made\n");
    platform::setRootDirForTesting("");
}

TEST(SequenceFullDisk, AnInstallWhoseProgressTheDiskRefusesEndsWithTheUnexpectedBit) {
    tmpfschild::expectPassesOnASmallTmpfs("Sequence.DISABLED_FullProgressFolderInTheChild");
}

// Runs only in the child that the test above starts: the progress file on a small full tmpfs.
// The run installs and reboots as ever, but it does not end as a success, and the file keeps its
// last whole record.
TEST_F(Sequence, DISABLED_FullProgressFolderInTheChild) {
    const char* mounted = std::getenv(tmpfschild::kDirVariable);
    ASSERT_NE(mounted, nullptr) << "runs in the child only";
    settings.progressPath = std::string(mounted) + "/update_progress.txt";
    const std::string before = line("upgrading", 0, 0, "");
    testsupport::writeFile(settings.progressPath, before);
    tmpfschild::fillUp(std::string(mounted) + "/fill");
    package({});
    EXPECT_EQ(run(), 1);
    EXPECT_TRUE(ran(runner, "reboot"));
    EXPECT_EQ(progress(), before);
    std::vector<std::string> said;
    for (const auto& l : reporter->lines)
        if (l.find("progress file") != std::string::npos)
            said.push_back(l);
    EXPECT_EQ(
        said,
        (std::vector<std::string>{
            "Unable to write the progress file " + settings.progressPath + ": No space left on device",
            "The progress file does not hold the end of this run (No space left on device): ending with 1"}));
    for (const auto& entry : fs::directory_iterator(mounted))
        EXPECT_TRUE(entry.path().filename() == "fill" || entry.path().filename() == "update_progress.txt")
            << entry.path();
}

TEST_F(Sequence, AManifestOnlyPackageIsDoneAtTheRadioStepAndReboots) {
    package({});
    EXPECT_EQ(run(), 0);
    const std::uint32_t size = total();
    // The reboot is said in the record before it is called.
    EXPECT_EQ(progress(), line("done", size, size, "Rebooting"));
    EXPECT_EQ(runner.commands(),
              (std::vector<std::string>{"'kestrin' '--suspend' 'brandel'", "'killall' '-9' 'Brandel'",
                                        "'barcode' '--hwid'", "'pkill' '-9' 'nginx'", "'reboot'"}));
    EXPECT_EQ(board.calls.size(), 1u);
    EXPECT_EQ(reporter->lines.back(), "End return code:0");
    EXPECT_TRUE(reporter->has("Cannot get board revision, "));  // no /proc/pcb_rev: revision 1, no tarrow
}

// GNSS firmware and antenna database into the simulated module, boot loader and application
// through fwtool, the application from the checked private copy; a package path with a blank and a
// quote is read all the same.
TEST_F(Sequence, AFullPackageInstallsEveryPartAndReboots) {
    const std::string firmware = sequenceBytes(40000, 1), antennas = sequenceBytes(3000, 2),
                      uboot = sequenceBytes(1500, 3);
    gnsssim::SimSettings sim;
    sim.commandPort = sim.sbfPort = sim.nmeaPort = 0;
    sim.login.password1 = settings.module.password1 = "pw-one";
    sim.login.password2 = settings.module.password2 = "pw-two";
    sim.uploadSizes = {firmware.size(), antennas.size()};
    sim.versionAfterUpload = "4.15.0";
    gnsssim::Simulator module(sim);
    module.start();
    settings.module.port = static_cast<std::uint16_t>(module.commandPort());

    const std::string path = package({{"info.mosaic_firmware", firmware},
                                      {"info.mosaic_antdb", antennas},
                                      {"info.uboot", uboot},
                                      {"base", sequenceBytes(7000, 4)}});
    const std::uint32_t size = total();
    EXPECT_EQ(run(), 0);
    ASSERT_EQ(module.module().uploads().size(), 2u);
    EXPECT_TRUE(module.module().uploads()[0] == firmware);
    EXPECT_TRUE(module.module().uploads()[1] == antennas);

    std::vector<std::vector<std::string>> fwtool;
    for (const auto& argv : runner.argumentVectors()) {
        if (argv[0] == "fwtool")
            fwtool.push_back(argv);
    }
    ASSERT_EQ(fwtool.size(), 2u);
    ASSERT_EQ(fwtool[0].size(), 3u);
    EXPECT_EQ(fs::path(fwtool[0][2]).filename(), "uboot.itb");
    EXPECT_FALSE(fs::exists(fs::path(fwtool[0][2]).parent_path()));  // the private folder is gone
    ASSERT_EQ(fwtool[1].size(), 3u);
    EXPECT_EQ(fs::path(fwtool[1][2]).filename(), "package.itb");
    EXPECT_EQ(fs::path(fwtool[1][2]).parent_path().filename().string().rfind("quor_update.", 0), 0u);
    EXPECT_FALSE(fs::exists(fwtool[1][2]));
    EXPECT_FALSE(fs::exists(path));  // handed over and removed
    EXPECT_EQ(progress(), line("done", size, size, "Rebooting"));
    EXPECT_TRUE(ran(runner, "reboot"));
    EXPECT_TRUE(reporter->has("calling: fwtool -u '" + fwtool[1][2] + "'"));
    EXPECT_EQ(reporter->lines.back(), "Rebooting");
}

TEST_F(Sequence, FailedStepsSetTheirBitsAndOnlyAFailedApplicationKeepsTheReceiverUp) {
    // No module passwords: the GNSS and antenna steps fail at once; the application installer fails.
    package({{"info.mosaic_firmware", sequenceBytes(100, 1)},
             {"info.mosaic_antdb", sequenceBytes(50, 2)},
             {"base", sequenceBytes(70, 4)}});
    runner.setAnswer("fwtool", 3, "fwtool: bad image\n");
    const std::uint32_t size = total();
    EXPECT_EQ(run(), 8 | 2 | 16);
    EXPECT_EQ(progress(), line("failed", size, size, "Receiver resumed"));
    EXPECT_FALSE(ran(runner, "reboot"));
    EXPECT_TRUE(board.calls.empty());
    EXPECT_EQ(reporter->lines.back(), "Error occured, not rebooting");
    EXPECT_TRUE(reporter->has("fwtool: bad image"));
    EXPECT_TRUE(reporter->has("LaunchApp: fwtool -u '"));
    EXPECT_FALSE(fs::exists(settings.packagePath));  // removed even after a failure

    // Without an application part the run still reboots after a failed step.
    runner.setAnswer("fwtool", 0);
    package({{"info.mosaic_firmware", sequenceBytes(100, 1)}}, R"({})", "gnss.itb");
    reporter->lines.clear();
    EXPECT_EQ(run(), 8);
    EXPECT_EQ(reporter->lines.back(), "Rebooting");
}

// A package rewritten in place once it was checked changes nothing that is installed: the GNSS
// image sent and the package handed to fwtool are the checked bytes.
TEST_F(Sequence, APackageRewrittenAfterTheCheckChangesNothingInstalled) {
    const std::string firmware = sequenceBytes(20000, 1), application = sequenceBytes(5000, 4);
    gnsssim::SimSettings sim;
    sim.commandPort = sim.sbfPort = sim.nmeaPort = 0;
    sim.login.password1 = settings.module.password1 = "pw-one";
    sim.login.password2 = settings.module.password2 = "pw-two";
    sim.uploadSizes = {firmware.size()};
    sim.versionAfterUpload = "4.15.0";
    gnsssim::Simulator module(sim);
    module.start();
    settings.module.port = static_cast<std::uint16_t>(module.commandPort());
    const std::string path = package({{"info.mosaic_firmware", firmware}, {"base", application}});
    const std::string original = testsupport::readFile(path);
    // The same inode rewritten while the receiver is being stopped, after the check.
    struct RewritingRunner : platform::RecordingCommandRunner {
        std::string path, handed;
        int runProgramOutput(const std::vector<std::string>& argv, const platform::OutputSink& sink,
                             int handedFd) override {
            if (argv[0] == "killall") {
                std::string text = testsupport::readFile(path);
                for (std::size_t i = 0; i < text.size(); i += 7)
                    text[i] = static_cast<char>(text[i] ^ 0x5A);
                std::ofstream(path, std::ios::binary | std::ios::in | std::ios::out) << text;
            }
            if (argv[0] == "fwtool")
                handed = testsupport::readFile(argv[2]);
            return RecordingCommandRunner::runProgramOutput(argv, sink, handedFd);
        }
    } rewriting;
    rewriting.path = path;
    platform::setCommandRunner(&rewriting);
    EXPECT_EQ(run(), 0);
    ASSERT_EQ(module.module().uploads().size(), 1u);
    EXPECT_TRUE(module.module().uploads()[0] == firmware);
    EXPECT_EQ(rewriting.handed.size(), original.size());
    EXPECT_TRUE(rewriting.handed == original) << "fwtool got the checked package";
}

// The package is removed after the application's step only while its name still holds the file
// that was copied: the next update's package, put there meanwhile, is left alone.
TEST_F(Sequence, ThePackageGoesAfterTheApplicationButNotTheOnePutInItsPlace) {
    struct Replacing : platform::RecordingCommandRunner {
        std::string path;
        bool inPlace = false;
        int runProgramOutput(const std::vector<std::string>& argv, const platform::OutputSink& sink,
                             int handedFd) override {
            if (argv[0] == "fwtool") {
                // Put in its place, and written over it (cp onto the name keeps the file).
                if (inPlace) {
                    std::ofstream(path, std::ios::binary | std::ios::trunc) << "the next update";
                } else {
                    testsupport::writeFile(path + ".next", "the next update");
                    fs::rename(path + ".next", path);
                }
            }
            return RecordingCommandRunner::runProgramOutput(argv, sink, handedFd);
        }
    } replacing;
    platform::setCommandRunner(&replacing);
    for (const bool inPlace : {false, true}) {
        const std::string path = package({{"base", sequenceBytes(900, 6)}});
        replacing.path = path;
        replacing.inPlace = inPlace;
        reporter->lines.clear();
        EXPECT_EQ(run(), 0);
        EXPECT_EQ(testsupport::readFile(path), "the next update") << inPlace;
        EXPECT_TRUE(reporter->has("was replaced since it was copied: left alone")) << inPlace;
    }
    platform::setCommandRunner(&runner);
    package({{"base", sequenceBytes(900, 6)}}, R"({})", "plain.itb");
    EXPECT_EQ(run(), 0);
    EXPECT_FALSE(fs::exists(settings.packagePath));
}

// Where the private copy cannot be made the package is refused before anything is stopped (here
// a temporary folder in which nobody, root included, can make a folder).
TEST_F(Sequence, APackageWithoutRoomForItsCopyIsRefusedFirst) {
    package({{"base", sequenceBytes(500, 4)}});
    setenv("TMPDIR", "/proc", 1);
    EXPECT_EQ(run(), 1);
    EXPECT_TRUE(runner.commands().empty());
    ASSERT_FALSE(reporter->lines.empty());
    EXPECT_EQ(reporter->lines.back().rfind("package refused: cannot copy it into the updater's folder: ", 0),
              0u)
        << reporter->lines.back();
    EXPECT_NE(progress().find("failed"), std::string::npos);
}

// Once the receiver is stopped only a reboot brings it back: an unexpected error still ends in
// "failed" and the reboot, with bit 1 in the exit status.
TEST_F(Sequence, AnUnexpectedErrorAfterTheStopSaysFailedAndReboots) {
    struct Throwing : platform::RecordingCommandRunner {
        int runProgramOutput(const std::vector<std::string>& argv, const platform::OutputSink& sink,
                             int handedFd) override {
            if (argv[0] == "killall")
                throw std::runtime_error("no memory for killall");
            return RecordingCommandRunner::runProgramOutput(argv, sink, handedFd);
        }
    } throwing;
    platform::setCommandRunner(&throwing);
    package({{"base", sequenceBytes(500, 4)}});
    const std::uint32_t size = total();
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(progress(), line("failed", size, size, "Rebooting"));
    EXPECT_TRUE(reporter->has("Fatal error: no memory for killall"));
    EXPECT_TRUE(ran(throwing, "reboot"));
}

// Only the programs that write firmware are handed the update lock: they hold it until they end,
// also when the updater is gone. The ones that stop, kill, reboot or blink are not.
TEST_F(Sequence, OnlyTheWritersAreHandedTheUpdateLock) {
    package({{"info.uboot", sequenceBytes(300, 5)}, {"base", sequenceBytes(900, 6)}});
    quor::setWriterLock(42);
    EXPECT_EQ(run(), 0);
    const auto commands = runner.commands();
    const auto handed = runner.handedFds();
    ASSERT_EQ(commands.size(), handed.size());
    int writers = 0;
    for (std::size_t i = 0; i < commands.size(); ++i) {
        const bool writer = commands[i].rfind("'fwtool' '-u' ", 0) == 0;
        writers += writer;
        EXPECT_EQ(handed[i], writer ? 42 : -1) << commands[i];
    }
    EXPECT_EQ(writers, 2);
}

// Every record names the step that runs, the installer's count in them included: the boot loader
// while the installer writes it, then the application.
TEST_F(Sequence, TheInstallersCountIsToldUnderTheStepThatRuns) {
    struct Watching : platform::RecordingCommandRunner {
        std::string progressPath;
        std::vector<std::string> seen;
        int runProgramOutput(const std::vector<std::string>& argv, const platform::OutputSink& sink,
                             int handedFd) override {
            const int status = RecordingCommandRunner::runProgramOutput(argv, sink, handedFd);
            if (commands().back().rfind("'fwtool' '-u' ", 0) != 0)
                return status;
            // The installer's own count, and then the monitor's record of it.
            const std::string count = quor::fwtoolStatusPath();
            testsupport::writeFile(count, "{'received': 7}\n");
            std::string record;
            for (int i = 0; i < 1000; ++i) {
                record = testsupport::readFile(progressPath);
                if (record.find("\"state\":\"upgrading\"") != std::string::npos && record != before)
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            seen.push_back(record);
            fs::remove(count);
            return status;
        }
        std::string before;
    } watching;
    watching.progressPath = settings.progressPath;
    platform::setCommandRunner(&watching);
    package({{"info.uboot", sequenceBytes(300, 5)}, {"base", sequenceBytes(900, 6)}});
    // What the run writes before the installer's count is known only from it: the first look at
    // the file after the installer's start that differs from that is the monitor's.
    struct Before : quor::AbstractReporter {
        Watching& w;
        std::string path;
        explicit Before(Watching& watching, std::string p) : w(watching), path(std::move(p)) {}
        void report(const std::string& line) override {
            if (line.rfind("Start update", 0) == 0)
                w.before = testsupport::readFile(path);
        }
    };
    EXPECT_EQ(quor::runUpdate(settings, std::make_shared<Before>(watching, settings.progressPath)), 0);
    ASSERT_EQ(watching.seen.size(), 2u);
    EXPECT_NE(watching.seen[0].find("\"module\":\"Bootloader\""), std::string::npos) << watching.seen[0];
    EXPECT_NE(watching.seen[1].find("\"module\":\"Application firmware\""), std::string::npos)
        << watching.seen[1];
}

// A signal stops the run between its steps: the writer that runs ends, nothing further starts, the
// receiver is resumed and the record says so; the exit status has the unexpected bit.
TEST_F(Sequence, ASignalStopsTheRunOnceTheWriterThatRunsHasEnded) {
    struct Case {
        std::string during;  // the command during which the signal comes
        int skip;            // that many of it first
        int writers;         // fwtool runs in all
        std::string after;
        std::string state;
    };
    const Case cases[] = {
        {"'kestrin' '--suspend' 'brandel'", 0, 0, "the receiver's stop", "failed"},
        {"'fwtool' '-u' ", 0, 1, "Bootloader", "failed"},
        {"'fwtool' '-u' ", 1, 2, "Application firmware", "done"},
    };
    int n = 0;
    for (const auto& c : cases) {
        struct Stopping : platform::RecordingCommandRunner {
            std::string during;
            int skip = 0;
            int runProgramOutput(const std::vector<std::string>& argv, const platform::OutputSink& sink,
                                 int handedFd) override {
                const int status = RecordingCommandRunner::runProgramOutput(argv, sink, handedFd);
                if (commands().back().rfind(during, 0) == 0 && skip-- == 0)
                    quor::requestStop(SIGTERM);
                return status;
            }
        } stopping;
        stopping.during = c.during;
        stopping.skip = c.skip;
        platform::setCommandRunner(&stopping);
        quor::clearStopForTesting();
        package({{"info.uboot", sequenceBytes(300, 5)}, {"base", sequenceBytes(900, 6)}}, R"({})",
                "s" + std::to_string(n++) + ".itb");
        const std::uint32_t size = total();
        reporter->lines.clear();
        EXPECT_EQ(run() & 1, 1) << c.after;
        int writers = 0;
        for (const auto& command : stopping.commands())
            writers += command.rfind("'fwtool' ", 0) == 0;
        EXPECT_EQ(writers, c.writers) << c.after;
        EXPECT_FALSE(ran(stopping, "reboot")) << c.after;
        EXPECT_EQ(stopping.commands().back(), "'kestrin' '--resume' 'brandel'") << c.after;
        const std::string record = progress();
        EXPECT_NE(record.find("\"state\":\"" + c.state + "\",\"size\":" + std::to_string(size)),
                  std::string::npos)
            << record;
        EXPECT_NE(record.find("\"module\":\"Receiver resumed: stopped by a signal after " + c.after + "\"}"),
                  std::string::npos)
            << record;
        EXPECT_TRUE(reporter->has("SIGTERM: stopped by a signal after " + c.after)) << c.after;
    }
}

// The receiver must be stopped before anything is installed: a killall that could not do its work
// (not started, not found, failed otherwise; not the one that finds no Brandel left) ends the run
// failed, the receiver resumed.
TEST_F(Sequence, AReceiverStopThatCannotRunEndsTheRunBeforeAnyInstall) {
    package({{"info.uboot", sequenceBytes(300, 5)}, {"base", sequenceBytes(900, 6)}});
    runner.setAnswer("killall", 1);
    EXPECT_EQ(run(), 0) << "no Brandel left to kill is no failure";
    int n = 0;
    for (const int status : {-1, 127, 2}) {
        package({{"info.uboot", sequenceBytes(300, 5)}, {"base", sequenceBytes(900, 6)}}, R"({})",
                "k" + std::to_string(n++) + ".itb");
        const std::uint32_t size = total();
        platform::RecordingCommandRunner fresh;
        fresh.setAnswer("killall", status);
        platform::setCommandRunner(&fresh);
        reporter->lines.clear();
        EXPECT_EQ(run(), 1) << status;
        EXPECT_FALSE(ran(fresh, "fwtool")) << status;
        EXPECT_FALSE(ran(fresh, "reboot")) << status;
        EXPECT_EQ(fresh.commands().back(), "'kestrin' '--resume' 'brandel'") << status;
        const std::uint32_t manifest = quor::getItbParts(settings.packagePath, "").front().size;
        EXPECT_EQ(progress(), line("failed", manifest, size, "Receiver resumed")) << progress();
        EXPECT_TRUE(reporter->has("killall -9 Brandel could not be run")) << status;
    }
}

TEST_F(Sequence, BoardRevisionPicksTheMcuPartAndEqualVersionsSkipIt) {
    fs::create_directories(root / "proc");
    fs::create_directories(root / "home/root/application/sbin");
    testsupport::writeFile(root / "home/root/application/sbin/tarrow", "");
    struct Case {
        std::string revision;
        std::string current;  // what tarrow prints
        std::string fwinfo;
        int exit;
        bool mcuStep;
    };
    const Case cases[] = {
        {"4\n", "MCU Version : 2.1\n", R"({"mcu_version":"2.1"})", 0, false},  // equal: skipped
        {"4\n", "MCU Version : 2.0\n", R"({"mcu_version":"2.1"})", 64,
         true},  // mcu328 part, installer absent
        {"3\n", "MCU Version : 2.0\n", R"({"mcu_version":"2.1"})", 0,
         false},  // m168pb: its part is not there
        {"1\n", "MCU Version : 2.0\n", R"({"mcu_version":"2.1"})", 0, false},  // no MCU on this board
    };
    int n = 0;
    for (const auto& c : cases) {
        testsupport::writeFile(root / "proc/pcb_rev", c.revision);
        platform::RecordingCommandRunner local;
        local.setAnswer(root / "home/root/application/sbin/tarrow", 0, c.current);
        platform::setCommandRunner(&local);
        package({{"info.mcu328_fw", sequenceBytes(64, 9)}}, c.fwinfo, "mcu" + std::to_string(n++) + ".itb");
        reporter->lines.clear();
        EXPECT_EQ(run(), c.exit) << c.revision;
        EXPECT_EQ(reporter->has("Start update MCU"), c.mcuStep) << c.revision;
        const bool board = c.revision != "1\n";
        EXPECT_EQ(reporter->has("Current mcu version : 2."), board) << c.revision;
        bool blink = false;
        for (const auto& argv : local.argumentVectors()) {
            blink = blink || (argv.size() == 3 && argv[1] == "--pwr" && argv[2] == "3");
        }
        EXPECT_EQ(blink, board) << c.revision;
    }
}

}  // namespace
