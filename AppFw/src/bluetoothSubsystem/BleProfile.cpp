/*
 * Packs one piece of the broadcast stream into a single AD structure and unpacks it again. The
 * length octet does not count itself, hence the kChunkHeader - 1 in both functions.
 */
#include "bluetoothSubsystem/BleProfile.h"

#include <algorithm>

namespace zek::bluetooth::ble::profile {

std::vector<std::uint8_t> encodeBroadcastChunk(std::uint8_t sequence, const std::uint8_t* payload,
                                               std::size_t length) {
    length = std::min(length, kMaxChunkPayload);
    // Ten payload bytes give a length octet of 5 + 10 = 15. The clamp above cuts off any excess,
    // so the octet never passes 251.
    std::vector<std::uint8_t> chunk{static_cast<std::uint8_t>(kChunkHeader - 1 + length),
                                    0xFF,
                                    static_cast<std::uint8_t>(kCompanyId & 0xFF),
                                    static_cast<std::uint8_t>(kCompanyId >> 8),
                                    kBroadcastTag,
                                    sequence};
    chunk.insert(chunk.end(), payload, payload + length);
    return chunk;
}

std::optional<BroadcastChunk> decodeBroadcastChunk(const std::uint8_t* data, std::size_t length) {
    // The first AD structure only; its length octet must lie within the data.
    if (data == nullptr || length < kChunkHeader || data[0] < kChunkHeader - 1 ||
        static_cast<std::size_t>(data[0]) + 1 > length) {
        return std::nullopt;
    }
    if (data[1] != 0xFF || (data[2] | data[3] << 8) != kCompanyId || data[4] != kBroadcastTag) {
        return std::nullopt;
    }
    // The payload points into the caller's data and is valid only as long as that is.
    return BroadcastChunk{data[5], data + kChunkHeader, static_cast<std::size_t>(data[0]) + 1 - kChunkHeader};
}

}  // namespace zek::bluetooth::ble::profile
