#pragma once

// The L-band correction service as a satellite beam broadcasts it: messages (compressed
// corrections, raw RTCM 2 messages, unit-control messages) run bit after bit through 63-byte frames
// of 448 payload bits, each frame with its beam number, the offset of its first message, a 16-bit
// check word, and scrambled with the mask row of its phase. The simulator's demodulator sends these
// bytes; the decoder's tests build their streams with it.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace gnsssim::lband {

// A run of bits, one per element, the first bit first.
using Bits = std::vector<std::uint8_t>;

void put(Bits& bits, std::uint32_t value, unsigned count);
void append(Bits& bits, const Bits& more);

// The service's check word over a run of bits.
std::uint16_t checkWord(const Bits& bits);
// The same over `count` bits of bytes, most significant bit first.
std::uint16_t checkWord(const std::uint8_t* bytes, std::size_t count);
// Byte i of the 504-byte scrambling mask (rows of 63 bytes for phases 0 to 7).
std::uint8_t maskByte(std::size_t i);
// The on-air sync character of a phase.
std::uint8_t syncCharacter(int phase);

// A long message of a kind with its length code; a short message (kind 0, 29 body bits).
Bits longMessage(unsigned kind, const Bits& body);
Bits shortMessage(std::uint32_t body29);

// The body of a raw RTCM 2 message: its 24-bit data words from the second word on.
Bits rawRtcmBody(unsigned type, unsigned station, const std::vector<std::uint32_t>& words, unsigned form = 0);

struct CompressedSatellite {
    unsigned number = 0;  // 1 to 32, the mask position
    unsigned udre = 0, scale = 0;
    bool withIode = true;
    unsigned iode = 0;
    bool absolute = true;
    int prc = 0, rrc = 0;    // absolute values
    int dprc = 0, drrc = 0;  // differences
};

struct CompressedMessage {
    unsigned format = 0;
    unsigned type = 1;  // 1 GPS, 31 GLONASS
    unsigned health = 0;
    unsigned station = 0;
    bool withMask = true;
    bool fullZ = true;
    unsigned z = 0;
    std::vector<CompressedSatellite> satellites;  // in mask order
};
Bits compressedBody(const CompressedMessage& m);

// One section of a unit-control message: N elements of W bits.
struct Section {
    unsigned width = 8;
    std::vector<std::uint32_t> elements;
};
// A unit-control message with its check word, as the body of a kind-3 message of sub-kind 2.
Bits unitControlBody(std::uint32_t unit, unsigned type, unsigned flags, const std::vector<Section>& sections,
                     unsigned sequence = 0);
// A beam-table update of names, frequencies (Hz), data rates (bit/s) and longitudes (degrees, in
// half degrees) for unit 0 or one unit; an empty list leaves its section out.
Bits beamTableUpdate(const std::vector<std::string>& names, const std::vector<std::uint32_t>& frequencies,
                     const std::vector<unsigned>& rates, const std::vector<double>& longitudes, std::uint32_t unit = 0);

// Frames a message stream for one beam.
class FrameEncoder {
  public:
    explicit FrameEncoder(unsigned beam = 1, int firstPhase = 0) : _beam(beam), _phase(firstPhase & 7) {}
    // Queues a whole message.
    void add(const Bits& message);
    // The next frame's 63 on-air bytes; idle short messages fill what the queue lacks.
    std::vector<std::uint8_t> frame();
    // Frames of idle messages only (call it before adding messages): a decoder loses the frames it
    // synchronises on.
    void idle(int frames);
    // On-air bytes of whole frames until at least `count` are ready, then `count` of them.
    std::vector<std::uint8_t> bytes(std::size_t count);
    std::size_t queuedBits() const { return _bits.size(); }
    void setBeam(unsigned beam) { _beam = beam; }
    int phase() const { return _phase; }

  private:
    unsigned _beam;
    int _phase;
    std::deque<std::uint8_t> _bits;
    std::deque<std::uint8_t> _starts;
    std::deque<std::uint8_t> _ready;
};

// The 6-of-8 bytes of RTCM 2 words back into their 24-bit data words; false at a parity error.
bool readRtcm2Words(const std::uint8_t* bytes, std::size_t size, std::vector<std::uint32_t>& words,
                    std::size_t& parityErrors);

}  // namespace gnsssim::lband
