#pragma once

#include <cstdint>

// Receiver solution-type code of an SBF PVT mode (low four bits): 1 stand-alone, 2 differential
// or SBAS, 3 RTK float, 4 RTK fixed, 17 PPP, 0 otherwise (fixed location included).
std::uint8_t solTypeOfPvtMode(std::uint8_t mode);
// NMEA mode letter of the same mode: "N", "A", "D", "R", "F" or "P".
const char* nmeaModeOfPvtMode(std::uint8_t mode);
// The receiver's own solution marked in a notification's flags word: 0x04 gives 15, else 0x08
// 16, else 0x10 17; else the code stays.
std::uint8_t substitutedSolType(std::uint8_t solType, std::uint32_t flags);
// The wider form of the satellite-count converters: also 0x20 gives 18, and with 0x01 RTK float
// becomes 14 and RTK fixed 13.
std::uint8_t substitutedSolTypeWide(std::uint8_t solType, std::uint32_t flags);
