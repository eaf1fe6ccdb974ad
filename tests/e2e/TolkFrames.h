// What a TOLK terminal or a receiver-message log file holds, cut into command replies and message
// frames, each frame checked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace e2e {

// What arrived on the terminal, cut into command replies and binary message frames.
struct Received {
    std::vector<std::string> replies;   // "RE..." and "ER..." lines without their line end
    std::map<std::string, int> frames;  // good frames by message identifier
    std::vector<std::pair<std::string, std::string>> sequence;  // good frames in order: identifier, payload
    int badFrames = 0;                  // wrong checksum or trailer
    std::vector<std::string> sentences;  // NMEA sentences whose checksum holds, without CR LF
    int badSentences = 0;                // NMEA sentences with a wrong or missing checksum
};

// Whether an NMEA sentence ("$...*HH", without CR LF) carries the checksum of its body.
bool nmeaChecksumHolds(const std::string& sentence);

// Cuts complete replies and frames off the front of buffer into `into`; keeps an incomplete rest.
void cut(std::string& buffer, Received& into);

// CRC-24Q, bit by bit: independent of the product's table-driven form.
std::uint32_t crc24q(const std::string& data, std::size_t from, std::size_t size);

// Cuts every CRC-valid RTCM 3 frame off the front of `buffer`, in order, dropping the bytes between
// them; keeps a candidate frame that has not wholly arrived.
std::vector<std::string> cutRtcm3(std::string& buffer);

}  // namespace e2e
