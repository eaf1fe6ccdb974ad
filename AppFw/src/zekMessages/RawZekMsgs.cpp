#include "zekMessages/RawZekMsgs.h"

#include <algorithm>

namespace TOLK {
namespace {

// The frame never carries more records than are held.
template <class V>
std::size_t counted(std::size_t wanted, const V& held) {
    return std::min(wanted, held.size());
}

}  // namespace

void rSZekMsgType::calcBodySize(const rSDataType::RawMeas& meas) {
    std::size_t l = 2;
    for (const auto& sat : meas.satellites)
        l += 2 + itemSize * (sat.signalCountMinusOne + 1u);
    length = l + 2;
}

void rSZekMsgType::appendBody2ZekMsg() {
    putU16(zekMsg, record.header);
    for (const auto& sat : record.satellites) {
        putU8(zekMsg, sat.svid);
        putU8(zekMsg, sat.signalCountMinusOne);
        for (std::size_t i = 0; i < sat.signalCountMinusOne + 1u; ++i) {
            const auto& r = sat.records.at(i);
            putU8(zekMsg, r.slotId);
            putI16(zekMsg, r.delrange);
            putU32(zekMsg, r.word1);
            putU16(zekMsg, r.flags);
            putU16(zekMsg, r.lock);
            putU32(zekMsg, r.word2);
        }
    }
}

void rDZekMsgType::calcBodySize(const rDDataType::rDRawMeas& meas) {
    std::size_t l = 16 + 2 * meas.systemClockOffsets.size();
    for (std::size_t i = 0; i < counted(meas.numSvs, meas.svData); ++i) {
        lastRecordOffset = l;
        l += 6 + itemSize * (meas.svData[i].extraSlots + 1u);
    }
    length = l + 2;
}

void rDZekMsgType::appendBody2ZekMsg() {
    putU16(zekMsg, record.sequence);
    putU16(zekMsg, record.gpsTimeScale);
    putU32(zekMsg, record.gpsReftime);
    putU32(zekMsg, record.flags1);
    putU32(zekMsg, record.refoffs);
    for (auto v : record.systemClockOffsets)
        putI16(zekMsg, v);
    for (std::size_t i = 0; i < counted(record.numSvs, record.svData); ++i) {
        const auto& sv = record.svData[i];
        putU32(zekMsg, sv.pseudorange);
        putU8(zekMsg, sv.svId);
        putU8(zekMsg, sv.extraSlots);
        for (std::size_t k = 0; k < sv.extraSlots + 1u; ++k) {
            const auto& s = sv.slots.at(k);
            putU16(zekMsg, s.delrange);
            putU32(zekMsg, s.word1);
            putU16(zekMsg, s.lock);
            putU16(zekMsg, s.flags);
            putU32(zekMsg, s.word2);
        }
    }
}

void rEZekMsgType::appendBody2ZekMsg() {
    putU16(zekMsg, word1);
    putU16(zekMsg, word2);
    putU32(zekMsg, word3);
}

void rVZekMsgType::appendBody2ZekMsg() {
    putU16(zekMsg, sample);
    putU16(zekMsg, delta);
    for (auto w : word)
        putU32(zekMsg, w);
}

void rXZekMsgType::calcBodySize(const rXDataType::rXRawMeas& meas) {
    std::size_t l = 22 + 2 * meas.systemClockOffsets.size();
    for (std::size_t i = 0; i < counted(numSvs, meas.svData); ++i) {
        lastRecordOffset = l;
        l += 10 + itemSize * meas.svData[i].signals.size();
    }
    length = l + 2;
}

void rXZekMsgType::appendBody2ZekMsg() {
    putU32(zekMsg, record.reftime);
    putU16(zekMsg, record.layoutFlags);
    putU32(zekMsg, record.scale);
    putU32(zekMsg, record.scale2);
    putU32(zekMsg, record.refoffs);
    putF32(zekMsg, record.clockDrift);
    for (auto v : record.systemClockOffsets)
        putI16(zekMsg, v);
    for (std::size_t i = 0; i < counted(numSvs, record.svData); ++i) {
        const auto& sv = record.svData[i];
        putU32(zekMsg, sv.pseudorange);
        putU16(zekMsg, sv.sv_sys);
        putU16(zekMsg, sv.misc1);
        putI8(zekMsg, sv.elevation);
        putU8(zekMsg, sv.azimuth);
        for (const auto& s : sv.signals) {
            putI16(zekMsg, s.delrange);
            putU32(zekMsg, s.word1);
            putU16(zekMsg, s.lock);
            putU16(zekMsg, s.flags);
            putI32(zekMsg, s.word2);
        }
    }
}

}  // namespace TOLK
