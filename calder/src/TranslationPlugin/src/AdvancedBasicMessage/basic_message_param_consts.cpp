/*
 * Builds a double by placing eight bytes in a 64-bit integer and copying its bits.
 */
#include "basic_message_param_consts.h"

#include <cstring>

namespace basic_message_param_consts {
void make_double_from_bytes(double& out, std::uint8_t b0, std::uint8_t b1, std::uint8_t b2, std::uint8_t b3,
                            std::uint8_t b4, std::uint8_t b5, std::uint8_t b6, std::uint8_t b7) {
    // Each byte is widened before its shift, since shifting a promoted int by 32 or more is
    // undefined. With b7 = 0x3F, b6 = 0xF0 and zeros elsewhere the result is 1.0.
    const std::uint64_t bits = std::uint64_t{b0} | std::uint64_t{b1} << 8 | std::uint64_t{b2} << 16 |
                               std::uint64_t{b3} << 24 | std::uint64_t{b4} << 32 | std::uint64_t{b5} << 40 |
                               std::uint64_t{b6} << 48 | std::uint64_t{b7} << 56;
    std::memcpy(&out, &bits, sizeof out);
}
}  // namespace basic_message_param_consts
