/*
 * Passes decoded RTCM 3 messages on along two separate paths. Station data goes through accept,
 * which ties the object to the first port that delivers and hands the message to the first client;
 * other ports are refused until reset releases the binding. State-space corrections skip that
 * check: most are copied satellite by satellite into gBuffer and sent in batches to
 * vps::_ssrStorage, with kind telling which fields are filled. Without a storage these corrections
 * are dropped. All instances share gBuffer, so two conversions must not run at the same time.
 */
#include "positioningCorrectionSubsystem/cpd/Rtcm3Client.h"

#include <cmath>
#include <cstring>

namespace vps {
ISsrStorage* _ssrStorage = nullptr;
}  // namespace vps

namespace {

using Upd = vps::ISsrStorage::UpdData;

constexpr int kIntervals[16] = {1, 2, 5, 10, 15, 30, 60, 120, 240, 300, 600, 900, 1800, 3600, 7200, 10800};
// Satellites of a system for the clock presence mask; 0: none (SBAS, beyond QZSS).
constexpr int kSatCount[6] = {32, 24, 0, 36, 63, 10};

// Signal identifiers and their slots, per system (GPS, GLONASS, SBAS, Galileo, BeiDou, QZSS).
struct SlotList {
    int count;
    int id[7];
    int slot[7];
};
// Two signals may share a slot: for BeiDou, ids 2 and 9 both go to slot 2, and the later one in
// the message stays. Every slot must be below 8, the size of the arrays that listedBiases fills.
constexpr SlotList kCodeSlots[6] = {
    {5, {0, 2, 11, 5, 15}, {0, 1, 2, 3, 4}},
    {4, {0, 1, 2, 3}, {0, 1, 2, 3}},
    {2, {0, 1}, {0, 2}},
    {6, {3, 2, 7, 10, 17, 13}, {0, 1, 2, 4, 5, 7}},
    {7, {0, 2, 6, 8, 3, 9, 13}, {0, 2, 3, 5, 6, 2, 5}},
    {6, {0, 2, 3, 4, 7, 10}, {0, 1, 2, 3, 4, 6}},
};
// Phase slots are numbered apart from code slots: GPS signal 11 has code slot 2 but phase slot 1.
constexpr SlotList kPhaseSlots[6] = {
    {3, {0, 11, 14}, {0, 1, 2}},
    {2, {0, 3}, {0, 1}},
    {2, {0, 1}, {0, 1}},
    {4, {3, 7, 10, 17}, {0, 1, 2, 4}},
    {5, {0, 6, 3, 9, 13}, {0, 1, 2, 3, 4}},
    {3, {0, 2, 6}, {0, 1, 2}},
};

Upd gBuffer[Rtcm3Client::kBatch];

int slotOf(const SlotList& list, int id) {
    for (int i = 0; i < list.count; ++i)
        if (list.id[i] == id)
            return list.slot[i];
    return -1;
}

static_assert(Rtcm3Client::kMaxSsrSats <= RTCM3_Decoder::kMaxSsrSats &&
              Rtcm3Client::kMaxSsrSats <= RTCM3_Decoder::kCssrSats);

int satsOf(int n) { return n < Rtcm3Client::kMaxSsrSats ? n : Rtcm3Client::kMaxSsrSats; }

}  // namespace

// Moves the time to the middle of the update interval, as a second of the day. For epochTime
// 100000 and index 5 (30 s) this is 13600 + 15 = 13615. The half is an integer division, so 5 s
// adds 2, and the sum is not wrapped at midnight.
int32_t Rtcm3Client::ssrTimeS(uint32_t epochTime, uint8_t intervalIndex) {
    return static_cast<int32_t>(epochTime % 86400u) + kIntervals[intervalIndex & 15] / 2;
}

int32_t Rtcm3Client::ssrTimeMs(uint32_t epochTime, uint8_t intervalIndex) {
    return ssrTimeS(epochTime, intervalIndex) * 1000;
}

Rtcm3CpdClient* Rtcm3Client::accept(int refId, tRcvPort p) {
    return getInput(refId, p) == 0 ? clients[0] : nullptr;
}

// While station is negative, a call binds port and station. After that only the port is compared,
// so another station id on the same port is still accepted, and each accepted call renews
// lastInput.
int Rtcm3Client::getInput(int refId, tRcvPort p, int) {
    if (clients == nullptr || clients[0] == nullptr)
        return -1;
    if (station < 0) {
        port = p;
        station = refId;
    } else if (p != port) {
        return -1;
    }
    lastInput = static_cast<int64_t>(std::time(nullptr));
    return 0;
}

