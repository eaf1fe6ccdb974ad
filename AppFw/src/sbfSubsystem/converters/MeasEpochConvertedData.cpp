/*
 * Builds the arrays of one epoch for a given number of satellites and can mark one satellite's
 * observations as missing. The marker depends on the element type, so a satellite can be preset as
 * missing and then overwritten where values exist.
 */
#include "sbfSubsystem/converters/MeasEpochConvertedData.h"

#include <limits>

namespace TOLK {

// Names differing only in case are separate messages with their own element types: msgRC holds
// doubles, msgrc 32-bit integers.
MeasEpochConvertedData::MeasEpochConvertedData(unsigned char n)
    : numSats(n),
      msgSI(ZekMsgTypes::ZEK_SI, n),
      msgNN(ZekMsgTypes::ZEK_NN, n),
      msgRC(ZekMsgTypes::ZEK_RC, n),
      msg1R(ZekMsgTypes::ZEK_1R, n),
      msg2R(ZekMsgTypes::ZEK_2R, n),
      msgCP(ZekMsgTypes::ZEK_CP, n),
      msg1P(ZekMsgTypes::ZEK_1P, n),
      msg2P(ZekMsgTypes::ZEK_2P, n),
      msgDC(ZekMsgTypes::ZEK_DC, n),
      msgD1(ZekMsgTypes::ZEK_D1, n),
      msgD2(ZekMsgTypes::ZEK_D2, n),
      msgEC(ZekMsgTypes::ZEK_EC, n),
      msgE1(ZekMsgTypes::ZEK_E1, n),
      msgE2(ZekMsgTypes::ZEK_E2, n),
      msgE3(ZekMsgTypes::ZEK_E3, n),
      msgR1(ZekMsgTypes::ZEK_R1, n),
      msgR2(ZekMsgTypes::ZEK_R2, n),
      msgR3(ZekMsgTypes::ZEK_R3, n),
      msgPC(ZekMsgTypes::ZEK_PC, n),
      msgP1(ZekMsgTypes::ZEK_P1, n),
      msgP2(ZekMsgTypes::ZEK_P2, n),
      msgP3(ZekMsgTypes::ZEK_P3, n),
      msgD3(ZekMsgTypes::ZEK_D3, n),
      msgTC(ZekMsgTypes::ZEK_TC, n),
      msgrc(ZekMsgTypes::ZEK_rc, n),
      msgpc(ZekMsgTypes::ZEK_pc, n),
      msg1p(ZekMsgTypes::ZEK_1p, n),
      msg2p(ZekMsgTypes::ZEK_2p, n),
      msgp1(ZekMsgTypes::ZEK_p1, n),
      msgp2(ZekMsgTypes::ZEK_p2, n),
      msgr1(ZekMsgTypes::ZEK_r1, n),
      msgr2(ZekMsgTypes::ZEK_r2, n),
      msg1r(ZekMsgTypes::ZEK_1r, n),
      msg2r(ZekMsgTypes::ZEK_2r, n),
      msgcp(ZekMsgTypes::ZEK_cp, n),
      msgFC(ZekMsgTypes::ZEK_FC, n) {}

// `i` must be below the satellite count, as nothing checks it here. msgSI and msgNN keep their
// values.
void MeasEpochConvertedData::setMissing(std::size_t i) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr float nanf = std::numeric_limits<float>::quiet_NaN();
    constexpr std::int32_t noI32 = 2147483647;
    constexpr std::uint32_t noU32 = 0xFFFFFFFFu;
    // The arrays are grouped by element type because the pointers in one braced list must share a
    // type. A new array belongs in the group of its type and marker.
    for (auto* m : {&msgRC, &msgR1, &msgR2, &msgR3, &msgPC, &msgP1, &msgP2, &msgP3})
        m->data[i] = nan;
    for (auto* m : {&msg1R, &msg2R, &msgCP, &msg1P, &msg2P})
        m->data[i] = nanf;
    for (auto* m : {&msgDC, &msgD1, &msgD2, &msgD3, &msgrc, &msg1p, &msg2p, &msgr1, &msgr2, &msgcp})
        m->data[i] = noI32;
    for (auto* m : {&msgEC, &msgE1, &msgE2, &msgE3})
        m->data[i] = 255;
    for (auto* m : {&msgpc, &msgp1, &msgp2})
        m->data[i] = noU32;
    msg1r.data[i] = 32767;
    msg2r.data[i] = 32767;
    // The marker here is 0, unlike the other integer arrays, which take the largest value of their
    // type.
    msgTC.data[i] = 0;
    msgFC.data[i] = 0xFFFF;
}

}  // namespace TOLK
