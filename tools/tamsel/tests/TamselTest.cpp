#include "tamsel/Tamsel.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "PtyPeer.h"
#include "TestSupport.h"
#include "platform/RootPath.h"

namespace {

// A GPIO value file as the kernel shows it: a regular file the program writes in place, one value
// after the other on the same descriptor, so the file holds them in order.
class GpioFile {
  public:
    explicit GpioFile(const std::string& path) : _path(path) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        // The file has to exist before the run: a missing line is an error to the program, not
        // something it creates.
        testsupport::writeFile(path, "");
    }
    std::string written() const { return testsupport::readFile(_path); }

  private:
    std::string _path;
};

class TamselTest : public ::testing::Test {
  protected:
    void SetUp() override { platform::setRootDirForTesting(_root.path()); }
    // Runs before _root is destroyed, so the root setting does not outlive the folder it names.
    void TearDown() override { platform::setRootDirForTesting(""); }

    std::string run(const std::vector<std::string>& args, int& status) {
        return helpertest::captured([&](std::FILE* err) { return tamsel::run(args, err); }, status);
    }
    // Joined as strings, because the / operator of std::filesystem drops the left side when the
    // right one is absolute.
    std::string path(const char* boardPath) { return _root.path() + boardPath; }

    testsupport::TempDir _root{"tamsel"};
};

TEST_F(TamselTest, ShutsDownAndPowerCyclesAPresentModem) {
    GpioFile power(path(tamsel::kModemPowerGpio));
    GpioFile reset(path(tamsel::kModemResetGpio));
    helpertest::PtyPeer modem;
    modem.linkAs(path(tamsel::kModemDevice));

    // Starts at a value no test expects, so a status that was never set cannot pass.
    int status = -1;
    const std::string output = run({}, status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(output, "Shutdown modem ...\nPower cycle modem ...\nWait for USB re-enumeration...\nDone\n");
    // The peer reads on its own thread and may get the command only after run() has returned,
    // hence the wait.
    EXPECT_TRUE(modem.waitReceived("AT^SMSO\r")) << modem.received();
    // The values stand in the order written: power got 0 then 1, reset got 1, 0, 1.
    EXPECT_EQ(power.written(), "01");
    EXPECT_EQ(reset.written(), "101");
}

TEST_F(TamselTest, AMissingModemIsOnlyPowerCycled) {
    GpioFile power(path(tamsel::kModemPowerGpio));
    GpioFile reset(path(tamsel::kModemResetGpio));
    int status = -1;
    EXPECT_EQ(run({}, status), "Power cycle modem ...\nWait for USB re-enumeration...\nDone\n");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(power.written(), "01");
    EXPECT_EQ(reset.written(), "101");

    // The second run uses the same files. Reset still reads 101 and not 101101, so a run starts at
    // the beginning of the file instead of appending.
    EXPECT_EQ(run({"--nowait"}, status), "Power cycle modem ...\nSkip waiting enumeration\nDone\n");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(reset.written(), "101");
}

TEST_F(TamselTest, AMissingGpioLineFails) {
    int status = -1;
    EXPECT_EQ(run({"--nowait"}, status),
              "Power cycle modem ...\nCouldn't open GPIO to control modem power - error: "
              "'No such file or directory'");
    EXPECT_EQ(status, 1);

    GpioFile power(path(tamsel::kModemPowerGpio));
    // With the power line present it is the reset line that fails, under the same message; power
    // already holds both its values by then.
    EXPECT_EQ(run({}, status),
              "Power cycle modem ...\nCouldn't open GPIO to control modem power - error: "
              "'No such file or directory'");
    EXPECT_EQ(status, 1);
    EXPECT_EQ(power.written(), "01");
}

// Nothing but a terminal at the modem's name is written to, and nothing but a regular file at a
// line's: a FIFO there neither holds the run nor takes the values.
TEST_F(TamselTest, WhatIsNoModemOrNoLineFileIsLeftAlone) {
    // Reset exists, so the failure can only come from the power line.
    GpioFile reset(path(tamsel::kModemResetGpio));
    std::filesystem::create_directories(std::filesystem::path(path(tamsel::kModemDevice)).parent_path());
    testsupport::writeFile(path(tamsel::kModemDevice), "");
    std::filesystem::create_directories(std::filesystem::path(path(tamsel::kModemPowerGpio)).parent_path());
    ASSERT_EQ(::mkfifo(path(tamsel::kModemPowerGpio).c_str(), 0600), 0);
    // Non-blocking, since opening a FIFO for reading would otherwise wait for a writer. With this
    // reader in place a writer could open the FIFO too, so a stray write would be seen below.
    const int reader = ::open(path(tamsel::kModemPowerGpio).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);

    int status = -1;
    EXPECT_EQ(
        run({"--nowait"}, status),
        "Power cycle modem ...\nCouldn't open GPIO to control modem power - error: 'is no regular file'");
    EXPECT_EQ(status, 1);
    EXPECT_EQ(testsupport::readFile(path(tamsel::kModemDevice)), "") << "a regular file is no modem";
    char byte = 0;
    // Zero means no data and no writer left; a written value would give 1.
    EXPECT_EQ(::read(reader, &byte, 1), 0) << "nothing was written into the FIFO";
    ::close(reader);
}

}  // namespace
