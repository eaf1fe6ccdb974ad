/*
 * Defines the frame header, the position of its fields and the records handed to the client. The
 * decoder fills a fresh record per message, so a field the message does not supply keeps its zero
 * default. Where a message has a mask and a variable number of values, the values are packed:
 * entry i belongs to the i-th set bit in transmission order, not to bit number i.
 */
#pragma once

#include <cstdint>

#include "correctionsSubsystem/DecoderUtils.h"

// Header of an RTCM 2 frame.
struct RTCM_HEADER {
    std::uint8_t msgType = 0;
    std::int16_t refStation = 0;
    std::int16_t zCount = 0;  // units of 0.6 s
    std::uint8_t seqNo = 0;
    std::uint8_t length = 0;  // data words
    std::uint8_t health = 0;
};

// Layout words of the header fields.
constexpr int RTCM_HEAD_PREAMBLE = BitExtractor::buildDecod(1, 1, 8);
// Arguments are word, first bit and width, with words and bits counted from 1. The fields of each
// header word add up to its 24 data bits: 8 + 6 + 10 here, 13 + 3 + 5 + 3 in the second.
constexpr int RTCM_HEAD_MSG_TYPE = BitExtractor::buildDecod(1, 9, 6);
constexpr int RTCM_HEAD_REF_STAT = BitExtractor::buildDecod(1, 15, 10);
constexpr int RTCM_HEAD_ZCOUNT = BitExtractor::buildDecod(2, 1, 13);
constexpr int RTCM_HEAD_SEQNO = BitExtractor::buildDecod(2, 14, 3);
// Five bits limit a frame to 31 data words, on which the decoder's array size relies.
constexpr int RTCM_HEAD_LENGTH = BitExtractor::buildDecod(2, 17, 5);
constexpr int RTCM_HEAD_HEALTH = BitExtractor::buildDecod(2, 22, 3);

// Records of the standard observation and correction messages; part of the client interface,
// filled by no decoder here.
struct RTCM_RTK_PHASE;
// Incomplete types: a client must have their definitions before it can look inside.
struct RTCM_RTK_RANGE;
struct RTCM_RTK_DEL_PHASE;
struct RTCM_RTK_DEL_RANGE;
struct MSG_EXTREF_PARAMS;
struct MSG_SPEC_MESSAGE;
struct MSG_REF_PARAMS;
struct MSG_ANT_TYPE;
struct MSG_ARP_PAR;
struct MSG_IONO_COR;
struct MSG_DIF_COR;
struct MSG_TS_COR;
struct MSG_FKP_COR;
struct MSG_GNSS_OFFSET;
// Type 49 is counted, never decoded.
struct MSG_VEPOS_49 {};

// The L-band correction service's messages.
struct MSG_VEPOS_GLN38 {
    double time = 0;
    std::int32_t version = 0, source = 0, mask = 0;
    std::int16_t tb[8] = {};
    double dx[8] = {}, dy[8] = {}, dz[8] = {}, ddx[8] = {}, ddy[8] = {}, ddz[8] = {};
    // The scale flag as received; the values above already have it applied.
    std::uint8_t sf[8] = {};
};

struct MSG_VEPOS_GLN48 {
    // Not filled from the message, as are `zero1` and `zero2` of type 44.
    std::int32_t zero = 0;
    std::int32_t version = 0, source = 0, mask = 0;
    std::int16_t tb[8] = {};
    double dx[8] = {}, dy[8] = {}, dz[8] = {}, ddx[8] = {}, ddy[8] = {}, ddz[8] = {};
    // 1 when the frame was long enough to hold this entry, which tells a real zero from a missing
    // one.
    std::uint8_t present[8] = {};
};

struct MSG_VEPOS_GLN39 {
    std::int32_t time = 0;
    std::int32_t version = 0, source = 0, mask = 0;
    // Raw unsigned counts, not scaled.
    double clk[24] = {};
};

struct MSG_VEPOS_GPS44 {
    std::int32_t time = 0;
    std::int32_t zero1 = 0, zero2 = 0;
    std::int32_t prn[8] = {};
    double dx[8] = {}, dy[8] = {}, dz[8] = {}, dt[8] = {};
    std::int16_t iode[8] = {};
    std::uint8_t present[8] = {};
};

struct MSG_VEPOS_GPS50 {
    double time = 0;
    std::int32_t version = 0, source = 0, mask = 0;
    double dx[8] = {}, dy[8] = {}, dz[8] = {}, dxDot[8] = {}, dyDot[8] = {}, dzDot[8] = {};
    std::int16_t iode[8] = {};
    std::uint8_t sf[8] = {};
};

struct MSG_VEPOS_GPS51 {
    std::int32_t time = 0;
    std::int32_t version = 0, source = 0, mask = 0;
    double clk[32] = {};
};

struct MSG_VEPOS_52 {
    double time = 0;
    std::int32_t systemCode = 0, refType = 0, issue = 0;
    std::int16_t values[64] = {};
};

struct MSG_VEPOS_53 {
    double time = 0;
    std::int32_t version = 0, systemCode = 0, mode = 0;
    // For system code 2 the mask is delivered shifted up by five bits, here and in types 54, 56
    // and 57.
    std::uint64_t mask = 0;
    float values[64] = {};
};

struct MSG_VEPOS_54 {
    double time = 0;
    std::int32_t version = 0, systemCode = 0, mode = 0;
    // `mask1` alone determines how many entries the two arrays hold.
    std::uint64_t mask1 = 0, mask2 = 0;
    float values1[64] = {};
    std::int16_t values2[64] = {};
};

struct MSG_VEPOS_55 {
    double time = 0;
    // First index the field, second the entry.
    double field[6][8] = {};
};

struct MSG_VEPOS_56 {
    double time = 0;
    std::int32_t version = 0, systemCode = 0;
    std::uint64_t mask = 0;
    // Room for eight entries, although the mask may have more bits set.
    double px[8] = {}, py[8] = {}, pz[8] = {}, rx[8] = {}, ry[8] = {}, rz[8] = {};
    std::int16_t iod[8] = {};
    std::uint8_t sf[8] = {};
    std::int32_t maskSizeFlag = 0;
};

struct MSG_VEPOS_57 {
    double time = 0;
    std::int32_t version = 0, systemCode = 0;
    std::uint64_t mask = 0;
    double clk[64] = {};
    std::int32_t maskSizeFlag = 0;
};

struct MSG_VEPOS_58 {
    double time = 0;
    std::int32_t kind = 0, subKind = 0, base = 0, range = 0, step = 0;
    // Filled from `base` in increments of `step`, `range` / `step` + 1 values in all.
    std::int16_t values[64] = {};
};
