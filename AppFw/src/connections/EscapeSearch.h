#pragma once

#include <cstddef>
#include <regex>
#include <string>
#include <string_view>

namespace connections {

// Escape sequences that bring a port back to command mode. Data modes: a run of 128 bytes 0x01,
// "#EOFF#", "#MOFF#", "#OFF#", "#POFF#" or "!QUIT!". Command mode: 128 bytes 0x01, optionally
// preceded by 128 bytes 0x02 (the pair is removed from the input).
constexpr std::size_t kEscapeRunLength = 128;
// Longest data-mode escape; a chunk keeps this many bytes less one for the next search.
constexpr std::size_t kMaxDataEscapeLength = kEscapeRunLength;

struct EscapeMatch {
    std::string sequence;
    std::string before;
    std::string after;
};

// Leftmost match, the same one the regular expressions below find; pos and len locate it.
bool findDataEscape(std::string_view text, std::size_t& pos, std::size_t& len);
bool findCmdEscape(std::string_view text, std::size_t& pos, std::size_t& len);

// The patterns as regular expressions, compiled once (kept for comparison in benchmarks).
const std::regex& dataEscapeRegex();
const std::regex& cmdEscapeRegex();

}  // namespace connections
