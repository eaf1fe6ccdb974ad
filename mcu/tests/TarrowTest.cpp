/*
 * Runs the command-line tool at TARROW_PATH as a child process against a simulated MCU and
 * compares its exit status, standard output and standard error with exact expectations. The
 * fixture's tarrow() builds the arguments and environment, waits for the child and packs the
 * outcome into a Result. One table pairs options with expected text, a simulator setup and a check
 * of what the simulator recorded. Other tests walk lists of commands under injected faults or
 * against a socket that is never served. Runs within one test share the fixture's board, so the
 * table and fault loops reset the simulator before each run and only then apply their setup or
 * fault.
 */
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>

#include <gtest/gtest.h>

#include "McuTestSupport.h"
#include "platform/SimulatorWire.h"

namespace {

using namespace std::chrono_literals;
using mcusim::Fault;
using mcusim::SimulatedMcu;

// Status stays -1 when the child gave no exit status within the wait, which keeps a hung tool
// apart from the exit codes 0 to 26 expected here.
struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

class TarrowTest : public ::testing::Test {
  protected:
    // Runs the tool once and blocks until it ends or the wait runs out. The values become the
    // arguments after the program path. ZEK_ROOT tells the tool which directory tree holds its
    // device, so a test can point it at a tree without a working MCU while the fixture's board
    // stays up.
    Result tarrow(const std::vector<std::string>& values, const std::string& root,
                  const std::string& wireTimeoutMs = "") {
        std::vector<std::string> argv{TARROW_PATH};
        argv.insert(argv.end(), values.begin(), values.end());
        std::map<std::string, std::string> env{{"ZEK_ROOT", root}, {"ZEK_MCU_WAIT_SCALE", "0"}};
        // An empty time-out adds no entry to the map, so ordinary runs do not override the tool's
        // own wire time-out; only the tests with an unresponsive device pass one.
        if (!wireTimeoutMs.empty()) {
            env["ZEK_MCU_WIRE_TIMEOUT_MS"] = wireTimeoutMs;
        }
        testsupport::ChildProcess child(argv, env, board.root());
        // The limit is far above the 500 and 1000 ms wire time-outs used below, so a tool that
        // honours its time-out ends by itself and a missing status points to a real hang.
        auto status = child.wait(60s);
        return Result{status.value_or(-1), child.out(), child.err()};
    }
    // The common case: the tool looks at the fixture's own simulated board.
    Result tarrow(const std::vector<std::string>& values) { return tarrow(values, board.root()); }

    // GoogleTest builds a new fixture for each TEST_F, so the board is new for each test but
    // shared by all runs inside one test.
    mcutest::SimulatedBoard board;
};

// The text is shared by many commands, but the exit status that goes with it differs: 21 for
// --mcu_ver, 22 for --chr, 24 for --chr_get, 25 for --gpwron. Some commands, such as --sjobtimer
// and --write_raw_spi, end with a failure line of their own instead.
const std::string kNoAnswer = "Error: the MCU did not take or answer the command\n";
// Goes to standard output before the value of --s_shipping is looked at, so the cases with a
// missing or out-of-range value expect it too.
const std::string kSleepLine = "Sleep mode - to be used only on board revisions >=2\n";
// Follows the messages about a wrong number of values for --write_raw_spi, on standard error.
const std::string kWriteUsage = "Usage: \n\t tarrow --write_raw_spi {cmd} {size} [{data}]\n";

// One run of the tool with all it should produce. The table fills this by position, so the order
// of the fields matters: a new field belongs at the end with a default, or the existing rows
// change meaning.
struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
    // Runs after the simulator's reset and before the tool starts; null means the simulator is
    // used as the reset leaves it.
    std::function<void(SimulatedMcu&)> setup = nullptr;
    // Runs after the tool has ended, to look at what reached the simulator; null means that only
    // status and text are compared.
    std::function<void(SimulatedMcu&)> check = nullptr;
    // Written to the board as is. Rows use it with and without the line end ("1\n" and "0"), so
    // both forms must be understood by the tool.
    std::string revision = "2\n";
};

