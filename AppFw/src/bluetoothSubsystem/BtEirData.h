#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace zek::bluetooth {

// The receiver's extended inquiry response: its name and the maker's manufacturer record, which
// a long-range base fills with its identity and position so that rovers find it by inquiry.
//
// Manufacturer record (AD type 0xFF), little-endian:
//   company identifier (2), 'S', flags (bit 0: base)
//   base only: current latitude, longitude (rad), height (m) (3 doubles), marker (1),
//   free slots (1), base latitude, longitude, height (3 doubles), id (int16),
//   comment length (1), comment.
class BtEirData {
  public:
    static constexpr unsigned kSize = 240;
    // Bluetooth's identifier for use without an assigned one: no maker identifier is ours.
    static constexpr std::uint16_t kCompanyId = 0xFFFF;
    static constexpr char kLetter = 'S';
    static constexpr std::uint8_t kBaseFlag = 0x01;

    std::string name;
    bool baseFlag = false;
    std::array<double, 3> currentPosition{};
    std::uint8_t marker = 0;
    std::uint8_t freeSlots = 0;
    std::array<double, 3> basePosition{};
    std::int16_t id = 0;
    std::string comment;
    // As read by parseFromArray; 0 when the EIR carries no manufacturer record of this kind.
    std::uint16_t companyId = 0;
    char letter = 0;

    // True when a receiver of this kind wrote the EIR.
    bool hasMakerRecord() const { return companyId == kCompanyId && letter == kLetter; }

    // Reads only within size bytes (at most kSize); false on a structure past the end or a
    // maker's record cut short. The fields are reset first.
    bool parseFromArray(const void* eir, unsigned size);
    // size: in the capacity, out the bytes written; false, with nothing written, when the
    // content does not fit.
    bool serializeToArray(void* buffer, unsigned* size) const;

  private:
    bool parseFields(const void* eir, unsigned size);
};

}  // namespace zek::bluetooth
