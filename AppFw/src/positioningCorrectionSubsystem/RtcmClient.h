#pragma once

#include <atomic>
#include <cstdint>

#include "correctionsSubsystem/rtcm2/RTCM_Decoder.h"

// The RTCM 2 decoder's client of the positioning subsystem. The correction service's messages 38,
// 39 and 50 to 58 belong to its L-band correction storage, which is not built yet: they are
// dropped, as are 44 and 48 and the observation, reference and standard corrections. Every frame
// the kernel decodes ends with its status record, which is counted.
class RTCM_Client : public RTCM_Decoder_Client {
  public:
    void updateStatus(const RTCM_Decoder::RTCM_DEC_STATUS*, tRcvPort) override { ++frames; }
    std::atomic<std::uint64_t> frames{0};
};