// Setup for the rows where the MCU gives no sign of life. Being a plain function, it can stand in
// the table wherever a setup lambda could.
void silent(SimulatedMcu& mcu) {
    mcu.injectFault(Fault::Absent);
}

// Texts are compared whole, so any change to the tool's wording, spacing or stream has to be
// matched here. Rows for one option sit together: success first as a rule, then bad values, a
// silent MCU or an unsuitable board revision.
TEST_F(TarrowTest, EveryOptionAgainstTheSimulatedMcu) {
    std::string pdInfo = "TPS25750 PD\x01 controller";
    // The padding makes the reply 48 bytes long. The tool prints all of them raw, NULs included,
    // and then once more with only the printable characters, which drops the 0x01 and the padding.
    pdInfo.resize(48, '\0');
    // Some rows pin down behaviour that is easy to change by accident. With two options given,
    // only the first is carried out. Numbers are read up to the first non-digit, so "2abc" counts
    // as 2. The value of --v_mpu_set is cut to one byte before its range check: -1 is reported as
    // 255, while 256 becomes 0 and is accepted. A command that fails to read may still print its
    // heading with zero values, as --chr_get does with 0mA.
    const std::vector<Case> cases = {
        {{"--mcu_ver"}, 0, "MCU Version : 1.2.0\n", ""},
        {{"--mcu_ver", "--mcu_bat"}, 0, "MCU Version : 1.2.0\n", ""},
        {{"--mcu_ver"}, 21, "MCU Version : 0.0\n", kNoAnswer, silent},
        {{"--mcu_bat"},
         0,
         "Battery Parameters:\n"
         "Temperature measured by the gas gauge battery A.......: 24.95C\n"
         "Device temperature measured by the gas gauge battery A: 25.95C\n"
         "Sum of measured cell voltages battery A...............: 8100mV\n"
         "Current flow through the sense resistor battery A.....: -350mA\n"
         "Predicted remaining battery A capacity................: 87%\n"
         "Temperature measured by the gas gauge battery B.......: 25.95C\n"
         "Device temperature measured by the gas gauge battery B: 26.95C\n"
         "Sum of measured cell voltages battery B...............: 8050mV\n"
         "Current flow through the sense resistor battery B.....: 0mA\n"
         "Predicted remaining battery B capacity................: 64%\n",
         ""},
        {{"--mcu_sys"},
         0,
         "MCU System Condition:\nExternal cable connected....... : no\nPower LED status................: 1\n"
         "Stat LED status.................: 10\nRxtx LED status.................: 3\n"
         "Bluetooth LED status............: 12\nRec LED status..................: 5\n"
         "Battery LED status..............: 1\n",
         "",
         [](SimulatedMcu& m) {
             // Each byte carries two LED states, the high half first: 0x1A gives power 1 and stat
             // 10, 0x3C gives rxtx 3 and Bluetooth 12, 0x51 gives rec 5 and battery 1.
             m.setSystemCondition({0x1A, 0x3C, 0x51});
         }},
        {{"--pwroff"},
         0,
         "Power OFF by command\n",
         "",
         nullptr,
         [](SimulatedMcu& m) { EXPECT_EQ(m.powerOff(), 0); }},
        {{"--pwrdischarged"},
         0,
         "Power OFF by battery discharged\n",
         "",
         nullptr,
         [](SimulatedMcu& m) { EXPECT_EQ(m.powerOff(), 1); }},
        {{"--pwrdischarged"}, 26, "", kNoAnswer, silent},
        {{"--pwr", "3"}, 0, "", "", nullptr, [](SimulatedMcu& m) { EXPECT_EQ(m.ledPattern(0), 3); }},
        {{"--pwr", "2abc"}, 0, "", "", nullptr, [](SimulatedMcu& m) { EXPECT_EQ(m.ledPattern(0), 2); }},
        {{"--pwr", "3"}, 26, "", kNoAnswer, silent},
        {{"--pwr"}, 3, "", "Not enough values provided for --pwr. Expected 1 value, but only 0 provided.\n"},
        {{"--pwr", "abc"}, 1, "", "Error: stoi\n"},
        {{"--stat", "5"}, 0, "", "", nullptr, [](SimulatedMcu& m) { EXPECT_EQ(m.ledPattern(1), 5); }},
        {{"--rxtx", "1"}, 0, "", "", nullptr, [](SimulatedMcu& m) { EXPECT_EQ(m.ledPattern(2), 1); }},
        {{"--bt", "2"}, 0, "", "", nullptr, [](SimulatedMcu& m) { EXPECT_EQ(m.ledPattern(3), 2); }},
        {{"--rec", "4"}, 0, "", "", nullptr, [](SimulatedMcu& m) { EXPECT_EQ(m.ledPattern(4), 4); }},
        {{"--rec"}, 3, "", "Not enough values provided for --rec. Expected 1 value, but only 0 provided.\n"},
        {{"--all", "1", "2", "3", "4", "5"},
         0,
         "",
         "",
         nullptr,
         [](SimulatedMcu& m) {
             // The values 1 to 5 go to LEDs 0 to 4 in the order PWR, STAT, RXTX, BT, REC. Distinct
             // values make a swapped pair show up. The row below with "x" as its last value
             // expects no exchange at all, so all five must be parsed before the first is sent.
             for (int i = 0; i < 5; ++i) {
                 EXPECT_EQ(m.ledPattern(i), i + 1);
             }
         }},
        {{"--all", "1", "2"},
         3,
         "",
         "Not enough values provided for --all. Expected 5 values, but only 2 provided.\n"},
        {{"--all", "1", "2", "3", "4", "x"},
         1,
         "",
         "Error: stoi\n",
         nullptr,
         [](SimulatedMcu& m) { EXPECT_TRUE(m.exchanges().empty()); }},
        {{"--chr", "500"}, 0, "", "", nullptr, [](SimulatedMcu& m) { EXPECT_EQ(m.chargeCurrentCode(), 8); }},
        {{"--chr", "x"}, 1, "", "Error: stof\n"},
        {{"--chr", "500"}, 22, "", kNoAnswer, silent},
        {{"--chr_get"}, 0, "Chargers current for battery charging: 1000mA\n", ""},
        {{"--chr_get"}, 24, "Chargers current for battery charging: 0mA\n", kNoAnswer, silent},
        {{"--pdcur"},
         0,
         "PD Current Profile:\nVbus Status: @ other PD-negotiated power level and within expected limits\n"
         "Generic PDO: Fixed Supply\nData0_0: 17\nData0_1: 34\nData1_0: 136\nData1_1: 19\nData2_0: 220\n"
         "Data2_1: 5\nVoltage: 5000 mV\nCurrent: 1500 mA\n",
         ""},
        {{"--pdcur"},
         0,
         "PD Current Profile:\nVbus Status: VBUS is not within any deterministic range\nGeneric PDO: none\n"
         "Data0_0: 0\nData0_1: 0\nData1_0: 0\nData1_1: 0\nData2_0: 0\nData2_1: 0\nVoltage: 0 mV\nCurrent: 0 "
         "mA\n",
         "",
         [](SimulatedMcu& m) { m.setReply(0x23, {6}); }},
        {{"--spwron", "BtnOnly"}, 0, "", "", nullptr, [](SimulatedMcu& m) { EXPECT_EQ(m.powerOnMode(), 2); }},
        {{"--spwron", "manual"}, 4, "", "Setting receiver power on mode failed!!!\n"},
        {{"--gpwron"}, 0, "Power on mode: legacy\n", "", [](SimulatedMcu& m) { m.setReply(0x26, {1}); }},
        {{"--gpwron"}, 25, "Power on mode: CmdNotSupported\n", kNoAnswer, silent},
        {{"--gpwron"},
         25,
         "Power on mode: invalid\n",
         kNoAnswer,
         [](SimulatedMcu& m) { m.injectFault(Fault::Absent, -1, 0x26); }},
        {{"--chr_params"},
         5,
         "Charger parameters are only available on Rev2.0 boards.\n",
         "",
         nullptr,
         nullptr,
         "1\n"},
        {{"--chr_params"},
         0,
         "Charger Parameters:\nTop Data....: 1010 0101\nCngIntOkA...: 0000 0001\nCngIntOkB...: 0000 0010\n"
         "ChgDetails0A: 0001 0000\nChgDetails0B: 0010 0000\nChgDetails1A: 0100 0000\nChgDetails1B: 1000 "
         "0000\n",
         ""},
        {{"--chr_params_raw"},
         0,
         "1010 0101, 0000 0001, 0000 0010, 0001 0000, 0010 0000, 0100 0000, 1000 0000\n",
         ""},
        {{"--chr_params_raw"},
         5,
         "Charger parameters are only available on Rev2.0 boards.\n",
         "",
         nullptr,
         nullptr,
         "0"},
        {{"--pd_info"},
         6,
         "PD parameters are only available on Rev2.0 boards.\n",
         "",
         nullptr,
         nullptr,
         "1\n"},
        {{"--pd_info"},
         0,
         "Device PD Info Parameters:\n" + pdInfo +
             "\nDevice PD Info Parameters (only ASCII values >=32 and <=126):\nTPS25750 PD controller\n",
         ""},
        {{"--eeprom_pd"},
         7,
         "time EEPROM PD are only available on Rev2.0 boards.\n",
         "",
         nullptr,
         nullptr,
         "1\n"},
        {{"--eeprom_pd"}, 0, "Time EEPROM PD: 12/31/2024\n", ""},
        {{"--v_mpu_set", "2"}, 0, "", "", nullptr, [](SimulatedMcu& m) { EXPECT_EQ(m.cpuVoltage(), 2); }},
        {{"--v_mpu_set", "256"}, 0, "", "", [](SimulatedMcu& m) { m.control("reply 30 03"); }},
        {{"--v_mpu_set", "4"},
         3,
         "",
         "Invalid value provided for --v_mpu_set. Expected 0 to 3, but 4 provided.\n"},
        {{"--v_mpu_set", "-1"},
         3,
         "",
         "Invalid value provided for --v_mpu_set. Expected 0 to 3, but 255 provided.\n"},
        {{"--v_mpu_set", "1"}, 8, "", "Setting CPU Voltage & frequency failed!!!\n", nullptr, nullptr, "1\n"},
        {{"--v_mpu_get"},
         0,
         "PMIC VDD MPU voltage & Frequency: 1.2V, 720MHz\n",
         "",
         [](SimulatedMcu& m) { m.setReply(0x30, {2}); }},
        {{"--v_mpu_get"}, 0, "PMIC VDD MPU voltage & Frequency: Unknown\n", "", nullptr, nullptr, "1\n"},
        {{"--s_shipping", "1"},
         0,
         kSleepLine + "Trying loop\nmode == true, setting batteries to sleep\n",
         "",
         nullptr,
         [](SimulatedMcu& m) { EXPECT_TRUE(m.shipping()); }},
        {{"--s_shipping"},
         3,
         kSleepLine,
         "Not enough values provided for --s_shipping. Expected 1 value, but only 0 provided.\n"},
        {{"--s_shipping", "2"},
         9,
         kSleepLine,
         "Invalid value provided for --s_shipping. Expected 0 to 1, but 2 provided.\n"},
        {{"--s_shipping", "0"},
         10,
         kSleepLine + "Trying loop\n" +
             [] {
                 // With a silent MCU the tool goes through its loop five times before it gives up,
                 // printing this line each time; a change to the number of attempts must be
                 // matched here.
                 std::string five;
                 for (int i = 0; i < 5; ++i) {
                     five += "mode != true, Awaken batteries - i.e. reset\n";
                 }
                 return five;
             }() +
             "Before default false return\n",
         "Setting Battery Sleep Mode failed!!!\n",
         silent},
        {{"--set_all_leds", "1"},
         11,
         "set_all_leds parameters are only available on Rev2.0 or newer boards.\n",
         "",
         nullptr,
         nullptr,
         "1\n"},
        {{"--set_all_leds", "7"},
         12,
         "set_all_leds accepts only 0 for off and 1 for on, the value received was = 7\n",
         ""},
        {{"--set_all_leds", "1"}, 0, "", "", nullptr, [](SimulatedMcu& m) { EXPECT_EQ(m.allLedTest(), 1); }},
        {{"--set_all_leds"},
         3,
         "",
         "Not enough values provided for --set_all_leds. Expected 1 value, but only 0 provided.\n"},
        {{"--sjobtimer", "3600", "1"},
         0,
         "",
         "",
         nullptr,
         [](SimulatedMcu& m) {
             // The extra parentheses keep the commas of the braced pair from being read as
             // separate macro arguments.
             EXPECT_EQ(m.jobTimer(), (std::pair<std::uint32_t, std::uint8_t>{3600, 1}));
         }},
        {{"--sjobtimer", "60", "2"},
         13,
         "",
         "Invalid value provided for --sjobtimer. Expected 0 to 1, but 2 provided.\n"},
        {{"--sjobtimer", "60", "5"},
         13,
         "",
         "Invalid value provided for --sjobtimer. Expected 0 to 1, but 5 provided.\n"},
        {{"--sjobtimer", "60", "on"},
         1,
         "",
         "Error: stoi\n",
         nullptr,
         [](SimulatedMcu& m) { EXPECT_TRUE(m.exchanges().empty()); }},
        {{"--sjobtimer", "x", "1"}, 1, "", "Error: stoll\n"},
        {{"--sjobtimer", "60"},
         3,
         "",
         "Not enough values provided for --sjobtimer. Expected 2 value, but only 1 provided.\n"},
        {{"--sjobtimer", "60", "0"}, 14, "", "Setting Job Timer failed!!!\n", silent},
        {{"--gjobtimer"},
         0,
         "Job Timer:\n\tStatus: WakeupTimer\n\tTime[s]: 300\n",
         "",
         [](SimulatedMcu& m) {
             // The time is four bytes, least significant first, followed by the status: 0x2C,
             // 0x01, 0, 0 is 0x012C, or 300 seconds, and status 1 prints as WakeupTimer.
             m.setReply(0x51, {0x2C, 0x01, 0, 0, 1});
         }},
        {{"--gjobtimer"}, 26, "Job Timer:\n\tStatus: Unknown(3)\n\tTime[s]: 0\n", kNoAnswer, silent},
        {{"--write_raw_spi", "50", "2", "1"},
         15,
         "Write Raw SPI command:\n\tcmd: 0x50\n\tsize: 2\n",
         "Not enough values provided for --write_raw_spi. Expected 4 values, but only 3 provided.\n" +
             kWriteUsage},
        {{"--write_raw_spi", "50", "2", "1", "2", "3"},
         15,
         "Write Raw SPI command:\n\tcmd: 0x50\n\tsize: 2\n",
         "Not enough values provided for --write_raw_spi. Expected 4 values, but only 5 provided.\n" +
             kWriteUsage},
        {{"--write_raw_spi", "50"},
         3,
         "",
         "Not enough values provided for --write_raw_spi. Expected at least 2 values, but only 1 "
         "provided.\n" +
             kWriteUsage},
        {{"--write_raw_spi", "6a", "2", "1ff", "0b"},
         0,
         "Write Raw SPI command:\n\tcmd: 0x6A\n\tsize: 2\n\tdata[0]: 0x1FF\n\tdata[1]: 0x0B\nWrite Raw "
         "SPI...\n"
         "Write Raw SPI finished!\n",
         "",
         nullptr,
         [](SimulatedMcu& m) {
             // An assertion that leaves the lambda at once, because the lines below index the
             // first exchange.
             ASSERT_EQ(m.exchanges().size(), 1u);
             // The command is read as hexadecimal without needing a 0x prefix: "6a" arrives as
             // 0x6A.
             EXPECT_EQ(m.exchanges()[0].command, 0x6A);
             // The size goes out as the first payload byte, ahead of the data. Each value is cut
             // to its low byte on the wire, although the tool echoes it uncut: 1ff is printed as
             // 0x1FF but sent as 0xFF.
             EXPECT_EQ(m.exchanges()[0].payload, (std::vector<std::uint8_t>{2, 0xFF, 0x0B}));
         }},
        {{"--write_raw_spi", "60", "1", "zz"},
         1,
         "Write Raw SPI command:\n\tcmd: 0x60\n\tsize: 1\n",
         "Error: stoi\n",
         nullptr,
         [](SimulatedMcu& m) { EXPECT_TRUE(m.exchanges().empty()); }},
        {{"--write_raw_spi", "60", "1", "5"},
         16,
         "Write Raw SPI command:\n\tcmd: 0x60\n\tsize: 1\n\tdata[0]: 0x05\nWrite Raw SPI...\n",
         "Write Raw SPI command failed!!!\n",
         silent},
        {{"--read_raw_spi", "26"},
         0,
         "Read Raw SPI Command:\n\tcmd: 0x26\n\tsize: 1\n\tbyte[1]: 0x02\n",
         "",
         [](SimulatedMcu& m) { m.setReply(0x26, {2}); }},
        {{"--read_raw_spi", "0x77"},
         0,
         "Read Raw SPI Command:\n\tcmd: 0x77\n\tsize: 11\n\tbyte[1]: 0x00\n\tbyte[2]: 0x01\n\tbyte[3]: 0x02\n"
         "\tbyte[4]: 0x03\n\tbyte[5]: 0x04\n\tbyte[6]: 0x05\n\tbyte[7]: 0x06\n\tbyte[8]: 0x07\n\tbyte[9]: "
         "0x08\n"
         "\tbyte[A]: 0x09\n\tbyte[B]: 0xFA\n",
         "",
         [](SimulatedMcu& m) {
             // Eleven bytes take the printed index past 9, which shows that it counts from 1 in
             // hexadecimal: the tenth byte is byte[A] and the last, 0xFA, is byte[B].
             m.setReply(0x77, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0xFA});
         }},
        {{"--read_raw_spi", "77"}, 17, "", "Read Raw SPI command failed!!! 0 data received!\n"},
        {{"--read_raw_spi"},
         3,
         "",
         "Not enough values provided for --read_raw_spi. Expected 1 value, but only 0 provided.\n"
         "Usage: \n\t tarrow --read_raw_spi {cmd}\n"},
        {{"--pwrr"},
         2,
         "",
         "Unknown option: --pwrr\nTry '" + std::string(TARROW_PATH) + " --help' for more information.\n"},
    };
    for (const Case& c : cases) {
        std::string name;
        for (const auto& a : c.args) {
            name += a + " ";
        }
        // Failures name the command and revision, since the same expectations below serve all
        // rows.
        SCOPED_TRACE(name + "(board revision " + c.revision + ")");
        // Clears what the previous row left, such as a fault or a recorded power-off. It has to
        // come before the row's setup, which it would otherwise undo.
        board.mcu.reset();
        board.setBoardRevision(c.revision);
        if (c.setup) {
            c.setup(board.mcu);
        }
        Result r = tarrow(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        // Calling an empty std::function throws, so rows without a check must be skipped here, as
        // those without a setup are above.
        if (c.check) {
            c.check(board.mcu);
        }
    }
}

