#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "connections/ConnectionTypes.h"

// One correction input of the receiver's own positioning engines, as the DL message shows it.
struct DataLink {
    ConnectionPORTS port = PORT_NONE;
    std::uint16_t station = 0;
    char kind = 'T';  // 'R' RTCM 2, 'T' RTCM 3, 'K' own format
    std::uint16_t age = 0;       // seconds since the input's last message
    std::uint16_t received = 0;  // never 0 in a record
    std::uint16_t decoded = 0;
};

// Where the correction-block handler hands the corrections that the GNSS module echoes: the
// receiver's own positioning engines. Kept apart so the SBF intake need not link them.
class CorrectionSink {
  public:
    virtual ~CorrectionSink() = default;
    // One RTCM 2 frame in the serial byte format (six data bits per byte, marker 0x40).
    virtual void decodeRtcm2(const unsigned char* data, std::size_t size) = 0;
    // One RTCM 3 frame, header and CRC included.
    virtual void decodeRtcm3(const unsigned char* data, std::size_t size) = 0;
    // Every active correction input that has received a message, at a GPS time: RTCM 2, RTCM 3,
    // own format. None by default.
    virtual std::vector<DataLink> getDataLinks(unsigned /*msOfWeek*/, unsigned /*week*/) { return {}; }
};
