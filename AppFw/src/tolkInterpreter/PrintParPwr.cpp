#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <sstream>

#include <fmt/format.h>

#include "mcu/DeviceStatus.h"
#include "osActions/OsActions.h"
#include "platform/AppendFile.h"
#include "platform/DurableFile.h"
#include "platform/RootPath.h"
#include "tolkInterpreter/PrintParNodes.h"

namespace tolk::remote::print {

namespace {

constexpr int kPwrWrongCommand = 1;
// A GPIO value file holds one digit and a line end.
constexpr std::size_t kGpioValueBytes = 64;

// The failure values of the MCU library stand in while the MCU link cannot be set up.
template <class T, class Fn>
T pwrFromMcu(T failure, Fn fn) {
    // fn runs only with a device, so the callbacks need no null check. T comes from the failure
    // value unless given, which is why text defaults are wrapped in std::string: a bare literal
    // would make T a pointer.
    MCU::DeviceStatus* mcu = mcuDevice();
    return mcu != nullptr ? fn(*mcu) : failure;
}

std::string pwrCodeOrNone(unsigned code, unsigned highest) {
    // The highest code is itself valid. Callers pass 255 as the failure value, which lies above
    // their limits and so shows as "none".
    return code <= highest ? std::to_string(code) : "none";
}

}  // namespace

std::string wholeDegrees(float celsius) {
    // Truncation goes towards zero: 21.9 gives "21" and -3.7 gives "-3". The cast to long also
    // drops the sign of a negative zero, so -0.4 gives "0".
    return std::to_string(static_cast<long>(std::trunc(celsius)));
}

TPBParPwr::TPBParPwr() : TolkPathBase("/par/pwr", false) {
    // A key may span several path parts: "pb/bat" and "pb/cell" lead to nodes of their own, while
    // the pb/upd leaves hang directly on this node.
    _children[Key("charge")] = &getSubnode<TPBParPwrCharge>;
    _children[Key("chdc")] = DirectPrint(_path + "/chdc", &PrintParPwrChdc);
    _children[Key("curmode")] = DirectPrint(_path + "/curmode", &PrintParPwrCurMode);
    _children[Key("ext")] = DirectPrint(_path + "/ext", &PrintParPwrExt);
    _children[Key("pb/bat")] = &getSubnode<TPBParPwrPbBat>;
    _children[Key("pb/cell")] = &getSubnode<TPBParPwrPBCell>;
    _children[Key("pb/upd/info")] = DirectPrint(_path + "/pb/upd/info", &PrintParPwrUpdInfo);
    _children[Key("pb/upd/pdo")] = DirectPrint(_path + "/pb/upd/pdo", &PrintParPwrUpdPdo);
    _children[Key("pb/upd/vbus")] = DirectPrint(_path + "/pb/upd/vbus", &PrintParPwrUpdVbus);
    _children[Key("poweron")] = DirectPrint(_path + "/poweron", &PrintParPwrPowerOn);
    _children[Key("uhf")] = DirectPrint(_path + "/uhf", &PrintParPwrUHF);
}

TPBParPwrCharge::TPBParPwrCharge() : TolkPathBase("/par/pwr/charge", false) {
    _children[Key("bat")] = DirectPrint(_path + "/bat", &PrintParPwrChargeBat);
    _children[Key("curbat")] = DirectPrint(_path + "/curbat", &PrintParPwrChargeCurbat);
}

TPBParPwrPbBat::TPBParPwrPbBat() : TolkPathBase("/par/pwr/pb/bat", false) {
    _children[Key("a/cap")] = DirectPrint(_path + "/a/cap", &PrintParPwrCapA);
    _children[Key("a/temp")] = DirectPrint(_path + "/a/temp", &PrintParPwrTempA);
    _children[Key("b/cap")] = DirectPrint(_path + "/b/cap", &PrintParPwrCapB);
    _children[Key("b/temp")] = DirectPrint(_path + "/b/temp", &PrintParPwrTempB);
}

TPBParPwrPBCell::TPBParPwrPBCell() : TolkPathBase("/par/pwr/pb/cell", false) {
    _children[Key("state")] = DirectPrint(_path + "/state", &PrintParPbCellState);
}

int PrintParPwrChdc(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out) {
    out = fmt::format("{:.1f}", pwrFromMcu(0.0f, [](MCU::DeviceStatus& m) { return m.getChargeCurrent(); }));
    return 0;
}

int PrintParPwrCurMode(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out) {
    out = pwrFromMcu(std::string("bat"), [](MCU::DeviceStatus& m) { return m.getPowerCurMode(); });
    return 0;
}

int PrintParPwrPowerOn(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out) {
    out = pwrFromMcu(std::string("invalid"), [](MCU::DeviceStatus& m) { return m.getPowerOnMode(); });
    return 0;
}

double externalVolts(unsigned vbusCode, unsigned millivolts) {
    // Only code 2 uses the measured voltage, so 9000 mV gives 9.0. Codes 0 and 4 count as no
    // supply, and any other code as a plain 5 V.
    if (vbusCode == 2) {
        return millivolts / 1000.0;
    }
    return vbusCode == 0 || vbusCode == 4 ? 0.0 : 5.0;
}

int PrintParPwrExt(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out) {
    MCU::DeviceStatus* mcu = mcuDevice();
    // The cable is checked first, so the profile is not read from the MCU when nothing is plugged
    // in.
    if (mcu == nullptr || mcu->getCableConnected() == 0) {
        out = "0.00";
        return 0;
    }
    const auto profile = mcu->readPdCurrentProfile();
    // The low byte comes first: data1_0 = 40 and data1_1 = 35 make 40 + 256 * 35 = 9000 mV, shown
    // as 9.00 when the bus code is 2.
    const unsigned millivolts = profile.data1_0 + 256u * profile.data1_1;
    out = fmt::format("{:.2f}", externalVolts(profile.vbusStatus, millivolts));
    return 0;
}

int PrintParPwrUpdVbus(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out) {
    out = pwrCodeOrNone(pwrFromMcu<unsigned>(255, [](MCU::DeviceStatus& m) { return m.readPdvbusStatus(); }), 4);
    return 0;
}

int PrintParPwrUpdPdo(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out) {
    out = pwrCodeOrNone(pwrFromMcu<unsigned>(255, [](MCU::DeviceStatus& m) { return m.readPdPdoStatus(); }), 3);
    return 0;
}

std::string pdInfoText(const std::array<unsigned char, 48>& info, const std::string& date) {
    std::string text;
    for (unsigned char byte : info) {
        // Only printable ASCII is kept, so zero padding and control bytes vanish wherever they
        // stand in the block.
        if (byte >= 0x20 && byte <= 0x7E) {
            text += static_cast<char>(byte);
        }
    }
    // The suffix follows directly on the text, without a blank. FWF907 is tested first and wins if
    // both marks are present; without either, nothing is added.
    if (text.find("FWF907.") != std::string::npos) {
        text += "DDK";
    } else if (text.find("FWF707.") != std::string::npos) {
        text += "DDH";
    }
    return text + " Date: " + date;
}

int PrintParPwrUpdInfo(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out) {
    MCU::DeviceStatus* mcu = mcuDevice();
    // Without a device the block is all zeros and the date is empty, so the answer is just " Date:
    // " in quotes.
    const MCU::DeviceStatus::DevicePDInfo info = mcu != nullptr ? mcu->getDevicePDInfo() : MCU::DeviceStatus::DevicePDInfo{};
    const std::string date = mcu != nullptr ? mcu->getTimeEepromPD() : "";
    out += "\"" + pdInfoText(info, date) + "\"";
    return 0;
}

int PrintParPwrUHF(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out) {
    // Both lines must read 1 for "on". A 0 on the first settles the answer as "off" without
    // looking at the second, even if that one could not be read.
    for (const char* path : {"/sys/class/gpio/gpio171/value", "/sys/class/gpio/gpio173/value"}) {
        // The kernel's file of that one name, never what a link or a FIFO there leads to.
        const int fd = platform::openOwnFile(platform::rooted(path), O_RDONLY);
        std::string text;
        const bool read = fd >= 0 && platform::readHead(fd, text, kGpioValueBytes);
        // The descriptor is closed before the text is examined, so none of the returns below can
        // leak it.
        if (fd >= 0) {
            ::close(fd);
        }
        std::istringstream in(text);
        char c = 0;
        // The extraction skips white space and takes one character. A failed read, an empty file
        // or anything but 0 or 1 ends the command with an error and leaves out untouched.
        if (!read || !(in >> c) || (c != '0' && c != '1')) {
            return kPwrWrongCommand;
        }
        if (c == '0') {
            out = "off";
            return 0;
        }
    }
    out = "on";
    return 0;
}

int PrintParPbCellState(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out) {
    // Starting at 0 makes a read that stores nothing show as "off". The comparison is with the
    // character '1', code 49, not with the number 1.
    unsigned value = 0;
    zek::gpio::read_gpio("/sys/class/gpio/gpio187/value", value);
    out = value == '1' ? "on" : "off";
    return 0;
}

int PrintParPwrChargeBat(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out) {
    out = "auto";
    return 0;
}

int PrintParPwrChargeCurbat(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out) {
    out = "ab";
    return 0;
}

namespace {

std::string pwrCapacity(std::size_t index) {
    const auto caps = pwrFromMcu(std::vector<std::uint8_t>{0, 0},
                              [](MCU::DeviceStatus& m) { return m.readBatteryCapacity(false); });
    // Index 0 is battery a and 1 is battery b. A shorter answer from the MCU shows 0 instead of
    // reading past the end of the vector.
    return std::to_string(index < caps.size() ? static_cast<unsigned>(caps[index]) : 0u);
}

std::string pwrTemperature(std::size_t index) {
    const auto temps = pwrFromMcu(std::vector<float>{0, 0},
                               [](MCU::DeviceStatus& m) { return m.readBatteryTemperature(false); });
    // The same bounds rule applies as for the capacity; the value is then cut to whole degrees, so
    // 36.6 shows as 36.
    return wholeDegrees(index < temps.size() ? temps[index] : 0.0f);
}

}  // namespace

int PrintParPwrCapA(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out) {
    out = pwrCapacity(0);
    return 0;
}

int PrintParPwrCapB(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out) {
    out = pwrCapacity(1);
    return 0;
}

int PrintParPwrTempA(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out) {
    out = pwrTemperature(0);
    return 0;
}

int PrintParPwrTempB(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out) {
    out = pwrTemperature(1);
    return 0;
}

}  // namespace tolk::remote::print