// Every option that talks to the MCU, with values it accepts; `reads` marks the ones that read a
// reply (a wrong length touches only replies; a bad echo only settings).
struct McuCommand {
    std::vector<std::string> args;
    bool reads;
};

// Values here must be acceptable to the tool on a revision 2 board. A refused value would also end
// in a failure status, and the fault under test would never be reached.
const std::vector<McuCommand> kMcuCommands = {
    {{"--all", "1", "2", "3", "4", "5"}, false},
    {{"--mcu_ver"}, true},
    {{"--mcu_bat"}, true},
    {{"--mcu_sys"}, true},
    {{"--pwroff"}, false},
    {{"--pwrdischarged"}, false},
    {{"--pwr", "3"}, false},
    {{"--stat", "3"}, false},
    {{"--rxtx", "1"}, false},
    {{"--bt", "2"}, false},
    {{"--rec", "4"}, false},
    {{"--chr", "500"}, false},
    {{"--chr_get"}, true},
    {{"--pdcur"}, true},
    {{"--spwron", "auto"}, true},  // reads the version first
    {{"--gpwron"}, true},
    {{"--chr_params"}, true},
    {{"--chr_params_raw"}, true},
    {{"--v_mpu_set", "2"}, false},
    {{"--v_mpu_get"}, true},
    {{"--pd_info"}, true},
    {{"--s_shipping", "1"}, false},
    {{"--eeprom_pd"}, true},
    {{"--set_all_leds", "1"}, false},
    {{"--sjobtimer", "60", "0"}, false},
    {{"--gjobtimer"}, true},
    {{"--write_raw_spi", "60", "1", "5"}, false},
    {{"--read_raw_spi", "26"}, true},
};

