#pragma once

#include <cstdint>

namespace nexus::formats::nmea {

struct DataGGA {
    float utc;                    // seconds of the day
    double latitude;              // rad, north positive
    double longitude;             // rad, east positive
    std::uint8_t qualityIndicator;  // 0: no fix
    std::uint8_t satellitesInUse;
    float hdop;                   // negative: not available
    double altitude;              // m
    float geoidSeparation;        // m, may be negative; NaN: not available
    float ageOfDifferentialData;  // s; negative: not available
    std::int16_t referenceStationId;  // negative: not available
};

struct DataZDA {
    float utc;
    std::uint8_t day;
    std::uint8_t month;
    std::uint16_t year;
    std::int8_t timeZoneHours;
    std::int8_t timeZoneMinutes;
};

// Write a zero-terminated sentence from "$" to "*hh" (no line end) into dst of size bytes and answer
// its length; a sentence that does not fit gives 0 and an empty text.
int encode(char* dst, int size, const DataGGA& gga);
int encode(char* dst, int size, const DataZDA& zda);

}  // namespace nexus::formats::nmea
