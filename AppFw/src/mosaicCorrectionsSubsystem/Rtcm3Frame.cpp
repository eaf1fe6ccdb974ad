/*
 * Judges whether a run of bytes starts with one whole, intact RTCM 3 frame, and only reads the
 * bytes.
 */
#include "mosaicCorrectionsSubsystem/Rtcm3Frame.h"

namespace RTCMv3 {

FrameCheck checkFrame(std::string_view bytes, std::size_t& length) {
    if (bytes.size() < 3)
        return FrameCheck::NeedMore;
    const auto b1 = static_cast<unsigned char>(bytes[1]);
    const auto b2 = static_cast<unsigned char>(bytes[2]);
    if ((b1 & 0xFC) != 0)
        return FrameCheck::BadHeader;
    const std::size_t payload = (static_cast<std::size_t>(b1 & 0x03) << 8) | b2;
    // With b1 = 0x01 and b2 = 0x2C the payload is 300 and `length` 306. The returns above leave
    // `length` as the caller passed it.
    length = payload + kFrameOverhead;
    if (bytes.size() < length)
        return FrameCheck::NeedMore;
    const unsigned crc = checksum(bytes.data(), static_cast<unsigned>(payload + 3));
    const unsigned stored = (static_cast<unsigned>(static_cast<unsigned char>(bytes[payload + 3])) << 16) |
                            (static_cast<unsigned>(static_cast<unsigned char>(bytes[payload + 4])) << 8) |
                            static_cast<unsigned char>(bytes[payload + 5]);
    return crc == stored ? FrameCheck::Good : FrameCheck::BadCrc;
}

}  // namespace RTCMv3
