#pragma once

#include <cstdint>
#include <string>

// Conversions the Bluetooth code shares: link roles, radio time units, UUIDs and addresses.
namespace zek::bluetooth::utils {

// "master" for 0, "slave" for 1, "invalid" otherwise.
std::string role_to_str(std::uint8_t role);
// Milliseconds in units of 0.625 ms and 1.25 ms, truncated.
std::uint16_t to_625_us_units(std::uint16_t ms);
std::uint16_t to_1250_us_units(std::uint16_t ms);
// The dashed 8-4-4-4-12 form in upper-case hexadecimal.
std::string uuid128_to_str(const std::uint8_t uuid[16]);
// Six hexadecimal numbers, each followed by any one separator; a number that cannot be read
// leaves that byte and the rest 0. The i-th number's low byte goes to address[i].
void str_to_btaddr(const std::string& text, std::uint8_t address[6]);
// "AA:BB:CC:DD:EE:FF" in upper case, bytes in array order.
std::string btaddr_to_str(const std::uint8_t address[6]);
// False for the all-zero and all-ones addresses.
bool is_valid_bt_addr(const std::uint8_t address[6]);

}  // namespace zek::bluetooth::utils
