/*
 * Encodes correction messages into a masked stream of 63-byte L-band frames, and decodes RTCM 2
 * words from their byte form. Bodies are built as bit lists with put, wrapped by longMessage or
 * shortMessage and queued in FrameEncoder::add. The encoder cuts the queue into 448-bit payloads
 * regardless of message borders, adds beam, first-message offset and check word, and masks the
 * result by phase. Eight phases use up the 504-byte mask, so frames have to leave in the order
 * they are built.
 */
#include "gnsssim/LbandStream.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace gnsssim::lband {

namespace {

// Built once, on first use. The 4032 bits are packed with the first bit highest, so the first
// byte, 01001000, is 0x48.
const std::array<std::uint8_t, 504>& mask() {
    static const std::array<std::uint8_t, 504> m = [] {
        // x^12 + x^6 + x^4 + x + 1 from the state 010010000101.
        std::vector<std::uint8_t> s = {0, 1, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1};
        while (s.size() < 4032) {
            const std::size_t n = s.size();
            s.push_back(static_cast<std::uint8_t>(s[n - 6] ^ s[n - 8] ^ s[n - 11] ^ s[n - 12]));
        }
        std::array<std::uint8_t, 504> out{};
        for (std::size_t i = 0; i < out.size(); ++i)
            for (int k = 0; k < 8; ++k)
                out[i] = static_cast<std::uint8_t>((out[i] << 1) | s[8 * i + k]);
        return out;
    }();
    return m;
}

}  // namespace

// Appends the low `count` bits, highest first: value 5 in 4 bits gives 0, 1, 0, 1. Higher bits are
// dropped, which also cuts negative numbers to two's complement. count may be at most 32.
void put(Bits& bits, std::uint32_t value, unsigned count) {
    for (unsigned i = 0; i < count; ++i)
        bits.push_back(static_cast<std::uint8_t>((value >> (count - 1 - i)) & 1u));
}

void append(Bits& bits, const Bits& more) { bits.insert(bits.end(), more.begin(), more.end()); }

// A 16-bit CRC, shifted right one input bit at a time from a zero register. A single 1 bit gives
// 0x9769; leading zero bits leave the register at 0.
std::uint16_t checkWord(const Bits& bits) {
    std::uint16_t r = 0;
    for (std::uint8_t b : bits) {
        const bool f = ((r ^ b) & 1u) != 0;
        r = static_cast<std::uint16_t>(r >> 1);
        if (f)
            r ^= 0x9769;
    }
    return r;
}

// `count` is in bits, not bytes; each byte is taken highest bit first.
std::uint16_t checkWord(const std::uint8_t* bytes, std::size_t count) {
    Bits bits;
    for (std::size_t i = 0; i < count; ++i)
        bits.push_back(static_cast<std::uint8_t>((bytes[i / 8] >> (7 - i % 8)) & 1u));
    return checkWord(bits);
}

std::uint8_t maskByte(std::size_t i) { return mask()[i % 504]; }

// A frame's byte 56 is zero before masking, so on the stream it is the mask byte itself: phase 1
// gives mask byte 63 + 56 = 119.
std::uint8_t syncCharacter(int phase) { return maskByte(63 * static_cast<std::size_t>(phase & 7) + 56); }

// Layout: a 1, two bits of kind, the length in bits, the body. Lengths below 128 take a 1 and
// seven bits. Longer ones take k zeros and k + 7 bits, with the smallest k that fits: 300 gives k
// = 2 and nine bits. The length's top bit is then 1, so a reader can count the zeros before it.
Bits longMessage(unsigned kind, const Bits& body) {
    Bits m;
    put(m, 1, 1);
    put(m, kind, 2);
    const unsigned length = static_cast<unsigned>(body.size());
    if (length < 128) {
        put(m, 1, 1);
        put(m, length, 7);
    } else {
        unsigned k = 1;
        while ((length >> (k + 7)) != 0)
            ++k;
        put(m, 0, k);
        put(m, length, k + 7);
    }
    append(m, body);
    return m;
}

