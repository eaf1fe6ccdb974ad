/*
 * Turns a receiver state back into a base measurement record, the reverse of what the receiver's
 * packing does, so that tests can supply a base epoch without RTCM bytes. The record is obtained
 * from buffer 0, filled and released, and only then is the buffer selected.
 */
#pragma once

#include "positioningCorrectionSubsystem/Receiver.h"

// Publishes a base epoch made as a receiver state (from RINEX, in the tests) into the receiver's
// base buffer as the RTCM 3 base decoder would, and selects the buffer. Lock times travel as the
// signals' 32-bit values.
inline bool publishBaseEpoch(Receiver& receiver, const RecState& base, bool moving = false) {
    CpdMeasBufImp* buf = receiver.measurements().measBuf(0);
    CpdMeas* m = buf->doObtain();
    // The buffer allows one writer at a time; with no record obtained there is nothing to give
    // back.
    if (m == nullptr)
        return false;
    m->clear();
    // Signal record for each state slot. Slots 2 and 3 are crossed because the state puts the
    // second band's C before its P and the records hold them the other way round; the last slot
    // has no record.
    constexpr int kRecordOf[rtkstate::kSlots] = {0, 1, 3, 2, 4, -1};
    for (int i = 0; i < base.numSat && i < rtkstate::kMaxSat; ++i) {
        const SatObsState& s = base.sat[i];
        if (!s.valid)
            continue;
        CpdSv sv;
        switch (s.system) {
            case 5: sv = CpdSv(CpdSv::GPS, s.sv); break;
            // GLONASS satellites are keyed by frequency channel, not slot, and the range check
            // keeps the slot from indexing outside glnFreqNum.
            case 6: sv = s.sv >= 1 && s.sv <= rtkstate::kGlnSlots ? CpdSv(CpdSv::GLONASS, base.glnFreqNum[s.sv - 1]) : CpdSv(); break;
            case 7: sv = CpdSv(CpdSv::BeiDou, s.sv); break;
            case 8: sv = CpdSv(CpdSv::Galileo, s.sv); break;
            // Undoes the state's numbering: 33 becomes SBAS 120, 86 becomes QZSS 193 and 72
            // becomes NavIC 1.
            case 0: sv = CpdSv(CpdSv::SBAS, s.sv + 87); break;
            case 4: sv = CpdSv(CpdSv::QZSS, s.sv + 107); break;
            case 10: sv = CpdSv(CpdSv::NavIC, s.sv - 71); break;
            default: break;
        }
        CpdSvMeas* e = m->addSv(sv);
        if (e == nullptr)
            continue;
        for (int x = 0; x < rtkstate::kSlots; ++x) {
            const int r = kRecordOf[x];
            if (r < 0)
                continue;
            CpdSignal& g = e->sig[r];
            // Code and phase pass with any nonzero state, while Doppler, SNR and lock time must be
            // exactly kValid.
            if (s.prState[x] != 0) {
                g.pr = s.pr[x];
                g.flags |= CpdSignal::PR;
            }
            if (s.phState[x] != 0) {
                g.ph = s.ph[x];
                g.flags |= CpdSignal::PH;
            }
            if (s.dpState[x] == rtkstate::kValid) {
                g.dp = static_cast<float>(s.dp[x]);
                g.flags |= CpdSignal::DP;
            }
            if (s.snState[x] == rtkstate::kValid) {
                g.snr = s.sn[x];
                g.flags |= CpdSignal::SNR;
            }
            if (s.ttState[x] == rtkstate::kValid) {
                g.value32 = s.tt[x];
                g.flags |= CpdSignal::VALUE32;
            }
        }
    }
    m->measType = 1;
    m->times.time[CpdSv::GPS] = base.towMs;
    // The epoch id is the time within the hour and the day id the time within the day: 90000500 ms
    // gives 500 and 3600500. A negative time gives -1 for both.
    m->epochId = CpdEpochId(base.towMs < 0 ? -1 : base.towMs % 3600000);
    m->dayId = CpdEpochDayId(base.towMs < 0 ? -1 : base.towMs % 86400000);
    if (base.pos.posValid) {
        m->refPos.set(base.pos.xyz.x, base.pos.xyz.y, base.pos.xyz.z, CpdRefPos::ARP);
        m->physPos = m->refPos;
    }
    m->physStationId = base.physStationId;
    m->refStationId = base.refStationId;
    m->moving = moving ? 2 : 1;
    buf->doRelease(m);
    return receiver.setBuffer(0) == 0;
}
