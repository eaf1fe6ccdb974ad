#pragma once

#include <cstdint>
#include <vector>

#include "correctionsSubsystem/DecoderUtils.h"

// Builds RTCM 2 byte streams for tests: 24-bit data words get their parity and go out six bits
// per byte, earliest bit in bit 0.
class Rtcm2Stream {
  public:
    // Junk bits before the first word, to move frames off byte boundaries.
    explicit Rtcm2Stream(int leadBits = 0) {
        for (int i = 0; i < leadBits; ++i) bits_.push_back(static_cast<std::uint8_t>(i & 1));
    }

    // A frame: header and data words given as 24-bit values.
    Rtcm2Stream& frame(int type, int station, int zcount, int seq, int health, const std::vector<std::uint32_t>& data) {
        word(0x66u << 16 | static_cast<std::uint32_t>(type) << 10 | static_cast<std::uint32_t>(station));
        word(static_cast<std::uint32_t>(zcount) << 11 | static_cast<std::uint32_t>(seq) << 8 |
             static_cast<std::uint32_t>(data.size()) << 3 | static_cast<std::uint32_t>(health));
        for (std::uint32_t d : data) word(d);
        return *this;
    }

    // One word with parity; corruptBit >= 0 flips that transmitted bit (0 = d1).
    Rtcm2Stream& word(std::uint32_t data24, int corruptBit = -1) {
        int w = static_cast<int>((data24 & 0xFFFFFFu) << 6);
        GpsParity::addParity(&w, 1, last_);
        for (int i = 29; i >= 0; --i) {
            std::uint8_t b = static_cast<std::uint8_t>((static_cast<std::uint32_t>(w) >> i) & 1u);
            if (29 - i == corruptBit) b ^= 1u;
            bits_.push_back(b);
        }
        return *this;
    }

    int lastBits() const { return last_; }

    std::vector<unsigned char> bytes() const {
        std::vector<unsigned char> out;
        for (std::size_t i = 0; i + 6 <= bits_.size() + 5; i += 6) {
            unsigned char b = 0x40;
            for (int k = 0; k < 6 && i + static_cast<std::size_t>(k) < bits_.size(); ++k) {
                b = static_cast<unsigned char>(b | bits_[i + static_cast<std::size_t>(k)] << k);
            }
            out.push_back(b);
        }
        return out;
    }

  private:
    std::vector<std::uint8_t> bits_;
    int last_ = 0;
};

// Packs fields back to back into 24-bit data words.
class DataWords {
  public:
    DataWords& put(std::uint64_t value, int width) {
        for (int i = width - 1; i >= 0; --i) bits_.push_back(static_cast<std::uint8_t>((value >> i) & 1u));
        return *this;
    }
    DataWords& putSigned(std::int64_t value, int width) { return put(static_cast<std::uint64_t>(value), width); }
    std::vector<std::uint32_t> words() const {
        std::vector<std::uint32_t> out((bits_.size() + 23) / 24, 0);
        for (std::size_t i = 0; i < bits_.size(); ++i) {
            out[i / 24] |= static_cast<std::uint32_t>(bits_[i]) << (23 - i % 24);
        }
        return out;
    }

  private:
    std::vector<std::uint8_t> bits_;
};
