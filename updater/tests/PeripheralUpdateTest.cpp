// The IMU board's STM32 and the power microcontroller, flashed as the sequence asks.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "BoardFiles.h"
#include "GpioLines.h"
#include "ImuUpdate.h"
#include "LinesReporter.h"
#include "McuUpdate.h"
#include "Pty.h"
#include "ScriptedBootloader.h"
#include "TestSupport.h"
#include "platform/CommandRunner.h"
#include "platform/RootPath.h"
#include "stm32/Stm32.h"

namespace {

namespace fs = std::filesystem;
using quortest::LinesReporter;
using quortest::ScriptedBootloader;

// Moves the board's file tree into a temporary root. The root folder, the diagnostics, the command
// runner and TMPDIR hold for the whole process, so TearDown resets what SetUp or a test has set.
class Peripheral : public ::testing::Test {
protected:
    void SetUp() override {
        platform::setRootDirForTesting(root.path());
        // Temporary files land under the root too, where a test can see whether any were left
        // behind.
        setenv("TMPDIR", (root / "tmp").c_str(), 1);
        fs::create_directories(root / "tmp");
        quor::stm32::setDiagnostics([](const std::string&) {});
    }
    void TearDown() override {
        quor::stm32::setDiagnostics(nullptr);
        // The runner is a local of the test body and no longer exists at this point, so the
        // pointer to it must not stay installed.
        platform::setCommandRunner(nullptr);
        platform::setRootDirForTesting("");
        unsetenv("TMPDIR");
    }
    // Returns the number of bytes flashed, or -1 on failure.
    std::int64_t imu(const std::string& image) {
        return quor::updateImu(reinterpret_cast<const std::uint8_t*>(image.data()), static_cast<std::uint32_t>(image.size()),
                               "/dev/ttyS5", reporter);
    }
    testsupport::TempDir root{"peripheral-root"};
    // Collects lines over the whole test; a test that makes several runs clears it before each
    // one.
    std::shared_ptr<LinesReporter> reporter = std::make_shared<LinesReporter>();
};

TEST_F(Peripheral, TheBoardRevisionPicksTheImuEntrySequence) {
    struct Case {
        std::string revision;  // empty: no /proc/pcb_rev
        bool newer;
    };
    // The revision is not simply compared as a number: "3" and "4 rev" pick the newer sequence,
    // but "10" does not, and neither does a board without the file.
    for (const auto& c : std::vector<Case>{{"", false}, {"2\n", false}, {"10\n", false}, {"3\n", true}, {"4 rev\n", true}}) {
        fs::remove(root / "proc/pcb_rev");
        if (!c.revision.empty()) testsupport::writeFile(root / "proc/pcb_rev", c.revision);
        // The port, the scripted device and the lines are made anew for each revision, so that
        // counts and recorded writes belong to one run. The port comes first because the device
        // answers on its master side.
        porttest::Pty pty("ttyS5");
        ScriptedBootloader device({});
        device.attach(pty.master);
        quortest::GpioLines lines(root.path());
        reporter->lines.clear();
        const std::string image = quortest::pattern(300, 1);
        EXPECT_EQ(imu(image), 300) << c.revision;
        EXPECT_EQ(lines.wrote("export=169"), c.newer) << c.revision;
        EXPECT_EQ(lines.wrote("gpio169/direction=out"), c.newer) << c.revision;
        EXPECT_EQ(lines.wrote("gpio128/direction=high"), c.newer) << c.revision;
        EXPECT_TRUE(lines.wrote("gpio164/direction=high")) << c.revision;
        // The newer sequence lowers its lines on exit; the default one resets through RAM code.
        EXPECT_EQ(lines.wrote("gpio169/direction=low"), c.newer) << c.revision;
        const auto goes = device.goes();
        // Both sequences start the program once; the default one needs a second start for the RAM
        // code that does the reset.
        EXPECT_EQ(goes.size(), c.newer ? 1u : 2u) << c.revision;
        // One page erased, writes of 256 and 44 bytes, the program started at the flash start.
        ASSERT_EQ(device.erases().size(), 1u);
        EXPECT_EQ(device.erases()[0].pages, std::vector<std::uint16_t>{0});
        EXPECT_EQ(reporter->lines, (std::vector<std::string>{"wrote 256 bytes", "wrote 44 bytes"}));
        // The bootloader's write command sends the count less one, so 44 bytes are announced as
        // 43.
        EXPECT_EQ(device.writeFrames()[1][0], 43);  // 44 bytes, a multiple of 4 already
        const auto flash = device.flash();
        EXPECT_EQ(std::string(flash.begin(), flash.begin() + 300), image);
        EXPECT_EQ(goes.front(), 0x08000000u);
    }
}

TEST_F(Peripheral, ImuFailuresReportTheirStepAndStillRunTheExitSequence) {
    // Revision 3 is set because its exit sequence lowers lines, which leaves a visible trace that
    // it ran after a failure.
    testsupport::writeFile(root / "proc/pcb_rev", "3\n");
    {
        porttest::Pty pty("ttyS5");
        ScriptedBootloader::Behaviour nacks;
        nacks.nackWrites = true;
        ScriptedBootloader device(nacks);
        device.attach(pty.master);
        quortest::GpioLines lines(root.path());
        EXPECT_EQ(imu(quortest::pattern(300, 2)), -1);
        EXPECT_EQ(reporter->lines, std::vector<std::string>{"Failed to write memory"});
        EXPECT_TRUE(lines.wrote("gpio164/direction=low"));
        EXPECT_TRUE(lines.wrote("gpio128/direction=low"));
        // After a refused write nothing is started, as the flash may hold only part of a program.
        EXPECT_TRUE(device.goes().empty());
    }
    {
        // Larger than the 64 KiB of an STM32F030x8: nothing erased, written or started.
        porttest::Pty pty("ttyS5");
        ScriptedBootloader::Behaviour small;
        small.productId = 0x440;
        small.flashSize = 64 * 1024;
        ScriptedBootloader device(small);
        device.attach(pty.master);
        quortest::GpioLines lines(root.path());
        reporter->lines.clear();
        // 66000 bytes are 464 more than the 65536 of this flash.
        EXPECT_EQ(imu(quortest::pattern(66000, 3)), -1);
        // The message is the same as for a refused write; the empty lists of erases and write
        // frames show that the size was looked at before the flash was touched.
        EXPECT_EQ(reporter->lines, std::vector<std::string>{"Failed to write memory"});
        EXPECT_TRUE(device.erases().empty());
        EXPECT_TRUE(device.writeFrames().empty());
        EXPECT_TRUE(lines.wrote("gpio169/direction=low"));
    }
    {
        porttest::Pty pty("ttyS5");
        ScriptedBootloader::Behaviour unknown;
        // The device answers, but with a product number that is not known, so the run ends at the
        // initialisation.
        unknown.productId = 0x123;
        ScriptedBootloader device(unknown);
        device.attach(pty.master);
        quortest::GpioLines lines(root.path());
        reporter->lines.clear();
        EXPECT_EQ(imu(quortest::pattern(300, 4)), -1);
        EXPECT_EQ(reporter->lines, std::vector<std::string>{"Failed to init stm"});
    }
    quortest::GpioLines lines(root.path(), {167});
    reporter->lines.clear();
    EXPECT_EQ(imu(quortest::pattern(300, 5)), -1);  // no port at all
    EXPECT_EQ(reporter->lines, std::vector<std::string>{"Failed to open port\n"});
    porttest::Pty pty("ttyS5");
    reporter->lines.clear();
    EXPECT_EQ(imu(quortest::pattern(300, 5)), -1);
    EXPECT_EQ(reporter->lines, std::vector<std::string>{"Failed to send boot enter sequence"});
}

// avrdude as a recording: its words, and the image it was given while it ran.
class AvrdudeRunner : public platform::RecordingCommandRunner {
public:
  // The image must be read during the call, because the temporary file is deleted before updateMCU
  // returns. The path is what lies between the 8 characters of "flash:w:" and the 2 of ":i", hence
  // the 10: flash:w:/tmp/a:i has 16 characters and leaves the 6 of /tmp/a. The base class then
  // records the call and gives the set answer.
  int runProgramOutput(const std::vector<std::string>& argv, const platform::OutputSink& sink,
                       int handedFd) override {
      for (const auto& word : argv) {
          if (word.rfind("flash:w:", 0) == 0) {
              image = testsupport::readFile(word.substr(8, word.size() - 10));
              imagePath = word.substr(8, word.size() - 10);
          }
      }
      return platform::RecordingCommandRunner::runProgramOutput(argv, sink, handedFd);
  }
    std::string image, imagePath;
};

TEST_F(Peripheral, ThePowerMicrocontrollerIsFlashedByAvrdudeWithItsResetLine) {
    AvrdudeRunner runner;
    platform::setCommandRunner(&runner);
    const std::string hex = ":100000000C9434000C9451000C9451000C94510049\n:00000001FF\n";
    auto update = [&](const std::string& part) {
        return quor::updateMCU(reinterpret_cast<const std::uint8_t*>(hex.data()), static_cast<std::uint32_t>(hex.size()),
                               part, *reporter);
    };
    {
        // The reset line never appears: avrdude is not run.
        quortest::GpioLines lines(root.path(), {25});
        EXPECT_EQ(update("m328pb"), -1);
        EXPECT_TRUE(reporter->has("unable set gpio for MCU"));
        EXPECT_TRUE(runner.commands().empty());
    }
    const std::string avrdude = root / "home/root/application/sbin/avrdude";
    {
        quortest::GpioLines lines(root.path());
        reporter->lines.clear();
        EXPECT_EQ(update("m168pb"), -1);
        // The message names the path as the board knows it, without the temporary root.
        EXPECT_TRUE(reporter->has("file /home/root/application/sbin/avrdude not found"));
        EXPECT_TRUE(runner.commands().empty());
    }
    // An empty file is enough: it only has to exist, as the runner answers in place of the
    // program.
    testsupport::writeFile(avrdude, "");
    // One run succeeds and one fails, each with another chip name, so the name must come from the
    // argument and not from a constant.
    for (const int status : {0, 1}) {
        quortest::GpioLines lines(root.path());
        reporter->lines.clear();
        runner.setAnswer(avrdude, status, "avrdude: done\n");
        // Success returns the length of the hex text handed in, not the number of bytes it
        // encodes.
        EXPECT_EQ(update(status == 0 ? "m328pb" : "m168pb"), status == 0 ? static_cast<std::int64_t>(hex.size()) : -1);
        const auto argv = runner.argumentVectors().back();
        // The image's path is taken from the run itself, since its temporary name is not known
        // beforehand. The port word joins the SPI device and the reset line's folder with a colon.
        EXPECT_EQ(argv, (std::vector<std::string>{avrdude, "-C", root / "home/root/application/etc/avrdude.conf", "-p",
                                                  status == 0 ? "m328pb" : "m168pb", "-c", "linuxspi", "-e", "-U",
                                                  "flash:w:" + runner.imagePath + ":i", "-v", "-P",
                                                  root / "dev/spidev1.0" + ":" + root / "sys/class/gpio/gpio25"}));
        EXPECT_EQ(runner.image, hex);
        EXPECT_FALSE(fs::exists(runner.imagePath));
        EXPECT_EQ(lines.writes, (std::vector<std::string>{"export=25", "gpio25/direction=out", "gpio25/value=0",
                                                          "gpio25/value=1", "gpio25/value=0"}));
        EXPECT_TRUE(reporter->has("mcu type: " + argv[4]));
        EXPECT_TRUE(reporter->has("avrdude: done\n"));
        EXPECT_EQ(reporter->has("error calling "), status != 0);
        EXPECT_EQ(reporter->has("LaunchApp: "), status != 0);
        // The exported line is taken away so that the second round has to export it again, as the
        // expected writes demand.
        fs::remove_all(root / "sys/class/gpio/gpio25");
    }
    // Neither the failed runs nor the good ones leave an image file behind.
    EXPECT_TRUE(fs::is_empty(root / "tmp"));

    // An image file cut short fails the step before anything runs.
    runner.image.clear();
    const std::size_t ran = runner.commands().size();
    quortest::GpioLines lines(root.path());
    struct rlimit old {};
    ::getrlimit(RLIMIT_FSIZE, &old);
    ::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit is lowered, so the old value can be put back without special rights.
    // With 16 bytes allowed, the 56 of the hex text do not fit; SIGXFSZ is ignored so that the
    // write returns an error instead of ending the process.
    struct rlimit small = old;
    small.rlim_cur = 16;
    ::setrlimit(RLIMIT_FSIZE, &small);
    // The result is kept and checked only after the limit is back, because the test's own output
    // may go to a file and would meet the same limit.
    const std::int64_t cut = update("m328pb");
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::signal(SIGXFSZ, SIG_DFL);
    EXPECT_EQ(cut, -1);
    EXPECT_TRUE(reporter->has("cannot write the MCU firmware file: File too large"));
    EXPECT_EQ(runner.commands().size(), ran);
    // The image is written before the reset line is touched, so a failure here leaves the
    // microcontroller running.
    EXPECT_TRUE(lines.writes.empty());
    EXPECT_TRUE(fs::is_empty(root / "tmp"));
}

}  // namespace
