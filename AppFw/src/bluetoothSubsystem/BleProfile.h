#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

// What the receiver's BLE roles share: the streaming service as our GATT database lays it out
// (the service and its client both read these handles and UUIDs), and the framing of the
// long-range broadcast.
namespace zek::bluetooth::ble::profile {

// The database is fixed at build time, so handles are known to both ends. The client finds the
// service by its UUID and takes the characteristics at these offsets from its start handle.
//   0x0001..0x0003  GAP service; 0x0003 the device name (read)
//   0x0010          streaming service
//   0x0011, 0x0012  RX characteristic, its value: the peer writes the stream to us (write,
//                   write without response)
//   0x0013, 0x0014  TX characteristic, its value: we notify the stream to the peer
//   0x0015          TX client characteristic configuration
// With a passkey set, RX and TX ask for an authenticated (passkey) link.
inline constexpr std::uint16_t kDeviceNameValue = 0x0003;
inline constexpr std::uint16_t kStreamingServiceStart = 0x0010;
inline constexpr std::uint16_t kRxValueOffset = 2;
inline constexpr std::uint16_t kTxValueOffset = 4;
inline constexpr std::uint16_t kTxCccdOffset = 5;
inline constexpr std::uint16_t kRxValue = kStreamingServiceStart + kRxValueOffset;
inline constexpr std::uint16_t kTxValue = kStreamingServiceStart + kTxValueOffset;
inline constexpr std::uint16_t kTxCccd = kStreamingServiceStart + kTxCccdOffset;
inline constexpr std::uint16_t kStreamingServiceEnd = kTxCccd;

// UUIDs in text order (most significant byte first): 6f9e0001-3c4b-4d2a-9b1e-52a7c0d4e8f1 and
// its siblings ...0002 (RX) and ...0003 (TX).
inline constexpr std::array<std::uint8_t, 16> kStreamingServiceUuid = {
    0x6F, 0x9E, 0x00, 0x01, 0x3C, 0x4B, 0x4D, 0x2A, 0x9B, 0x1E, 0x52, 0xA7, 0xC0, 0xD4, 0xE8, 0xF1};
inline constexpr std::array<std::uint8_t, 16> kRxUuid = {0x6F, 0x9E, 0x00, 0x02, 0x3C, 0x4B, 0x4D, 0x2A,
                                                         0x9B, 0x1E, 0x52, 0xA7, 0xC0, 0xD4, 0xE8, 0xF1};
inline constexpr std::array<std::uint8_t, 16> kTxUuid = {0x6F, 0x9E, 0x00, 0x03, 0x3C, 0x4B, 0x4D, 0x2A,
                                                         0x9B, 0x1E, 0x52, 0xA7, 0xC0, 0xD4, 0xE8, 0xF1};

// AD types of what the roles advertise.
inline constexpr std::uint8_t kAdFlags = 0x01;
inline constexpr std::uint8_t kAdIncomplete128 = 0x06;
inline constexpr std::uint8_t kAdShortenedName = 0x08;
inline constexpr std::uint8_t kAdCompleteName = 0x09;
inline constexpr std::uint8_t kAdManufacturer = 0xFF;

// The stream itself is unframed: each write and each notification carries the next bytes, in
// order, at most the link's MTU less the 3-byte ATT header.
inline constexpr std::uint16_t kAttHeader = 3;

// The long-range broadcast: each periodic-advertising train carries one chunk as one
// manufacturer-specific AD structure: length, 0xFF, company identifier 0xFFFF (little-endian),
// 'B', sequence number, the payload. Periodic advertising repeats a train until new data is set,
// so the listener passes a chunk on only when its sequence number differs from the last one.
inline constexpr std::uint16_t kCompanyId = 0xFFFF;
inline constexpr std::uint8_t kBroadcastTag = 'B';
inline constexpr std::size_t kChunkHeader = 6;
// The largest periodic-advertising data of one HCI command is 252 bytes.
inline constexpr std::size_t kMaxChunkPayload = 252 - kChunkHeader;

std::vector<std::uint8_t> encodeBroadcastChunk(std::uint8_t sequence, const std::uint8_t* payload,
                                               std::size_t length);
struct BroadcastChunk {
    std::uint8_t sequence = 0;
    const std::uint8_t* payload = nullptr;
    std::size_t length = 0;
};
// Reads only within the given bytes; nothing for data that is no chunk of ours.
std::optional<BroadcastChunk> decodeBroadcastChunk(const std::uint8_t* data, std::size_t length);

}  // namespace zek::bluetooth::ble::profile
