#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace zek::bluetooth {

// The 16-byte key of the long-range link's handshake: MD5 over a fixed label, the role tag, the
// time of day and two device addresses. Both roles compute it from public inputs, so it proves
// only that the peer speaks the link's protocol with a clock close to ours, not who it is.
class BtSvcAuthKey {
  public:
    static constexpr std::size_t kSize = 16;
    static constexpr char kRoverTag = 'R';
    static constexpr char kBaseTag = 'B';

    // The first 16 bytes of a received key.
    explicit BtSvcAuthKey(const std::uint8_t* bytes);
    // MD5 of "FLAUTH1", roleTag, timeOfDay (4 bytes, little-endian), addressA (6), addressB (6).
    BtSvcAuthKey(unsigned timeOfDay, char roleTag, const std::uint8_t* addressA, const std::uint8_t* addressB);

    bool operator==(const BtSvcAuthKey& other) const { return key == other.key; }
    bool operator!=(const BtSvcAuthKey& other) const { return key != other.key; }
    // Appends the key's bytes.
    const BtSvcAuthKey& operator>>(std::vector<std::uint8_t>& out) const;

    const std::array<std::uint8_t, kSize>& bytes() const { return key; }

  private:
    std::array<std::uint8_t, kSize> key{};
};

}  // namespace zek::bluetooth
