/*
 * Runs one command-line option against the MCU and turns the outcome into an exit status. run
 * hands the arguments to a Run object, whose execute connects to the hardware, deals with help,
 * version and unknown names, and passes the rest to dispatch. dispatch checks the values given,
 * makes the call and prints the answer. A status other than 0 from dispatch is final, while a 0 is
 * still replaced when _notTaken is set or this thread's failure count has moved. Text that is not
 * a number throws and ends in execute's handler.
 */
#include "Tarrow.h"

#include <cstdio>
#include <iostream>
#include <stdexcept>
#include <string>

#include "leds/LedCollection.h"
#include "mcu/DeviceStatus.h"

#ifndef TARROW_BRANDEL_RELEASE
#define TARROW_BRANDEL_RELEASE "unknown"
#endif
#ifndef TARROW_BUILD_ID
#define TARROW_BUILD_ID "unknown"
#endif

namespace tarrow {
namespace {

using leds::LedCollection;
using MCU::DeviceStatus;

// Only printed, never parsed. An option is accepted through kOptions and carried out in dispatch,
// so a new one has to be added in three places.
const char* const kHelpLines[] = {
    "  --help, -h          Display this help message and exit\n",
    "  --version, -v       Display version information and exit\n",
    "  --all [5 values]    Set all LEDs with predefined pattern [Enter 5 space seperated values (PWR STAT "
    "RXTX BT REC)]\n",
    "  --mcu_ver           Display MCU version\n",
    "  --mcu_bat           Display battery parameters\n",
    "  --mcu_sys           Display MCU system condition\n",
    "  --pwroff            Power off the device\n",
    "  --pwrdischarged     Power off the device - battery discharged\n",
    "  --pwr [value]       Set power LED with predefined pattern\n",
    "  --stat [value]      Set stat LED with predefined pattern\n",
    "  --rxtx [value]      Set rxtx LED with predefined pattern\n",
    "  --bt [value]        Set bluetooth LED with predefined pattern\n",
    "  --rec [value]       Set rec LED with predefined pattern\n",
    "  --chr [value]       Setup chargers current for battery charging in mA [0.0 to 2000.0]\n",
    "  --chr_get           Display configured chargers current for battery charging in mA\n",
    "  --pdcur             Display PD current profile\n",
    "  --spwron [value]    Set Power on mode <options[auto, legacy, btnonly]>\n",
    "  --gpwron            Get Power on mode\n",
    "  --chr_params        Display charger parameters[Only on Rev2.0 boards]\n",
    "  --chr_params_raw    Display charger parameters in one line for logging[Only on Rev2.0 boards]\n",
    "  --v_mpu_set [value] Set PMIC VDD MPU voltage & Frequency [0-(1.325V, 1GHz), 1-(1.25V, 800MHz), "
    "2-(1.2V, "
    "720MHz), 3-(1.1V, 600MHz)] [Only on Rev2.0 boards]\n",
    "  --v_mpu_get         Display PMIC VDD MPU Voltage and Frequency[Only on Rev2.0 boards]\n",
    "  --pd_info           Display Device PD Info[Only on Rev2.0 boards]\n",
    "  --s_shipping [value]   Set Battery Disconnect Mode (shipping) [1 -on \u2013 receiver goes to sleep "
    "mode., 0 - "
    "off \u2013 receiver gets out from sleep mode.] [Only on Rev2.0 boards]\n",
    "  --eeprom_pd         Display time of EEPROM PD [Only on Rev2.0 boards]\n",
    "  --set_all_leds [value]  Value of 1 - turns on all LEDs, value of 0 - turns off all LEDs[Only on "
    "Rev2.0 "
    "boards]\n",
    "  --sjobtimer [2 values]  Value1: Time, Value2: Status\n",
    "  --gjobtimer         Value1: Time, Value2: Status\n",
    "  --write_raw_spi     {cmd:HEX} {size:DEC} [{data[size]:HEX}]\n",
    "  --read_raw_spi      {cmd:HEX}\t Returns with MCU response\n",
};

// execute lets through only these names. dispatch treats a name that matches none of its
// comparisons as --read_raw_spi, so a name added here without a branch there would run a raw read.
const char* const kOptions[] = {
    "--help",
    "-h",
    "--version",
    "--mcu_ver",
    "--mcu_bat",
    "--mcu_sys",
    "--pwroff",
    "--pwrdischarged",
    "--pwr",
    "--stat",
    "--rxtx",
    "--bt",
    "--rec",
    "--chr",
    "--chr_get",
    "--pdcur",
    "--spwron",
    "--gpwron",
    "--chr_params",
    "--chr_params_raw",
    "--v_mpu_set",
    "--v_mpu_get",
    "--pd_info",
    "--s_shipping",
    "--eeprom_pd",
    "--set_all_leds",
    "--sjobtimer",
    "--gjobtimer",
    "--write_raw_spi",
    "--read_raw_spi",
    "-v",
    "--all",
};

// %g keeps six significant digits and drops trailing zeros: 25.50 prints as 25.5 and 1500.0 as
// 1500.
std::string general(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// Two digits is the least, not the most: 5 gives 05 and 0x1FF gives 1FF.
std::string hex2(unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, "%02X", value);
    return text;
}

std::string hexNoPad(unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, "%X", value);
    return text;
}

std::string bits(unsigned char b) {
    std::string text;
    for (int i = 7; i >= 0; --i) {
        text += ((b >> i) & 1) ? '1' : '0';
        // Bit 4 ends the upper half, so 0xA5 prints as 1010 0101.
        if (i == 4) {
            text += ' ';
        }
    }
    return text;
}

// Keeps the low eight bits: 256 becomes 0 and -1 becomes 255.
unsigned char byteOf(int value) {
    return static_cast<unsigned char>(value & 0xFF);
}

void printVersion() {
    std::cout << "TARROW v"
              << "1.1"
              << " for Brandel " << TARROW_BRANDEL_RELEASE << " (" << TARROW_BUILD_ID << ")" << std::endl;
}

void printHelp(const std::string& program) {
    printVersion();
    std::cout << "Usage: " << program << " [options]\n"
              << "Options:\n";
    for (const char* line : kHelpLines) {
        std::cout << line;
    }
    std::cout << std::endl;
}

class Run {
  public:
    // Without an option the run behaves as for -h. args must hold at least the program name, since
    // execute prints args[0].
    explicit Run(const std::vector<std::string>& args)
        : _args(args), _option(args.size() > 1 ? args[1] : "-h") {}

