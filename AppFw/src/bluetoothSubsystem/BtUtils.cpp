#include "bluetoothSubsystem/BtUtils.h"

#include <algorithm>
#include <sstream>

#include <fmt/format.h>

namespace zek::bluetooth::utils {

std::string role_to_str(std::uint8_t role) {
    switch (role) {
        case 0:
            return "master";
        case 1:
            return "slave";
        default:
            return "invalid";
    }
}

std::uint16_t to_625_us_units(std::uint16_t ms) {
    return static_cast<std::uint16_t>(ms * 1000u / 625u);
}

std::uint16_t to_1250_us_units(std::uint16_t ms) {
    return static_cast<std::uint16_t>(ms * 1000u / 1250u);
}

std::string uuid128_to_str(const std::uint8_t uuid[16]) {
    std::string text;
    text.reserve(36);
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            text += '-';
        }
        fmt::format_to(std::back_inserter(text), "{:02X}", uuid[i]);
    }
    return text;
}

void str_to_btaddr(const std::string& text, std::uint8_t address[6]) {
    std::fill(address, address + 6, 0);
    std::istringstream in(text);
    in >> std::hex;
    for (int i = 0; i < 6; ++i) {
        unsigned long value = 0;
        if (!(in >> value)) {
            return;
        }
        address[i] = static_cast<std::uint8_t>(value & 0xFF);
        char separator = 0;
        in >> separator;
    }
}

std::string btaddr_to_str(const std::uint8_t address[6]) {
    return fmt::format("{:02X}:{:02X}:{:02X}:{:02X}:{:02X}:{:02X}", address[0], address[1], address[2],
                       address[3], address[4], address[5]);
}

bool is_valid_bt_addr(const std::uint8_t address[6]) {
    const bool zeros = std::all_of(address, address + 6, [](std::uint8_t b) { return b == 0x00; });
    const bool ones = std::all_of(address, address + 6, [](std::uint8_t b) { return b == 0xFF; });
    return !zeros && !ones;
}

}  // namespace zek::bluetooth::utils
