/*
 * Packs station positions into RTCM 3 messages and cuts such messages out of a byte stream.
 * BitWriter lays fields end to end, rtcm3Frame() wraps the result in preamble, length and CRC, and
 * takeRtcm3Frames() finds frames again by the same CRC.
 */
#include "gnsssim/Rtcm.h"

#include <algorithm>
#include <cmath>

namespace gnsssim {

namespace {

class BitWriter {
public:
    void put(std::uint64_t value, int bits) {
        for (int i = bits - 1; i >= 0; --i) {
            // Bits go in from the top of each byte, and unused low bits of the last byte stay 0.
            if (_bit % 8 == 0) _bytes.push_back(0);
            if ((value >> i) & 1) _bytes.back() |= static_cast<std::uint8_t>(0x80 >> (_bit % 8));
            ++_bit;
        }
    }
    void putSigned(std::int64_t value, int bits) {
        // The mask keeps the low bits of the two's complement: -1 in 38 bits becomes 38 ones. The
        // width must stay under 64 for the shift.
        put(static_cast<std::uint64_t>(value) & ((std::uint64_t{1} << bits) - 1), bits);
    }
    std::vector<std::uint8_t> bytes() const { return _bytes; }

private:
    std::vector<std::uint8_t> _bytes;
    std::size_t _bit = 0;
};

void stationFields(BitWriter& w, int number, std::uint16_t stationId, double x, double y, double z) {
    w.put(static_cast<std::uint64_t>(number), 12);
    w.put(stationId & 0xFFF, 12);
    w.put(0, 6);   // ITRF realisation year
    w.put(1, 1);   // GPS
    w.put(1, 1);   // GLONASS
    w.put(1, 1);   // Galileo
    w.put(0, 1);   // a physical station
    // Coordinates go out in units of 0.1 mm: 1.23456 m becomes 12346.
    w.putSigned(std::llround(x * 10000), 38);
    w.put(0, 1);   // single receiver oscillator
    w.put(0, 1);   // reserved
    w.putSigned(std::llround(y * 10000), 38);
    w.put(0, 2);   // quarter-cycle indicator
    w.putSigned(std::llround(z * 10000), 38);
}

}  // namespace

std::uint32_t crc24q(const std::uint8_t* data, std::size_t size) {
    std::uint32_t crc = 0;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= static_cast<std::uint32_t>(data[i]) << 16;
        for (int b = 0; b < 8; ++b) {
            crc <<= 1;
            if (crc & 0x1000000) crc ^= 0x1864CFB;
        }
    }
    return crc & 0xFFFFFF;
}

std::vector<std::vector<std::uint8_t>> takeRtcm3Frames(std::vector<std::uint8_t>& buffer) {
    std::vector<std::vector<std::uint8_t>> frames;
    std::size_t pos = 0;
    while (pos < buffer.size()) {
        if (buffer[pos] != 0xD3) {
            ++pos;
            continue;
        }
        if (buffer.size() - pos < 3) break;
        if ((buffer[pos + 1] & 0xFC) != 0) {
            ++pos;
            continue;
        }
        // Header and CRC add 6 bytes: a length field of 00 13 in hex is 19, so 25 in all.
        const std::size_t total = static_cast<std::size_t>((buffer[pos + 1] & 0x03) << 8 | buffer[pos + 2]) + 6;
        if (buffer.size() - pos < total) break;
        const std::uint8_t* f = buffer.data() + pos;
        const std::uint32_t stored = static_cast<std::uint32_t>(f[total - 3]) << 16 |
                                     static_cast<std::uint32_t>(f[total - 2]) << 8 | f[total - 1];
        if (crc24q(f, total - 3) == stored) {
            frames.emplace_back(f, f + total);
            pos += total;
        } else {
            // Moves on by one byte, as this 0xD3 may have been payload and a real frame may begin
            // inside the supposed one.
            ++pos;
        }
    }
    // An incomplete frame at the end stays for the next call, so the caller must append to the
    // same buffer.
    buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(pos));
    return frames;
}

std::vector<std::uint8_t> rtcm3Frame(const std::vector<std::uint8_t>& body) {
    const std::size_t n = body.size();
    std::vector<std::uint8_t> frame(n + 6, 0);
    frame[0] = 0xD3;
    // The length field has 10 bits, so the body may have at most 1023 bytes.
    frame[1] = static_cast<std::uint8_t>((n >> 8) & 0x03);
    frame[2] = static_cast<std::uint8_t>(n & 0xFF);
    std::copy(body.begin(), body.end(), frame.begin() + 3);
    const std::uint32_t crc = crc24q(frame.data(), n + 3);
    frame[n + 3] = static_cast<std::uint8_t>(crc >> 16);
    frame[n + 4] = static_cast<std::uint8_t>(crc >> 8);
    frame[n + 5] = static_cast<std::uint8_t>(crc);
    return frame;
}

std::vector<std::uint8_t> rtcm1005(std::uint16_t stationId, double x, double y, double z) {
    BitWriter w;
    stationFields(w, 1005, stationId, x, y, z);
    return rtcm3Frame(w.bytes());
}

std::vector<std::uint8_t> rtcm1006(std::uint16_t stationId, double x, double y, double z, double antennaHeight) {
    BitWriter w;
    stationFields(w, 1006, stationId, x, y, z);
    // Sixteen bits hold heights up to 6.5535 m; 1.5 becomes 15000.
    w.put(static_cast<std::uint64_t>(std::llround(antennaHeight * 10000)) & 0xFFFF, 16);
    return rtcm3Frame(w.bytes());
}

}  // namespace gnsssim