void Rtcm3Client::reset(tRcvPort p) {
    if (clients == nullptr)
        return;
    // Only the bound port can release the binding, whereas lastStatusId below is cleared for any
    // port.
    if (clients[0] != nullptr && station >= 0 && p == port) {
        clients[0]->reset();
        port = kNoPort;
        station = -1;
        lastInput = -1;
    }
    lastStatusId = 0;
}

void Rtcm3Client::updateStatus(const RTCM3_Decoder::DEC_STATUS& s, tRcvPort p) {
    // Stored before the port check, so it also shows stations heard on refused ports.
    lastStatusId = static_cast<uint16_t>(s.refId);
    if (Rtcm3CpdClient* c = accept(s.refId, p))
        c->updateStatus(s);
}

void Rtcm3Client::updateRefPos(const RTCM3_Decoder::REFPOS& r, tRcvPort p) {
    if (Rtcm3CpdClient* c = accept(r.refId, p)) {
        CpdCPos pos;
        pos.x = r.x;
        pos.y = r.y;
        pos.z = r.z;
        c->updateRefPos(pos, (r.flags & 0x10) != 0, r.refId);
    }
}

void Rtcm3Client::updateRtkData(const RTCM3_Decoder::RawData& raw, tRcvPort p) {
    if (Rtcm3CpdClient* c = accept(raw.refId, p))
        c->update(raw);
}

void Rtcm3Client::updateMultiFlag(int refId, bool multi, tRcvPort p) {
    if (Rtcm3CpdClient* c = accept(refId, p))
        c->updateMultiFlag(refId, multi);
}

void Rtcm3Client::updatePhysRefPos(const RTCM3_Decoder::REFPOS& r, tRcvPort p) {
    // The id matters only while nothing is bound yet; then the physical station's id becomes the
    // bound one.
    if (Rtcm3CpdClient* c = accept(r.physRefId, p))
        c->updatePhysRefPos(r);
}

void Rtcm3Client::updateAntDesc(const RTCM3_Decoder::ANT_DESC& d, tRcvPort p) {
    if (Rtcm3CpdClient* c = accept(d.refId, p)) {
        // The descriptor may fill its field without a terminator; the extra zero byte ends the
        // text.
        char text[sizeof(d.descriptor) + 1] = {};
        std::memcpy(text, d.descriptor, sizeof(d.descriptor));
        c->updateAntDesc(text, d.refId);
    }
}

void Rtcm3Client::updateRcvDesc(const char* text, int refId, tRcvPort p) {
    if (Rtcm3CpdClient* c = accept(refId, p))
        c->updateRcvDesc(text);
}

void Rtcm3Client::updateRcvDescAndBias(const char* text, int refId, tRcvPort p) {
    if (Rtcm3CpdClient* c = accept(refId, p))
        c->updateRcvDescAndBias(text, refId, glnBiasPriority);
}

void Rtcm3Client::updateGlnBias(const RTCM3_GLN_BIAS& b, int refId, tRcvPort p) {
    if (Rtcm3CpdClient* c = accept(refId, p))
        c->updateGlnBias(b, glnBiasPriority);
}

// kind is a set of bits: 1 orbit, 2 clock, 4 high-rate clock, 8 code bias, 16 phase bias, 32 URA.
// Orbit with clock is therefore 3.
void Rtcm3Client::flush(const RTCM3_Decoder::SSR_HEADER& h, int sys, unsigned kind, int& filled, uint8_t last) {
    if (filled > 0 && vps::_ssrStorage != nullptr)
        vps::_ssrStorage->update(ssrTimeMs(h.epochTime, h.updateInterval), h.solutionId, static_cast<tSvType>(sys),
                                 kind, filled, gBuffer, last);
    // Reset even when nothing was sent, because convert uses filled as its index into gBuffer and
    // would otherwise run past the batch.
    filled = 0;
}

