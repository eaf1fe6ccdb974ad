/*
 * Turns a RINEX 3 observation file into nested maps, so that values can be looked up by time,
 * satellite and code, and keeps the largest deviation found when comparing them. The header is
 * read first because its lists of codes tell which column of a satellite's line holds which
 * observation.
 */
#pragma once

// Reading real logs and convbin's RINEX 3 observations of them, for the real-data tests.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>
#include "TestSupport.h"

namespace convtest {

// Time of day (ms) -> satellite ("G01") -> observation code ("C1C") -> value.
using RinexEpochs = std::map<std::int64_t, std::map<std::string, std::map<std::string, double>>>;

inline RinexEpochs readRinex(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::map<char, std::vector<std::string>> types;
    char system = 0;
    while (std::getline(in, line) && line.find("END OF HEADER") == std::string::npos) {
        if (line.find("SYS / # / OBS TYPES") == std::string::npos)
            continue;
        if (line[0] != ' ')  // else a continuation line of the system before
            system = line[0];
        // Codes are three characters wide and four apart, from column 7: the thirteenth and last
        // starts at 7 + 4 * 12 = 55 and ends at 58, before the label.
        for (std::size_t at = 7; at + 3 <= 58 && at + 3 <= line.size(); at += 4)
            if (line[at] != ' ')
                types[system].push_back(line.substr(at, 3));
    }
    RinexEpochs epochs;
    std::int64_t tod = -1;
    while (std::getline(in, line)) {
        if (line.empty())
            continue;
        if (line[0] == '>') {
            const int hh = std::stoi(line.substr(13, 2)), mm = std::stoi(line.substr(16, 2));
            const double ss = std::stod(line.substr(19, 11));
            // 01:02:03.5 gives 3720 * 1000 + 3500 = 3723500. The date is not part of the key.
            tod = (hh * 3600 + mm * 60) * 1000LL + std::llround(ss * 1000);
            continue;
        }
        const std::string sat = line.substr(0, 3);
        const auto& codes = types[sat[0]];
        for (std::size_t j = 0; j < codes.size(); ++j) {
            // Each observation takes 16 columns, 14 for the value and two for flags, so the third
            // code's value starts at 3 + 16 * 2 = 35.
            const std::size_t at = 3 + 16 * j;
            if (line.size() < at + 14)
                break;
            const std::string field = line.substr(at, 14);
            // A blank field is a missing observation: it gets no entry rather than a zero.
            if (field.find_first_not_of(' ') == std::string::npos)
                continue;
            epochs[tod][sat][codes[j]] = std::stod(field);
        }
    }
    return epochs;
}

// Largest difference and number of values compared, per family.
struct Stat {
    int count = 0;
    double worst = 0;
    void add(double d) {
        ++count;
        worst = std::max(worst, std::fabs(d));
    }
};

inline std::vector<std::uint8_t> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return testsupport::readRest<std::vector<std::uint8_t>>(in);
}

}  // namespace convtest