// A stalled wire is the same for every command: a few of each kind, each waiting out the time-out.
const std::vector<McuCommand> kWireCommands = {
    {{"--mcu_ver"}, true},
    {{"--gpwron"}, true},
    {{"--pwroff"}, false},
    {{"--pwr", "3"}, false},
};

// Whatever the MCU fails to do, the tool ends with a status that says so and a line on standard
// error, and never claims a power-off that did not happen.
TEST_F(TarrowTest, EveryMcuFaultEndsInAFailureStatusAndAnErrorLine) {
    // Selects the commands a fault is tried on. When both is set, reads is ignored; otherwise only
    // commands whose own reads flag is equal are run.
    struct FaultCase {
        std::string control;  // fault given to the simulator
        bool reads;           // applies to the reading commands (else to the settings)
        bool both;            // applies to every command
    };
    // The version is held as two bytes, as the updater's packages name it, so that a reply that
    // lost its last byte is one the protocol can tell from a version.
    const std::vector<FaultCase> faults = {
        {"fault absent", false, true},       {"fault noack", false, true},
        {"fault wronglength", true, false},  {"fault badecho", false, false},
        {"fault stall -1 0 6", false, true},  // the link's set-up is answered, then nothing
    };
    for (const auto& f : faults) {
        // Looking for the text from position 0 only makes this a test for a prefix, whatever
        // parameters follow the fault's name.
        const bool stall = f.control.rfind("fault stall", 0) == 0;
        // Each stalled run lasts until the time-out, so only the short list is used for it; the
        // other faults run through the full list.
        for (const auto& c : stall ? kWireCommands : kMcuCommands) {
            // For example, the bad echo has reads false and both false, so --pwr is run and
            // --chr_get is skipped.
            if (!f.both && c.reads != f.reads) {
                continue;
            }
            std::string name = f.control + ":";
            for (const auto& a : c.args) {
                name += " " + a;
            }
            SCOPED_TRACE(name);
            board.mcu.reset();
            board.mcu.setVersion({2, 1});
            // Revision 2 lets the restricted commands get as far as the MCU. On revision 1,
            // --chr_params would stop with status 5 and nothing on standard error, which fails the
            // checks below without touching the fault.
            board.setBoardRevision("2\n");
            // Given last, after the reset and the board's settings, so that the fault is in force
            // when the tool starts.
            board.mcu.control(f.control);
            const Result r = tarrow(c.args, board.root(), stall ? "1000" : "");
            EXPECT_NE(r.status, 0);
            // A run that was still going gives -1, which would pass the check for a non-zero
            // status; this tells a hang from a reported failure.
            EXPECT_NE(r.status, -1) << "still running";
            EXPECT_FALSE(r.err.empty());
            EXPECT_EQ(r.err.back(), '\n');
            // Matters for --pwroff and --pwrdischarged, which print this text on success. The
            // simulator must agree that no power-off was taken.
            EXPECT_EQ(r.out.find("Power OFF by"), std::string::npos) << r.out;
            EXPECT_EQ(board.mcu.powerOff(), std::nullopt);
        }
    }
}

