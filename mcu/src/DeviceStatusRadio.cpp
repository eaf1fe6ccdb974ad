/*
 * Controls the UHF radio supply, a switch chip on the I2C bus, the MCU's job timer and raw SPI
 * commands. MCU reads mostly go through attempts(), while timer and raw writes are made once and
 * count their own failure. The switch methods use the descriptor opened by the constructor, bypass
 * the retry and failure counting, and do nothing on older boards.
 */
#include <cmath>
#include <stdexcept>

#include <fmt/format.h>

#include "mcu/DeviceStatus.h"
#include "platform/DeviceAccess.h"
#include "zek/I2c.h"

namespace MCU {
namespace {

using namespace std::chrono_literals;

constexpr unsigned char kSwitchAddress = 0x66;
// Fixes the order of the pairs returned by readSatelRegisters().
const std::vector<unsigned char> kSwitchReadOut = {0x03, 0x04, 0x09, 0x0A, 0x0B};

}  // namespace

// Does not use attempts(): an exception ends it at once, and only an answer other than a single 1
// is tried again. Five such answers take about 2.5 seconds, as the pause follows the last one too.
bool DeviceStatus::setUhfRadioPower() {
    for (int attempt = 0; attempt < 5; ++attempt) {
        std::vector<unsigned char> r;
        try {
            r = spi.read(0x0A);
        } catch (...) {
            countFailure();
            return false;
        }
        if (r.size() == 1 && r[0] == 1) {
            return true;
        }
        log("setUhfRadioPower: Invalid buffer size or power set error!");
        platform::dev::pause(500ms);
    }
    log("Failed to set UHF Radio Power");
    countFailure();
    return false;
}

bool DeviceStatus::setSatelLatchOffMode() {
    // An older board reports success without touching the bus, so true does not prove that the
    // register was written.
    return olderBoard() || zek::i2c::i2c_write(i2cDescriptor, kSwitchAddress, 0x04, 0xB0) == 0;
}

bool DeviceStatus::setSatelCurrent(float amps) {
    if (olderBoard()) {
        return true;
    }
    // The register counts steps of 0.05 A, rounded down: 0.72 A is 14.4 steps and is sent as 14.
    // One byte holds at most 255 steps, so amps must lie between 0 and 12.75.
    const double units = std::trunc(static_cast<double>(amps) / 0.05);
    const auto value = static_cast<unsigned char>(static_cast<long long>(units) & 0xFF);
    return zek::i2c::i2c_write(i2cDescriptor, kSwitchAddress, 0x03, value) == 0;
}

bool DeviceStatus::clearSatelInterrupts() {
    return olderBoard() || zek::i2c::i2c_write(i2cDescriptor, kSwitchAddress, 0x0A, 0xFF) == 0;
}

std::vector<std::pair<std::uint8_t, std::uint8_t>> DeviceStatus::readSatelRegisters() {
    std::vector<std::pair<std::uint8_t, std::uint8_t>> registers;
    if (olderBoard()) {
        return registers;
    }
    for (unsigned char reg : kSwitchReadOut) {
        unsigned char value = 0;
        // A register that cannot be read is left out, so look entries up by register number, not
        // by position.
        if (zek::i2c::i2c_read(i2cDescriptor, kSwitchAddress, reg, &value, 1) == 0) {
            registers.emplace_back(reg, value);
        }
    }
    return registers;
}

std::string DeviceStatus::to_string(TimeStatus status) {
    switch (static_cast<unsigned>(status)) {
        case 0:
            return "Time";
        case 1:
            return "WakeupTimer";
        case 2:
            return "Invalid";
        default:
            return fmt::format("Unknown({})", static_cast<unsigned>(status));
    }
}

// Expects a number, not the words to_string() produces: "1" gives WakeupTimer, but "Time" gives
// Invalid. Numbers outside 0 to 2, negative ones included, become 3, which to_string() shows as
// "Unknown(3)".
DeviceStatus::TimeStatus DeviceStatus::stringToTimeStatus(const std::string& text) {
    int value = 0;
    try {
        value = std::stoi(text);
    } catch (const std::exception&) {
        return TimeStatus::Invalid;
    }
    return static_cast<unsigned>(value) <= 2 ? static_cast<TimeStatus>(value) : static_cast<TimeStatus>(3);
}

bool DeviceStatus::setJobTimer(unsigned int time, TimeStatus status) {
    try {
        // A count of five, then the time with its low byte first, then the status: 3600 is 0x0E10
        // and goes out as 0x10, 0x0E, 0x00, 0x00. getJobTimer() decodes the same order, without a
        // count.
        spi.write(
            0x50,
            {0x05, static_cast<unsigned char>(time & 0xFF), static_cast<unsigned char>((time >> 8) & 0xFF),
             static_cast<unsigned char>((time >> 16) & 0xFF), static_cast<unsigned char>((time >> 24) & 0xFF),
             static_cast<unsigned char>(status)});
        return true;
    } catch (const std::runtime_error& e) {
        log(std::string("setJobTimer: exception - ") + e.what());
    } catch (...) {
        log("setJobTimer: unexpected exception");
    }
    countFailure();
    return false;
}

DeviceStatus::JobTimer DeviceStatus::getJobTimer() {
    JobTimer timer;
    attempts("getJobTimer", [&] {
        auto r = spi.read(0x51);
        if (r.size() != 5) {
            log("getJobTimer: Invalid buffer size");
            return false;
        }
        // Each byte is widened before the shift; as a plain int, a high top byte would be shifted
        // into the sign bit.
        timer.time = static_cast<std::uint32_t>(r[0]) | (static_cast<std::uint32_t>(r[1]) << 8) |
                     (static_cast<std::uint32_t>(r[2]) << 16) | (static_cast<std::uint32_t>(r[3]) << 24);
        const unsigned char s = r[4];
        // Status 2 is logged but still accepted, so the query succeeds and is not repeated.
        if (s == 2) {
            log(fmt::format("getJobTimer(): received invalid status value {}", s));
        }
        timer.status = static_cast<TimeStatus>(s <= 2 ? s : 3);
        return true;
    });
    return timer;
}

bool DeviceStatus::writeRawSPI(unsigned char cmd, std::vector<unsigned char> payload) {
    // The first byte must state how many follow: a payload starting with 2 has three bytes in all.
    // The payload must not be empty, since at() throws here outside the try block and the
    // exception reaches the caller.
    const unsigned expected = static_cast<unsigned>(payload.at(0)) + 1;
    if (payload.size() != expected) {
        log(fmt::format(
            "writeRawSPI: invalid playload size received: payload.size() != (payload[0] + 1) ({} != {})",
            payload.size(), expected));
        // Nothing was sent, so this is not counted as a failure of the link.
        return false;
    }
    try {
        spi.write(cmd, payload);
        return true;
    } catch (const std::runtime_error& e) {
        log(std::string("writeRawSPI: exception - ") + e.what());
    } catch (...) {
        log("writeRawSPI: unexpected exception");
    }
    countFailure();
    return false;
}

std::vector<unsigned char> DeviceStatus::readRawSPI(unsigned char cmd) {
    std::vector<unsigned char> result;
    attempts("readRawSPI", [&] {
        auto r = spi.read(cmd);
        if (r.empty()) {
            log("readRawSPI: Invalid buffer size: < 1");
            return false;
        }
        result.clear();
        // Puts the length in front, the layout writeRawSPI() expects: three reply bytes give four
        // entries. An empty result means that the query failed.
        result.push_back(static_cast<unsigned char>(r.size()));
        result.insert(result.end(), r.begin(), r.end());
        return true;
    });
    return result;
}

std::string DeviceStatus::to_hex_str(int value) {
    // The cast makes -1 print as "ffffffff" rather than "-1". Unlike the method of the same name
    // in Spi, it adds no "0x", which getTimeEepromPD() relies on.
    return fmt::format("{:x}", static_cast<std::uint32_t>(value));
}

}  // namespace MCU
