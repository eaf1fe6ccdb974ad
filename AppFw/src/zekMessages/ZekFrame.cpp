#include "zekMessages/ZekFrame.h"

#include <array>

#include <fmt/format.h>

#include "loggers/DebugLogger.h"
#include "sbf/Sbf.h"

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

constexpr char kHex[] = "0123456789ABCDEF";

constexpr unsigned char rotl(unsigned char c, unsigned bits) {
    return bits == 0 ? c : static_cast<unsigned char>((c << bits) | (c >> (8 - bits)));
}

}  // namespace

// Each byte ends up rotated left by twice the number of bytes after it plus one, and four such
// rotations make a whole turn: so bytes that lie a multiple of four apart can be combined first,
// eight at a time, and rotated once each at the end.
unsigned char tolkChecksum(const unsigned char* data, int length) {
    if (length <= 0)
        return 0;
    const std::size_t n = static_cast<std::size_t>(length);
    std::uint64_t lanes = 0;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const unsigned char* p = data + i;
        lanes ^= static_cast<std::uint64_t>(p[0]) | (static_cast<std::uint64_t>(p[1]) << 8) |
                 (static_cast<std::uint64_t>(p[2]) << 16) | (static_cast<std::uint64_t>(p[3]) << 24) |
                 (static_cast<std::uint64_t>(p[4]) << 32) | (static_cast<std::uint64_t>(p[5]) << 40) |
                 (static_cast<std::uint64_t>(p[6]) << 48) | (static_cast<std::uint64_t>(p[7]) << 56);
    }
    const std::uint32_t folded = static_cast<std::uint32_t>(lanes ^ (lanes >> 32));
    unsigned char c = 0;
    for (unsigned j = 0; j < 4; ++j)
        c ^= rotl(static_cast<unsigned char>(folded >> (8 * j)), static_cast<unsigned>(2 * ((n - j) % 4)));
    for (; i < n; ++i)
        c ^= rotl(data[i], static_cast<unsigned>(2 * ((n - i) % 4)));
    return c;
}

const std::uint16_t* crc16Table() { return kCrcTable.data(); }

// The same CRC as the SBF blocks'.
std::uint16_t tolkChecksum16(const unsigned char* data, int length) {
    if (length <= 0)
        return 0;
    return sbf::CRC_compute16CCITT(data, static_cast<std::size_t>(length));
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
