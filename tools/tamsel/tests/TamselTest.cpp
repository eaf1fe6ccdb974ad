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

// GPIO value files are FIFOs opened for reading before the run, so the writes queue up in order.
class GpioFifo {
  public:
    explicit GpioFifo(const std::string& path) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
        _fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        EXPECT_GE(_fd, 0);
    }
    ~GpioFifo() { ::close(_fd); }
    std::string written() const {
        std::string text;
        char buf[64];
        ssize_t n;
        while ((n = ::read(_fd, buf, sizeof buf)) > 0) {
            text.append(buf, static_cast<std::size_t>(n));
        }
        return text;
    }

  private:
    int _fd = -1;
};

class TamselTest : public ::testing::Test {
  protected:
    void SetUp() override { platform::setRootDirForTesting(_root.path()); }
    void TearDown() override { platform::setRootDirForTesting(""); }

    std::string run(const std::vector<std::string>& args, int& status) {
        return helpertest::captured([&](std::FILE* err) { return tamsel::run(args, err); }, status);
    }
    std::string path(const char* boardPath) { return _root.path() + boardPath; }

    testsupport::TempDir _root{"tamsel"};
};

TEST_F(TamselTest, ShutsDownAndPowerCyclesAPresentModem) {
    GpioFifo power(path(tamsel::kModemPowerGpio));
    GpioFifo reset(path(tamsel::kModemResetGpio));
    std::filesystem::create_directories(std::filesystem::path(path(tamsel::kModemDevice)).parent_path());
    testsupport::writeFile(path(tamsel::kModemDevice), "");

    int status = -1;
    const std::string output = run({}, status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(output, "Shutdown modem ...\nPower cycle modem ...\nWait for USB re-enumeration...\nDone\n");
    EXPECT_EQ(testsupport::readFile(path(tamsel::kModemDevice)), "AT^SMSO\r");
    EXPECT_EQ(power.written(), "01");
    EXPECT_EQ(reset.written(), "101");
}

TEST_F(TamselTest, AMissingModemIsOnlyPowerCycled) {
    GpioFifo power(path(tamsel::kModemPowerGpio));
    GpioFifo reset(path(tamsel::kModemResetGpio));
    int status = -1;
    EXPECT_EQ(run({}, status), "Power cycle modem ...\nWait for USB re-enumeration...\nDone\n");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(power.written(), "01");
    EXPECT_EQ(reset.written(), "101");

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

    GpioFifo power(path(tamsel::kModemPowerGpio));
    EXPECT_EQ(run({}, status),
              "Power cycle modem ...\nCouldn't open GPIO to control modem power - error: "
              "'No such file or directory'");
    EXPECT_EQ(status, 1);
    EXPECT_EQ(power.written(), "01");
}

}  // namespace
