/*
 * Collects message fields as single bits and turns them into a complete frame with preamble,
 * length and CRC.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ephemeris/Crc24q.h"

// Builds RTCM 3 frames bit by bit for tests: fields after the preamble, length and CRC.
class FrameBuilder {
  public:
    explicit FrameBuilder(int messageNumber) { put(static_cast<std::uint32_t>(messageNumber), 12); }

    FrameBuilder& put(std::uint32_t value, int width) {
        for (int i = width - 1; i >= 0; --i) {
            // Widths above 32 bits are zero-extended.
            bits_.push_back(static_cast<std::uint8_t>(i < 32 ? (value >> i) & 1u : 0u));
        }
        return *this;
    }
    // Keeps the low bits of the two's complement form: -5 in 22 bits is 0x3FFFFB. For a negative
    // value the width must not exceed 32.
    FrameBuilder& putSigned(std::int32_t value, int width) { return put(static_cast<std::uint32_t>(value), width); }
    int bitCount() const { return static_cast<int>(bits_.size()); }

    std::vector<std::uint8_t> frame() const {
        // Rounds up to whole bytes; the unused low bits of the last byte stay 0.
        std::vector<std::uint8_t> payload((bits_.size() + 7) / 8, 0);
        for (std::size_t i = 0; i < bits_.size(); ++i) {
            payload[i / 8] |= static_cast<std::uint8_t>(bits_[i] << (7 - i % 8));
        }
        // The length has 10 bits, so the payload may hold at most 1023 bytes.
        std::vector<std::uint8_t> f = {0xD3, static_cast<std::uint8_t>((payload.size() >> 8) & 3),
                                       static_cast<std::uint8_t>(payload.size() & 0xFF)};
        f.insert(f.end(), payload.begin(), payload.end());
        appendCrc(f);
        return f;
    }

    // Covers the bytes present, preamble included, so an edited frame must lose its old three CRC
    // bytes first.
    static void appendCrc(std::vector<std::uint8_t>& f) {
        const unsigned crc = crc24q(0, reinterpret_cast<const char*>(f.data()), static_cast<unsigned>(f.size()) * 8);
        f.push_back(static_cast<std::uint8_t>(crc >> 16));
        f.push_back(static_cast<std::uint8_t>(crc >> 8));
        f.push_back(static_cast<std::uint8_t>(crc));
    }

  private:
    std::vector<std::uint8_t> bits_;
};
