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

    // Compact SSR mask and records.
    struct CssrMask {
        std::uint8_t valid = 0;
        std::uint32_t epoch = 0;
        std::uint32_t iodSsr = 0;
        std::uint32_t satTotal = 0;
        std::uint8_t cellFlag[16] = {};
        unsigned long long satMask[16] = {};
        std::uint16_t sigMask[16] = {};
        std::uint16_t cellMask[64] = {};
    } cssr;
    CSSR_BIAS cssrBias;
    CSSR_STEC cssrStec;
    CSSR_GRID cssrGrid;
    CSSR_COMBINED cssrCombined;

    B2b_MASK b2b;
    std::uint32_t b2bEpoch = 0;  // epoch of the message being read, seconds of the BeiDou day

    // Galileo HAS mask, by GNSS ID (0 GPS, 2 Galileo).
    struct HasMask {
        std::uint8_t valid = 0;
        std::uint8_t maskId = 0;
        std::uint32_t numSys = 0;
        std::uint8_t gnss[3] = {};
        std::uint64_t satMask[16] = {};
        std::uint16_t sigMask[16] = {};
        std::uint8_t cellFlag[16] = {};
        std::uint16_t cellMask[16][40] = {};
    } has;
};