// A device socket that never answers (nor, once its queue is full, takes a connection): every
// command ends with the set-up error instead of waiting for ever.
TEST_F(TarrowTest, ADeviceThatNeverAnswersEndsEveryCommand) {
    testsupport::TempDir root("deaf");
    std::filesystem::create_directories(root.path() + "/dev");
    // Listens at the path where the tool looks for its SPI device, but nothing here ever accepts a
    // connection. The kernel still queues the first ones, so the tool can connect and write yet
    // gets no reply.
    const int listener = platform::wire::listenUnix(root.path() + "/dev/spidev1.0");
    ASSERT_GE(listener, 0);
    for (const auto& c : kWireCommands) {
        SCOPED_TRACE(c.args.front());
        // Uses the separate root in place of the board's, with a short time-out since each command
        // may have to wait it out.
        const Result r = tarrow(c.args, root.path(), "500");
        // Its queue fills after a few connections: later ones are not even taken.
        EXPECT_EQ(r.status, 20);
        // Which message appears depends on whether this connection still found room in the queue,
        // so both are accepted; the status is 20 either way.
        EXPECT_TRUE(r.err == "Error: can not write mode\n" || r.err == "Error: can not open the device\n")
            << r.err;
    }
    ::close(listener);
}

TEST_F(TarrowTest, HelpAndVersion) {
    const Result version = tarrow({"--version"});
    EXPECT_EQ(version.status, 0);
    // Only the start is fixed; the rest of the line may vary between builds. This is an assertion
    // because the help text is compared against the same line further down.
    ASSERT_EQ(version.out.rfind("TARROW v1.1 for Brandel ", 0), 0u) << version.out;
    // One line end in total, which is also the last character, means the output is exactly one
    // line.
    EXPECT_EQ(mcutest::occurrences(version.out, "\n"), 1);
    EXPECT_EQ(version.out.back(), '\n');
    EXPECT_EQ(tarrow({"-v"}).out, version.out);

    // Without any option the tool prints its help and counts that as success.
    const Result help = tarrow({});
    EXPECT_EQ(help.status, 0);
    // The help opens with the full version line, then names the program by the path it was started
    // with.
    EXPECT_EQ(help.out.rfind(version.out + "Usage: " + TARROW_PATH +
                                 " [options]\nOptions:\n"
                                 "  --help, -h          Display this help message and exit\n",
                             0),
              0u)
        << help.out;
    // Counts every line of the help, including the version line at its top, so adding an option or
    // a blank line means changing this number.
    EXPECT_EQ(mcutest::occurrences(help.out, "\n"), 34);
    EXPECT_NE(help.out.find("[Enter 5 space seperated values (PWR STAT RXTX BT REC)]\n"), std::string::npos);
    // The escapes are the three UTF-8 bytes of an en dash. A hex escape takes in every hex digit
    // that follows, so the space after the last one is needed to end it.
    EXPECT_NE(help.out.find(
                  "[1 -on \xE2\x80\x93 receiver goes to sleep mode., 0 - off \xE2\x80\x93 receiver gets out"),
              std::string::npos);
    EXPECT_NE(help.out.find("  --read_raw_spi      {cmd:HEX}\t Returns with MCU response\n\n"),
              std::string::npos);
    EXPECT_EQ(tarrow({"-h"}).out, help.out);
    EXPECT_EQ(tarrow({"--help"}).out, help.out);
}

