#include "correctionsSubsystem/rtcm3/Checksum.h"

#include "ephemeris/Crc24q.h"

namespace RTCMv3 {

unsigned checksum(const void* data, unsigned count) {
    return crc24q(0, static_cast<const char*>(data), count * 8);
}

}  // namespace RTCMv3
