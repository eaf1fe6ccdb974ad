/*
 * Rebuilds 30-bit RTCM 2 words from 6-of-8 bytes, checks their parity and hands out the 24 data
 * bits. `tryDecodeWord` does the work, `decodeWord` turns its fault text into an exception, and
 * `decodeWords` repeats that over a run, stopping at the first bad word. `word` carries state
 * between calls, so words must arrive in stream order.
 */
#include "correctionsSubsystem/rtcm2/Decoder.h"

#include <bit>
#include <stdexcept>

namespace RTCMv2 {

namespace {

// One mask per parity bit, D25 first. Bits 31 and 30 select D29* and D30*, bits 29..6 select
// d1..d24.
constexpr std::uint32_t kMasks[6] = {0xBB1F3480u, 0x5D8F9A40u, 0xAEC7CD00u,
                                     0x5763E680u, 0x6BB1F340u, 0x8B7A89C0u};
constexpr std::uint32_t kDataBits = 0x3FFFFFC0u;

// Six bits of one byte, the first sent (bit 0) most significant.
unsigned sixBits(unsigned char b) {
    unsigned v = 0;
    for (int i = 0; i < 6; ++i)
        v |= ((b >> i) & 1u) << (5 - i);
    return v;
}

}  // namespace

unsigned parityOf(std::uint32_t word) {
    unsigned p = 0;
    for (std::uint32_t mask : kMasks)
        p = (p << 1) | (std::popcount((word & mask) >> 6) & 1u);
    return p;
}

void Decoder::followByte(unsigned char previous) {
    if (previous < 0x40 || previous > 0x7F)
        return;
    // The next five shifts by six lift these two low bits to bits 31 and 30.
    word = (word & ~3u) | (sixBits(previous) & 3u);
}

const char* Decoder::tryDecodeWord(const unsigned char* in, unsigned char* out) {
    for (int i = 0; i < 5; ++i) {
        if (in[i] < 0x40 || in[i] > 0x7F)
            return "RTCMv2::Decoder::decodeWord(): Wrong space-mark sequence";
        word = (word << 6) | sixBits(in[i]);
    }
    if (synced) {
        // D30* = 1 means the data bits were sent inverted; the parity bits stay as received.
        if (word & (1u << 30))
            word ^= kDataBits;
    } else {
        const unsigned first = (word >> 22) & 0xFFu;
        if (first == 0x66) {
            synced = true;
            if (word & (1u << 30))
                word ^= kDataBits;
        } else if (first == 0x99) {
            // An inverted preamble implies D30* was 1, whatever was carried over.
            word |= 1u << 30;
            synced = true;
            word ^= kDataBits;
        } else {
            return "RTCMv2::Decoder::decodeWord(): Wrong preable encountered";
        }
    }
    const unsigned received = word & 0x3Fu;
    // The second try flips D29*, so a wrongly carried D29* does not reject the word.
    if (parityOf(word) != received && parityOf(word ^ (1u << 31)) != received) {
        return "RTCMv2::Decoder::decodeWord(): Wrong parity encountered";
    }
    out[0] = static_cast<unsigned char>(word >> 22);
    out[1] = static_cast<unsigned char>(word >> 14);
    out[2] = static_cast<unsigned char>(word >> 6);
    return nullptr;
}

void Decoder::decodeWord(const void* in, void* out) {
    if (const char* fault =
            tryDecodeWord(static_cast<const unsigned char*>(in), static_cast<unsigned char*>(out))) {
        throw std::runtime_error(fault);
    }
}

void Decoder::decodeWords(const void* in, void* out, unsigned count) {
    const auto* i = static_cast<const unsigned char*>(in);
    auto* o = static_cast<unsigned char*>(out);
    for (unsigned w = 0; w < count; ++w)
        decodeWord(i + 5 * w, o + 3 * w);
}

}  // namespace RTCMv2
