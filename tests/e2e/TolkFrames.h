// What a TOLK terminal or a receiver-message log file holds, cut into command replies and message
// frames, each frame checked.
#pragma once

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

}  // namespace e2e
