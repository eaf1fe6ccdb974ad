#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// The receiver message "CT": the raw fields of one RTCM 3 coordinate-transformation message
// (1021 to 1027). Fields wider than 32 bits are held as a high part (name ending 1) and the low
// 32 bits (name ending 2).
class CoordinateTransformationDataZekMsg {
  public:
    explicit CoordinateTransformationDataZekMsg(std::uint16_t messageNumber) : messageNumber(messageNumber) {}

    void set(const std::string& name, std::int64_t value) { fields.emplace_back(name, value); }
    std::int64_t get(const std::string& name) const;
    // Replaces text with the whole message: "CT", three hex length digits, the message number
    // less 1000, the body, the checksum byte and a line feed.
    const std::string& build();

    std::string id = "CT";
    std::string text;
    std::uint16_t messageNumber;
    std::vector<std::pair<std::string, std::int64_t>> fields;
    std::string sourceName;
    std::string targetName;

  private:
    void appendBody();
};
