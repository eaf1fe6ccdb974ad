#pragma once

#include <cstdint>

// CRC-24Q (polynomial 0x864CFB, no reflection, no final XOR) over `bits` bits of buf, continuing from
// crc (0 for a fresh CRC). A trailing part byte is taken from its most significant bit down.
unsigned crc24q(unsigned crc, const char* buf, unsigned bits);

// The 256-entry table that crc24q uses: entry b is the CRC of b shifted into a zero register.
const uint32_t* crc24q_table();

// The CRC that crc24q would reach from crc over `bytes` zero bytes (crc times x^(8 bytes) modulo the
// polynomial). As the CRC is linear, the CRC of any stretch of a stream follows from two running
// values: crc24q(0, stretch) = running(end) ^ crc24qZeros(running(start), length).
unsigned crc24qZeros(unsigned crc, unsigned bytes);

// crc24qZeros for one fixed count as one table per nibble of the CRC: for a caller that applies
// the same count to many values (six look-ups instead of up to eighteen).
struct Crc24qZeroStep {
    uint32_t nibble[6][16] = {};
    unsigned bytes = 0;

    void build(unsigned count);
    unsigned apply(unsigned crc) const {
        unsigned r = 0;
        for (int j = 0; j < 6; ++j) r ^= nibble[j][(crc >> (4 * j)) & 0xF];
        return r;
    }
};
