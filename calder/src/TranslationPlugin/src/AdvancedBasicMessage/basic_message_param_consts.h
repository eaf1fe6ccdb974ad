// Byte assembly shared by the message decoders.
#pragma once

#include <cstdint>

namespace basic_message_param_consts {
// The IEEE double whose little-endian image is b0 (least significant) to b7.
void make_double_from_bytes(double& out, std::uint8_t b0, std::uint8_t b1, std::uint8_t b2, std::uint8_t b3,
                            std::uint8_t b4, std::uint8_t b5, std::uint8_t b6, std::uint8_t b7);
}  // namespace basic_message_param_consts
