#pragma once

#include <array>
#include <cstdint>
#include <string>

// Random version-4 UUIDs and their 36-character lower-case text.
namespace zek::uuid {

using uuid_bin_t = std::array<std::uint8_t, 16>;

// Both draw from the system's random source and throw boost's entropy_error when it fails.
std::string generate_string();
uuid_bin_t generate_bin();
std::string to_string(const uuid_bin_t& bin);
// Accepts either case, braces and the dash-less form; any bad text gives 16 zero bytes.
uuid_bin_t from_string(const std::string& text);

}  // namespace zek::uuid
