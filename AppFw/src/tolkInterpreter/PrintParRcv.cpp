// libstdc++'s <regex> trips -Wmaybe-uninitialized inside its own headers at -O1 with sanitizers.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <functional>
#include <optional>
#include <regex>
#include <vector>

#include "config/ConfigUtil.h"
#include "imuSubsystem/ImuSubsystem.h"
#include "mcu/DeviceStatus.h"
#include "tolkInterpreter/PrintParNodes.h"
#include "tolkInterpreter/RegisteredSubsystem.h"
#include "util/ReceiverInfo.h"

#ifndef BRANDEL_VERSION
// A build that defines no version of its own prints "unknown" at /par/rcv/ver/main.
#define BRANDEL_VERSION "unknown"
#endif

namespace tolk::remote::print {

namespace {

using LineSearch = std::function<std::optional<std::string>(const std::string& line)>;

// The first line of the module's identification report that gives a value; 2 when the module
// sent no line at all.
int identification(const LineSearch& search, std::string& out) {
    // The lines received decide the outcome: none at all returns 2 and leaves out untouched, while
    // any report returns 0, with or without a match.
    std::vector<std::string> lines;
    TolkPathBase::SendMosaicCommand("lif, identification", lines);
    if (lines.empty()) {
        return 2;
    }
    for (const auto& line : lines) {
        if (auto value = search(line)) {
            out = *value;
            return 0;
        }
    }
    // A report that lacks the value counts as success with an empty text, so whatever the caller
    // had in out must go.
    out.clear();
    return 0;
}

// Builds a search that returns one capture group of the first match in a line: group 1 is the text
// inside the parentheses, group 0 the whole match. The closure keeps the bare pattern pointer, so
// the pattern must outlive it; the callers pass string literals. With the firmware pattern and
// group 1, a line holding firmware version="4.1-b" gives 4.1-b.
LineSearch regexSearch(const char* pattern, std::size_t group) {
    return [pattern, group](const std::string& line) -> std::optional<std::string> {
        const std::regex re(pattern);
        std::smatch match;
        if (std::regex_search(line, match, re)) {
            // str() copies the text out, since match only holds iterators into line.
            return match[group].str();
        }
        return std::nullopt;
    };
}

// Asks the registered IMU subsystem anew on each call. Without one the three IMU leaves print the
// fields of a default ImuInfo and still return 0.
ImuSensorReader::ImuInfo imuInfo() {
    if (auto* imu = tolk::registeredSubsystem<ImuSubsystem>()) {
        return imu->getIMUInfo();
    }
    return {};
}

}  // namespace

TPBParRcv::TPBParRcv() : TolkPathBase("/par/rcv", false) {
    _children[Key("id")] = DirectPrint("/par/rcv/id", &PrintParRcvId);
    _children[Key("uptime")] = DirectPrint("/par/rcv/uptime", &PrintParRcvUptime);
    _children[Key("ver")] = &getSubnode<TPBParRcvVer>;
}

TPBParRcvVer::TPBParRcvVer() : TolkPathBase("/par/rcv/ver", false) {
    _children[Key("main")] = DirectPrint("/par/rcv/ver/main", &PrintParRcvVerMain);
    // The key spans two path levels, so this leaf hangs here directly and /par/rcv/ver/pwr needs
    // no node class. The imu keys work the same way, whereas gnss has its own node.
    _children[Key("pwr/fw")] = DirectPrint("/par/rcv/ver/pwr/fw", &PrintParRcvVerPwrFw);
    _children[Key("pwr/hw")] = DirectPrint("/par/rcv/ver/pwr/hw", &PrintParRcvVerPwrHw);
    _children[Key("gnss")] = &getSubnode<TPBParRcvVerGnss>;
    _children[Key("imu/sn")] = DirectPrint("/par/rcv/ver/imu/sn", &ParRcvVerImuSn);
    _children[Key("imu/hw")] = DirectPrint("/par/rcv/ver/imu/hw", &ParRcvVerImuHw);
    _children[Key("imu/fw")] = DirectPrint("/par/rcv/ver/imu/fw", &ParRcvVerImuFw);
}

TPBParRcvVerGnss::TPBParRcvVerGnss() : TolkPathBase("/par/rcv/ver/gnss", false) {
    _children[Key("fw")] = DirectPrint("/par/rcv/ver/gnss/fw", &PrintParRcvGnssFw);
    _children[Key("rx")] = DirectPrint("/par/rcv/ver/gnss/rx", &PrintParRcvGnssRx);
    _children[Key("sn")] = DirectPrint("/par/rcv/ver/gnss/sn", &PrintParRcvGnssSn);
    _children[Key("hw")] = DirectPrint("/par/rcv/ver/gnss/hw", &PrintParRcvGnssHw);
}

int PrintParRcvId(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out) {
    out = zek::ReceiverInfo::instance().id(16);
    return 0;
}

int PrintParRcvUptime(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out) {
    // Appends to out, unlike the id leaf above, which replaces it.
    out += ConfigUtil::getInstance().uptimeString();
    return 0;
}

int PrintParRcvVerMain(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out) {
    // The leading std::string makes the rest a string concatenation; the quotes are part of the
    // printed value, as in "unknown" with its quotes.
    out += std::string("\"") + BRANDEL_VERSION + "\"";
    return 0;
}

// Turns a std::exception from getDeviceStatus into a null pointer, so that the caller can print a
// fallback. The pointer refers to the object behind the returned reference, so the caller must not
// delete it.
MCU::DeviceStatus* mcuDevice() {
    try {
        return &MCU::DeviceStatus::getDeviceStatus();
    } catch (const std::exception&) {
        return nullptr;
    }
}

int PrintParRcvVerPwrFw(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out) {
    auto* mcu = mcuDevice();
    // The version the MCU library gives when its queries fail.
    out = mcu != nullptr ? mcu->readMcuVersion() : "0.0";
    return 0;
}

int PrintParRcvVerPwrHw(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out) {
    static const std::string key = "par.rcv.ver.pwr.hw";
    ConfigUtil& config = ConfigUtil::getInstance();
    // A missing key is a normal answer, "Unknown" with status 0; a key that exists but cannot be
    // read gives "Fetch Error" with status 2.
    if (!config.has(key)) {
        out = "Unknown";
        return 0;
    }
    if (config.getString(key, out) != 0) {
        out = "Fetch Error";
        return 2;
    }
    return 0;
}

int ParRcvVerImuSn(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out) {
    out = imuInfo().serialNumber;
    return 0;
}

int ParRcvVerImuHw(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out) {
    out = imuInfo().hwVersion;
    return 0;
}

int ParRcvVerImuFw(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out) {
    out = imuInfo().fwVersion;
    return 0;
}

int PrintParRcvGnssFw(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out) {
    return identification(regexSearch("firmware version=\\\"([a-zA-Z0-9\\-\\.]+)\\\"", 1), out);
}

int PrintParRcvGnssRx(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out) {
    return identification(regexSearch("gnssfw version=\\\"([a-zA-Z0-9\\-\\.]+)\\\"", 1), out);
}

int PrintParRcvGnssSn(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out) {
    // Group 0 keeps the prefix: a line holding SN3001 prints SN3001, not 3001.
    return identification(regexSearch("SN\\d+", 0), out);
}

// Searches by hand for the text between the marker and the next quote, so characters outside the
// set that the version patterns allow are accepted too.
int PrintParRcvGnssHw(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out) {
    return identification(
        [](const std::string& line) -> std::optional<std::string> {
            static const std::string marker = "mainboard type=\"";
            const auto start = line.find(marker);
            // Must come before the addition below: npos plus the marker's length would wrap round
            // to a small, valid-looking position.
            if (start == std::string::npos) {
                return std::nullopt;
            }
            const auto from = start + marker.size();
            const auto end = line.find('"', from);
            // An unclosed or empty value is no match, so identification goes on to the next line.
            if (end == std::string::npos || end == from) {
                return std::nullopt;
            }
            // For a line that starts with mainboard type="AB1", from is 16 and end is 19, so three
            // characters, AB1, are returned.
            return line.substr(from, end - from);
        },
        out);
}

}  // namespace tolk::remote::print
