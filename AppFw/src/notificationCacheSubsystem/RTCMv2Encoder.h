#pragma once

#include <cstdint>

namespace RTCMv2 {

// Turns 24-bit RTCM 2 data words into transmitted 30-bit words with GPS parity, chained over the
// last word written, in the six-bits-per-byte form of the RTCM 2 stream.
class Encoder {
  public:
    // `words` words of three bytes (most significant first) from data; 5 bytes per word to out.
    void encodeWords(const void* data, void* out, unsigned words);
    // One word: three data bytes in, five bytes out.
    void encodeWord(const void* data, void* out) { encodeWords(data, out, 1); }
    std::uint32_t lastWord() const { return _last; }

  private:
    std::uint32_t _last = 0;
};

}  // namespace RTCMv2