namespace {

// Fills one entry per satellite and sends them in batches of ten.
template <class Record, class Fill>
void convert(const Record& r, int sys, unsigned kind, uint8_t last, Fill fill,
             void (*send)(const RTCM3_Decoder::SSR_HEADER&, int, unsigned, int&, uint8_t)) {
    if (sys < 0)
        return;
    int filled = 0;
    const int n = satsOf(r.numSat);
    for (int i = 0; i < n; ++i) {
        // A fresh entry keeps values of an earlier message out of the fields that fill does not
        // set.
        gBuffer[filled] = Upd();
        fill(gBuffer[filled], r.sat[i]);
        if (++filled == Rtcm3Client::kBatch)
            send(r, sys, kind, filled, last);
    }
    // Sends the rest: 23 satellites go as 10, 10 and 3. After exactly 20, filled is 0 and flush
    // sends nothing.
    send(r, sys, kind, filled, last);
}

// Tells the storage which satellites the message held, indexed by number from 1. QZSS numbers
// start at 193, so 195 marks entry 3. sys must have passed clockSystem, since it indexes
// kSatCount.
template <class Record>
void markPresent(const Record& r, int sys) {
    if (vps::_ssrStorage == nullptr)
        return;
    uint8_t present[64] = {};
    const int n = satsOf(r.numSat);
    for (int i = 0; i < n; ++i) {
        int number = r.sat[i].sat;
        if (sys == SV_QZSS)
            number -= 192;
        if (number >= 1 && number <= 63)
            present[number] = 1;
    }
    const int count = kSatCount[sys] < 63 ? kSatCount[sys] : 63;
    // This call takes seconds, whereas update takes milliseconds.
    vps::_ssrStorage->clearCorrection(Rtcm3Client::ssrTimeS(r.epochTime, r.updateInterval), static_cast<tSvType>(sys),
                                      present, count);
}

// SBAS has a count of 0, so its clock and combined corrections are dropped whole.
bool clockSystem(int sys) { return sys >= 0 && sys <= SV_QZSS && kSatCount[sys] > 0; }

}  // namespace

void Rtcm3Client::update_SSR_ORBIT(const RTCM3_Decoder::SSR_ORBIT_CORR& r, int sys) {
    convert(r, sys, 1, 0, [](Upd& u, const RTCM3_Decoder::SSR_ORBIT_SAT& s) {
        u.sat = static_cast<uint16_t>(s.sat);
        u.iode = s.iod;
        u.iodCrc = s.iodcrc;
        const double o[6] = {s.radial, s.along, s.cross, s.dotRadial, s.dotAlong, s.dotCross};
        std::memcpy(u.orbit, o, sizeof(o));
    }, &flush);
}

void Rtcm3Client::update_SSR_CLOCK(const RTCM3_Decoder::SSR_CLOCK_CORR& r, int sys) {
    if (!clockSystem(sys))
        return;
    convert(r, sys, 2, 0, [](Upd& u, const RTCM3_Decoder::SSR_CLOCK_SAT& s) {
        u.sat = static_cast<uint16_t>(s.sat);
        u.c0 = s.c0;
        u.c1 = s.c1;
        u.c2 = s.c2;
    }, &flush);
    markPresent(r, sys);
}

void Rtcm3Client::update_SSR_COMBINED(const RTCM3_Decoder::SSR_COMBINED_CORR& r, int sys) {
    if (!clockSystem(sys))
        return;
    convert(r, sys, 3, 0, [](Upd& u, const RTCM3_Decoder::SSR_COMBINED_SAT& s) {
        u.sat = static_cast<uint16_t>(s.sat);
        u.iode = s.iod;
        u.iodCrc = s.iodcrc;
        const double o[6] = {s.radial, s.along, s.cross, s.dotRadial, s.dotAlong, s.dotCross};
        std::memcpy(u.orbit, o, sizeof(o));
        u.c0 = s.c0;
        u.c1 = s.c1;
        u.c2 = s.c2;
    }, &flush);
    markPresent(r, sys);
}

void Rtcm3Client::update_SSR_HIGH_CLOCK(const RTCM3_Decoder::SSR_HIGH_CLOCK_CORR& r, int sys) {
    convert(r, sys, 4, 0, [](Upd& u, const RTCM3_Decoder::SSR_HIGH_CLOCK_SAT& s) {
        u.sat = static_cast<uint16_t>(s.sat);
        u.highRateClock = s.highRateClock;
    }, &flush);
}

void Rtcm3Client::update_SSR_URA(const RTCM3_Decoder::SSR_URA& r, int sys) {
    convert(r, sys, 32, 0, [](Upd& u, const RTCM3_Decoder::SSR_URA_SAT& s) {
        u.sat = s.sat;
        u.ura = s.ura;
    }, &flush);
}

namespace {

// The biases of a satellite whose signal is in the system's list, each into its slot; a satellite
// takes at most as many as the list is long.
template <class Slot, class Sat, class Apply>
void listedBiases(const SlotList& list, const Sat& s, uint8_t header, Slot (&slots)[8], Apply apply) {
    // All eight slots are set first, so signals missing from the message read as invalid but still
    // carry the header.
    for (Slot& slot : slots) {
        slot.valid = 0;
        slot.header = header;
    }
    int taken = 0;
    // Signals outside the list are skipped without counting as taken. GPS code signals 0, 7 and 11
    // fill slots 0 and 2.
    for (int b = 0; b < s.numBiases && b < RTCM3_Decoder::kMaxBiases && taken < list.count; ++b) {
        const int slot = slotOf(list, s.bias[b].signal);
        if (slot < 0)
            continue;
        ++taken;
        slots[slot].value = static_cast<float>(s.bias[b].bias);
        // A bias of 100 or more in size is stored but marked invalid; NaN fails the comparison
        // too.
        slots[slot].valid = std::fabs(s.bias[b].bias) < 100.0 ? 1 : 0;
        apply(slots[slot], s.bias[b]);
    }
}

}  // namespace

