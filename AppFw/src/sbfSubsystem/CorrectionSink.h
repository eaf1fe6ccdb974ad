#pragma once

#include <cstddef>

// Where the correction-block handler hands the corrections that the GNSS module echoes: the
// receiver's own positioning engines. Kept apart so the SBF intake need not link them.
class CorrectionSink {
  public:
    virtual ~CorrectionSink() = default;
    // One RTCM 2 frame in the serial byte format (six data bits per byte, marker 0x40).
    virtual void decodeRtcm2(const unsigned char* data, std::size_t size) = 0;
    // One RTCM 3 frame, header and CRC included.
    virtual void decodeRtcm3(const unsigned char* data, std::size_t size) = 0;
};
