/*
 * Tests the base data side of the RTK receiver from its smallest parts up to the packed state. The
 * first tests cover satellite ids, measurement records, time bookkeeping, buffers and the receiver
 * database. DecoderRig then feeds hand-made messages through the base decoder into a real buffer
 * whose client counts the published epochs, and Store stands behind the client to record SSR
 * corrections. After the solution and transform tests, PackRig fills a record directly, releases
 * it into the receiver and inspects what packObs makes of it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <numeric>
#include <vector>

#include "positioningCorrectionSubsystem/Receiver.h"
#include "positioningCorrectionSubsystem/cpd/CpdBuffers.h"
#include "positioningCorrectionSubsystem/cpd/CpdSolution.h"
#include "positioningCorrectionSubsystem/cpd/RcvDb.h"
#include "positioningCorrectionSubsystem/cpd/Rtcm3Client.h"
#include "positioningCorrectionSubsystem/cpd/Rtcm3CpdDecoder.h"

namespace {

// The systems share one run of ids from 1 to 215. Each has a fixed offset, so GLONASS channel -7
// is 33 and channel 13 is 53, right before SBAS 120 at 54. A number outside its system's range
// gives id 0 and the system INVALID.
TEST(CpdSv, IdsByTable) {
    struct Case {
        CpdSv::Sys sys;
        int num;
        unsigned id;
    } cases[] = {
        {CpdSv::GPS, 1, 1},       {CpdSv::GPS, 32, 32},     {CpdSv::GPS, 33, 0},     {CpdSv::GLONASS, -7, 33},
        {CpdSv::GLONASS, 13, 53}, {CpdSv::GLONASS, 14, 0},  {CpdSv::SBAS, 120, 54},  {CpdSv::SBAS, 158, 92},
        {CpdSv::Galileo, 36, 128}, {CpdSv::BeiDou, 63, 191}, {CpdSv::QZSS, 193, 192}, {CpdSv::NavIC, 14, 215},
        {CpdSv::INVALID, 1, 0},
    };
    for (const Case& c : cases) {
        const CpdSv sv(c.sys, c.num);
        EXPECT_EQ(sv.id(), c.id) << int(c.sys) << " " << c.num;
        if (c.id == 0) {
            EXPECT_EQ(sv.sys(), CpdSv::INVALID);
            continue;
        }
        CpdSv back;
        back.fromId(static_cast<unsigned short>(c.id));
        EXPECT_EQ(back.sys(), c.sys);
        EXPECT_EQ(back.num(), c.num);
    }
    // The ids just outside the table at both ends.
    for (unsigned short bad : {0, 216}) {
        CpdSv s;
        s.fromId(bad);
        EXPECT_EQ(s.id(), 0u);
    }
}

// A record holds 80 satellites: 32 GPS and 48 of another system fill it here. A new satellite is
// then refused with null, while adding one already present returns its existing entry.
TEST(CpdMeas, SparseIndexAndTimes) {
    auto m = std::make_unique<CpdMeas>();
    for (int k = 1; k <= 80; ++k)
        ASSERT_NE(m->addSv(CpdSv(static_cast<CpdSv::Sys>(k <= 32 ? 0 : 4), k <= 32 ? k : k - 32)), nullptr);
    EXPECT_EQ(m->addSv(CpdSv(CpdSv::Galileo, 1)), nullptr);
    EXPECT_EQ(m->count, 80);
    CpdSvMeas* e = m->find(CpdSv(CpdSv::GPS, 5));
    EXPECT_EQ(m->addSv(CpdSv(CpdSv::GPS, 5)), e);
    m->clear();
    EXPECT_EQ(m->find(CpdSv(CpdSv::GPS, 5)), m->end());

    m->times.time[CpdSv::GPS] = 10000;
    // BeiDou time runs 14 s behind GPS time, so 10000 ms becomes -4000 ms, which wraps by the week
    // of 604800000 ms to 604796000.
    EXPECT_EQ(m->getTime(CpdSv::BeiDou), 10000 + 604786000);
    EXPECT_EQ(m->getTime(CpdSv::Galileo), 10000);
    // GLONASS time is not derived from GPS time; it stays at -1 until it is set itself.
    EXPECT_EQ(m->getTime(CpdSv::GLONASS), -1);
    EXPECT_TRUE(m->isTimeSet(CpdSv::QZSS));
    EXPECT_FALSE(m->isTimeSet(CpdSv::GLONASS));
}

TEST(ClientTimes, AcceptsEqualTimesOnly) {
    ClientTimes t;
    EXPECT_TRUE(t.update(CpdSv::GPS, 5000));
    EXPECT_TRUE(t.update(CpdSv::GPS, 5000));
    // A refused time leaves the stored one as it was, which the next line checks.
    EXPECT_FALSE(t.update(CpdSv::GPS, 6000));
    EXPECT_EQ(t.timeOf(CpdSv::GPS), 5000);
    EXPECT_TRUE(t.update(CpdSv::GLONASS, 3605000));  // a first time of another system joins
    // With the offset fixed at 0, Galileo would have to show the 5000 of GPS, so 7000 is refused.
    // GLONASS was accepted above because no offset to it was known.
    t.setDeltaT(CpdSv::Galileo, CpdSv::GPS, 0);
    EXPECT_FALSE(t.update(CpdSv::Galileo, 7000));  // contradicts a known offset
    EXPECT_EQ(t.getDeltaT(CpdSv::GPS, CpdSv::Galileo), 0);
}

struct Reader {
    int epochId(const CpdMeas* m) const { return m == nullptr ? -2 : m->epochId.value; }
};

// A reader's lock must keep a record unchanged while the writer goes round the ring. Each
// successful doFind, doFindDiv or doGet therefore has its own doUnlock, and the record 1000, found
// twice, is unlocked twice.
TEST(CpdMeasBuf, RingWithHeldRecords) {
    CpdMeasBufImp buf(3, nullptr, nullptr);
    for (int k = 1; k <= 3; ++k) {
        CpdMeas* m = buf.doObtain();
        ASSERT_NE(m, nullptr);
        m->epochId = CpdEpochId(k * 1000);
        buf.doRelease(m);
    }
    const CpdMeas* held = buf.doFind(CpdEpochId(1000));  // the oldest, at the tail of the full ring
    ASSERT_NE(held, nullptr);
    // The ring is full and its oldest record is held, so the writer has to get a different one
    // instead of overwriting what the reader sees.
    CpdMeas* fourth = buf.doObtain();
    ASSERT_NE(fourth, nullptr);
    EXPECT_NE(fourth, held);
    EXPECT_EQ(buf.doObtain(), nullptr);  // one writer at a time
    // Not a multiple of 1000 on purpose: doFindDiv(1000, 0) below has to pass over this newest
    // epoch and return 3000.
    fourth->epochId = CpdEpochId(4500);
    buf.doRelease(fourth);
    const CpdMeas* newest = buf.doGet();
    EXPECT_EQ(newest, fourth);
    buf.doUnlock(newest);
    const CpdMeas* again = buf.doFind(CpdEpochId(1000));  // found among the held spares
    EXPECT_EQ(again, held);
    buf.doUnlock(again);
    buf.doUnlock(held);
    const CpdMeas* whole = buf.doFindDiv(1000, 0);
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(whole->epochId.value, 3000);
    buf.doUnlock(whole);

    // Obtaining takes one of the three published records for writing, and reclaiming it does not
    // publish it again. Of 2000, 3000 and 4500 two can still be found.
    CpdMeas* r = buf.doObtain();
    buf.doReclaim(r);  // given back: two published remain
    int n = 0;
    for (int id : {2000, 3000, 4500})
        if (const CpdMeas* f = buf.doFind(CpdEpochId(id))) {
            ++n;
            buf.doUnlock(f);
        }
    EXPECT_EQ(n, 2);
}

TEST(CpdPosBuf, FindByHourAndUnlock) {
    CpdPosBufImp buf(30);
    CpdPos p;
    // The position is stored by time of day but searched by time within the hour: 3600500 modulo
    // 3600000 is 500.
    p.dayId = CpdEpochDayId(3600500);
    buf.release(p);
    const CpdPos* f = buf.find(CpdEpochId(500));
    ASSERT_NE(f, nullptr);
    // unlock takes the pointer by reference and clears it, so a second unlock of the same variable
    // does nothing.
    buf.unlock(f);
    EXPECT_EQ(f, nullptr);
    buf.unlock(f);
    EXPECT_EQ(f, nullptr);
}

// The class comes from the start of the descriptor, and its name leads by way of the class index
// to the GLONASS bias. An unlisted maker falls into OTHER and an empty descriptor into UNKNOWN,
// both with bias 0.
TEST(RcvDb, ClassesAndBiases) {
    struct Case {
        const char* desc;
        const char* cls;
        int id;
        double bias;
    } cases[] = {
        {"TRIMBLE NETR9", "TRIMBLE", 8, 19.06}, {"2TRIMBLE X", "2TRIMBLE", 12, 11.0}, {"NAVCOM SF", "OTHER", 14, 0.0},
        {"LEICA GR50", "LEICA", 7, -67.9},      {"", "UNKNOWN", 0, 0.0},             {"VELCOR 1", "VELCOR", 1, 0.0},
    };
    for (const Case& c : cases) {
        char name[20] = {};
        int id = -1;
        rcvDbGetClassByName(c.desc, name, id);
        EXPECT_STREQ(name, c.cls) << c.desc;
        EXPECT_EQ(id, c.id) << c.desc;
        EXPECT_DOUBLE_EQ(rcvDbGetGlnBiasByIndex(rcvDbGetClassIndex(name)), c.bias) << c.desc;
    }
    // There are 24 classes, so index 24 is one past the last and gives 0 rather than reading
    // outside the table.
    EXPECT_EQ(rcvDbGetGlnBiasByIndex(24), 0.0);
    EXPECT_EQ(rcvDataBase->count(), 71);
    EXPECT_EQ(rcvDataBase->cntClass(), 24);
    // Position 71 is one past the 71 entries and gives an entry with ind -1. An ind is not a
    // position: the 75 used below is larger than the count.
    EXPECT_EQ(rcvDataBase->at(71).ind(), -1);
    EXPECT_EQ(rcvDataBase->byInd(75), rcvDataBase->byId("TRIMBLE SPS985"));
}

// Rover side of the decoder tests: times known, GLONASS slots 1..24 on channel slot - 8.
class FakeUtils : public CpdUtils {
  public:
    int svPos(const CpdSv&, double, Vect3d&, Vect3d&, double&, int, tIonoMode) override { return 4; }
    int getTimeCor(const CpdSv&, double, int, tIonoMode, double&) override { return 4; }
    // Inverse of getGlnAlmFreq for the slots with a channel: slot 5 is on channel -3, and -3 + 8
    // is 5 again.
    int getGlnSlotNum(int channel) override { return channel + 8; }
    // Slot 20 answers -8, just below the lowest channel -7, which the decoder has to treat as
    // unknown.
    int getGlnAlmFreq(int slot) override { return slot == 20 ? -8 : slot - 8; }
    int getGPS_UTC() override { return 18; }
    bool wasUTCUpdated() override { return true; }
    int getMeasTime(CpdSv::Sys) override { return measTime; }
    // Negative stands for a rover that has no time yet; DropsAndResets uses that to have an epoch
    // dropped.
    int measTime = 1000;
};

class Counting : public CpdMeasBuf::Client {
  public:
    void process(const CpdMeas& m) override {
        ++published;
        // Keeps the address of the buffer's record, not a copy, so tests read it right after the
        // update that published it.
        last = &m;
    }
    void reset() override {}
    // Asked before an epoch is published; with false the epoch goes back to the buffer and process
    // is not called.
    bool checkData(const CpdMeas&) override { return ready; }
    int published = 0;
    const CpdMeas* last = nullptr;
    bool ready = true;
};

struct DecoderRig {
    DecoderRig() : buf(3, &client, &aux), pos(30), dec(&buf, &pos, 0, &utils) {}
    // One message: the given system's satellites with one signal (code 0) each.
    static RTCM3_Decoder::RawData message(int system, int time, bool multi, std::initializer_list<int> sats,
                                          int refId = 7) {
        RTCM3_Decoder::RawData raw;
        raw.time = time;
        raw.refId = static_cast<int16_t>(refId);
        // Bit 0 is the multiple-message flag: set, more messages of this epoch follow; clear, the
        // epoch is complete.
        raw.flags = static_cast<uint8_t>(0xc0 | (multi ? 1 : 0) | (system == 1 ? 2 : 0));
        int n = 0;
        for (int sv : sats) {
            RTCM3_Decoder::RawSatellite& s = raw.sats[n];
            s.svNumber = static_cast<uint8_t>(sv);
            s.system = system;
            // Whole milliseconds of signal travel: 70 times 299792.458 m is about 20985472 m, to
            // which the decoder adds the 100 m of the pseudorange field.
            s.msAmbiguity = 70;
            s.firstSignal = n;
            s.signalCount = 1;
            RTCM3_Decoder::RawSignal& g = raw.sigs[n];
            g.band = 0;
            g.valid = 3;
            g.pseudorange = 100.0;
            g.phase = 0.5;
            // In quarters of a dB-Hz, so 180 arrives in the record as 45.
            g.cnr = 180;
            g.lockIndicator = 9;
            ++n;
        }
        raw.satCount = static_cast<uint8_t>(n);
        return raw;
    }
    FakeUtils utils;
    Counting client;
    CpdAux aux;
    CpdMeasBufImp buf;
    CpdPosBufImp pos;
    Rtcm3CpdDecoder dec;
};

TEST(Rtcm3CpdDecoder, EpochsOfMessages) {
    DecoderRig r;
    r.dec.update(DecoderRig::message(0, 5000, true, {3, 7}));
    // GLONASS time lacks the 18 leap seconds: 3587000 + 18000 is 3605000, which within the hour is
    // 5000. The message therefore joins the open GPS epoch instead of starting a new one.
    r.dec.update(DecoderRig::message(1, 3605000 - 18000, true, {5, 20, 25}));  // slot 20 unknown, 25 outside
    EXPECT_EQ(r.client.published, 0);
    r.dec.update(DecoderRig::message(0, 6000, true, {3}));  // new time: the first epoch is published
    ASSERT_EQ(r.client.published, 1);
    const CpdMeas& e = *r.client.last;
    // GPS 3 and 7 and GLONASS slot 5; slots 20 and 25 add nothing.
    EXPECT_EQ(e.count, 3);
    EXPECT_EQ(e.epochId.value, 5000);
    const CpdSvMeas* g3 = e.find(CpdSv(CpdSv::GPS, 3));
    ASSERT_NE(g3, e.end());
    EXPECT_DOUBLE_EQ(g3->sig[0].pr, 70 * 299792.458 + 100.0);
    // The phase field is in metres like the code, so the full range of 70 ms plus 100.5 m is
    // divided by the L1 wavelength to give cycles.
    EXPECT_NEAR(g3->sig[0].ph, (70 * 299792.458 + 100.5) / (299792458.0 / 1575.42e6), 1e-6);
    EXPECT_EQ(g3->sig[0].snr, 45);
    EXPECT_EQ(g3->sig[0].lock, 9);
    EXPECT_EQ(g3->sig[0].flags, CpdSignal::PR | CpdSignal::PH | CpdSignal::SNR | CpdSignal::FULL);
    const CpdSvMeas* r5 = e.find(CpdSv(CpdSv::GLONASS, -3));
    ASSERT_NE(r5, e.end());
    // For GLONASS the millisecond count has a unit of 599584.916 m, twice that of GPS.
    EXPECT_DOUBLE_EQ(r5->sig[0].pr, 70 * 599584.916 + 100.0);
    r.dec.update(DecoderRig::message(0, 6000, false, {7}));  // multiple-message flag clear: at once
    EXPECT_EQ(r.client.published, 2);
    // Satellite 3 of the earlier message at 6000 was still waiting and is published together with
    // 7.
    EXPECT_EQ(r.client.last->count, 2);
}

TEST(Rtcm3CpdDecoder, DropsAndResets) {
    DecoderRig r;
    r.utils.measTime = -1;  // the rover has no time yet
    r.dec.update(DecoderRig::message(0, 5000, false, {3}));
    EXPECT_EQ(r.client.published, 0);
    r.utils.measTime = 1000;
    r.client.ready = false;  // the receiver is not ready: the epoch is given back
    // The time 5000 can be sent again because neither attempt published an epoch.
    r.dec.update(DecoderRig::message(0, 5000, false, {3}));
    EXPECT_EQ(r.client.published, 0);
    r.client.ready = true;

    r.dec.update(DecoderRig::message(0, 7000, true, {3}));
    r.dec.update(DecoderRig::message(0, 7000, true, {4}, 8));  // another station: history reset, epoch dropped
    EXPECT_EQ(r.client.published, 0);
    // Clearing the flag alone completes the open epoch. It holds only satellite 4 of station 8,
    // since satellite 3 came from station 7.
    r.dec.updateMultiFlag(8, false);
    EXPECT_EQ(r.client.published, 1);
    EXPECT_EQ(r.client.last->count, 1);
    EXPECT_EQ(r.client.last->refStationId, 8);

    CpdCPos p;
    p.x = 4000000.0;
    r.dec.updateRefPos(p, false, 8);
    p.x += 999.0;
    r.dec.updateRefPos(p, false, 8);
    EXPECT_EQ(r.dec.refStationId(), 8);
    // Ties the reference station 8 to the physical station 3, which the following epochs then
    // carry.
    r.dec.updatePhysRefPos(RTCM3_Decoder::REFPOS{8, 3, 0, 0, 1, 2, 3, 0, 0});
    r.dec.update(DecoderRig::message(0, 8000, false, {3}, 8));
    EXPECT_EQ(r.client.last->physStationId, 3);
    // From 4000999 to 4002000 is 1001 m, just over the limit. With the physical position gone, the
    // epoch falls back to the reference station's own number 8.
    p.x += 1001.0;
    r.dec.updateRefPos(p, false, 8);  // moved by more than 1000 m: the physical position goes
    r.dec.update(DecoderRig::message(0, 9000, false, {3}, 8));
    EXPECT_EQ(r.client.last->physStationId, 8);
    EXPECT_EQ(r.client.last->moving, 1);
}

TEST(Rtcm3CpdDecoder, GlonassOnlyEpochTakesTheRoverGpsTime) {
    DecoderRig r;
    // The hour alone does not fix the GPS time. Of the times with epoch id 1000, 3601000 lies 2 s
    // from the rover's 3599000 and is taken, while 1000 lies almost an hour away.
    r.buf.setRoverGpsTime(3599000);
    // GLONASS time of day whose epoch id, with the 18 leap seconds, is 1000 ms.
    r.dec.update(DecoderRig::message(1, 86400000 - 18000 + 1000, false, {5}));
    ASSERT_EQ(r.client.published, 1);
    EXPECT_EQ(r.client.last->epochId.value, 1000);
    EXPECT_EQ(r.client.last->times.time[CpdSv::GPS], 3601000);
    EXPECT_EQ(r.client.last->dayId.value, 3601000);
}

// The last argument selects what may set the bias: 0 allows descriptor and messages, 1 the
// descriptor only, 2 messages only. A bias message, source 3, replaces the one derived from the
// descriptor, source 1.
TEST(Rtcm3CpdDecoder, BiasPriorities) {
    DecoderRig r;
    r.dec.updateRcvDescAndBias("TRIMBLE NETR9", 7, 2);  // messages only: nothing
    EXPECT_EQ(r.aux.bias.source, 0);
    r.dec.updateRcvDescAndBias("TRIMBLE NETR9", 7, 0);
    EXPECT_EQ(r.aux.bias.source, 1);
    EXPECT_DOUBLE_EQ(r.aux.bias.l2p, 19.06);
    EXPECT_STREQ(r.aux.rcvDesc, "TRIMBLE");
    RTCM3_GLN_BIAS b;
    b.source = 3;
    b.refId = 7;
    b.l1ca = 1.5;
    r.dec.updateGlnBias(b, 1);  // descriptor only: the message is ignored
    EXPECT_EQ(r.aux.bias.source, 1);
    r.dec.updateGlnBias(b, 0);
    EXPECT_EQ(r.aux.bias.source, 3);
    r.dec.invalidateOtherInfo();
    EXPECT_EQ(r.aux.bias.source, 0);
}

// Records what the SSR client hands over. The satellites of successive batches are appended to one
// list, while time, kind and first entry are those of the latest batch.
class Store : public vps::ISsrStorage {
  public:
    void update(int32_t t, uint16_t, tSvType, unsigned kind, int count, const UpdData* e, uint8_t) override {
        batches.push_back(count);
        lastTime = t;
        lastKind = kind;
        // Reads the first entry before looking at the count, so a batch must hold at least one.
        first = e[0];
        for (int i = 0; i < count; ++i)
            sats.push_back(e[i].sat);
    }
    void clearCorrection(int32_t, tSvType, const uint8_t* mask, int count) override {
        // The mask has 64 places, indexed by satellite number, with place 0 unused.
        cleared = count;
        present.assign(mask, mask + 64);
    }
    void updatePcv(tSvType, uint8_t, vps::tPCVFrequencyId, const vps::VeriposPCV&) override {}
    std::vector<int> batches;
    int32_t lastTime = 0;
    unsigned lastKind = 0;
    int cleared = 0;
    UpdData first;
    std::vector<int> sats;
    std::vector<uint8_t> present;
};

// The first port to deliver data is latched, and data from another port is dropped until that port
// is reset. Resetting port 2 changes nothing while 1 is latched; after the reset of 1, port 2 gets
// through.
TEST(Rtcm3Client, LatchesOnePort) {
    DecoderRig r;
    Rtcm3CpdClient* clients[1] = {&r.dec};
    Rtcm3Client c;
    c.update_SSR_ORBIT(RTCM3_Decoder::SSR_ORBIT_CORR{}, 0);  // before init and without a store: dropped
    c.init(clients, nullptr);
    c.updateRtkData(DecoderRig::message(0, 5000, false, {3}), static_cast<tRcvPort>(1));
    c.updateRtkData(DecoderRig::message(0, 6000, false, {3}), static_cast<tRcvPort>(2));
    EXPECT_EQ(r.client.published, 1);
    c.reset(static_cast<tRcvPort>(2));
    EXPECT_EQ(c.latchedPort(), 1);
    c.reset(static_cast<tRcvPort>(1));
    EXPECT_EQ(c.latchedStation(), -1);
    c.updateRtkData(DecoderRig::message(0, 7000, false, {3}), static_cast<tRcvPort>(2));
    EXPECT_EQ(r.client.published, 2);
    RTCM3_Decoder::DEC_STATUS st;
    st.refId = 99;
    c.updateStatus(st, static_cast<tRcvPort>(2));
    EXPECT_EQ(c.getLastRefId(), 99);
}

TEST(Rtcm3Client, SsrBatchesTimesAndBiases) {
    Store store;
    // The client finds the store through this global pointer. It is set back to null at the end
    // because the store is local to the test.
    vps::_ssrStorage = &store;
    Rtcm3Client c;
    auto clock = std::make_unique<RTCM3_Decoder::SSR_CLOCK_CORR>();
    clock->numSat = 45;
    clock->epochTime = 86401;
    clock->updateInterval = 0;
    for (int i = 0; i < 45; ++i)
        clock->sat[i].sat = static_cast<int8_t>(i % 32 + 1);
    c.update_SSR_CLOCK(*clock, SV_GPS);
    // Corrections go out in batches of at most ten, so 45 entries make four full batches and one
    // of five.
    EXPECT_EQ(store.batches, (std::vector<int>{10, 10, 10, 10, 5}));
    // 86401 s is one second past midnight, and the store receives it as 1000 ms.
    EXPECT_EQ(store.lastTime, 1000);
    EXPECT_EQ(store.cleared, 32);
    store.batches.clear();
    // SBAS has no SSR corrections here, so the record is dropped whole.
    c.update_SSR_CLOCK(*clock, SV_SBAS);
    EXPECT_TRUE(store.batches.empty());

    auto bias = std::make_unique<RTCM3_Decoder::SSR_CODE_BIAS>();
    bias->numSat = 1;
    bias->sat[0].sat = 5;
    bias->sat[0].numBiases = 3;
    // A bias of 100.0 is out of range and is marked not valid, while the 99.9 after it is kept.
    bias->sat[0].bias[0] = {0, 100.0};
    bias->sat[0].bias[1] = {2, 99.9};
    bias->sat[0].bias[2] = {1, 1.0};  // not in GPS's list
    c.update_SSR_CODE_BIAS(*bias, SV_GPS);
    EXPECT_EQ(store.lastKind, 8u);
    EXPECT_EQ(store.first.codeBias[0].valid, 0);
    EXPECT_EQ(store.first.codeBias[1].valid, 1);
    EXPECT_FLOAT_EQ(store.first.codeBias[1].value, 99.9f);
    vps::_ssrStorage = nullptr;
}

// A record may carry as many satellites as its 6-bit count says; every one reaches the store.
TEST(Rtcm3Client, EverySatelliteOfAFullRecordReachesTheStore) {
    Store store;
    vps::_ssrStorage = &store;
    Rtcm3Client c;
    constexpr int kSats = 63;
    // The satellite number differs in type between the records, hence the cast through decltype.
    // The address is returned so that filling and sending fit in one expression.
    auto fill = [](auto& r) {
        r.numSat = kSats;
        for (int i = 0; i < kSats; ++i)
            r.sat[i].sat = static_cast<decltype(r.sat[i].sat)>(i + 1);
        return &r;
    };
    auto orbit = std::make_unique<RTCM3_Decoder::SSR_ORBIT_CORR>();
    auto clock = std::make_unique<RTCM3_Decoder::SSR_CLOCK_CORR>();
    auto combined = std::make_unique<RTCM3_Decoder::SSR_COMBINED_CORR>();
    auto high = std::make_unique<RTCM3_Decoder::SSR_HIGH_CLOCK_CORR>();
    auto code = std::make_unique<RTCM3_Decoder::SSR_CODE_BIAS>();
    auto phase = std::make_unique<RTCM3_Decoder::SSR_PHASE_BIAS>();
    auto ura = std::make_unique<RTCM3_Decoder::SSR_URA>();
    auto compact = std::make_unique<RTCM3_Decoder::CSSR_COMBINED>();
    compact->numSat = kSats;
    compact->orbitFlag = 1;
    for (int i = 0; i < kSats; ++i)
        compact->sat[i].sv.number = static_cast<int16_t>(i + 1);
    struct Case {
        const char* name;
        std::function<void()> send;
        // Set for the records whose update also passes a mask of the satellites present to
        // clearCorrection.
        bool marksPresence;
    } cases[] = {
        {"orbit", [&] { c.update_SSR_ORBIT(*fill(*orbit), SV_BEIDOU); }, false},
        {"clock", [&] { c.update_SSR_CLOCK(*fill(*clock), SV_BEIDOU); }, true},
        {"combined", [&] { c.update_SSR_COMBINED(*fill(*combined), SV_BEIDOU); }, true},
        {"high-rate clock", [&] { c.update_SSR_HIGH_CLOCK(*fill(*high), SV_BEIDOU); }, false},
        {"code bias", [&] { c.update_SSR_CODE_BIAS(*fill(*code), SV_BEIDOU); }, false},
        {"phase bias", [&] { c.update_SSR_PHASE_BIAS(*fill(*phase), SV_BEIDOU); }, false},
        {"URA", [&] { c.update_SSR_URA(*fill(*ura), SV_BEIDOU); }, false},
        {"compact combined", [&] { c.update_CSSR_COMBINED(*compact, SV_GPS); }, false},
    };
    std::vector<int> all(kSats);
    std::iota(all.begin(), all.end(), 1);
    for (const Case& k : cases) {
        // The store only appends, so each case has to start from empty lists.
        store.sats.clear();
        store.batches.clear();
        store.present.clear();
        k.send();
        EXPECT_EQ(store.sats, all) << k.name;
        // Six batches of ten and one of three make 63; a limit below the full count would show
        // here and in the satellite list.
        EXPECT_EQ(store.batches, (std::vector<int>{10, 10, 10, 10, 10, 10, 3})) << k.name;
        if (k.marksPresence) {
            ASSERT_EQ(store.present.size(), 64u) << k.name;
            EXPECT_EQ(std::count(store.present.begin() + 1, store.present.end(), 1), kSats) << k.name;
            EXPECT_EQ(store.cleared, 63) << k.name;
        }
    }
    vps::_ssrStorage = nullptr;
}

// The word joins the information and engine bits, and the solution type decides which may stay. A
// fixed solution turns 1 and 2 into 3, no solution drops both but keeps 12, and a code solution
// drops 512 and 32 while 2048 passes.
TEST(SolutionManager, StatusWordTable) {
    using T = Cpd::Solution;
    struct Case {
        uint16_t info;
        uint32_t engine;
        T::Type type;
        uint16_t word;
    } cases[] = {
        {1, 2, T::NONE, 0},      {1, 2, T::FIXED, 3},         {0, 2, T::FLOAT, 2},
        {12, 0, T::NONE, 12},    {256, 0, T::FIXED, 256},     {0, 512 | 2048, T::CODE, 2048},
        {0, 512 | 2048, T::FIXED, 2560}, {0, 32, T::FLOAT, 32}, {0, 32, T::CODE, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SolutionManager::statusWord(c.info, c.engine, c.type), c.word) << c.info << " " << c.engine;
}

TEST(CpdSolution, DrResetAndUsedCounts) {
    auto s = std::make_unique<Cpd::Solution>();
    // The time is reduced to its place in the hour for the id: 3600500 becomes 500.
    s->drReset(3600500, Vect3d(1, 2, 3), Vect3d(0, 0, 1));
    EXPECT_EQ(s->id, 500);
    EXPECT_EQ(s->type, Cpd::Solution::FIXED);
    EXPECT_EQ(s->status, 1024);
    EXPECT_DOUBLE_EQ(s->CovPos[Cpd::Solution::covAt(3, 3)], 0.05);
    s->SVInfo.orWith(CpdSv(CpdSv::GPS, 4), 1);
    s->SVInfo.orWith(CpdSv(CpdSv::GPS, 5), 1 | 32);
    // Satellite 5 is left out: with bit 32 set it does not count as used, although bit 1 is set
    // too.
    EXPECT_EQ(s->countOfUsedSats(), 1);
    // A satellite counts once however many of its signals were used.
    s->SVInfo.orWith(CpdSv(CpdSv::GPS, 4), 2 | 4 | 16);
    s->SVInfo.orWith(CpdSv(CpdSv::Galileo, 11), 1 | 16);
    EXPECT_EQ(s->countOfUsedSats(), 2);
    EXPECT_EQ(s->countOfUsedSats(CpdSv::Galileo), 1);
    EXPECT_TRUE(s->isUsedSat(CpdSv(CpdSv::GPS, 4)));
    EXPECT_FALSE(s->isUsedSat(CpdSv(CpdSv::GPS, 5)));
    s->reset();
    EXPECT_EQ(s->callerValue, -1);
    EXPECT_EQ(s->type, Cpd::Solution::NONE);
}

TEST(CpdTransform, NorthEastUp) {
    CpdTransform t;
    t.init(0.0, 0.0);  // on the equator at Greenwich: north is z, east is y, up is x
    const double v[3] = {1.0, 2.0, 3.0};
    double out[3];
    t.xyz2lla(v, out);
    EXPECT_NEAR(out[0], 3.0, 1e-12);
    EXPECT_NEAR(out[1], 2.0, 1e-12);
    EXPECT_NEAR(out[2], 1.0, 1e-12);
    Cpd::SMat m;
    // The symmetric matrix is packed by triangle, so the diagonal sits at 0, 2 and 5. COV_PARAMS
    // below keeps the three diagonal terms first instead.
    m.v[0] = 1.0;  // xx
    m.v[2] = 4.0;  // yy
    m.v[5] = 9.0;  // zz
    double n, e, u;
    t.get(m, n, e, u);
    EXPECT_NEAR(n, 9.0, 1e-12);
    EXPECT_NEAR(e, 4.0, 1e-12);
    EXPECT_NEAR(u, 1.0, 1e-12);
    COV_PARAMS c;
    c.v[0] = 1.0f;  // xx
    c.v[1] = 4.0f;  // yy
    c.v[2] = 9.0f;  // zz
    // Here x is up and y is east, so this term links two axes and leaves the three variances
    // unchanged.
    c.v[4] = 0.5f;  // xy: no part in north at the equator
    t.get(c, n, e, u);
    EXPECT_NEAR(n, 9.0, 1e-6);
    EXPECT_NEAR(e, 4.0, 1e-6);
    EXPECT_NEAR(u, 1.0, 1e-6);
    EXPECT_NEAR(t.getCov12(m), 0.0, 1e-12);
}


// Packing of base epochs into the receiver state: one epoch published as the base decoder would.
struct PackRig {
    // The record is obtained here and stays open for writing until pack releases it, so satellites
    // must be added before pack and a rig packs one epoch only.
    PackRig() : receiver(std::make_shared<SvEphManager>(2)) {
        receiver.setActualTime(util::DateTime(util::Date(2024, 8, 18), util::Time(10, 0, 0)));
        epoch = receiver.measurements().measBuf(0)->doObtain();
        epoch->clear();
        epoch->measType = 1;
        // Sunday 10:00:00 in milliseconds of the week. It is a full hour, so the epoch id is 0.
        epoch->times.time[CpdSv::GPS] = 36000000;
        epoch->epochId = CpdEpochId(0);
        epoch->dayId = CpdEpochDayId(36000000);
    }
    CpdSvMeas& add(CpdSv::Sys sys, int num, std::initializer_list<int> records) {
        CpdSvMeas* m = epoch->addSv(CpdSv(sys, num));
        for (int r : records) {
            // The range carries the record's index, so a test can tell from a packed slot which
            // record it came from.
            m->sig[r].pr = 2e7 + r;
            m->sig[r].flags |= CpdSignal::PR | CpdSignal::SNR;
            m->sig[r].snr = 45;
        }
        return *m;
    }
    RecState pack() {
        // Releasing publishes the epoch, and only after that can the buffer be selected and
        // packed.
        receiver.measurements().measBuf(0)->doRelease(epoch);
        EXPECT_EQ(receiver.setBuffer(0), 0);
        RecState s;
        receiver.packObs(s);
        return s;
    }
    Receiver receiver;
    CpdMeas* epoch = nullptr;
};

TEST(RtkCpdMeasEngine, PacksNumbersGroupsAndLimit) {
    PackRig r;
    r.add(CpdSv::QZSS, 193, {0});
    r.add(CpdSv::SBAS, 120, {0});
    r.add(CpdSv::NavIC, 1, {0});
    r.add(CpdSv::GLONASS, 3, {0});  // no slot for the channel: an empty record
    r.add(CpdSv::Galileo, 11, {0, 1, 4});
    r.add(CpdSv::GPS, 5, {0, 2, 3});
    const RecState s = r.pack();
    ASSERT_TRUE(s.hasData);
    EXPECT_EQ(s.numSat, 6);
    // Start index of each group. BeiDou is empty, so it starts where Galileo starts, and the empty
    // GLONASS record still takes its place.
    const int expected[4] = {0, 4, 5, 5};  // GPS-like 4, GLONASS 1, BeiDou 0, Galileo 1
    for (int g = 0; g < 4; ++g)
        EXPECT_EQ(s.sysStart[g], expected[g]) << g;
    // The state numbers satellites differently from the records: QZSS 193 becomes 86, SBAS 120
    // becomes 33 and NavIC 1 becomes 72.
    EXPECT_EQ(s.sat[0].sv, 86);
    EXPECT_EQ(s.sat[0].system, 4);
    EXPECT_EQ(s.sat[1].sv, 33);
    EXPECT_EQ(s.sat[2].sv, 72);
    EXPECT_EQ(s.sat[2].system, 10);
    EXPECT_EQ(s.sat[2].prState[4], rtkstate::kValid);  // NavIC's first band also as its third
    EXPECT_EQ(s.sat[3].sv, 5);
    EXPECT_DOUBLE_EQ(s.sat[3].pr[3], 2e7 + 2);  // second band P
    EXPECT_DOUBLE_EQ(s.sat[3].pr[2], 2e7 + 3);  // second band C
    EXPECT_FALSE(s.sat[4].valid);               // the GLONASS record stays empty
    EXPECT_EQ(s.sat[5].system, 8);
    EXPECT_EQ(s.sat[5].snState[0], rtkstate::kValid);
    // add never sets a lock time, so the slot holds the marker for none.
    EXPECT_EQ(s.sat[5].tt[0], static_cast<uint32_t>(rtkstate::kEmptyLock));

    // 17 GPS and 63 split BeiDou satellites would take 143 records: the 114th is a BeiDou
    // satellite's own, without its second.
    PackRig many;
    many.receiver.bdsSplit = 1;
    for (int k = 1; k <= 17; ++k)
        many.add(CpdSv::GPS, k, {0});
    for (int k = 1; k <= 63; ++k)
        many.add(CpdSv::BeiDou, k, {0, 1});
    const RecState m = many.pack();
    EXPECT_EQ(m.numSat, 114);
    // 17 GPS records and 48 copies come first, then 49 BeiDou satellites of their own: 17 + 48 +
    // 49 is 114.
    EXPECT_EQ(m.sysStart[2], 17 + 48);  // the split copies of 48 satellites
    EXPECT_EQ(m.numSat - m.sysStart[2], 49);
}

TEST(RtkCpdMeasEngine, BeidouSplitAndSignalSwitches) {
    PackRig r;
    r.receiver.bdsSplit = 1;
    r.receiver.setUseSignal(0, true);
    r.receiver.setUseSignal(1, true);
    r.add(CpdSv::BeiDou, 20, {0, 1, 2, 3});
    const RecState s = r.pack();
    ASSERT_EQ(s.numSat, 2);
    const SatObsState& copy = s.sat[0];  // in the GPS-like group
    const SatObsState& own = s.sat[1];
    EXPECT_EQ(copy.system, 11);
    EXPECT_EQ(copy.sv, RecState::getGpsChan(320));
    EXPECT_DOUBLE_EQ(copy.pr[0], 2e7 + 1);  // B1C into the first band's C slot
    EXPECT_EQ(copy.prState[1], 0);
    EXPECT_DOUBLE_EQ(copy.pr[4], 2e7 + 2);  // B2a into the third band
    EXPECT_EQ(own.system, 7);
    // B1C and B2a moved to the copy, so their places in the satellite's own record stay empty.
    EXPECT_EQ(own.prState[1], 0);
    EXPECT_EQ(own.prState[3], 0);
    EXPECT_EQ(own.prState[2], rtkstate::kValid);  // B2I, signal kind 0 on

    PackRig off;
    // Both records carry data, so the empty slots below come from the switches alone, which this
    // rig never turns on.
    off.add(CpdSv::BeiDou, 20, {0, 2, 3});
    const RecState t = off.pack();
    EXPECT_EQ(t.sat[0].prState[3], 0);  // B2a needs signal kind 1
    EXPECT_EQ(t.sat[0].prState[2], 0);  // B2I needs signal kind 0
}

TEST(RtkCpdMeasEngine, BiasAndTimes) {
    PackRig r;
    r.add(CpdSv::GPS, 5, {0});
    // Publishes and selects the epoch, so that packBias below works on a selected buffer.
    r.pack();
    CpdAux* aux = r.receiver.measurements().measBuf(0)->doObtainAux();
    aux->bias.source = 3;
    aux->bias.indicator = 1;
    aux->bias.mask = 15;
    aux->bias.l1ca = aux->bias.l1p = aux->bias.l2ca = aux->bias.l2p = 5.0;
    // The auxiliary data has its own obtain and release, and the bias is packed only after it is
    // handed back.
    r.receiver.measurements().measBuf(0)->doReleaseAux(aux);
    RecState s;
    EXPECT_TRUE(r.receiver.measurements().packBias(s, true));

    // The rover's time reaches the buffer, for GLONASS-only base epochs (the 18th is a Sunday).
    EXPECT_EQ(r.receiver.measurements().measBuf(0)->doGetRoverGpsTime(), 36000000);
    r.receiver.setActualTime(util::DateTime(util::Date(2024, 8, 18), util::Time(0, 0, 10)));
    EXPECT_EQ(r.receiver.measurements().measBuf(0)->doGetRoverGpsTime(), 10000);
    // 86399000 ms is 23:59:59 as a time of day. The rover stands at 00:00:10 on the 18th, so the
    // nearest such time is 11 s earlier, on the 17th.
    const util::DateTime t = r.receiver.restoreTime(86399000, CpdSv::GPS);
    EXPECT_EQ(t.date().day(), 17);
    EXPECT_NEAR(t.time().toSecondOfDay(), 86399.0, 1e-6);
}

}  // namespace
