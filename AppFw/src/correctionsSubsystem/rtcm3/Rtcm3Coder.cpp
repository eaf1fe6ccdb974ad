/*
 * Builds frames in place: beginMessage leaves room for the header, the caller writes the fields,
 * and finishMessage pads to a whole byte, fills in the header and appends the CRC. Both
 * buildMessage overloads follow this order, since the length is known only once the fields are
 * written. The buffer and the write position are shared by all calls.
 */
#include "correctionsSubsystem/rtcm3/Rtcm3Coder.h"

#include <algorithm>

#include "ephemeris/Crc24q.h"

namespace {
constexpr std::uint32_t kVelcorMessage = 4091;
}

void Rtcm3Coder::beginMessage(std::vector<std::uint8_t>& out) {
    out.clear();
    _writer.init(_buffer, kWords, 0, static_cast<std::int64_t>(kWords) * 32);
    // Word 1, bit 4 is bit 36: the 24 bits of header and 12 of message number are filled in later.
    _writer.wordIndex = 1;
    _writer.bitOffset = 4;
}

void Rtcm3Coder::finishMessage(std::uint16_t messageNumber, std::vector<std::uint8_t>& out) {
    const int bits = 32 * _writer.wordIndex + _writer.bitOffset;
    // A sentry message ends at bit 205, so n is 26 bytes after 3 bits of padding; the length sent
    // is 23, and the CRC makes the frame 29 bytes.
    const int n = (bits + 7) / 8;
    if (_writer.bitOffset % 8 != 0) {
        _writer.write(0, 8 - _writer.bitOffset % 8);
    }
    _writer.wordIndex = 0;
    _writer.bitOffset = 0;
    write(0xD3u << 16 | static_cast<std::uint32_t>(n - 3), 24);
    write(messageNumber, 12);
    out.resize(static_cast<std::size_t>(n) + 3);
    for (int i = 0; i < n; ++i) {
        out[static_cast<std::size_t>(i)] =
            static_cast<std::uint8_t>(static_cast<std::uint32_t>(_buffer[i / 4]) >> (24 - 8 * (i % 4)));
    }
    const unsigned crc = crc24q(0, reinterpret_cast<const char*>(out.data()), static_cast<unsigned>(n) * 8);
    out[static_cast<std::size_t>(n)] = static_cast<std::uint8_t>(crc >> 16);
    out[static_cast<std::size_t>(n) + 1] = static_cast<std::uint8_t>(crc >> 8);
    out[static_cast<std::size_t>(n) + 2] = static_cast<std::uint8_t>(crc);
}

void Rtcm3Coder::buildMessage(const VelcorRtcm3Decoder::SENTRY& s, std::vector<std::uint8_t>& out) {
    beginMessage(out);
    write(static_cast<std::uint32_t>(s.refStationId) & 0xFFF, 12);
    write(0x7000, 16);  // subtype 112, low byte first
    write(s.lEpochTime & 0x7FFFFFF, 27);
    write(s.uAlertStatus & 0xFu, 4);
    write(static_cast<std::uint32_t>(s.lRx) & 0xFFFFFF, 24);
    write(static_cast<std::uint32_t>(s.lRy) & 0xFFFFFF, 24);
    write(static_cast<std::uint32_t>(s.lRz) & 0xFFFFFF, 24);
    write(s.uPosRms3D & 0x3FFu, 10);
    write(s.uAlertCounterJm & 0x3FFFu, 14);
    write(s.uAlertCounterMv & 0x3FFFu, 14);
    finishMessage(kVelcorMessage, out);
}

void Rtcm3Coder::buildMessage(const VelcorRtcm3Decoder::TEXT_MSG& t, std::vector<std::uint8_t>& out) {
    beginMessage(out);
    write(static_cast<std::uint32_t>(t.refStationId) & 0xFFF, 12);
    write(0x6400, 16);  // subtype 100, low byte first
    // The count has 8 bits, so longer text is cut to 255 bytes.
    const std::size_t length = std::min<std::size_t>(t.text.size(), 255);
    write(static_cast<std::uint32_t>(length), 8);
    for (std::size_t i = 0; i < length; ++i) {
        write(static_cast<unsigned char>(t.text[i]), 8);
    }
    finishMessage(kVelcorMessage, out);
}
