#include "ephemeris/Crc24q.h"

#include <array>

namespace {
constexpr uint32_t kPoly = 0x864CFB;

constexpr std::array<uint32_t, 256> makeTable() {
    std::array<uint32_t, 256> t{};
    for (uint32_t b = 0; b < 256; ++b) {
        uint32_t crc = b << 16;
        for (int i = 0; i < 8; ++i) {
            crc <<= 1;
            if (crc & 0x1000000) {
                crc ^= kPoly;
            }
        }
        t[b] = crc & 0xFFFFFF;
    }
    return t;
}

constexpr std::array<uint32_t, 256> kTable = makeTable();
}  // namespace

const uint32_t* crc24q_table() {
    return kTable.data();
}

unsigned crc24q(unsigned crc, const char* buf, unsigned bits) {
    const auto* p = reinterpret_cast<const unsigned char*>(buf);
    crc &= 0xFFFFFF;
    const unsigned bytes = bits / 8;
    for (unsigned i = 0; i < bytes; ++i) {
        crc = ((crc << 8) & 0xFFFFFF) ^ kTable[(p[i] ^ (crc >> 16)) & 0xFF];
    }
    const unsigned rest = bits % 8;
    for (unsigned i = 0; i < rest; ++i) {
        const unsigned bit = (p[bytes] >> (7 - i)) & 1u;
        if ((crc >> 23) != bit) {
            crc = ((crc << 1) & 0xFFFFFF) ^ kPoly;
        } else {
            crc = (crc << 1) & 0xFFFFFF;
        }
    }
    return crc & 0xFFFFFF;
}
