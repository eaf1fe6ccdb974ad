#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace zek::bluetooth::ble {

// The base record of the BLE long-range broadcast, carried as manufacturer-specific advertising
// data (the bytes after the AD type), little-endian:
//   company identifier (2), 'S', record type 0x02,
//   current latitude, longitude (rad), height (m), base latitude, longitude, height (6 doubles),
//   id (int16), comment length (1), comment.
class BleFL2ExtAdvData {
  public:
    static constexpr std::uint8_t kRecordType = 0x02;
    // Manufacturer data that fits one AD structure of the adapter (254 bytes with its type).
    static constexpr unsigned kMaxSize = 253;

    // Current position (3), then the base position (3).
    std::array<double, 6> position{};
    std::int16_t id = 0;
    std::string comment;

    // True when the bytes are an FL2 base record; a NaN position value is read as 0. Reads
    // only within len; the fields are reset first.
    bool parseFromArray(const void* data, unsigned len);
    // size: in the capacity, out the bytes written; false, with nothing written, when it does
    // not fit.
    bool serializeToArray(void* buffer, unsigned* size) const;
};

}  // namespace zek::bluetooth::ble
