/*
 * Checks RTCM 3 frames and cuts single fields out of their payloads, without keeping any state.
 * checkedFrameLength and the two functions beside it work on the whole frame; the field getters
 * take the payload, whose first bits are the message number. A getter answers 0 or empty text for
 * a field that lies outside, which looks like a real zero, so fits1033 and fits4091 exist to test
 * the payload first.
 */
#include "sbfSubsystem/converters/RtcmTranslator.h"

#include <cstring>

#include "ephemeris/Crc24q.h"

namespace {

using Byte = RtcmTranslator::Byte;

Byte byteAt(const Byte* p, std::size_t len, std::size_t i) { return i < len ? p[i] : 0; }

// `count` bytes from `offset`, or empty when they reach past the payload.
std::string textAt(const Byte* p, std::size_t len, std::size_t offset, std::size_t count) {
    // `offset > len` is tested first so that the subtraction after it cannot wrap below zero.
    if (count == 0 || offset > len || count > len - offset)
        return {};
    return std::string(reinterpret_cast<const char*>(p + offset), count);
}

double signed38(std::uint64_t v) {
    // Bit 37 is the sign in two's complement: 38 one bits give 2^38 - 1 - 2^38 = -1. The result is
    // the raw count, not scaled to metres.
    if (v & (1ull << 37))
        return static_cast<double>(static_cast<std::int64_t>(v) - (std::int64_t(1) << 38));
    return static_cast<double>(v);
}

}  // namespace

// Bits are numbered from the highest bit of the first byte. The bytes 0x43 0x50 read at 0 for 12
// bits give 0x435 = 1077.
std::uint64_t RtcmTranslator::bitsAt(const Byte* p, std::size_t len, std::size_t pos, unsigned bits) {
    if (bits == 0 || bits > 64 || pos + bits > len * 8)
        return 0;
    std::uint64_t v = 0;
    for (std::size_t b = pos; b < pos + bits; ++b)
        v = (v << 1) | ((p[b / 8] >> (7 - b % 8)) & 1u);
    return v;
}

// The length has ten bits, the low two of byte 1 and all of byte 2: 0x01 0x2C gives 300.
unsigned short RtcmTranslator::getRTCMLengthFromRTCMv3(const Byte* frame, std::size_t size) {
    if (size < 3)
        return 0;
    return static_cast<unsigned short>(((frame[1] & 0x03u) << 8) | frame[2]);
}

std::unique_ptr<Byte[]> RtcmTranslator::getRTCMDataFromRTCMv3(const Byte* frame, std::size_t size,
                                                                unsigned short length) {
    if (size < 3 || length > size - 3)
        return nullptr;
    // An empty payload still gets a buffer of one byte, so that null means failure only.
    std::unique_ptr<Byte[]> out(new Byte[length ? length : 1]);
    if (length)
        std::memcpy(out.get(), frame + 3, length);
    return out;
}

// Six bytes is the frame of an empty payload: three of header and three of checksum. Bytes after
// the frame are allowed.
std::optional<unsigned short> RtcmTranslator::checkedFrameLength(const Byte* frame, std::size_t size) {
    if (size < 6 || frame[0] != 0xD3 || (frame[1] & 0xFCu) != 0)
        return std::nullopt;
    const unsigned short length = getRTCMLengthFromRTCMv3(frame, size);
    if (std::size_t(length) + 6 > size)
        return std::nullopt;
    // The checksum covers header and payload, with the length given in bits: a payload of 19 bytes
    // makes 22 * 8 = 176. It is stored highest byte first.
    const unsigned crc = crc24q(0, reinterpret_cast<const char*>(frame), (length + 3u) * 8u);
    const unsigned stored = (unsigned(frame[length + 3]) << 16) | (unsigned(frame[length + 4]) << 8) | frame[length + 5];
    if ((crc & 0xFFFFFFu) != stored)
        return std::nullopt;
    return length;
}

unsigned RtcmTranslator::getRTCMNameFromRTCMv3(const Byte* p, std::size_t len) {
    return static_cast<unsigned>(bitsAt(p, len, 0, 12));
}

unsigned RtcmTranslator::getReferenceStationIdentifierFromRTCM1033(const Byte* p, std::size_t len) {
    return static_cast<unsigned>(bitsAt(p, len, 12, 12));
}

// The texts of 1033 vary in length, so each later offset needs the counters before it, and callers
// read them in order. With n = 5, m = 3 and i = 4 the setup id is at 9, the serial number at 11,
// the receiver type at 15, the firmware counter at 19 and its text at 20.
Byte RtcmTranslator::getAntennaDescriptorCounterFromRTCM1033(const Byte* p, std::size_t len) {
    return byteAt(p, len, 3);
}

std::string RtcmTranslator::getAntennaDescriptorFromRTCM1033(const Byte* p, std::size_t len, Byte n) {
    return textAt(p, len, 4, n);
}

Byte RtcmTranslator::getAntennaSetupIDFromRTCM1033(const Byte* p, std::size_t len, Byte n) {
    return byteAt(p, len, 4u + n);
}

