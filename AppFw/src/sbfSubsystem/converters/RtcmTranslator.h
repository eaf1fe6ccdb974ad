#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

// Single fields of raw RTCM 3 data, read without a bit reader. The frames come from a base, a
// caster or a radio link, so every getter is given the bytes it may read and never reads past
// them: a field that does not lie wholly inside yields 0 or an empty text. Callers that must not
// act on half a message first ask whether all its fields are there (`fits1033` and friends).
// Payload getters take the payload (byte 0 is the first byte after the 3-byte frame header).
class RtcmTranslator {
  public:
    using Byte = unsigned char;

    // Frame getters (header, payload, CRC).
    // Payload length: low 2 bits of byte 1 and byte 2; 0 when the frame has fewer than 3 bytes.
    static unsigned short getRTCMLengthFromRTCMv3(const Byte* frame, std::size_t size);
    // A copy of `length` payload bytes; null when they do not lie inside the frame.
    static std::unique_ptr<Byte[]> getRTCMDataFromRTCMv3(const Byte* frame, std::size_t size, unsigned short length);
    // The payload length of a whole, sound frame at the start of `size` bytes: preamble 0xD3,
    // reserved bits zero, header, payload and CRC inside and the CRC-24Q right; nullopt otherwise.
    static std::optional<unsigned short> checkedFrameLength(const Byte* frame, std::size_t size);

    // Payload getters.
    static unsigned getRTCMNameFromRTCMv3(const Byte* p, std::size_t len);
    static unsigned getReferenceStationIdentifierFromRTCM1033(const Byte* p, std::size_t len);
    static Byte getAntennaDescriptorCounterFromRTCM1033(const Byte* p, std::size_t len);
    static std::string getAntennaDescriptorFromRTCM1033(const Byte* p, std::size_t len, Byte n);
    static Byte getAntennaSetupIDFromRTCM1033(const Byte* p, std::size_t len, Byte n);
    static Byte getAntennaSerialNumberCounterFromRTCM1033(const Byte* p, std::size_t len, Byte n);
    static std::string getAntennaSerialNumberFromRTCM1033(const Byte* p, std::size_t len, Byte n, Byte m);
    static Byte getReceiverTypeDescriptorCounterFromRTCM1033(const Byte* p, std::size_t len, Byte n, Byte m);
    static std::string getReceiverTypeDescriptorFromRTCM1033(const Byte* p, std::size_t len, Byte n, Byte m, Byte i);
    static Byte getFirmwareVersionCounterFromRTCM1033(const Byte* p, std::size_t len, Byte n, Byte m, Byte i);
    // In double quotes.
    static std::string getFirmwareVersionFromRTCM1033(const Byte* p, std::size_t len, Byte n, Byte m, Byte i, Byte j);
    static unsigned getNonPhysicalReferenceStationIDFromRTCM1032(const Byte* p, std::size_t len);
    // Decimal text without leading zeros.
    static std::string getPhysicalReferenceStationIDFromRTCM1032(const Byte* p, std::size_t len);
    static unsigned getITRFEpochYearFromRTCM1032(const Byte* p, std::size_t len);
    // In the field's units (0.0001 m).
    static double getPhysicalReferenceStationARPXFromRTCM1032(const Byte* p, std::size_t len);
    static double getPhysicalReferenceStationARPYFromRTCM1032(const Byte* p, std::size_t len);
    static double getPhysicalReferenceStationARPZFromRTCM1032(const Byte* p, std::size_t len);
    // Metres.
    static float getAntennaHeightFromRTCM1006(const Byte* p, std::size_t len);
    static std::string getTextFromRTCM4091(const Byte* p, std::size_t len);
    static unsigned getReferenceStationIDFromRTCM4091(const Byte* p, std::size_t len);

    // Whether every field a reader takes from the message lies inside the payload.
    static bool fits1033(const Byte* p, std::size_t len);
    static bool fits1006(std::size_t len) { return len >= 21; }  // up to the antenna height
    static bool fits1032(std::size_t len) { return len >= 5; }   // up to the physical station id
    static bool fits4091(const Byte* p, std::size_t len);

    // Unsigned bit field of `bits` bits (at most 64) from bit `pos`, first bit most significant;
    // 0 when it does not lie inside `len` bytes.
    static std::uint64_t bitsAt(const Byte* p, std::size_t len, std::size_t pos, unsigned bits);
};

// A text received from a base made safe for the receiver's messages, its print tree and logs:
// bytes outside 0x20..0x7E and '"', '{', '}' become '_' (and ',' too when `comma`). Plain ASCII
// descriptors pass unchanged.
std::string cleanBaseText(const std::string& text, bool comma = false);
