// /par/pwr: the GPIO power lines, the constant charge leaves, and the texts made of MCU values.
#include <array>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "PrintTreeConfig.h"
#include "TestSupport.h"
#include "TestTerminal.h"
#include "platform/RootPath.h"
#include "tolkInterpreter/PrintParNodes.h"

using tolk::remote::print::externalVolts;
using tolk::remote::print::pdInfoText;
using tolk::remote::print::wholeDegrees;

namespace {

// Sets GPIO value files under the test root and compares what a print of /par/pwr answers, as
// "result:text". SetUp makes sure the shared configuration and root exist, and answer() then walks
// the tree from its shared root. The root directory outlives a single test, so TearDown writes 0
// back to the three lines that a test may have removed or switched on. The text helpers are
// checked without the fixture, since they work on their arguments alone.
class PrintParPwr : public ::testing::Test {
  protected:
    void SetUp() override { printtest::loadConfig(); }
    // Back to the lines as the shared root has them: off.
    void TearDown() override {
        for (int line : {171, 173, 187}) {
            testsupport::writeFile(gpio(line), "0\n");
        }
    }
    static std::string gpio(int line) {
        return platform::rooted("/sys/class/gpio/gpio" + std::to_string(line) + "/value");
    }
    std::string answer(const std::string& path, int verbose = 0) { return printtest::printedAt(term, path, verbose); }
    TestTerminal term;
};

}  // namespace

TEST_F(PrintParPwr, RadioAndModemPowerLines) {
    std::filesystem::remove(gpio(171));
    std::filesystem::remove(gpio(173));
    std::filesystem::remove(gpio(187));
    EXPECT_EQ(answer("/par/pwr/uhf"), "1:");
    testsupport::writeFile(gpio(171), "0\n");
    EXPECT_EQ(answer("/par/pwr/uhf"), "0:off");  // the second line is not read
    testsupport::writeFile(gpio(171), "1\n");
    EXPECT_EQ(answer("/par/pwr/uhf"), "1:");
    // No newline this time: the value must be read as 1 with or without one.
    testsupport::writeFile(gpio(173), "1");
    EXPECT_EQ(answer("/par/pwr/uhf"), "0:on");
    testsupport::writeFile(gpio(173), "x");
    EXPECT_EQ(answer("/par/pwr/uhf"), "1:");

    EXPECT_EQ(answer("/par/pwr/pb/cell/state"), "0:off");
    testsupport::writeFile(gpio(187), "1\n");
    EXPECT_EQ(answer("/par/pwr/pb/cell/state"), "0:on");
    testsupport::writeFile(gpio(187), "0\n");
    EXPECT_EQ(answer("/par/pwr/pb/cell/state"), "0:off");

    EXPECT_EQ(answer("/par/pwr/charge", 1), "0:={bat=auto,curbat=ab}");
    EXPECT_EQ(answer("/par/pwr/charge/bat/x"), "3:");
}

TEST_F(PrintParPwr, NoMcuLinkGivesTheFailureValues) {
    // No MCU device under this root: every MCU leaf prints its library's failure value.
    EXPECT_EQ(answer("/par/pwr/chdc"), "0:0.0");
    EXPECT_EQ(answer("/par/pwr/ext"), "0:0.00");
    EXPECT_EQ(answer("/par/pwr/pb/upd/vbus"), "0:none");
    EXPECT_EQ(answer("/par/pwr/pb/upd/pdo"), "0:none");
    EXPECT_EQ(answer("/par/pwr/poweron"), "0:invalid");
    EXPECT_EQ(answer("/par/pwr/pb/bat", 1), "0:={a={cap=0,temp=0},b={cap=0,temp=0}}");
}

TEST(PrintParPwrParts, ExternalSupplyAndPowerDeliveryInfo) {
    // The fraction is cut towards zero, not rounded: 23.9 gives 23 and -5.7 gives -5. A value that
    // becomes zero carries no minus sign.
    EXPECT_EQ(wholeDegrees(23.9f), "23");
    EXPECT_EQ(wholeDegrees(-5.7f), "-5");
    EXPECT_EQ(wholeDegrees(-0.4f), "0");

    // The first argument decides how the second is used: with 2 it is divided by 1000, with 1 and
    // 3 the answer is 5.0 even for 0, and with 0 and 4 it is 0.0 despite the 9000.
    EXPECT_EQ(externalVolts(2, 20000), 20.0);
    EXPECT_EQ(externalVolts(2, 9000), 9.0);
    EXPECT_EQ(externalVolts(0, 9000), 0.0);
    EXPECT_EQ(externalVolts(4, 9000), 0.0);
    EXPECT_EQ(externalVolts(1, 0), 5.0);
    EXPECT_EQ(externalVolts(3, 0), 5.0);

    std::array<unsigned char, 48> info{};
    EXPECT_EQ(pdInfoText(info, "12/3/2024"), " Date: 12/3/2024");
    const std::string text = "FWF907.12";
    std::copy(text.begin(), text.end(), info.begin());
    info[3] = 0x07;  // a control character is dropped, not replaced
    EXPECT_EQ(pdInfoText(info, "d"), "FWF07.12 Date: d");
    info[3] = '9';
    // The character at index 3 selects the suffix: 9 adds DDK and 7 adds DDH. With the control
    // character there, nothing was added.
    EXPECT_EQ(pdInfoText(info, "12/3/2024"), "FWF907.12DDK Date: 12/3/2024");
    info[3] = '7';
    EXPECT_EQ(pdInfoText(info, "d"), "FWF707.12DDH Date: d");
}
