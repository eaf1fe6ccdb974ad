/*
 * Computes a 24-bit CRC over a bit string and advances a CRC across runs of zero bytes without
 * visiting each one. The byte table is built at compile time, and the zero-run tables are derived
 * from it by repeated composition. All of them rest on the CRC step being linear under XOR, which
 * lets a value be split into nibbles and recombined.
 */
#include "ephemeris/Crc24q.h"

#include <array>

namespace {
// Holds the low 24 coefficients; the x^24 term is implied by the test on bit 24 after each shift.
constexpr uint32_t kPoly = 0x864CFB;

// Bits pushed above bit 24 are harmless, as the final mask drops them. For b = 1 the set bit
// reaches bit 24 on the eighth shift, so the entry is the polynomial itself.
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

// Multiplying by x^(8 * 2^k) is linear in the 24 CRC bits: one 16-entry table per nibble of the
// value, for k = 0..kZeroLevels-1, built by squaring the step of one zero byte.
constexpr int kZeroLevels = 16;
using ZeroStep = std::array<std::array<uint32_t, 16>, 6>;

// XORs one lookup per nibble; bits of v above the low 24 are ignored.
constexpr uint32_t applyStep(const ZeroStep& t, uint32_t v) {
    uint32_t r = 0;
    for (int j = 0; j < 6; ++j)
        r ^= t[j][(v >> (4 * j)) & 0xF];
    return r;
}

constexpr std::array<ZeroStep, kZeroLevels> makeZeroSteps() {
    std::array<ZeroStep, kZeroLevels> steps{};
    for (int j = 0; j < 6; ++j)
        for (uint32_t n = 0; n < 16; ++n) {
            const uint32_t v = n << (4 * j);
            // The byte step of crc24q with a data byte of zero.
            steps[0][j][n] = ((v << 8) & 0xFFFFFF) ^ kTable[(v >> 16) & 0xFF];
        }
    // Applying level k - 1 twice doubles its length, so level k covers 2^k zero bytes.
    for (int k = 1; k < kZeroLevels; ++k)
        for (int j = 0; j < 6; ++j)
            for (uint32_t n = 0; n < 16; ++n)
                steps[k][j][n] = applyStep(steps[k - 1], applyStep(steps[k - 1], n << (4 * j)));
    return steps;
}

constexpr std::array<ZeroStep, kZeroLevels> kZeroSteps = makeZeroSteps();

// The same for d * 16^k zero bytes, d = 1..15, k = 0..2: any count below 4096 (every frame) in at
// most three steps.
constexpr int kHexDigits = 3;

// Applies a first, then b, so the lengths of the two runs add.
constexpr ZeroStep compose(const ZeroStep& a, const ZeroStep& b) {
    ZeroStep r{};
    for (int j = 0; j < 6; ++j)
        for (uint32_t n = 0; n < 16; ++n)
            r[j][n] = applyStep(b, applyStep(a, n << (4 * j)));
    return r;
}

// Entry d of digit k covers d * 16^k zero bytes. Entry 0 stays all zero and would wipe the CRC, so
// callers must skip zero digits.
constexpr std::array<std::array<ZeroStep, 16>, kHexDigits> makeHexSteps() {
    std::array<std::array<ZeroStep, 16>, kHexDigits> t{};
    for (int k = 0; k < kHexDigits; ++k) {
        t[k][1] = kZeroSteps[4 * k];
        for (int d = 2; d < 16; ++d)
            t[k][d] = compose(t[k][d - 1], kZeroSteps[4 * k]);
    }
    return t;
}

constexpr std::array<std::array<ZeroStep, 16>, kHexDigits> kHexSteps = makeHexSteps();
}  // namespace

const uint32_t* crc24q_table() {
    return kTable.data();
}

// Passing an earlier result as crc continues over further data. Leftover bits are taken from the
// top of the next byte, which is read only when bits is not a multiple of 8.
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

unsigned crc24qZeros(unsigned crc, unsigned bytes) {
    crc &= 0xFFFFFF;
    // Each hex digit costs one step: 300 is 0x12C, so runs of 12, 32 and 256 bytes are applied.
    if (bytes < 4096) {
        for (int k = 0; k < kHexDigits; ++k, bytes >>= 4)
            if ((bytes & 0xF) != 0)
                crc = applyStep(kHexSteps[k][bytes & 0xF], crc);
        return crc;
    }
    // Longer runs go by binary digits, with level k applied when bit k of the count is set.
    for (int k = 0; bytes != 0; ++k, bytes >>= 1) {
        // What remains here counts units of 65536 bytes, each made of two 32768-byte steps.
        if (k == kZeroLevels) {
            // Beyond the tables (never for a frame): the rest one level at a time.
            for (; bytes != 0; --bytes)
                crc = applyStep(kZeroSteps[kZeroLevels - 1], applyStep(kZeroSteps[kZeroLevels - 1], crc));
            break;
        }
        if (bytes & 1u)
            crc = applyStep(kZeroSteps[k], crc);
    }
    return crc;
}

// Tabulates the advance for one fixed count, one nibble at a time, in the layout applyStep reads.
void Crc24qZeroStep::build(unsigned count) {
    for (int j = 0; j < 6; ++j)
        for (unsigned n = 0; n < 16; ++n) nibble[j][n] = crc24qZeros(n << (4 * j), count);
    bytes = count;
}