    int execute();

  private:
    // Values after the program name and the option: tarrow --pwr 3 has three arguments and gives
    // 1.
    int count() const { return static_cast<int>(_args.size()) - 2; }
    // Missing values: the message (and the usage line of the raw options); true when enough.
    bool enough(int needed, const char* expected = "Expected 1 value, but only ");
    bool olderBoard(const char* refusal);
    int dispatch();

    // The exit status of an option whose MCU query or setting was not taken or answered.
    int noAnswerStatus() const;

    // A reference, not a copy: the vector must live as long as this object.
    const std::vector<std::string>& _args;
    std::string _option;
    // Set by an option whose setting the MCU did not take (the LED writes report it themselves).
    bool _notTaken = false;
    // Not owned. Both pointers stay null until execute has reached the hardware, and dispatch uses
    // them without a check.
    LedCollection* _leds = nullptr;
    DeviceStatus* _device = nullptr;
};

bool Run::enough(int needed, const char* expected) {
    // More values than needed pass: with needed 1, tarrow --pwr 3 4 has four arguments against a
    // minimum of three.
    if (static_cast<int>(_args.size()) >= needed + 2) {
        return true;
    }
    std::cerr << "Not enough values provided for " << _option << ". " << expected << count() << " provided."
              << std::endl;
    if (_option == "--write_raw_spi") {
        std::cerr << "Usage: \n\t tarrow --write_raw_spi {cmd} {size} [{data}]" << std::endl;
    } else if (_option == "--read_raw_spi") {
        std::cerr << "Usage: \n\t tarrow --read_raw_spi {cmd}" << std::endl;
    }
    return false;
}

// The caller chooses the exit status, 5, 6, 7 or 11 by option, and calls this before it sends the
// option's own command.
bool Run::olderBoard(const char* refusal) {
    if (_device->getBoardRev() < 2) {
        std::cout << refusal;
        std::cout.flush();
        return true;
    }
    return false;
}

// Connecting comes first, but a failure is only kept in setupError, so help, version and the
// message for an unknown option work without the hardware. Only after them does a missing pointer
// end the run with LinkSetupFailed.
int Run::execute() {
    std::string setupError;
    try {
        _leds = &LedCollection::getLedCollection();
        _device = &DeviceStatus::getDeviceStatus();
    } catch (const std::exception& e) {
        setupError = e.what();
    }
    if (_option == "--help" || _option == "-h") {
        printHelp(_args[0]);
        return 0;
    }
    if (_option == "--version" || _option == "-v") {
        printVersion();
        return 0;
    }
    bool known = false;
    for (const char* name : kOptions) {
        known = known || _option == name;
    }
    if (!known) {
        std::cerr << "Unknown option: " << _option << "\n"
                  << "Try '" << _args[0] << " --help' for more information." << std::endl;
        return 2;
    }
    if (_leds == nullptr || _device == nullptr) {
        std::cerr << "Error: " << setupError << std::endl;
        return LinkSetupFailed;
    }
    try {
        // The count has meaning only as a difference, so it is taken just before dispatch and
        // compared right after; failures while connecting do not count against the option.
        const unsigned failuresBefore = DeviceStatus::failuresOnThisThread();
        const int status = dispatch();
        // A failure value printed as if the MCU had given it would be a failure shown as success.
        if (status == 0 && (_notTaken || DeviceStatus::failuresOnThisThread() != failuresBefore)) {
            std::cerr << "Error: the MCU did not take or answer the command" << std::endl;
            return noAnswerStatus();
        }
        return status;
    } catch (const std::exception& e) {
        // Conversions such as std::stoi throw on text without a number, so --pwr abc ends here
        // with status 1.
        std::cerr << "Error: " << e.what() << std::endl;
        return 1;
    }
}

// Five options have a status of their own, which tells the caller what could not be read or set;
// the others share McuNoAnswer.
int Run::noAnswerStatus() const {
    if (_option == "--mcu_ver") {
        return VersionUnreadable;
    }
    if (_option == "--chr") {
        return ChargeNotSent;
    }
    if (_option == "--mcu_bat") {
        return BatteryUnreadable;
    }
    if (_option == "--chr_get") {
        return ChargeUnreadable;
    }
    if (_option == "--gpwron") {
        return PowerOnUnreadable;
    }
    return McuNoAnswer;
}

// Takes the first branch that matches. A missing value gives 3, before any text is converted, and
// the codes from 4 up each mark one kind of failure. Returning 0 is provisional, as execute may
// still replace it.
int Run::dispatch() {
    const std::string& o = _option;
    DeviceStatus& device = *_device;
    LedCollection& collection = *_leds;

    if (o == "--all") {
        if (!enough(5, "Expected 5 values, but only ")) {
            return 3;
        }
        int p[5];
        for (int i = 0; i < 5; ++i) {
            // Index 2 is the first value after the option, so --all 1 2 3 4 5 puts _args[2] to
            // _args[6] into p[0] to p[4], in the order PWR, STAT, RXTX, BT, REC.
            p[i] = std::stoi(_args[static_cast<std::size_t>(2 + i)]);
        }
        // The final false also clears the locks setAll keeps for the stat, rxtx, bluetooth and rec
        // LEDs.
        _notTaken = !collection.setAll(static_cast<LedCollection::ManagerPower::Predefined>(p[0]),
                                       static_cast<LedCollection::ManagerStat::Predefined>(p[1]),
                                       static_cast<LedCollection::ManagerRxtx::Predefined>(p[2]),
                                       static_cast<LedCollection::ManagerBluetooth::Predefined>(p[3]),
                                       static_cast<LedCollection::ManagerRec::Predefined>(p[4]), false);
        return 0;
    }
    if (o == "--mcu_ver") {
        // A read that fails without throwing still reaches the print; when the failure count has
        // moved, execute replaces the 0 with VersionUnreadable. --mcu_bat, --chr_get and --gpwron
        // work the same way with their own codes.
        const std::string version = device.readMcuVersion();
        std::cout << "MCU Version : " << version << std::endl;
        return 0;
    }
    if (o == "--mcu_bat") {
        const auto b = device.readBatteryParameters(true);
        // unsigned{} makes the stream print a number: a one-byte value would come out as a
        // character, 65 as A.
        std::cout << "Battery Parameters:\n"
                  << "Temperature measured by the gas gauge battery A.......: " << general(b.temperatureA)
                  << "C" << std::endl
                  << "Device temperature measured by the gas gauge battery A: "
                  << general(b.deviceTemperatureA) << "C" << std::endl
                  << "Sum of measured cell voltages battery A...............: " << b.voltageA << "mV"
                  << std::endl
                  << "Current flow through the sense resistor battery A.....: " << b.currentA << "mA"
                  << std::endl
                  << "Predicted remaining battery A capacity................: " << unsigned{b.capacityA}
                  << "%" << std::endl
                  << "Temperature measured by the gas gauge battery B.......: " << general(b.temperatureB)
                  << "C" << std::endl
                  << "Device temperature measured by the gas gauge battery B: "
                  << general(b.deviceTemperatureB) << "C" << std::endl
                  << "Sum of measured cell voltages battery B...............: " << b.voltageB << "mV"
                  << std::endl
                  << "Current flow through the sense resistor battery B.....: " << b.currentB << "mA"
                  << std::endl
                  << "Predicted remaining battery B capacity................: " << unsigned{b.capacityB}
                  << "%" << std::endl;
        return 0;
    }
    if (o == "--mcu_sys") {
        const auto c = device.readMcuSysCond();
        std::cout << "MCU System Condition:\n"
                  << "External cable connected....... : " << (c.cableConnected ? "yes" : "no") << std::endl
                  << "Power LED status................: " << unsigned{c.powerLed} << std::endl
                  << "Stat LED status.................: " << unsigned{c.statLed} << std::endl
                  << "Rxtx LED status.................: " << unsigned{c.rxtxLed} << std::endl
                  << "Bluetooth LED status............: " << unsigned{c.btLed} << std::endl
                  << "Rec LED status..................: " << unsigned{c.recLed} << std::endl
                  << "Battery LED status..............: " << unsigned{c.batLed} << std::endl;
        return 0;
    }
    if (o == "--pwroff" || o == "--pwrdischarged") {
        const bool discharged = o == "--pwrdischarged";
        // Said only once the MCU took it: the line would otherwise claim a power-off that never comes.
        if (device.setPwrOff(discharged ? DeviceStatus::BatteryDischarged : DeviceStatus::ByCommand)) {
            std::cout << (discharged ? "Power OFF by battery discharged" : "Power OFF by command")
                      << std::endl;
        }
        return 0;
    }
    if (o == "--pwr" || o == "--stat" || o == "--rxtx" || o == "--bt" || o == "--rec") {
        if (!enough(1)) {
            return 3;
        }
        const int p = std::stoi(_args[2]);
        // Starts as false and is filled by the setter. The setter's own return value does not help
        // here, because request returns true even when the SPI write failed.
        bool written = false;
        if (o == "--pwr") {
            collection.power.setPredefined(static_cast<LedCollection::ManagerPower::Predefined>(p), written);
        } else if (o == "--stat") {
            collection.stat.setPredefined(static_cast<LedCollection::ManagerStat::Predefined>(p), written);
        } else if (o == "--rxtx") {
            collection.rxtx.setPredefined(static_cast<LedCollection::ManagerRxtx::Predefined>(p), written);
        } else if (o == "--bt") {
            collection.bluetooth.setPredefined(static_cast<LedCollection::ManagerBluetooth::Predefined>(p),
                                               written);
        } else {
            collection.rec.setPredefined(static_cast<LedCollection::ManagerRec::Predefined>(p), written);
        }
        _notTaken = !written;
        return 0;
    }
    if (o == "--chr") {
        if (!enough(1)) {
            return 3;
        }
        _notTaken = !device.setChargeCurrent(std::stof(_args[2]));
        return 0;
    }
    if (o == "--chr_get") {
        const float current = device.getChargeCurrent();
        std::cout << "Chargers current for battery charging: " << general(current) << "mA" << std::endl;
        return 0;
    }
    if (o == "--pdcur") {
        const auto p = device.readPdCurrentProfile();
        // Indexed by vbusStatus, 0 to 4; the comparison at the print keeps larger values from
        // reading past the end.
        static const char* const vbus[] = {"@ vSafe0V (<0.8v)", "@ vSafe5V (4.7v to 5.5v)",
                                           "@ other PD-negotiated power level and within expected limits",
                                           "@ VBUS is not within any of the above ranges",
                                           "@ VBUS is source"};
        static const char* const pdo[] = {"Fixed Supply", "Battery", "Variable Supply", "PPS"};
        std::cout << "PD Current Profile:\n"
                  << "Vbus Status: "
                  << (p.vbusStatus <= 4 ? vbus[p.vbusStatus] : "VBUS is not within any deterministic range")
                  << std::endl;
        // The PDO type is shown only for status 2, the PD-negotiated level. With status 1 and type
        // 0 the line says none, not Fixed Supply.
        std::cout << "Generic PDO: "
                  << (p.vbusStatus == 2 ? (p.pdoType <= 3 ? pdo[p.pdoType] : "Reserved") : "none") << "\n";
        std::cout << "Data0_0: " << unsigned{p.data0_0} << "\n"
                  << "Data0_1: " << unsigned{p.data0_1} << "\n"
                  << "Data1_0: " << unsigned{p.data1_0} << "\n"
                  << "Data1_1: " << unsigned{p.data1_1} << "\n"
                  << "Data2_0: " << unsigned{p.data2_0} << "\n"
                  << "Data2_1: " << unsigned{p.data2_1} << "\n";
        // The _0 byte is the low one: 136 and 19 give 136 + 256 * 19 = 5000 mV, and 184 and 11
        // give 3000 mA.
        std::cout << "Voltage: " << (p.data1_0 + 256 * p.data1_1) << " mV"
                  << "\n"
                  << "Current: " << (p.data2_0 + 256 * p.data2_1) << " mA" << std::endl;
        return 0;
    }
    if (o == "--spwron") {
        if (!enough(1)) {
            return 3;
        }
        std::string mode = _args[2];
        // Status 4 comes with its own message, so execute passes it on and prints no second one.
        if (!device.setPowerOnMode(mode)) {
            std::cerr << "Setting receiver power on mode failed!!!" << std::endl;
            return 4;
        }
        return 0;
    }
    if (o == "--gpwron") {
        const std::string mode = device.getPowerOnMode();
        std::cout << "Power on mode: " << mode << std::endl;
        return 0;
    }
    if (o == "--chr_params" || o == "--chr_params_raw") {
        if (olderBoard("Charger parameters are only available on Rev2.0 boards.\n")) {
            return 5;
        }
        const auto c = device.getChargerParams();
        // Same order as labels below; both lists are walked with one index, so a change to one
        // needs the same change to the other. The raw form prints this order without names.
        const unsigned char values[7] = {c.topData,      c.chgIntOkA,    c.chgIntOkB,   c.chgDetails0A,
                                         c.chgDetails0B, c.chgDetails1A, c.chgDetails1B};
        if (o == "--chr_params_raw") {
            for (int i = 0; i < 7; ++i) {
                std::cout << (i ? ", " : "") << bits(values[i]);
            }
            std::cout << std::endl;
            return 0;
        }
        static const char* const labels[7] = {
            "Top Data....: ", "CngIntOkA...: ", "CngIntOkB...: ", "ChgDetails0A: ",
            "ChgDetails0B: ", "ChgDetails1A: ", "ChgDetails1B: "};
        std::cout << "Charger Parameters:\n";
        for (int i = 0; i < 7; ++i) {
            std::cout << labels[i] << bits(values[i]) << std::endl;
        }
        return 0;
    }
    if (o == "--pd_info") {
        if (olderBoard("PD parameters are only available on Rev2.0 boards.\n")) {
            return 6;
        }
        const auto info = device.getDevicePDInfo();
        std::cout << "Device PD Info Parameters:\n";
        // write is given the length, so zero bytes inside the data go out as they are and do not
        // end the text. The second listing below shows the same bytes with the unprintable ones
        // left out.
        std::cout.write(reinterpret_cast<const char*>(info.data()),
                        static_cast<std::streamsize>(info.size()));
        std::cout << "\nDevice PD Info Parameters (only ASCII values >=32 and <=126):\n";
        for (unsigned char c : info) {
            if (c >= 32 && c <= 126) {
                std::cout << static_cast<char>(c);
            }
        }
        std::cout << "\n";
        std::cout.flush();
        return 0;
    }
    if (o == "--eeprom_pd") {
        if (olderBoard("time EEPROM PD are only available on Rev2.0 boards.\n")) {
            return 7;
        }
        std::cout << "Time EEPROM PD: " << device.getTimeEepromPD() << std::endl;
        return 0;
    }
    if (o == "--v_mpu_set") {
        if (!enough(1)) {
            return 3;
        }
        const unsigned char step = byteOf(std::stoi(_args[2]));
        // The check sees the reduced byte, so -1 is refused and reported as 255. Status 3 is
        // shared with a missing value.
        if (step > 3) {
            std::cerr << "Invalid value provided for --v_mpu_set. Expected 0 to 3, but " << unsigned{step}
                      << " provided." << std::endl;
            return 3;
        }
        if (!device.setCPUVoltage(step)) {
            std::cerr << "Setting CPU Voltage & frequency failed!!!" << std::endl;
            return 8;
        }
        return 0;
    }
    if (o == "--v_mpu_get") {
        static const char* const steps[] = {"1.325V, 1GHz", "1.25V, 800MHz", "1.2V, 720MHz", "1.1V, 600MHz"};
        const unsigned char step = device.getCPUVoltage();
        // Four steps, 0 to 3, the same numbers --v_mpu_set takes; anything above prints Unknown
        // instead of indexing the table.
        std::cout << "PMIC VDD MPU voltage & Frequency: " << (step <= 3 ? steps[step] : "Unknown")
                  << std::endl;
        return 0;
    }
    if (o == "--s_shipping") {
        std::cout << "Sleep mode - to be used only on board revisions >=2" << std::endl;
        if (!enough(1)) {
            return 3;
        }
        const unsigned char value = byteOf(std::stoi(_args[2]));
        if (value > 1) {
            std::cerr << "Invalid value provided for --s_shipping. Expected 0 to 1, but " << unsigned{value}
                      << " provided." << std::endl;
            return 9;
        }
        if (!device.setBatteryShippingMode(value == 1, false)) {
            std::cerr << "Setting Battery Sleep Mode failed!!!" << std::endl;
            return 10;
        }
        return 0;
    }
    if (o == "--set_all_leds") {
        if (!enough(1)) {
            return 3;
        }
        // The value count was checked first, so a missing value gives 3 on old boards too; 11
        // means a value was there but the board is below revision 2.
        if (olderBoard("set_all_leds parameters are only available on Rev2.0 or newer boards.\n")) {
            return 11;
        }
        const unsigned char value = byteOf(std::stoi(_args[2]));
        if (value > 1) {
            std::cout << "set_all_leds accepts only 0 for off and 1 for on, the value received was = "
                      << unsigned{value} << "\n";
            std::cout.flush();
            return 12;
        }
        // Goes through stat, but the command, 0x17, carries no LED number, and setAllLedTest does
        // not look at the lock.
        _notTaken = !collection.stat.setAllLedTest(value);
        return 0;
    }
    if (o == "--sjobtimer") {
        if (!enough(2, "Expected 2 value, but only ")) {
            return 3;
        }
        // Parsed as long long because a 32-bit int ends at 2147483647, then cut to 32 bits:
        // 4294967295 is kept, 4294967296 becomes 0.
        const auto time =
            static_cast<std::uint32_t>(static_cast<unsigned long long>(std::stoll(_args[2])) & 0xFFFFFFFFull);
        const auto status = DeviceStatus::stringToTimeStatus(_args[3]);
        // n is used only in the message below, yet the conversion also rejects: a status that is
        // not a number throws here at the latest and ends with status 1.
        const int n = std::stoi(_args[3]);
        if (status != DeviceStatus::TimeStatus::Time && status != DeviceStatus::TimeStatus::WakeupTimer) {
            std::cerr << "Invalid value provided for --sjobtimer. Expected 0 to 1, but "
                      << unsigned{byteOf(n)} << " provided." << std::endl;
            return 13;
        }
        if (!device.setJobTimer(time, status)) {
            std::cerr << "Setting Job Timer failed!!!" << std::endl;
            return 14;
        }
        return 0;
    }
    if (o == "--gjobtimer") {
        const auto timer = device.getJobTimer();
        std::cout << "Job Timer:\n\tStatus: " << DeviceStatus::to_string(timer.status)
                  << "\n\tTime[s]: " << timer.time << std::endl;
        return 0;
    }
    if (o == "--write_raw_spi") {
        if (!enough(2, "Expected at least 2 values, but only ")) {
            return 3;
        }
        // Base 16 takes 12 and 0x12 alike, both 18. The size below is decimal, so 10 means ten
        // bytes there.
        const unsigned char cmd = byteOf(std::stoi(_args[2], nullptr, 16));
        const unsigned char size = byteOf(std::stoi(_args[3]));
        std::cout << "Write Raw SPI command:\n\tcmd: 0x" << hex2(cmd) << "\n\tsize: " << unsigned{size}
                  << std::endl;
        // Exact, unlike enough: size 2 needs four values, the command, the size and two data
        // bytes. With --write_raw_spi 12 2 01 03, count() is 4 and passes; one value more or fewer
        // gives 15.
        if (count() != size + 2) {
            std::cerr << "Not enough values provided for --write_raw_spi. Expected " << (size + 2)
                      << " values, but only " << count() << " provided." << std::endl
                      << "Usage: \n\t tarrow --write_raw_spi {cmd} {size} [{data}]" << std::endl;
            return 15;
        }
        // The braces make a vector of one element holding size, not a vector of size elements. The
        // count leads the data, as in the LED commands, where {0x01, pattern} announces one byte.
        std::vector<unsigned char> payload{size};
        for (int i = 0; i < size; ++i) {
            // Data starts at _args[4], after program, option, command and size. The count check
            // above keeps the index in range.
            const int value = std::stoi(_args[static_cast<std::size_t>(4 + i)], nullptr, 16);
            std::cout << "\tdata[" << i << "]: 0x" << hex2(static_cast<unsigned>(value)) << std::endl;
            payload.push_back(byteOf(value));
        }
        std::cout << "Write Raw SPI..." << std::endl;
        if (!device.writeRawSPI(cmd, payload)) {
            std::cerr << "Write Raw SPI command failed!!!" << std::endl;
            return 16;
        }
        std::cout << "Write Raw SPI finished!" << std::endl;
        return 0;
    }
    // --read_raw_spi, the last option of the table.
    if (!enough(1)) {
        return 3;
    }
    const unsigned char cmd = byteOf(std::stoi(_args[2], nullptr, 16));
    const auto response = device.readRawSPI(cmd);
    if (response.empty()) {
        std::cerr << "Read Raw SPI command failed!!! 0 data received!" << std::endl;
        return 17;
    }
    // The first byte is the size the MCU claims, and the rest is data. Both are printed before the
    // two checks below, so a bad answer can be seen as well as its error.
    std::cout << "Read Raw SPI Command:\n\tcmd: 0x" << hex2(cmd) << "\n\tsize: " << unsigned{response[0]}
              << std::endl;
    // The index is written in hexadecimal, as the stream was left in that mode.
    for (std::size_t i = 1; i < response.size(); ++i) {
        std::cout << "\tbyte[" << hexNoPad(static_cast<unsigned>(i)) << "]: 0x" << hex2(response[i])
                  << std::endl;
    }
    // A lone size byte fails here even when it is 0, which the next check would accept, since 0 +
    // 1 equals the length 1.
    if (response.size() == 1) {
        std::cerr << "Read Raw SPI command failed!!! Too few (" << response.size() << ") data received!"
                  << std::endl;
        return 18;
    }
    // The size byte does not count itself: a value of 3 requires four bytes in all. The cast keeps
    // the comparison unsigned on both sides.
    if (static_cast<std::size_t>(response[0]) + 1 != response.size()) {
        std::cerr << "Read Raw SPI command failed!!! Invalid buffer size received! " << response.size()
                  << " != " << (response[0] + 1) << std::endl;
        return 19;
    }
    return 0;
}

}  // namespace

int run(const std::vector<std::string>& args) {
    // An empty list becomes just the program name, so args[0] exists and the help is shown. The
    // copy lives until run returns, which Run needs because it stores only a reference.
    std::vector<std::string> a = args.empty() ? std::vector<std::string>{"tarrow"} : args;
    return Run(a).execute();
}

}  // namespace tarrow
