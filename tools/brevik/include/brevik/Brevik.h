#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace brevik {

// The firmware file is blocks of this size and two bytes that are never sent.
constexpr std::size_t kBlockSize = 132;

// `brevik <portname> <fw_filename> [tolk_port]` without the program name; messages go to `err`.
// Returns the exit status: 0 when the modem confirmed the update.
int run(const std::vector<std::string>& args, std::FILE* err);

// The byte that makes the bytes before it sum to 0 modulo 256.
std::uint8_t checksumFor(const std::uint8_t* bytes, std::size_t count);

}  // namespace brevik
