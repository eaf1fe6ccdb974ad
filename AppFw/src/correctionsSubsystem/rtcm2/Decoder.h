#pragma once

#include <cstdint>

namespace RTCMv2 {

// Turns the five 6-of-8 bytes of one transmitted RTCM 2 word into its 24 checked data bits.
// The last two bits of the previous word (D29*, D30*) carry over in `word`, across frames.
class Decoder {
  public:
    // Five bytes in, three data bytes out (d1..d8, d9..d16, d17..d24); throws std::runtime_error
    // on a byte outside 0x40..0x7F, a wrong preamble of an unsynced frame or a parity fault.
    void decodeWord(const void* in, void* out);
    void decodeWords(const void* in, void* out, unsigned count);

    // The same without exceptions: the fault's text, or nullptr when the word is good.
    const char* tryDecodeWord(const unsigned char* in, unsigned char* out);

    // Starts a frame: the first word must carry the preamble in either polarity.
    void unsync() { synced = false; }
    // Takes D29* and D30* from the byte received just before a frame's first byte, as decoding
    // the stream without a break would have left them.
    void followByte(unsigned char previous);

    std::uint32_t word = 0;
    bool synced = false;
};

// The six parity bits D25..D30 of a word laid out as the decoder and encoder keep it.
unsigned parityOf(std::uint32_t word);

}  // namespace RTCMv2
