/*
 * Handles power-off, power-on mode, CPU voltage and the PD queries. Most methods check that the
 * board or firmware knows the command, then run one exchange through attempts() and check the
 * reply size before decoding. A result variable is set to its failure value beforehand, so that is
 * what the caller gets when no try succeeds. The power-on mode depends on the firmware version,
 * several others on the board revision. Only the PD information block is cached here.
 */
#include <cctype>
#include <stdexcept>

#include "mcu/DeviceStatus.h"

namespace MCU {
namespace {

// "0.13.9" -> {0, 13, 9}; empty when a component is not a plain number.
std::vector<unsigned long> versionComponents(const std::string& text) {
    std::vector<unsigned long> parts;
    std::size_t at = 0;
    // The bound includes the end of the text, so a trailing dot as in "0.14." yields an empty last
    // part and the whole text is refused.
    while (at <= text.size()) {
        std::size_t dot = text.find('.', at);
        std::string part = text.substr(at, dot == std::string::npos ? std::string::npos : dot - at);
        // Nine digits at most keep std::stoul within range even where unsigned long has 32 bits.
        if (part.empty() || part.size() > 9) {
            return {};
        }
        for (char c : part) {
            if (!std::isdigit(static_cast<unsigned char>(c))) {
                return {};
            }
        }
        parts.push_back(std::stoul(part));
        if (dot == std::string::npos) {
            break;
        }
        at = dot + 1;
    }
    return parts;
}

}  // namespace

bool DeviceStatus::setPwrOff(PowerOffMode mode) {
    // Values cast from outside the two known modes are refused before anything is sent.
    if (static_cast<unsigned>(mode) > 1) {
        return false;
    }
    try {
        // The payload is the mode byte alone, without a leading count, and the write is not
        // repeated through attempts().
        spi.write(0x0B, {static_cast<unsigned char>(mode)});
        return true;
    } catch (...) {
        // Not logged here: the link logged its tries. The caller tells its user.
        countFailure();
        return false;
    }
}

// Firmware before 0.14 lacks the power-on mode commands. The dotted parts are compared as
// numbers, so 0.9.3 counts as older than 0.14; a text that does not start with 0 always passes.
bool DeviceStatus::powerOnModeSupported() {
    const std::string version = readMcuVersion();
    if (version.empty() || version[0] != '0') {
        return true;
    }
    const auto parts = versionComponents(version);
    if (parts.empty()) {
        return false;
    }
    // Vectors compare part by part: {0, 13, 9} is less than {0, 14}, while {0, 14} itself is not
    // and passes. The "0.0" of a failed version read gives {0, 0}, so the commands are then held
    // back.
    return !(parts < std::vector<unsigned long>{0, 14});
}

bool DeviceStatus::setPowerOnMode(std::string& mode) {
    if (!powerOnModeSupported()) {
        return false;
    }
    for (char& c : mode) {
        // The caller's string is changed in place, even if the mode turns out to be unknown. The
        // cast is needed because std::tolower is undefined for negative char values.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    unsigned char code;
    if (mode == "legacy") {
        code = 1;
    } else if (mode == "btnonly") {
        code = 2;
    } else if (mode == "auto") {
        code = 0;
    } else {
        return false;
    }
    return attempts("setPowerOnMode", [&] {
        spi.write(0x25, {0x01, code});
        return true;
    });
}

std::string DeviceStatus::getPowerOnMode() {
    if (!powerOnModeSupported()) {
        return "CmdNotSupported";
    }
    // Returned when no try succeeds, which keeps a failed read distinct from "CmdNotSupported".
    std::string mode = "invalid";
    attempts("getPowerOnMode", [&] {
        auto r = spi.read(0x26);
        if (r.size() != 1) {
            log("getPowerOnMode: Invalid buffer size");
            return false;
        }
        // Only the low two bits select the mode; 0 and 3 both read as "auto".
        switch (r[0] & 0x03) {
            case 1:
                mode = "legacy";
                break;
            case 2:
                mode = "btnonly";
                break;
            default:
                mode = "auto";
                break;
        }
        return true;
    });
    return mode;
}

bool DeviceStatus::setCPUVoltage(unsigned char step) {
    if (olderBoard()) {
        return false;
    }
    return attempts("setCPUVoltage", [&] {
        spi.write(0x31, {0x01, step});
        return true;
    });
}

unsigned char DeviceStatus::getCPUVoltage() {
    if (olderBoard()) {
        return 0xFF;
    }
    // 0xFF stands for a failed read as well as an older board, so callers cannot tell the two
    // apart.
    unsigned char step = 0xFF;
    attempts("getCPUVoltage", [&] {
        auto r = spi.read(0x30);
        if (r.size() != 1) {
            log("getCPUVoltage: Invalid buffer size");
            return false;
        }
        step = r[0];
        return true;
    });
    return step;
}

DeviceStatus::PDCurrentProfile DeviceStatus::readPdCurrentProfile() {
    PDCurrentProfile profile;
    attempts("readPdCurrentProfile", [&] {
        auto r = spi.read(0x23);
        // Two lengths are valid: the status byte alone, or the status with seven more bytes.
        if (r.size() != 1 && r.size() != 8) {
            log("readPdCurrentProfile: Invalid buffer size");
            return false;
        }
        profile = PDCurrentProfile{};
        profile.vbusStatus = static_cast<std::uint8_t>(r[0] & 0x07);
        // The remaining bytes are decoded only for status 2. In other cases those fields keep
        // their defaults, even when eight bytes arrived.
        if (r.size() == 8 && profile.vbusStatus == 2) {
            profile.pdoType = static_cast<std::uint8_t>(r[1] & 0x03);
            profile.data0_0 = r[2];
            profile.data0_1 = r[3];
            profile.data1_0 = r[4];
            profile.data1_1 = r[5];
            profile.data2_0 = r[6];
            profile.data2_1 = r[7];
        }
        return true;
    });
    return profile;
}

std::uint8_t DeviceStatus::readPdvbusStatus() {
    // Cannot be mistaken for a status, since three bits give 0 to 7 at most.
    std::uint8_t status = 0xFF;
    attempts("readPdvbusStatus", [&] {
        auto r = spi.read(0x23);
        if (r.size() != 1 && r.size() != 8) {
            log("readPdvbusStatus: Invalid buffer size");
            return false;
        }
        status = static_cast<std::uint8_t>(r[0] & 0x07);
        return true;
    });
    return status;
}

std::uint8_t DeviceStatus::readPdPdoStatus() {
    std::uint8_t pdo = 0;
    attempts("readPdPdoStatus", [&] {
        auto r = spi.read(0x23);
        if (r.size() != 1 && r.size() != 8) {
            log("readPdPdoStatus: Invalid buffer size");
            return false;
        }
        // 0xFF means the MCU answered but gave no type: a one-byte reply or a status other than 2.
        // A failed query leaves 0 instead, which two low bits of zero also produce. A reply
        // starting 0x02, 0x05 gives 1.
        pdo = (r.size() == 8 && (r[0] & 0x07) == 2) ? static_cast<std::uint8_t>(r[1] & 0x03) : 0xFF;
        return true;
    });
    return pdo;
}

// Only a good reply is kept, so a failed first read does not fix zeros for the life of the process.
DeviceStatus::DevicePDInfo DeviceStatus::getDevicePDInfo() {
    DevicePDInfo info{};
    if (olderBoard()) {
        return info;
    }
    {
        // The lock is released before the exchange, so two threads may both read the block at
        // first; each then stores a complete reply.
        std::lock_guard<std::mutex> lock(_cacheMutex);
        if (pdInfoKept) {
            return pdInfoCache;
        }
    }
    bool good = false;
    attempts("DevicePDInfo", [&] {
        auto r = spi.read(0x28);
        // The exact size must be checked before the copy, which has no bound of its own on info.
        if (r.size() != 47) {
            log("getDevicePDInfo: Invalid buffer size");
            return false;
        }
        std::copy(r.begin(), r.end(), info.begin());
        good = true;
        return true;
    });
    if (good) {
        std::lock_guard<std::mutex> lock(_cacheMutex);
        pdInfoCache = info;
        pdInfoKept = true;
    }
    return info;
}

std::string DeviceStatus::getTimeEepromPD() {
    std::string date = "1/1/1991";
    if (olderBoard()) {
        return date;
    }
    // The empty prefix keeps tryOnce() from logging exceptions; a reply of the wrong size is still
    // logged.
    attempts("", [&] {
        auto r = spi.read(0x2A);
        if (r.size() != 8) {
            log("getTimeEepromPD: Invalid buffer size");
            return false;
        }
        // The bytes are printed as hex digits and read as a date: 0x12 in r[5], 0x05 in r[4], 0x20
        // in r[1] and 0x23 in r[0] give "12/5/2023". Leading zeros are dropped.
        date = to_hex_str(r[5]) + "/" + to_hex_str(r[4]) + "/" + to_hex_str(r[1] * 256 + r[0]);
        return true;
    });
    return date;
}

}  // namespace MCU