// Always 32 bits; the leading 0 sets it apart from a long message.
Bits shortMessage(std::uint32_t body29) {
    Bits m;
    put(m, 0, 3);
    put(m, body29, 29);
    return m;
}

// A 30-bit head, then 24 bits per word without parity, the form readRtcm2Words delivers.
Bits rawRtcmBody(unsigned type, unsigned station, const std::vector<std::uint32_t>& words, unsigned form) {
    Bits b;
    put(b, 0, 4);
    put(b, type, 12);
    put(b, station, 12);
    put(b, form, 2);
    for (std::uint32_t w : words)
        put(b, w, 24);
    return b;
}

Bits compressedBody(const CompressedMessage& m) {
    // Field widths by the low three bits of the format: z, prc, rrc, then the delta forms dprc and
    // drrc.
    static const unsigned kWidths[8][5] = {
        {13, 16, 8, 16, 8}, {13, 16, 8, 12, 8}, {13, 16, 8, 8, 6}, {13, 16, 8, 4, 4},
        {8, 12, 8, 16, 8},  {8, 12, 8, 12, 8},  {8, 12, 8, 8, 6},  {8, 12, 8, 4, 4},
    };
    const unsigned* w = kWidths[m.format & 7];
    Bits b;
    put(b, m.format, 4);
    put(b, m.type, 6);
    put(b, m.health, 3);
    put(b, m.station, 12);
    put(b, m.withMask ? 1 : 0, 1);
    if (m.withMask) {
        // Satellite 1 is the highest bit and 32 the lowest, so numbers must lie in 1 to 32. The
        // records below follow the list's own order, which the mask does not convey.
        std::uint32_t mask = 0;
        for (const auto& s : m.satellites)
            mask |= 1u << (32 - s.number);
        put(b, mask, 32);
    }
    put(b, m.fullZ ? 1 : 0, 1);
    put(b, m.z, w[0]);
    for (const auto& s : m.satellites) {
        put(b, s.udre, 2);
        put(b, s.scale, 1);
        put(b, s.withIode ? 1 : 0, 1);
        if (s.withIode)
            put(b, s.iode, 8);
        put(b, s.absolute ? 1 : 0, 1);
        if (s.absolute) {
            put(b, static_cast<std::uint32_t>(s.prc), w[1]);
            put(b, static_cast<std::uint32_t>(s.rrc), w[2]);
        } else {
            put(b, static_cast<std::uint32_t>(s.dprc), w[3]);
            put(b, static_cast<std::uint32_t>(s.drrc), w[4]);
        }
    }
    return b;
}

namespace {

// A unit-control message with its check word, behind the body's kind and form.
Bits sealedUnitControl(Bits message) {
    // The check word covers the message alone, not the six bits put in front of it.
    put(message, checkWord(message), 16);
    Bits body;
    put(body, 2, 4);
    put(body, 0, 2);
    append(body, message);
    return body;
}

}  // namespace

Bits unitControlBody(std::uint32_t unit, unsigned type, unsigned flags, const std::vector<Section>& sections,
                     unsigned sequence) {
    Bits message;
    // The 24-bit unit number is split, low 20 bits first and the top four after the sequence:
    // 0x123456 goes out as 0x23456, then 0x1.
    put(message, unit & 0xFFFFFu, 20);
    put(message, sequence, 4);
    put(message, (unit >> 20) & 0xFu, 4);
    put(message, type, 4);
    put(message, flags, 8);
    // A section's count and width take eight bits each. `flags` is written as given, so the caller
    // must keep it in step with the sections.
    for (const auto& s : sections) {
        put(message, static_cast<std::uint32_t>(s.elements.size()), 8);
        put(message, s.width, 8);
        for (std::uint32_t e : s.elements)
            put(message, e, s.width);
    }
    return sealedUnitControl(message);
}

