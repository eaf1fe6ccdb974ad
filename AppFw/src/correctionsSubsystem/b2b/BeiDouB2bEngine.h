#pragma once

#include <cstdint>
#include <memory>

#include "util/BitFields.h"

class NAV_Decoder;

// The satellite and time of a B2b frame, for the selection test alone.
struct BdsInfo {
    unsigned prn = 0;
    int time = 0;
};

// Wraps PPP-B2b correction frames of one BeiDou GEO satellite into RTCM 3 message 4077.
class B2bConverter {
  public:
    // Satellite number and reserved bits, then the message type and data that the frame carries.
    static constexpr int kHeaderBits = 12;
    static constexpr int kMessageBits = 462;
    static constexpr int kFrameBits = kHeaderBits + kMessageBits;
    static constexpr int kFrameBytes = 66;

    // Nonzero when a 4077 frame was made from the words (wordCount 32-bit words, MSB first).
    int putdata(unsigned prn, int time, const unsigned* words, int wordCount);
    // The satellite-selection test alone; 1 when the satellite is accepted.
    int checkBdsInfo(const BdsInfo& info);
    int gen_rtcm_ssr(const unsigned* words);

    int total = 0;
    unsigned char frame[kFrameBytes] = {};  // 63 bytes and the CRC
    int currentPrn = 0;
    int lastTime = 0;
    int foreignCount = 0;

  private:
    bool select(unsigned prn, int time);

    BitReader reader;
    BitWriter writer;
    int buffer[16] = {};
};

// Feeds the 4077 frames into the RTCM 3 front end that carries the SSR decoder.
class BeiDouB2bEngine {
  public:
    explicit BeiDouB2bEngine(std::shared_ptr<NAV_Decoder> frontEnd) : _frontEnd(std::move(frontEnd)) {}

    // Words of one B2b frame of satellite prn; frames shorter than B2bConverter::kFrameBits are refused.
    void putData(const unsigned* words, unsigned prn, int wordCount);

    const B2bConverter& converter() const { return _converter; }

  private:
    B2bConverter _converter;
    std::shared_ptr<NAV_Decoder> _frontEnd;
};
