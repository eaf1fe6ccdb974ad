#include "zekMessages/ZekFrame.h"

#include <array>

#include <fmt/format.h>

#include "loggers/DebugLogger.h"

namespace TOLK {
namespace {

constexpr std::array<std::uint16_t, 256> makeCrcTable() {
    std::array<std::uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        std::uint16_t crc = static_cast<std::uint16_t>(i << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<std::uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
        table[i] = crc;
    }
    return table;
}

// Built at compile time, so concurrent first callers need no guard.
constexpr auto kCrcTable = makeCrcTable();

constexpr unsigned char rotl2(unsigned char c) {
    return static_cast<unsigned char>((c << 2) | (c >> 6));
}

constexpr char kHex[] = "0123456789ABCDEF";

}  // namespace

unsigned char tolkChecksum(const unsigned char* data, int length) {
    unsigned char c = 0;
    for (int i = 0; i < length; ++i)
        c = rotl2(c) ^ data[i];
    return rotl2(c);
}

const std::uint16_t* crc16Table() { return kCrcTable.data(); }

std::uint16_t tolkChecksum16(const unsigned char* data, int length) {
    std::uint16_t crc = 0;
    for (int i = 0; i < length; ++i)
        crc = static_cast<std::uint16_t>(kCrcTable[((crc >> 8) ^ data[i]) & 0xFF] ^ (crc << 8));
    return crc;
}

bool appendZekHeader(std::string& out, const char* id, unsigned length, char* digits) {
    if (length > kMaxZekLength) {
        auto& log = DebugLogger::getInstance().getLogger("ZekMessages");
        if (log.error())
            log.error(fmt::format("receiver message {}{} refused: length {} exceeds the 12-bit field", id[0],
                                  id[1], length));
        return false;
    }
    const char d[3] = {kHex[(length >> 8) & 0xF], kHex[(length >> 4) & 0xF], kHex[length & 0xF]};
    out.append(id, 2);
    out.append(d, 3);
    if (digits)
        std::memcpy(digits, d, 3);
    return true;
}

unsigned char appendBinaryTrailer(std::string& out) {
    const unsigned char cs = tolkChecksum(out);
    out.push_back(static_cast<char>(cs));
    out.push_back('\n');
    return cs;
}

unsigned char appendTextTrailer(std::string& out) {
    const unsigned char cs = tolkChecksum(out);
    const char t[3] = {kHex[cs >> 4], kHex[cs & 0xF], '\n'};
    out.append(t, 3);
    return cs;
}

std::uint16_t appendRawTrailer(std::string& out) {
    const std::uint16_t crc = tolkChecksum16(out);
    putU16(out, crc);
    out.push_back('\n');
    return crc;
}

}  // namespace TOLK
