/*
 * Builds the byte blocks that converter tests feed in place of a receiver's output. Each function
 * writes its fields at fixed offsets through sbf::BlockWriter and returns the finished block. An
 * epoch needs measEpoch and pvtCartesian with the same tow and wnc.
 */
#pragma once

// SBF blocks of a rover epoch built field by field: MeasEpoch with its type-1 and type-2 sub-blocks,
// PVTCartesian, GPSUtc and GPSIon.

#include <cstdint>
#include <vector>

#include "sbf/Sbf.h"

namespace roverepoch {

struct Type2 {
    uint8_t type = 0;
    uint8_t lock = 10;
    uint8_t cn0 = 160;
    uint8_t offsetsMsb = 0;
    int8_t carrierMsb = 0;
    uint8_t obsInfo = 0;
    uint16_t codeOffsetLsb = 0;
    uint16_t carrierLsb = 0;
    uint16_t dopplerOffsetLsb = 0;
};

struct Type1 {
    uint8_t type = 0;
    uint8_t svid = 1;
    // High part of the code value, above the 32 bits of codeLsb. The defaults give 4294967296 +
    // 1073741824 = 5368709120.
    uint8_t misc = 1;  // CodeMSB
    uint32_t codeLsb = 0x40000000;
    int32_t doppler = 10000;
    uint16_t carrierLsb = 0;
    int8_t carrierMsb = 0;
    uint8_t cn0 = 160;
    uint16_t lock = 100;
    uint8_t obsInfo = 0;
    std::vector<Type2> extra;
};

// sb1 and sb2 are both written into the block and used as strides, so larger values leave padding
// that a reader must skip. They must not go below 20 and 12, or a sub-block would overwrite the
// end of the one before.
inline std::vector<uint8_t> measEpoch(uint32_t tow, uint16_t wnc, const std::vector<Type1>& sats,
                                      uint8_t revision = 1, uint8_t sb1 = 20, uint8_t sb2 = 12) {
    sbf::BlockWriter w(4027, revision, tow, wnc);
    w.u1(14, static_cast<uint8_t>(sats.size())).u1(15, sb1).u1(16, sb2);
    std::size_t o = 20;
    for (const Type1& t : sats) {
        w.u1(o, 0).u1(o + 1, t.type).u1(o + 2, t.svid).u1(o + 3, t.misc).u4(o + 4, t.codeLsb);
        w.i4(o + 8, t.doppler).u2(o + 12, t.carrierLsb).i1(o + 14, t.carrierMsb).u1(o + 15, t.cn0);
        w.u2(o + 16, t.lock).u1(o + 18, t.obsInfo).u1(o + 19, static_cast<uint8_t>(t.extra.size()));
        o += sb1;
        // Type-2 sub-blocks follow directly after their own satellite. One satellite with two of
        // them ends at 20 + 20 + 2 * 12 = 64.
        for (const Type2& e : t.extra) {
            w.u1(o, e.type).u1(o + 1, e.lock).u1(o + 2, e.cn0).u1(o + 3, e.offsetsMsb).i1(o + 4, e.carrierMsb);
            w.u1(o + 5, e.obsInfo).u2(o + 6, e.codeOffsetLsb).u2(o + 8, e.carrierLsb).u2(o + 10, e.dopplerOffsetLsb);
            o += sb2;
        }
    }
    w.reserve(o);
    return w.finish();
}

inline std::vector<uint8_t> pvtCartesian(uint32_t tow, uint16_t wnc, uint8_t revision = 2, uint8_t mode = 4,
                                         uint8_t error = 0, uint16_t hAcc = 300, uint16_t vAcc = 400) {
    sbf::BlockWriter w(4006, revision, tow, wnc);
    w.u1(14, mode).u1(15, error).f8(16, -3978241.958).f8(24, 3382840.234).f8(32, 3649900.853);
    w.u2(90, hAcc).u2(92, vAcc).reserve(96);
    return w.finish();
}

inline std::vector<uint8_t> gpsUtc(uint32_t tow, uint16_t wnc, uint32_t tot, uint8_t wnt, int8_t leap) {
    sbf::BlockWriter w(5894, 0, tow, wnc);
    w.u4(28, tot).u1(32, wnt).i1(33, leap).reserve(40);
    return w.finish();
}

inline std::vector<uint8_t> gpsIon(uint32_t tow, uint16_t wnc, const float (&a)[4], const float (&b)[4]) {
    sbf::BlockWriter w(5893, 0, tow, wnc);
    // The last round writes a[3] at 28 and b[3] at 44, which ends exactly at the reserved 48.
    for (int i = 0; i < 4; ++i)
        w.f4(16 + 4 * i, a[i]).f4(32 + 4 * i, b[i]);
    w.reserve(48);
    return w.finish();
}

}  // namespace roverepoch
