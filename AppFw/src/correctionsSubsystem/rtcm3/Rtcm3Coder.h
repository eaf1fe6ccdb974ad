/*
 * Keeps one bit writer and one word buffer that every message reuses, so an object builds one
 * frame at a time: beginMessage, then the fields, then finishMessage.
 */
#pragma once

#include <cstdint>
#include <vector>

#include "correctionsSubsystem/rtcm3/VelcorRtcm3Decoder.h"
#include "util/BitFields.h"

// Writes the maker's RTCM 3 messages (4091 sentry alert and text) as complete frames.
class Rtcm3Coder {
  public:
    static constexpr int kWords = 512;

    void beginMessage(std::vector<std::uint8_t>& out);
    void finishMessage(std::uint16_t messageNumber, std::vector<std::uint8_t>& out);
    void buildMessage(const VelcorRtcm3Decoder::SENTRY& sentry, std::vector<std::uint8_t>& out);
    void buildMessage(const VelcorRtcm3Decoder::TEXT_MSG& text, std::vector<std::uint8_t>& out);

  private:
    // The writer takes a signed value; the low 32 bits stay the same.
    void write(std::uint32_t value, int width) { _writer.write(static_cast<int>(value), width); }

    BitWriter _writer;
    int _buffer[kWords] = {};
};
