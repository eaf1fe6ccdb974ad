// /par/cpu and /par/dev: the CPU frequency, event inputs, the module's clock, block devices,
// the radio modem's port and the program's state.
#include <chrono>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "LinkedNodesConfig.h"
#include "TestSupport.h"
#include "TestTerminal.h"
#include "config/ConfigUtil.h"
#include "platform/RootPath.h"
#include "tolkInterpreter/printNodes/PrintParDev.h"

namespace {

using namespace tolk::remote::print;

// Each test gets a fresh terminal and a newly loaded configuration, since gtest builds the fixture
// and runs SetUp anew for every TEST_F.
class PrintParDev : public ::testing::Test {
  protected:
    void SetUp() override { linkedtest::loadConfig(); }
    std::string answer(const std::string& path, int verbose = 0) { return linkedtest::printed(term, path, verbose); }
    std::string listed(const std::string& path) { return linkedtest::listed(term, path); }
    TestTerminal term;
};

}  // namespace

TEST(DevTexts, CpuFrequencyAndStorageTimes) {
    // The input counts in kilohertz: 1200000 / 1000 gives 1200.00, and 1199999 gives 1199.999,
    // which two decimals round up to the same text. Text without a number prints as 0.00.
    EXPECT_EQ(cpuMegahertz("1200000\n"), "1200.00");
    EXPECT_EQ(cpuMegahertz("1199999"), "1200.00");
    EXPECT_EQ(cpuMegahertz("fast"), "0.00");
    EXPECT_EQ(cpuMegahertz(""), "0.00");
    // 1988-01-01 00:00:00 UTC in Unix seconds: 6574 days of 86400 seconds. A time before it gives
    // a negative count and is not clamped to zero.
    const auto epoch1988 = std::chrono::system_clock::time_point(std::chrono::seconds(567993600));
    EXPECT_EQ(secondsSince1988(epoch1988 + std::chrono::seconds(10)), 10);
    EXPECT_EQ(secondsSince1988(epoch1988 - std::chrono::seconds(5)), -5);
    EXPECT_EQ(std::string(kModemListing).size(), 116u);
}

TEST_F(PrintParDev, CpuFrequencyFile) {
    const std::string file = platform::rooted("/sys/devices/system/cpu/cpu0/cpufreq/scaling_cur_freq");
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    testsupport::writeFile(file, "1200000\n");
    EXPECT_EQ(answer("/par/cpu", 1), "0:={frq=1200.00}");
    std::filesystem::remove(file);
    // With the file gone the leaf answers error 37, not a frequency of 0.00.
    EXPECT_EQ(answer("/par/cpu/frq"), "37:");
}

TEST_F(PrintParDev, DeviceNodeInItsOrderWithoutGps) {
    const std::string dev = answer("/par/dev", 1);
    // A missing part gives npos, the largest value, so a comparison with it on the left fails.
    const auto at = [&dev](const char* part) { return dev.find(part); };
    // rfind with position 0 looks only at the start of the text, so this is a prefix test.
    EXPECT_EQ(dev.rfind("0:={blk={a={", 0), 0u) << dev;
    EXPECT_LT(at("modem={a={"), at("rtc={time={0,0,0,0,0,0}}")) << dev;
    EXPECT_LT(at("rtc="), at("thermo={out=0}")) << dev;
    EXPECT_LT(at("thermo="), at("event={a={in=off},b={in=off}}")) << dev;
    EXPECT_LT(at("event="), at("core={1={state=init}}")) << dev;
    EXPECT_EQ(at("gps"), std::string::npos) << dev;
    EXPECT_EQ(answer("/par/dev/gps"), "3:");
    EXPECT_EQ(answer("/par/dev/gps/x"), "3:");
    EXPECT_EQ(listed("/par/dev/gps").rfind("3:", 0), 0u);

    ConfigUtil& config = ConfigUtil::getInstance();
    config.setString("par.dev.thermo.out", "-12", false);
    config.setString("par.dev.event.a.in", "on", false);
    EXPECT_EQ(answer("/par/dev/thermo/out"), "0:-12");
    EXPECT_EQ(answer("/par/dev/event/a/in"), "0:on");
    EXPECT_EQ(answer("/par/dev/event/b/in"), "0:off");
    // ConfigUtil is one instance for the whole program, so both values go back to what the node
    // printed at the start: out=0 and in=off.
    config.setString("par.dev.thermo.out", "0", false);
    config.setString("par.dev.event.a.in", "off", false);
    EXPECT_EQ(answer("/par/dev/core", 1), "0:={1={state=init}}");
    EXPECT_EQ(answer("/par/dev/core/1/state/x"), "3:");
    EXPECT_EQ(answer("/par/dev/core/2"), "3:");
}

TEST_F(PrintParDev, BlockDevices) {
    EXPECT_EQ(answer("/par/dev/blk/d/status/prog"), "0:100");
    EXPECT_EQ(answer("/par/dev/blk/a/max_files"), "0:8000");
    // Leaves differ in how they treat a path that goes on below them: size refuses it with 3,
    // bad_blocks ignores the rest and prints its value.
    EXPECT_EQ(answer("/par/dev/blk/a/size/x"), "3:");
    EXPECT_EQ(answer("/par/dev/blk/a/bad_blocks/x"), "0:0");
    EXPECT_EQ(answer("/par/dev/blk/a/autoexport"), "3:");
    EXPECT_EQ(answer("/par/dev/blk/b"), "3:");
    EXPECT_EQ(listed("/par/dev/blk/d"),
              "0:={autoexport,bad_blocks,block_size,blocks,check={auto,last,result},files,free,max_files,media,size,"
              "status={error,mode,prog},tfmt}");
}

TEST_F(PrintParDev, RadioModemPort) {
    EXPECT_EQ(listed("/par/dev/modem"), std::string("0:") + kModemListing);
    // The listing is the same one fixed text for the node and for a leaf below it.
    EXPECT_EQ(listed("/par/dev/modem/a/echo"), std::string("0:") + kModemListing);
    // In verbose mode a single leaf gets a bare "=" before its value.
    EXPECT_EQ(answer("/par/dev/modem/a/imode", 1), "0:=rtcm3");
    EXPECT_EQ(answer("/par/dev/modem/b"), "3:");
}
