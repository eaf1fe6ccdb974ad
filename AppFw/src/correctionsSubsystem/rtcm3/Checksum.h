#pragma once

namespace RTCMv3 {

// CRC-24Q of `count` bytes, starting from 0: the frame CRC when taken over header and payload.
unsigned checksum(const void* data, unsigned count);

}  // namespace RTCMv3
