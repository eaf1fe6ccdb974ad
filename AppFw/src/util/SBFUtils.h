#pragma once

#include <array>
#include <cstdint>
#include <utility>

// Copies of two SBF status blocks (little-endian bytes as the GNSS module sends them).
struct ReceiverStatusRecord {
    static constexpr std::size_t kFixedSize = 32;
    static constexpr std::size_t kEntrySize = 4;
    static constexpr std::size_t kMaxEntries = 24;
    static constexpr std::size_t kCountOffset = 28;

    std::array<std::uint8_t, kFixedSize + kMaxEntries * kEntrySize> bytes{};

    std::uint8_t count() const { return bytes[kCountOffset]; }
    // AGCState entry i, as the four bytes read little-endian.
    std::uint32_t agcState(std::size_t i) const;
};

struct QualityIndRecord {
    static constexpr std::size_t kFixedSize = 16;
    static constexpr std::size_t kEntrySize = 2;
    static constexpr std::size_t kMaxEntries = 40;
    static constexpr std::size_t kCountOffset = 14;

    std::array<std::uint8_t, kFixedSize + kMaxEntries * kEntrySize> bytes{};

    std::uint8_t count() const { return bytes[kCountOffset]; }
    std::uint16_t indicator(std::size_t i) const;
};

class SBFUtils {
  public:
    // The flag is false when the data ended before the announced entries. Entries beyond the
    // record's room are left out and the record's count says how many it holds.
    static std::pair<bool, ReceiverStatusRecord> getRecieverStatusFromRawData(const unsigned char* data,
                                                                              unsigned length);
    static std::pair<bool, QualityIndRecord> getQualityIndicatorFromRawData(const unsigned char* data,
                                                                            unsigned length);
};