Bits beamTableUpdate(const std::vector<std::string>& names, const std::vector<std::uint32_t>& frequencies,
                     const std::vector<unsigned>& rates, const std::vector<double>& longitudes, std::uint32_t unit) {
    // Name elements can be wider than a Section's 32 bits: the message is written here.
    unsigned flags = names.empty() ? 0 : 0x80;
    Bits message;
    put(message, unit & 0xFFFFFu, 20);
    put(message, 0, 4);
    put(message, (unit >> 20) & 0xFu, 4);
    put(message, 3, 4);
    if (!frequencies.empty())
        flags |= 0x40;
    if (!rates.empty())
        flags |= 0x20;
    if (!longitudes.empty())
        flags |= 0x10;
    // The flags precede the sections, so they must be complete by now. Sections then follow in the
    // order of their bits, from 0x80 down to 0x10.
    put(message, flags, 8);
    if (!names.empty()) {
        // As many characters an element as the longest name has, shorter ones zero-padded.
        std::size_t width = 1;
        // Names are cut to 8 characters. "AB" and "ABCDE" give a width of 5, or 40 bits an
        // element.
        for (const auto& n : names)
            width = std::max(width, std::min<std::size_t>(n.size(), 8));
        put(message, static_cast<std::uint32_t>(names.size()), 8);
        put(message, static_cast<std::uint32_t>(8 * width), 8);
        for (const auto& n : names)
            for (std::size_t c = 0; c < width; ++c)
                put(message, c < n.size() ? static_cast<unsigned char>(n[c]) : 0, 8);
    }
    if (!frequencies.empty()) {
        put(message, static_cast<std::uint32_t>(frequencies.size()), 8);
        put(message, 32, 8);
        for (auto f : frequencies)
            put(message, f, 32);
    }
    if (!rates.empty()) {
        put(message, static_cast<std::uint32_t>(rates.size()), 8);
        put(message, 2, 8);
        for (unsigned r : rates)
            put(message, r >= 4800 ? 3 : r >= 2400 ? 2 : r >= 1200 ? 1 : 0, 2);
    }
    if (!longitudes.empty()) {
        put(message, static_cast<std::uint32_t>(longitudes.size()), 8);
        put(message, 10, 8);
        for (double lon : longitudes) {
            // Whole degrees as nine-bit two's complement, then a half-degree bit. -97.5 gives -97
            // (415 in nine bits) and 1; 98.2 gives 98 and 0.
            const int whole = static_cast<int>(std::trunc(lon));
            const bool half = std::fabs(lon - whole) >= 0.25;
            put(message, static_cast<std::uint32_t>(whole) & 0x1FFu, 9);
            put(message, half ? 1 : 0, 1);
        }
    }
    return sealedUnitControl(message);
}

// _starts runs parallel to _bits and marks each message's first bit; both must be filled and
// emptied together.
void FrameEncoder::add(const Bits& message) {
    for (std::size_t i = 0; i < message.size(); ++i) {
        _bits.push_back(message[i]);
        _starts.push_back(i == 0 ? 1 : 0);
    }
}

std::vector<std::uint8_t> FrameEncoder::frame() {
    // Tops a short queue up with 32-bit filler messages. Bits beyond 448 stay for the next frame,
    // so a message may span frames.
    while (_bits.size() < 448)
        add(shortMessage(0));
    std::uint8_t plain[63] = {};
    unsigned offset = 448;
    for (unsigned i = 0; i < 448; ++i) {
        // Records the first message start in this frame; 448 means that none begins here.
        if (_starts.front() != 0 && offset == 448)
            offset = i;
        if (_bits.front() != 0)
            plain[i / 8] = static_cast<std::uint8_t>(plain[i / 8] | (0x80u >> (i % 8)));
        _bits.pop_front();
        _starts.pop_front();
    }
    plain[56] = 0;
    // Seven bits of beam and nine of offset: 300 (0x12C) puts a 1 in byte 57's lowest bit and 0x2C
    // in byte 58.
    plain[57] = static_cast<std::uint8_t>(((_beam & 0x7Fu) << 1) | ((offset >> 8) & 1u));
    plain[58] = static_cast<std::uint8_t>(offset & 0xFFu);
    // 488 bits are bytes 0 to 60, taken before masking, so a reader must unmask first.
    const std::uint16_t check = checkWord(plain, 488);
    plain[61] = static_cast<std::uint8_t>(check >> 8);
    plain[62] = static_cast<std::uint8_t>(check & 0xFF);
    std::vector<std::uint8_t> out(63);
    for (int k = 0; k < 63; ++k)
        out[k] = static_cast<std::uint8_t>(plain[k] ^ maskByte(63 * static_cast<std::size_t>(_phase) + k));
    _phase = (_phase + 1) & 7;
    return out;
}