Byte RtcmTranslator::getAntennaSerialNumberCounterFromRTCM1033(const Byte* p, std::size_t len, Byte n) {
    return byteAt(p, len, 5u + n);
}

std::string RtcmTranslator::getAntennaSerialNumberFromRTCM1033(const Byte* p, std::size_t len, Byte n, Byte m) {
    return textAt(p, len, 6u + n, m);
}

Byte RtcmTranslator::getReceiverTypeDescriptorCounterFromRTCM1033(const Byte* p, std::size_t len, Byte n, Byte m) {
    return byteAt(p, len, 6u + n + m);
}

std::string RtcmTranslator::getReceiverTypeDescriptorFromRTCM1033(const Byte* p, std::size_t len, Byte n, Byte m,
                                                                  Byte i) {
    return textAt(p, len, 7u + n + m, i);
}

Byte RtcmTranslator::getFirmwareVersionCounterFromRTCM1033(const Byte* p, std::size_t len, Byte n, Byte m, Byte i) {
    return byteAt(p, len, 7u + n + m + i);
}

// The quotes are added even around an empty text. cleanBaseText would turn them into underscores.
std::string RtcmTranslator::getFirmwareVersionFromRTCM1033(const Byte* p, std::size_t len, Byte n, Byte m, Byte i,
                                                           Byte j) {
    return "\"" + textAt(p, len, 8u + n + m + i, j) + "\"";
}

bool RtcmTranslator::fits1033(const Byte* p, std::size_t len) {
    // Each counter must lie inside before the next offset is taken from it.
    if (len < 4)
        return false;
    // With text lengths 5, 3, 4 and 2, `at` goes 9, 14, 19, and the payload needs 19 + 1 + 2 = 22
    // bytes.
    std::size_t at = 4u + p[3];  // setup id
    if (at + 1 >= len)
        return false;
    at += 2u + p[at + 1];  // receiver type counter
    if (at >= len)
        return false;
    at += 1u + p[at];  // firmware counter
    if (at >= len)
        return false;
    return at + 1u + p[at] <= len;
}

unsigned RtcmTranslator::getNonPhysicalReferenceStationIDFromRTCM1032(const Byte* p, std::size_t len) {
    return static_cast<unsigned>(bitsAt(p, len, 12, 12));
}

std::string RtcmTranslator::getPhysicalReferenceStationIDFromRTCM1032(const Byte* p, std::size_t len) {
    // Empty text keeps a payload that is too short apart from a station numbered 0.
    if (len * 8 < 36)
        return {};
    return std::to_string(bitsAt(p, len, 24, 12));
}

unsigned RtcmTranslator::getITRFEpochYearFromRTCM1032(const Byte* p, std::size_t len) {
    return static_cast<unsigned>(bitsAt(p, len, 36, 6));
}

double RtcmTranslator::getPhysicalReferenceStationARPXFromRTCM1032(const Byte* p, std::size_t len) {
    return signed38(bitsAt(p, len, 42, 38));
}

double RtcmTranslator::getPhysicalReferenceStationARPYFromRTCM1032(const Byte* p, std::size_t len) {
    return signed38(bitsAt(p, len, 80, 38));
}

// The three coordinates follow each other at 42, 80 and 118 and end at bit 156, so Z needs a
// payload of 20 bytes.
double RtcmTranslator::getPhysicalReferenceStationARPZFromRTCM1032(const Byte* p, std::size_t len) {
    return signed38(bitsAt(p, len, 118, 38));
}

float RtcmTranslator::getAntennaHeightFromRTCM1006(const Byte* p, std::size_t len) {
    // The raw value counts tenths of a millimetre: 15000 gives 1.5 m.
    return static_cast<float>(bitsAt(p, len, 19 * 8, 16)) / 10000.0f;
}

bool RtcmTranslator::fits4091(const Byte* p, std::size_t len) {
    if (len < 4)
        return false;
    if (p[3] != 'd')
        return true;  // no text to read
    // Byte 5 is the text length and the text starts at byte 6, so a length of 10 needs 16 bytes.
    return len >= 6 && len >= 6u + p[5];
}

std::string RtcmTranslator::getTextFromRTCM4091(const Byte* p, std::size_t len) {
    if (len < 6 || p[3] != 'd')
        return {};
    return textAt(p, len, 6, p[5]);
}

unsigned RtcmTranslator::getReferenceStationIDFromRTCM4091(const Byte* p, std::size_t len) {
    return static_cast<unsigned>(bitsAt(p, len, 12, 12));
}

// Replaces byte for byte, so the length stays the same and a two-byte UTF-8 character becomes two
// underscores. With `comma` set, a,"b" becomes a__b_.
std::string cleanBaseText(const std::string& text, bool comma) {
    std::string out = text;
    for (char& c : out) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u > 0x7E || c == '"' || c == '{' || c == '}' || (comma && c == ','))
            c = '_';
    }
    return out;
}
