#pragma once

#include "correctionsSubsystem/rtcm3/RTCM3_Decoder.h"

// The working records of one kernel; each decoder fills one and hands it to the client.
struct RTCM3_Decoder::SsrRecords {
    SSR_ORBIT_CORR orbit;
    SSR_CLOCK_CORR clock;
    SSR_HIGH_CLOCK_CORR highClock;
    SSR_COMBINED_CORR combined;
    SSR_CODE_BIAS codeBias;
    SSR_URA ura;
    SSR_PHASE_BIAS phaseBias;
    SSR_IONO iono;
};