// The order of the tool's steps shows here: help, version and unknown options are settled before
// the device is opened, so they give 0 or 2 even without one, while a real command ends with 20.
TEST_F(TarrowTest, MissingMcuDeviceStillAllowsHelp) {
    testsupport::TempDir empty("noboard");
    const Result r = tarrow({"--mcu_ver"}, empty.path());
    EXPECT_EQ(r.status, 20);
    EXPECT_EQ(r.err, "Error: can not open the device\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(tarrow({"--help"}, empty.path()).status, 0);
    EXPECT_EQ(tarrow({"-v"}, empty.path()).status, 0);
    EXPECT_EQ(tarrow({"--bogus"}, empty.path()).status, 2);
}

// The updater reads the version as the last blank-separated word of --mcu_ver.
TEST_F(TarrowTest, VersionLineAsTheUpdaterReadsIt) {
    board.mcu.setVersion({0, 14, 2});
    const Result r = tarrow({"--mcu_ver"});
    EXPECT_EQ(r.status, 0);
    // Takes all that follows the last space: from "MCU Version : 0.14.2\n" that leaves "0.14.2\n".
    // Text added after the version would break this, even if the version itself were still printed
    // correctly.
    EXPECT_EQ(r.out.substr(r.out.rfind(' ') + 1), "0.14.2\n");
}

}  // namespace
