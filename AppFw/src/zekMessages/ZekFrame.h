#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

// Framing shared by every receiver message: two identifier characters, the length L as three
// upper-case hex digits, the payload, a checksum and a line end.
namespace TOLK {

constexpr unsigned kMaxZekLength = 0xFFF;

// 8-bit rotate-and-xor checksum of binary and text frames.
unsigned char tolkChecksum(const unsigned char* data, int length);
// CRC-16/XMODEM of the raw-measurement frames.
std::uint16_t tolkChecksum16(const unsigned char* data, int length);
// The table of that CRC-16 (polynomial 0x1021, most significant bit first): entry i is the CRC of byte i.
const std::uint16_t* crc16Table();

inline unsigned char tolkChecksum(std::string_view bytes) {
    return tolkChecksum(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
}
inline std::uint16_t tolkChecksum16(std::string_view bytes) {
    return tolkChecksum16(reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
}

// Appends the identifier and the length digits (also copied into `digits` when given).
// A length that does not fit the 12-bit field is refused and logged: nothing is appended.
bool appendZekHeader(std::string& out, const char* id, unsigned length, char* digits = nullptr);

// Trailers; each checksums everything in `out` so far.
unsigned char appendBinaryTrailer(std::string& out);  // checksum byte, "\n"
unsigned char appendTextTrailer(std::string& out);    // "%02X", "\n"
std::uint16_t appendRawTrailer(std::string& out);     // CRC low byte first, "\n"

// Little-endian field writers.
inline void putU8(std::string& out, std::uint8_t v) {
    out.push_back(static_cast<char>(v));
}
inline void putI8(std::string& out, std::int8_t v) {
    putU8(out, static_cast<std::uint8_t>(v));
}
inline void putU16(std::string& out, std::uint16_t v) {
    const char b[2] = {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
    out.append(b, 2);
}
inline void putI16(std::string& out, std::int16_t v) {
    putU16(out, static_cast<std::uint16_t>(v));
}
inline void putU32(std::string& out, std::uint32_t v) {
    const char b[4] = {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
                       static_cast<char>((v >> 16) & 0xFF), static_cast<char>(v >> 24)};
    out.append(b, 4);
}
inline void putI32(std::string& out, std::int32_t v) {
    putU32(out, static_cast<std::uint32_t>(v));
}
inline void putU64(std::string& out, std::uint64_t v) {
    putU32(out, static_cast<std::uint32_t>(v));
    putU32(out, static_cast<std::uint32_t>(v >> 32));
}
inline void putF32(std::string& out, float v) {
    std::uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    putU32(out, bits);
}
inline void putF64(std::string& out, double v) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    putU64(out, bits);
}
inline void putBytes(std::string& out, const void* data, std::size_t n) {
    out.append(static_cast<const char*>(data), n);
}

}  // namespace TOLK
