/*
 * Reads and decodes the battery record, sets the charger and renders 16-bit values as decimal
 * text. The single-quantity readers go through readBatteryParameters(), which serves a cached
 * record for just under 30 seconds and otherwise asks the MCU through attempts(). _cacheMutex
 * guards the cache and its time stamp, but is not held during the exchange, so a slow MCU does not
 * block threads that can use the cache. Setting the charge current is a single write outside the
 * retry logic.
 */
#include <cmath>
#include <iostream>
#include <stdexcept>
#include <tuple>

#include "mcu/DeviceStatus.h"
#include "platform/Clock.h"

namespace MCU {
namespace {

// Low byte first: 0x34, 0x12 gives 0x1234. There is no bounds check, so the caller must have
// checked the reply size.
std::uint16_t le16(const std::vector<unsigned char>& r, std::size_t at) {
    return static_cast<std::uint16_t>(r[at] | (r[at + 1] << 8));
}

// Raw values are tenths of a kelvin: 2982 is 298.2 K, or 25.05 degrees.
float celsius(std::uint16_t deciKelvin) {
    return static_cast<float>(deciKelvin) / 10.0f - 273.15f;
}

// 0xFF38 is 65336, and less 65536 that is -200.
std::int16_t signed16(std::uint16_t raw) {
    return static_cast<std::int16_t>(raw >= 0x8000 ? static_cast<int>(raw) - 0x10000 : static_cast<int>(raw));
}

// The order of this tuple is the order of comparison in validateBatteryParameters(), so moving a
// field changes which records are accepted.
auto fields(const DeviceStatus::BatteryParameters& b) {
    return std::tie(b.temperatureA, b.deviceTemperatureA, b.voltageA, b.currentA, b.capacityA, b.temperatureB,
                    b.deviceTemperatureB, b.voltageB, b.currentB, b.capacityB);
}

// Codes 0 to 8 step by 50 mA from 100 to 500, and codes 9 to 23 by 100 mA from 600 to 2000. Higher
// codes read as 2000. setChargeCurrent() holds the inverse, so change both together.
float chargeCurrentOf(unsigned char code) {
    if (code <= 8) {
        return 100.0f + 50.0f * code;
    }
    if (code <= 23) {
        return 500.0f + 100.0f * static_cast<float>(code - 8);
    }
    return 2000.0f;
}

// Digits come out lowest first and are then reversed into out. Zero gives one digit, 16-bit input
// at most five. No terminator is written; the returned length is the only end mark.
unsigned char decimalDigits(unsigned char* out, unsigned int value) {
    char digits[6];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    for (int i = 0; i < n; ++i) {
        out[i] = static_cast<unsigned char>(digits[n - 1 - i]);
    }
    return static_cast<unsigned char>(n);
}

}  // namespace

DeviceStatus::BatteryParameters DeviceStatus::readBatteryParameters(bool force) {
    {
        std::lock_guard<std::mutex> lock(_cacheMutex);
        // One nanosecond short of 30 seconds, so a caller polling every 30 seconds gets a new
        // reading.
        if (!force && platform::clock().now() - lastBatteryRead <= std::chrono::nanoseconds(29999999999LL)) {
            return batteryCache;
        }
    }
    BatteryParameters result;
    bool lastWasError = false;
    const bool done = attempts("readBatteryParameters", [&] {
        // Stays true only if the read throws. A reply of the wrong size has logged its own line,
        // and a query skipped by attempts() never gets here, so neither adds the general message
        // below.
        lastWasError = true;
        auto r = spi.read(0x21);
        lastWasError = false;
        if (r.size() != 18) {
            log("readBatteryParameters: Invalid buffer size");
            return false;
        }
        BatteryParameters decoded;
        decoded.temperatureA = celsius(le16(r, 0));
        decoded.deviceTemperatureA = celsius(le16(r, 2));
        decoded.voltageA = le16(r, 4);
        decoded.currentA = signed16(le16(r, 6));
        decoded.capacityA = r[8];
        decoded.temperatureB = celsius(le16(r, 9));
        decoded.deviceTemperatureB = celsius(le16(r, 11));
        decoded.voltageB = le16(r, 13);
        decoded.currentB = signed16(le16(r, 15));
        decoded.capacityB = r[17];
        // Taken only now that the reply is decoded, since the exchange must run without the lock.
        std::lock_guard<std::mutex> lock(_cacheMutex);
        if (validateBatteryParameters(decoded)) {
            batteryCache = decoded;
            lastBatteryRead = platform::clock().now();
            result = decoded;
        } else {
            // A rejected record reaches only a caller that forced the read; others get the last
            // accepted one. The time stamp stays as it was, so an expired cache is read again on
            // the next call.
            result = force ? decoded : batteryCache;
        }
        return true;
    });
    if (!done) {
        if (lastWasError) {
            log("Failed to read Battery Parameters");
        }
        return BatteryParameters{};
    }
    return result;
}

// Compared as whole records in field order, the first differing field deciding: the battery
// shutdown logic of the main program is built on this reading.
bool DeviceStatus::validateBatteryParameters(BatteryParameters& record) {
    // The first field usually settles it: a temperatureA of 25 lies strictly between both limits,
    // so the record passes without the later fields being compared. A raw temperature of 0 gives
    // -273.15 and is rejected.
    static const BatteryParameters minimum{-200.0f, -200.0f, 0, -4000, 0, -200.0f, -200.0f, 0, -4000, 0};
    static const BatteryParameters maximum{200.0f, 200.0f, 10000, 6000, 100,
                                           200.0f, 200.0f, 10000, 6000, 100};
    return !(fields(record) < fields(minimum)) && !(fields(maximum) < fields(record));
}

// This and the following readers return battery A first, then B. They share the cache, so calling
// several in a row costs one exchange once a valid record is held. After a failed read they return
// the defaults of BatteryParameters.
std::vector<std::uint16_t> DeviceStatus::readBatteryVoltage(bool force) {
    auto b = readBatteryParameters(force);
    return {b.voltageA, b.voltageB};
}

std::vector<std::int16_t> DeviceStatus::readBatteryCurrent(bool force) {
    auto b = readBatteryParameters(force);
    return {b.currentA, b.currentB};
}

std::vector<float> DeviceStatus::readBatteryDeviceTemperature(bool force) {
    auto b = readBatteryParameters(force);
    return {b.deviceTemperatureA, b.deviceTemperatureB};
}

std::vector<float> DeviceStatus::readBatteryTemperature(bool force) {
    auto b = readBatteryParameters(force);
    return {b.temperatureA, b.temperatureB};
}

std::vector<std::uint8_t> DeviceStatus::readBatteryCapacity(bool force) {
    auto b = readBatteryParameters(force);
    return {b.capacityA, b.capacityB};
}

// Bytes 0x2C, 0x01 are 300, so "300" is written and 3 returned. out needs room for five
// characters.
unsigned char DeviceStatus::char2ToDecChar(unsigned char* out, const unsigned char* in) {
    return decimalDigits(out, static_cast<unsigned int>(in[0]) + 256u * in[1]);
}

// For a negative value the input is overwritten with its magnitude: 0x38, 0xFF writes "-200",
// returns 4 and leaves 0xC8, 0x00 in the input. out needs room for six characters.
unsigned char DeviceStatus::char2ToSDecChar(unsigned char* out, unsigned char* in) {
    unsigned int value = static_cast<unsigned int>(in[0]) + 256u * in[1];
    if (value > 0x8000) {
        value = 65536u - value;
        in[0] = static_cast<unsigned char>(value & 0xFF);
        in[1] = static_cast<unsigned char>(value >> 8);
        out[0] = '-';
        return static_cast<unsigned char>(1 + decimalDigits(out + 1, value));
    }
    return decimalDigits(out, value);
}

bool DeviceStatus::setChargeCurrent(float milliamps) {
    const double m = milliamps;
    int code = 23;
    if (m <= 500.0) {
        // Rounds down to a step the charger has: 450 gives code 7, and 1250 gives 7 + 8 = 15,
        // which is 1200 mA. Requests below 100 end at code 0, those above 2000 at 23.
        const double whole = std::trunc((m - 100.0) / 50.0);
        code = whole < 0 ? 0 : static_cast<int>(whole);
    } else if (m <= 2000.0) {
        code = static_cast<int>(std::trunc((m - 500.0) / 100.0)) + 8;
    }
    try {
        // The leading 0x01 counts the data bytes that follow.
        spi.write(0x0C, {0x01, static_cast<unsigned char>(code)});
        return true;
    } catch (const std::runtime_error& e) {
        log(std::string("setChargeCurrent: exception - ") + e.what());
    } catch (...) {
        log("setChargeCurrent: unexpected exception");
    }
    countFailure();
    return false;
}

float DeviceStatus::getChargeCurrent() {
    // Remains 0 if no try succeeds, a value the decoder cannot produce since its lowest is 100.
    float current = 0.0f;
    attempts("getChargeCurrent", [&] {
        current = chargeCurrentOf(spi.read(0x24).at(0));
        return true;
    });
    return current;
}

DeviceStatus::ChargerParams DeviceStatus::getChargerParams() {
    ChargerParams params;
    if (olderBoard()) {
        return params;
    }
    attempts("getChargerParams", [&] {
        auto r = spi.read(0x27);
        if (r.size() != 7) {
            log("getChargerParams: Invalid buffer size");
            return false;
        }
        params = ChargerParams{r[0], r[1], r[2], r[3], r[4], r[5], r[6]};
        return true;
    });
    return params;
}

bool DeviceStatus::setBatteryShippingMode(bool mode, bool quiet) {
    // Only the quiet form checks the board revision; the other sends the commands on any board.
    if (quiet) {
        if (olderBoard()) {
            return false;
        }
    } else {
        std::cout << "Trying loop" << std::endl;
    }
    const bool done = attempts("setBatteryShippingMode", [&] {
        if (!quiet) {
            std::cout << (mode ? "mode == true, setting batteries to sleep"
                               : "mode != true, Awaken batteries - i.e. reset")
                      << std::endl;
        }
        // Both writes belong to one try, so if the second throws, the retry sends the first again.
        // Sleep sends 0x00 then 0x02, waking 0x01 then 0x03.
        spi.write(0x29, {0x01, static_cast<unsigned char>(mode ? 0x00 : 0x01)});
        spi.write(0x29, {0x01, static_cast<unsigned char>(mode ? 0x02 : 0x03)});
        return true;
    });
    if (!done && !quiet) {
        std::cout << "Before default false return" << std::endl;
    }
    return done;
}

}  // namespace MCU
