#pragma once

// Selects one of the registered notification centres.
enum class eMsgType : int {
    SBF = 0,
    ZEK = 1,
    NMEA = 2,
    CMR = 3,
    RTCMv2 = 4,
    RTCMv3 = 5,
    SYSTEM = 6,
    NONE = 7,
};