void Rtcm3Client::update_SSR_CODE_BIAS(const RTCM3_Decoder::SSR_CODE_BIAS& r, int sys) {
    if (sys < 0 || sys > SV_QZSS)
        return;
    const SlotList& list = kCodeSlots[sys];
    const uint8_t header = r.iodSsr;
    convert(r, sys, 8, header, [&list, header](Upd& u, const RTCM3_Decoder::SSR_CODE_BIAS_SAT& s) {
        u.sat = s.sat;
        listedBiases(list, s, header, u.codeBias, [](auto&, const auto&) {});
    }, &flush);
}

void Rtcm3Client::update_SSR_PHASE_BIAS(const RTCM3_Decoder::SSR_PHASE_BIAS& r, int sys) {
    if (sys < 0 || sys > SV_QZSS)
        return;
    const SlotList& list = kPhaseSlots[sys];
    const uint8_t header = r.iodSsr;
    convert(r, sys, 16, header, [&list, header](Upd& u, const RTCM3_Decoder::SSR_PHASE_BIAS_SAT& s) {
        u.sat = s.sat;
        // This also runs for a bias marked invalid, so valid must be read before these fields.
        listedBiases(list, s, header, u.phaseBias, [](vps::ISsrStorage::PhaseBiasSlot& p, const auto& bias) {
            p.integer = bias.integerIndicator != 0 ? 1 : 0;
            p.discontinuity = bias.discontinuity;
        });
    }, &flush);
}

void Rtcm3Client::update_VelcorPcv(const RTCM3_Decoder::VELCOR_PCV& r) {
    if (vps::_ssrStorage == nullptr)
        return;
    // Concerns a single satellite and frequency, so it bypasses gBuffer.
    vps::VeriposPCV pcv;
    pcv.setPCV(r.values, r.range, r.step);
    vps::_ssrStorage->updatePcv(static_cast<tSvType>(r.system), r.satellite,
                                static_cast<vps::tPCVFrequencyId>(r.frequency), pcv);
}

void Rtcm3Client::update_CSSR_TROPO(const RTCM3_Decoder::CSSR_GRID& r) {
    if (vps::_ssrStorage == nullptr)
        return;
    gBuffer[0] = Upd();
    // The entry only points to the decoder's record, so it can be read no longer than r lives. The
    // grid belongs to no satellite, and the system argument is fixed at SV_GPS.
    gBuffer[0].grid = &r;
    vps::_ssrStorage->update(ssrTimeMs(r.epochTime, r.updateInterval), r.solutionId, SV_GPS, 128, 1, gBuffer, r.iodSsr);
}

void Rtcm3Client::update_CSSR_IONO(const RTCM3_Decoder::CSSR_STEC& r) {
    if (vps::_ssrStorage == nullptr)
        return;
    gBuffer[0] = Upd();
    gBuffer[0].stec = &r;
    vps::_ssrStorage->update(ssrTimeMs(r.epochTime, r.updateInterval), r.solutionId, SV_GPS, 1024, 1, gBuffer, r.iodSsr);
}

void Rtcm3Client::update_CSSR_COMBINED(const RTCM3_Decoder::CSSR_COMBINED& r, int) {
    if (vps::_ssrStorage == nullptr)
        return;
    // With clockFlag 1 and orbitFlag set this is 768. These bits are distinct from the 1 and 2
    // that update_SSR_ORBIT and update_SSR_CLOCK send.
    const unsigned kind = r.clockFlag * 256u + (r.orbitFlag != 0 ? 512u : 0u);
    const int32_t t = ssrTimeMs(r.epochTime, r.updateInterval);
    int filled = 0;
    const int n = satsOf(r.numSat);
    for (int i = 0; i < n; ++i) {
        Upd& u = gBuffer[filled];
        u = Upd();
        u.sat = static_cast<uint16_t>(r.sat[i].sv.number);
        u.iode = r.sat[i].iode;
        u.orbit[0] = r.sat[i].radial;
        u.orbit[1] = r.sat[i].along;
        u.orbit[2] = r.sat[i].cross;
        u.c0 = r.sat[i].c0;
        // The last satellite also triggers the send, so none is needed after the loop, and a
        // message without satellites sends nothing.
        if (++filled == kBatch || i + 1 == n) {
            vps::_ssrStorage->update(t, r.solutionId, SV_GPS, kind, filled, gBuffer, r.iodSsr);
            filled = 0;
        }
    }
}