// Builds frames ahead of demand; messages already queued go into them as well.
void FrameEncoder::idle(int frames) {
    for (int i = 0; i < frames; ++i) {
        const auto f = frame();
        _ready.insert(_ready.end(), f.begin(), f.end());
    }
}

// Builds whole frames as needed and keeps the rest: 100 bytes from an empty buffer take two frames
// and leave 26. Messages added later land behind those bytes.
std::vector<std::uint8_t> FrameEncoder::bytes(std::size_t count) {
    while (_ready.size() < count) {
        const auto f = frame();
        _ready.insert(_ready.end(), f.begin(), f.end());
    }
    std::vector<std::uint8_t> out(_ready.begin(), _ready.begin() + static_cast<std::ptrdiff_t>(count));
    _ready.erase(_ready.begin(), _ready.begin() + static_cast<std::ptrdiff_t>(count));
    return out;
}

// Appends to `words` and adds to parityErrors without resetting either. Fewer than five bytes at
// the end are ignored.
bool readRtcm2Words(const std::uint8_t* bytes, std::size_t size, std::vector<std::uint32_t>& words,
                    std::size_t& parityErrors) {
    // IS-GPS-200 parity: D25..D30 over d1..d24 and the previous word's D29*, D30*.
    static const std::vector<std::vector<int>> kEq = {
        {1, 2, 3, 5, 6, 10, 11, 12, 13, 14, 17, 18, 20, 23},     {2, 3, 4, 6, 7, 11, 12, 13, 14, 15, 18, 19, 21, 24},
        {1, 3, 4, 5, 7, 8, 12, 13, 14, 15, 16, 19, 20, 22},     {2, 4, 5, 6, 8, 9, 13, 14, 15, 16, 17, 20, 21, 23},
        {1, 3, 5, 6, 7, 9, 10, 14, 15, 16, 17, 18, 21, 22, 24}, {3, 5, 6, 8, 9, 10, 11, 13, 15, 19, 22, 23, 24},
    };
    static const int kPrev[6] = {29, 30, 29, 30, 30, 29};
    bool ok = true;
    unsigned d29 = 0, d30 = 0;
    for (std::size_t w = 0; w + 5 <= size; w += 5) {
        std::uint32_t raw = 0;  // 30 bits, first sent first
        for (int i = 0; i < 5; ++i) {
            const std::uint8_t b = bytes[w + i];
            // Each byte must have 01 in its top bits. A failure ends the decoding, with earlier
            // words already appended.
            if ((b & 0xC0) != 0x40)
                return false;
            // The six data bits arrive lowest first.
            for (int k = 0; k < 6; ++k)
                raw = (raw << 1) | ((b >> k) & 1u);
        }
        std::uint32_t data = raw >> 6;
        // A word is sent inverted when the previous word's last bit was 1; parity is computed on
        // the restored data.
        if (d30)
            data = ~data & 0xFFFFFFu;
        unsigned parity = 0;
        for (int i = 0; i < 6; ++i) {
            unsigned p = kPrev[i] == 29 ? d29 : d30;
            for (int k : kEq[i])
                p ^= (data >> (24 - k)) & 1u;
            parity = (parity << 1) | p;
        }
        // A word with bad parity is counted but still appended, so positions in `words` stay
        // aligned with the input.
        if (parity != (raw & 0x3Fu)) {
            ++parityErrors;
            ok = false;
        }
        d29 = (raw >> 1) & 1u;
        d30 = raw & 1u;
        words.push_back(data);
    }
    return ok;
}

}  // namespace gnsssim::lband
