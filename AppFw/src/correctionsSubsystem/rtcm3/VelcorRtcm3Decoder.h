#pragma once

#include <cstdint>
#include <string>

// The maker's RTCM 3 messages outside the decoder kernel.
class VelcorRtcm3Decoder {
  public:
    // Verdict of a base station's integrity monitor (4091 subtype 112).
    struct SENTRY {
        std::int16_t refStationId = 0;
        std::int32_t lRx = 0;
        std::int32_t lRy = 0;
        std::int32_t lRz = 0;
        std::uint32_t lEpochTime = 0;
        std::uint16_t uPosRms3D = 0;
        std::uint8_t uAlertStatus = 0;
        std::uint16_t uAlertCounterJm = 0;
        std::uint16_t uAlertCounterMv = 0;
    };

    // Free text (4091 subtype 100).
    struct TEXT_MSG {
        std::int16_t refStationId = 0;
        std::string text;
    };
};
