/*
 * Checks the arithmetic and the gates of the per-frequency records, and of the system record that
 * ties them together, against numbers worked out by hand. Each test builds a small engine in
 * memory, writes observations, statuses or ambiguities straight into the arrays, calls one or a
 * few processing steps and compares what they leave behind. Some tests go through init() and
 * store() like real epochs, while others fill the used list by hand to reach a later step
 * directly. Configuration is passed as pointers to local variables, so a test can change a setting
 * between two calls. The records of one engine write into the same work matrices, so a result has
 * to be read before the next matrix call.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <tuple>
#include <vector>

#include "core/EngineTables.h"
#include "core/FreqData.h"
#include "core/SysData.h"
#include "mathlib/Matrix.h"

namespace {

// Both receivers get this same range in metres, so it drops out of every rover-minus-base
// difference the tests look at.
constexpr double kGeomRange = 21000e3;

// One system of an engine: its five frequency records, the system record, the wavelengths and the
// shared work matrices, wired as the epoch record wires them; rover and base on the equator.
struct EngineSystem {
    // The records keep raw pointers to members of this object, so it has to stay where it was
    // built. lambda and sys are ready before the body runs; the frequency records are created here
    // and only then linked to the system.
    explicit EngineSystem(TYPES::SysType s = TYPES::GPS, int channels = 8, int slots = 100)
        : lambda(s), sys(channels, slots, s, false, false) {
        FreqData* raw[5];
        for (int t = 0; t < 5; ++t) {
            freq[t] = std::make_unique<FreqData>(channels, slots, static_cast<TYPES::FreqType>(t), false, false);
            // Ownership stays with freq; the raw array only hands the five records to link() in
            // order of frequency type, which is why f(TYPES::WL12) and f(0) can use the type as
            // the index.
            raw[t] = freq[t].get();
            raw[t]->design = &design;
            raw[t]->square = &square;
            raw[t]->meas = &meas;
            raw[t]->wl = &wl;
        }
        sys.link(raw, &lambda);
        // Latitude, longitude and height are zero, so position lies on the x axis: up is +x and a
        // satellite displaced along y is on the horizon. ChannelChecks places its satellites by
        // this.
        llh.llhxyz(position);
        llh.llhneu(rotation);
        for (ReceiverSysData* r : {&sys.rover, &sys.base}) {
            r->position = &position;
            r->geoPosition = &llh;
            r->rotation = rotation;
            // Both receivers point at the one weightMode member, so a test that assigns
            // e.weightMode changes the mode of the pair.
            r->weightMode = &weightMode;
        }
    }

    FreqData& f(int t) { return *freq[t]; }

    // A satellite in a new channel, seen by both receivers on signal C of band t with locks of 10 s.
    int addSat(int slot, int t = 0, double rangeSd = 5.0, double phaseSd = 5.0) {
        // getSVCell() returns -1 once all channels are taken, and the result is used as an index
        // here, so a test must not add more satellites than the engine has channels.
        const int c = sys.getSVCell(slot, 0, 0);
        sys.rover.range[c] = sys.base.range[c] = kGeomRange;
        sys.weight[c] = 1.0f;
        observe(c, t, rangeSd, phaseSd);
        return c;
    }

    void observe(int c, int t, double rangeSd, double phaseSd) {
        FreqData& r = f(t);
        for (ReceiverFreqData* half : {&r.rover, &r.base}) {
            half->cn0[TYPES::C][c] = 45;
            half->lockMs[TYPES::C][c] = 10000;
            half->flags[TYPES::C][c] = 1;
        }
        // The 100 m and 50 m offsets are common to both receivers and vanish in the difference:
        // rover code minus base code is exactly rangeSd, and the phases likewise give phaseSd.
        r.base.code[TYPES::C][c] = kGeomRange + 100.0;
        r.base.phase[TYPES::C][c] = kGeomRange + 50.0;
        r.rover.code[TYPES::C][c] = r.base.code[TYPES::C][c] + rangeSd;
        r.rover.phase[TYPES::C][c] = r.base.phase[TYPES::C][c] + phaseSd;
    }

    // Puts channels on the used list of record t by hand, with long locks and the given status.
    void use(int t, std::initializer_list<int> channels, int status) {
        FreqData& r = f(t);
        // Both lists are rebuilt in the order given, and positions such as refPos count in that
        // order. init() is bypassed, so nothing checks locks or observations; a test that needs
        // phaseSd or weights sets them itself.
        r.usedCount = r.presentCount = 0;
        for (int c : channels) {
            r.usedList[r.usedCount++] = static_cast<uint8_t>(c);
            r.presentList[r.presentCount++] = static_cast<uint8_t>(c);
            r.status[c] = static_cast<int8_t>(status);
            r.lockCount[c] = 10;
        }
    }

    // One set of matrices serves all five records. They are declared before the records and so are
    // destroyed after them, which keeps the records' pointers valid for their whole life.
    MatrixRTK design{81, 7, false}, square{7, 7, false}, meas{81, 2, false}, wl{80, 1, false};
    Lambda lambda;
    SysData sys;
    std::unique_ptr<FreqData> freq[5];
    Vect3d llh{0.0, 0.0, 0.0};
    Vect3d position, rotation[3];
    int weightMode = 1;
};

// Status values as they appear in these tests: 0 is no usable signal, 1 new, 2 in use with a float
// ambiguity, 3 fixed, and below zero thrown out. A new channel is present at once but enters the
// used list only at the next init().
TEST(FreqData, ChannelIsNewThenUsedOnTheNextEpoch) {
    EngineSystem e;
    const int c = e.addSat(3);
    FreqData& l1 = e.f(0);
    l1.init();
    EXPECT_EQ(l1.status[c], 1);
    EXPECT_EQ(l1.lockCount[c], 1);
    EXPECT_EQ(l1.presentCount, 1);
    EXPECT_EQ(l1.usedCount, 0);
    // store() closes the epoch. The second init() then finds the channel already known and raises
    // it from 1 to 2.
    l1.store();
    l1.init();
    EXPECT_EQ(l1.status[c], 2);
    EXPECT_EQ(l1.lockCount[c], 2);
    ASSERT_EQ(l1.usedCount, 1);
    EXPECT_EQ(l1.usedList[0], c);
    EXPECT_NEAR(l1.rangeSd[c], 5.0, 1e-6);
    EXPECT_FLOAT_EQ(l1.rangeWeight[c], 1.0f / 3.0f);

    // A lock shorter than the system's minimum keeps the channel out of use.
    l1.rover.lockMs[TYPES::C][c] = 5000;
    // The stored lock is cleared because a lock that falls below its stored value is refused as
    // well. With 0 stored, only the minimum of 6000 ms can turn down the 5000 ms.
    l1.rover.lockMsStored[TYPES::C][c] = 0;
    l1.init();
    EXPECT_EQ(l1.status[c], 1);
    // A missing phase rejects it.
    l1.rover.phase[TYPES::C][c] = NAN;
    l1.init();
    EXPECT_EQ(l1.status[c], 0);
    EXPECT_EQ(l1.presentCount, 0);
}

TEST(FreqData, PhaseRollOverIsRemovedAndKept) {
    EngineSystem e;
    const double lambda = 299792458.0 / 1575420000.0;
    // The counter wraps at 8388608 = 2^23 cycles. Three wraps of the 0.1903 m wave are about 4789
    // km, which init() has to find and add back to get from 5 - offset to 5 m.
    const double offset = 3.0 * 8388608.0 * lambda;
    const int c = e.addSat(3, 0, 5.0, 5.0 - offset);
    FreqData& l1 = e.f(0);
    l1.init();
    EXPECT_NEAR(l1.rollOver[c], offset, 1e-6);
    EXPECT_NEAR(l1.phaseSd[c], 5.0, 1e-6);
    l1.store();
    // The raw phase still carries the three wraps in the second epoch, so the correction has to
    // hold there as well and must not look like a jump that resets the channel.
    l1.init();
    ASSERT_EQ(l1.status[c], 2);
    EXPECT_NEAR(l1.phaseSd[c], 5.0, 1e-6);
}

TEST(FreqData, QzssReferenceOnlyWhenAllCandidatesAreQzss) {
    EngineSystem e;
    const uint8_t noQzssFix = 0;
    e.f(0).qzssFix = &noQzssFix;
    const int gps = e.addSat(3), qzss = e.addSat(86);
    e.sys.rover.elevation[gps] = 0.5f;
    // The QZSS satellite is made the higher one on purpose: by elevation alone it would win, so
    // choosing the GPS channel shows that the system is weighed first.
    e.sys.rover.elevation[qzss] = 1.2f;
    FreqData& l1 = e.f(0);
    e.use(0, {gps, qzss}, 2);
    l1.defineRef(TYPES::Own);
    EXPECT_EQ(l1.refChannel, gps);
    e.use(0, {qzss}, 2);
    l1.defineRef(TYPES::Own);
    EXPECT_EQ(l1.refChannel, qzss);
    EXPECT_EQ(l1.refPos, 0);

    // A fixed QZSS channel is lowered to float every epoch.
    l1.init();
    l1.store();
    // The status is forced to 3 after store(), so the 2 read below can only come from the lowering
    // inside init().
    l1.status[qzss] = 3;
    l1.init();
    EXPECT_EQ(l1.status[qzss], 2);
}

TEST(FreqData, ReferenceIsTheHighestWithTheBestStatus) {
    EngineSystem e;
    const int a = e.addSat(1), b = e.addSat(2), c = e.addSat(3);
    e.sys.rover.elevation[a] = 1.0f;
    e.sys.rover.elevation[b] = 0.5f;
    e.sys.rover.elevation[c] = 0.7f;
    FreqData& l1 = e.f(0);
    e.use(0, {a, b, c}, 2);
    // Changing the reference shifts all ambiguities by the value of the new one. Channel a holds
    // 4, so a becomes 0 and b becomes 1 - 4 = -3; differences between satellites stay the same.
    l1.amb[a] = 4.0;
    l1.amb[b] = 1.0;
    l1.amb[c] = 6.0;
    l1.defineRef(TYPES::Own);
    EXPECT_EQ(l1.refChannel, a);
    EXPECT_DOUBLE_EQ(l1.amb[a], 0.0);
    EXPECT_DOUBLE_EQ(l1.amb[b], -3.0);
    // A fixed channel wins over a higher float one.
    l1.status[c] = 3;
    l1.defineRef(TYPES::Own);
    EXPECT_EQ(l1.refChannel, c);
    EXPECT_EQ(l1.refPos, 2);
}

TEST(FreqData, BaseRangeOutlierFromTheMeanClock) {
    // Four channels, one off by x: its distance from the mean of all four is 3x/4.
    for (const auto& [x, removed] : {std::pair{1334.0, true}, std::pair{1332.0, false}}) {
        EngineSystem e;
        int ch[4];
        for (int i = 0; i < 4; ++i)
            ch[i] = e.addSat(i + 1);
        FreqData& l1 = e.f(0);
        // Base and rover move by the same x, so their difference remains 5 m and shows nothing.
        // Only the check on the base ranges themselves can find this channel.
        l1.base.code[TYPES::C][ch[3]] += x;
        l1.rover.code[TYPES::C][ch[3]] += x;
        // The same channel is listed on the wide-lane record to show that a removal on the first
        // band reaches the records built from it.
        e.f(TYPES::WL12).presentList[0] = static_cast<uint8_t>(ch[3]);
        e.f(TYPES::WL12).presentCount = 1;
        l1.init();
        l1.catchBase();
        EXPECT_EQ(l1.presentCount, removed ? 3 : 4) << x;
        EXPECT_EQ(e.f(TYPES::WL12).presentCount, removed ? 0 : 1) << x;
    }
}

TEST(FreqData, AmbiguityMemoryVotes) {
    // The offsets are memory minus current value for each satellite. A shared offset only means
    // another reference, so votes go to the most common one: 2, 2, 2, 3 gives three for and one
    // against. Three satellites with three different offsets give 0 and 100, a clear refusal,
    // while two that differ give one each.
    struct Case {
        std::vector<double> offsets;
        int agree, disagree;
    } cases[] = {{{2, 2, 2, 3}, 3, 1}, {{2, 3, 4}, 0, 100}, {{5, 6}, 1, 1}};
    for (const auto& k : cases) {
        EngineSystem e;
        FreqData& l1 = e.f(0);
        std::vector<int> ch;
        double values[8] = {};
        bool mask[8] = {};
        for (size_t i = 0; i < k.offsets.size(); ++i) {
            ch.push_back(e.addSat(static_cast<int>(i) + 1));
            values[i] = 0.3 * static_cast<double>(i);
            mask[i] = true;
            l1.memKnown[i + 1] = 1;
            // Memory is kept by satellite slot, here i + 1, and not by channel. The fractions 0.3
            // * i are in both the memory and the current value, so they cancel and leave just the
            // offset.
            l1.memAmb[i + 1] = k.offsets[i] + values[i];
            l1.usedList[i] = static_cast<uint8_t>(ch.back());
        }
        l1.usedCount = static_cast<int>(k.offsets.size());
        int agree = 0, disagree = 0;
        l1.compareAmbMem(values, mask, agree, disagree, true);
        EXPECT_EQ(agree, k.agree);
        EXPECT_EQ(disagree, k.disagree);
    }
}

TEST(FreqData, HalfCycleToFullCycleHalvesTheAmbiguities) {
    EngineSystem e;
    const uint8_t before[2] = {1, 0}, now[2] = {0, 0};
    const int fixed = e.addSat(1), floating = e.addSat(2);
    FreqData& l1 = e.f(0);
    // The first flag goes from 1 to 0 between the epochs, so ambiguities counted in half waves
    // have to be halved to count full ones. The fixed 5 becomes 2.5, no longer a whole number, and
    // loses its status; the float 7 becomes 3.5 and starts again as new.
    l1.semiIntegerPrev = before;
    l1.semiInteger = now;
    l1.status[fixed] = 3;
    l1.amb[fixed] = 5.0;
    l1.status[floating] = 2;
    l1.amb[floating] = 7.0;
    l1.init();
    EXPECT_DOUBLE_EQ(l1.amb[fixed], 2.5);
    EXPECT_EQ(l1.status[fixed], 0);
    EXPECT_DOUBLE_EQ(l1.amb[floating], 3.5);
    EXPECT_EQ(l1.status[floating], 1);
}

TEST(FreqData, IntegerBookkeepingFromBetweenSatelliteValues) {
    EngineSystem e;
    FreqData& l1 = e.f(0);
    const double lambda = 299792458.0 / 1575420000.0;
    const int a = e.addSat(1), b = e.addSat(2), c = e.addSat(3);
    e.use(0, {a, b, c}, 2);
    e.sys.rover.elevation[a] = 1.0f;
    l1.phaseSd[a] = 0.0;
    // Phases are set as multiples of the wavelength with channel a at zero, so the ambiguities
    // relative to a can be read off directly: 3.05 and -2.4 cycles.
    l1.phaseSd[b] = 3.05 * lambda;
    l1.phaseSd[c] = -2.4 * lambda;
    l1.rangeSd[a] = 1.0;
    l1.rangeSd[b] = 2.0;
    l1.rangeSd[c] = 3.0;
    l1.rangeWeight[a] = l1.rangeWeight[b] = 1.0f;
    l1.rangeWeight[c] = 2.0f;
    l1.tIUpdate();
    // The clock is a mean of the ranges with squared weights: (1*1 + 1*2 + 4*3) / (1 + 1 + 4) =
    // 15/6 = 2.5.
    EXPECT_DOUBLE_EQ(l1.cTau, (1.0 + 2.0 + 4.0 * 3.0) / 6.0);
    EXPECT_EQ(l1.cTauValid, 1);
    EXPECT_EQ(l1.refChannel, a);
    EXPECT_NEAR(l1.amb[b], 3.05, 1e-9);
    EXPECT_NEAR(l1.amb[c], -2.4, 1e-9);

    // The argument is the largest distance from a whole number that is still rounded. 3.05 is 0.05
    // away and is fixed to 3, -2.4 is 0.4 away and stays float. The reference becomes fixed along
    // with b.
    l1.iUpdate(0.1);
    EXPECT_EQ(l1.status[b], 3);
    EXPECT_DOUBLE_EQ(l1.amb[b], 3.0);
    EXPECT_EQ(l1.status[c], 2);
    EXPECT_EQ(l1.status[a], 3);

    // With a limit of 2.5 the ambiguity 3.0 of b is too large, so b leaves the used list with a
    // negative status, while -2.4 on c passes.
    const double tol = 2.5;
    l1.ambSizeTol = &tol;
    l1.checkAmbSize();
    EXPECT_EQ(l1.usedCount, 2);
    EXPECT_LT(l1.status[b], 0);

    // Unknown bias: nothing moves.
    const uint8_t unknown = 0;
    l1.glnBiasKnown = &unknown;
    l1.tryLastFix();
    EXPECT_EQ(l1.status[c], 2);
}

TEST(FreqData, ConsistencyWithThePreviousEpoch) {
    EngineSystem e;
    FreqData& l1 = e.f(0);
    const int a = e.addSat(1), b = e.addSat(2), c = e.addSat(3);
    e.use(0, {a, b, c}, 3);
    l1.refChannel = a;
    for (int ch : {a, b, c})
        l1.statusPrev[ch] = 3;
    // Three outcomes in one epoch: the reference a agrees, b is 0.05 cycles from its earlier value
    // and agrees, c moved by a whole cycle and disagrees. This gives 2 and 1.
    l1.amb[b] = 4.05;
    l1.ambPrev[b] = 4.0;
    l1.amb[c] = 6.0;
    l1.ambPrev[c] = 5.0;
    int agree = 0, disagree = 0;
    l1.compare(agree, disagree);
    EXPECT_EQ(agree, 2);
    EXPECT_EQ(disagree, 1);
    // b is lowered to float, but its previous epoch was fixed at 4.0. updateAfterCompare() takes
    // over that integer in place of 4.05 and restores status 3.
    l1.status[b] = 2;
    l1.updateAfterCompare();
    EXPECT_EQ(l1.status[b], 3);
    EXPECT_DOUBLE_EQ(l1.amb[b], 4.0);
    EXPECT_EQ(l1.usedCount, 2);  // c changed its fixed value
}

TEST(FreqData, DecayingCorrectionFollowsTheReference) {
    EngineSystem e;
    FreqData& l1 = e.f(0);
    const double lambda = 299792458.0 / 1575420000.0;
    const int a = e.addSat(1), b = e.addSat(2);
    e.use(0, {a, b}, 3);
    l1.refChannel = a;
    l1.phaseSd[b] = 0.2 * lambda;
    int time = 1000;
    l1.epochTimeMs = &time;
    l1.updateDDC(15);
    // Corrections are in cycles and stored by slot, so b is found under 2. The next sample of 0.4
    // makes the mean (0.2 + 0.4) / 2 = 0.3.
    EXPECT_NEAR(l1.ddcValue[2], 0.2, 1e-12);
    EXPECT_EQ(l1.ddcCount[2], 1);
    l1.phaseSd[b] = 0.4 * lambda;
    l1.updateDDC(15);
    EXPECT_NEAR(l1.ddcValue[2], 0.3, 1e-12);
    // A new reference slot becomes 0 and the others move with it.
    l1.refChannel = b;
    l1.updateDDC(15);
    // The shift by the old value of b leaves -0.3 for slot 1. The phase of a against b is now -0.4
    // cycles, and as third sample it moves the mean by (-0.4 + 0.3) / 3, to about -0.3333.
    EXPECT_NEAR(l1.ddcValue[1], -0.3 - 0.1 / 3.0, 1e-12);
    EXPECT_EQ(l1.ddcRefSlot, 2);

    // Applied to the phase tasks with a decay of 15 s, across midnight too.
    const uint8_t on = 1;
    l1.residualCorrections = &on;
    l1.status[a] = 1;
    l1.amb[a] = 0.0;
    l1.phaseSd[a] = 1.0;
    l1.ddcValue[1] = 0.3;
    l1.ddcCount[1] = 1;
    // The second pair crosses midnight: 5000 - 86395000 ms is negative, and adding a day of
    // 86400000 ms gives 10 s. In the first pair the age is 20 s, so 0.3 cycles shrink to 0.3 *
    // 0.1903 * exp(-20/15), about 0.015 m, taken off the phase.
    for (const auto& [now, stored, seconds] : {std::tuple{30000, 10000, 20.0}, std::tuple{5000, 86395000, 10.0}}) {
        time = now;
        l1.ddcTime[1] = stored;
        EXPECT_NEAR(l1.getSatMeas(static_cast<unsigned char>(a), OPT::FixedPhase),
                    1.0 - 0.3 * lambda * std::exp(-seconds / 15.0), 1e-12);
    }

    // Different counts of one slot on two records are cleared everywhere.
    e.f(1).ddcCount[1] = 4;
    e.sys.syncResCor();
    EXPECT_EQ(l1.ddcCount[1], 0);
    EXPECT_EQ(l1.ddcCount[2], 3);
}

TEST(FreqData, FastTaskKeepsPhaseOnly) {
    // The fourth argument selects the reduced record of the fast task. Arrays it does not need
    // stay null, so code shared by both tasks has to test the pointer before use; the wide-lane
    // record has not even a status array.
    FreqData full(8, 100, TYPES::L1, false, false), fast(8, 100, TYPES::L1, true, false),
        fastWide(8, 100, TYPES::WL12, true, false);
    EXPECT_TRUE(fast.phaseSd && fast.status && !fast.rangeSd && !fast.amb && !fast.ddcValue);
    EXPECT_LT(fast.bytesUsed, full.bytesUsed);
    EXPECT_TRUE(!fastWide.status && !fastWide.phaseSd);
    // This record was never linked to a system, so init() has to return before it needs one.
    fastWide.init();  // nothing to prepare
    EXPECT_EQ(fastWide.presentCount, 0);
}

TEST(FreqMatrices, Weights) {
    EngineSystem e;
    const int c = e.addSat(1);
    e.f(0).phaseWeight[c] = e.f(1).phaseWeight[c] = 2.0f;
    e.f(1).rangeWeight[c] = 0.5f;
    e.sys.suspicionMark[c] = 1;
    // The suspicion mark cuts the phase weight to a tenth, 2.0 to 0.2, for this task. Phase
    // changes between epochs and ranges keep their full weight.
    EXPECT_FLOAT_EQ(e.f(1).weight(c, OPT::FixedPhase, OPT::Plain), 0.2f);
    EXPECT_FLOAT_EQ(e.f(1).weight(c, OPT::DeltaPhase, OPT::Plain), 2.0f);
    EXPECT_FLOAT_EQ(e.f(1).weight(c, OPT::Range, OPT::Plain), 0.5f);
    e.sys.suspicionMark[c] = 0;
    const double H = std::pow(1575.42 / 1227.6, 2);
    // The combination (H * L1 - L2) / (H - 1) raises the noise by sqrt(1 + H^2) / (H - 1), and the
    // weight falls by the same factor. With H = 1.6469 and weight 2 on both bands this is about
    // 0.672.
    EXPECT_NEAR(e.f(1).weight(c, OPT::Phase5, OPT::IonoFree), 2.0 * (H - 1.0) / std::sqrt(1.0 + H * H), 1e-6);
}

TEST(FreqMatrices, BetweenSatelliteValuesAgainstTheSecondChannel) {
    EngineSystem e;
    FreqData& l1 = e.f(0);
    const double lambda = 299792458.0 / 1575420000.0;
    const int a = e.addSat(1), b = e.addSat(2), c = e.addSat(3);
    e.use(0, {a, b, c}, 2);
    l1.phaseSd[a] = 1.7 * lambda;
    l1.phaseSd[b] = 0.5 * lambda;
    l1.phaseSd[c] = -1.0 * lambda;
    // The reference is taken by its position in the used list, here b. Subtracting its 0.5 cycles
    // gives 1.2, 0 and -1.5 in meas, while design receives the nearest whole numbers, with -1.5
    // going to -2.
    l1.refPos = 1;
    l1.getMatIST();
    ASSERT_EQ(e.meas.nRow, 3);
    EXPECT_NEAR(e.meas(0, 0), 1.2, 1e-9);
    EXPECT_DOUBLE_EQ(e.meas(1, 0), 0.0);
    EXPECT_NEAR(e.meas(2, 0), -1.5, 1e-9);
    EXPECT_DOUBLE_EQ(e.design(0, 0), 1.0);
    EXPECT_DOUBLE_EQ(e.design(2, 0), -2.0);
}

TEST(FreqMatrices, CombinationsWithTheFirstBand) {
    EngineSystem e;
    const int c = e.addSat(1);
    const double l1 = 299792458.0 / 1575420000.0, l2 = 299792458.0 / 1227600000.0;
    // Phases of one range r with ionosphere i: L1 = r - i, L2 = r - i * (l2/l1)^2.
    const double r = 10.0, iono = 2.0;
    // With numbers: L1 = 8 and L2 = 10 - 2 * 1.6469 = 6.706. Then (1.6469 * 8 - 6.706) / 0.6469
    // returns the range 10, and (8 - 6.706) / 0.6469 the ionosphere 2.
    e.f(0).phaseSd[c] = r - iono;
    e.f(1).phaseSd[c] = r - iono * std::pow(l2 / l1, 2);
    double value = 0.0, wavelength = 0.0;
    EXPECT_DOUBLE_EQ(e.f(1).getSatMeas(static_cast<unsigned char>(c), OPT::Phase5, OPT::IonoFree, value, wavelength), l1);
    EXPECT_NEAR(value, r, 1e-9);
    // Two wavelengths come back: the return value is that of the first band, the output argument
    // that of the sum frequency, about 0.107 m.
    EXPECT_NEAR(wavelength, l1 * l2 / (l1 + l2), 1e-12);
    e.f(1).getSatMeas(static_cast<unsigned char>(c), OPT::Phase5, OPT::Ionosphere, value, wavelength);
    EXPECT_NEAR(value, iono, 1e-9);
    // The first band has no partner to combine with itself, so asking it for the combination
    // returns its plain phase, 8 m.
    e.f(0).getSatMeas(static_cast<unsigned char>(c), OPT::Phase5, OPT::IonoFree, value, wavelength);
    EXPECT_DOUBLE_EQ(value, r - iono);
}

TEST(FreqMatrices, RoundingRisk) {
    // Despite its name the function returns a probability and no density: the risk that rounding
    // picks the wrong integer. It vanishes on a whole number with little spread and is one half
    // midway between two, whichever side the value lies on.
    EXPECT_NEAR(FreqData::dnormpdf(0.0, 0.001), 0.0, 1e-12);
    EXPECT_NEAR(FreqData::dnormpdf(0.5, 0.01), 0.5, 1e-9);
    EXPECT_NEAR(FreqData::dnormpdf(-0.5, 0.01), 0.5, 1e-9);
}

TEST(FreqData, LockAdmission) {
    // rover lock, base lock, stored locks, preamble, override, rising, flags -> admitted
    struct Case {
        int roverLock, baseLock, roverStored, baseStored;
        uint8_t preamble, override, rising, flags;
        bool admitted;
    } cases[] = {
        {6000, 7000, 0, 0, 0, 0, 1, 1, true},       // both at the minimum
        {5999, 7000, 0, 0, 0, 0, 1, 1, false},      // rover below it
        {7000, 7000, 8000, 0, 0, 0, 1, 1, false},   // rover lock went down while rising
        {7000, 7000, 8000, 8000, 0, 0, 0, 1, true}, // falling locks may fall
        {7000, 7000, 6000, 0, 0, 0, 0, 1, false},   // but not rise
        {1500, 1500, 0, 0, 1, 0, 1, 1, true},       // half-cycle bits: over 1 s
        {1000, 1500, 0, 0, 1, 0, 1, 1, false},
        {1500, 1500, 0, 0, 1, 0, 1, 0, false},      // lock flag not set
        {2500, 3000, 0, 0, 1, 1, 1, 1, true},       // override window 2 s
        {1999, 3000, 0, 0, 1, 1, 1, 1, false},
    };
    // Every row gets a fresh engine, so no lock or flag carries over. The stored locks are written
    // directly in place of a store() call, and the 2000 ms window matters only in the rows with
    // the override set.
    for (const auto& k : cases) {
        EngineSystem e;
        const int c = e.addSat(1);
        FreqData& l1 = e.f(0);
        const int window = 2000;
        l1.usePreamble = &k.preamble;
        l1.lockOverride = &k.override;
        l1.lockOverrideMs = &window;
        l1.lockRising = &k.rising;
        l1.rover.lockMs[0][c] = k.roverLock;
        l1.base.lockMs[0][c] = k.baseLock;
        l1.rover.lockMsStored[0][c] = k.roverStored;
        l1.base.lockMsStored[0][c] = k.baseStored;
        l1.rover.flags[0][c] = k.flags;
        EXPECT_EQ(l1.procTTimePreamInfo(c), k.admitted) << k.roverLock << " " << k.baseLock << " " << int(k.preamble);
    }
    // The rover's block byte, when honoured.
    EngineSystem e;
    const int c = e.addSat(1);
    const uint8_t on = 1;
    // The locks are still the 10 s from addSat(), long enough by themselves, so the refusal comes
    // from the marker.
    e.f(0).lockBlock = &on;
    e.f(0).rover.marker[0][c] = 1;
    EXPECT_FALSE(e.f(0).procTTimePreamInfo(c));
}

TEST(FreqData, HalfCycleMarkersMoveTheStoredPhase) {
    const double half = 0.5 * 299792458.0 / 1575420000.0;
    // rover flags, rover flags at the store, base flags, base flags at the store -> half cycles removed
    struct Case {
        // Only a flag that changed since the store counts. Bit 2 appearing at the rover adds half
        // a wave to the stored phase, 1.0 to about 1.095 m, and bit 4 takes it off. The base
        // enters the difference with a minus sign, so there the directions are swapped.
        uint8_t rover, roverStored, base, baseStored;
        int steps;
    } cases[] = {{1, 1, 1, 1, 0}, {3, 1, 1, 1, -1}, {5, 1, 1, 1, 1}, {1, 1, 3, 1, 1}, {1, 1, 5, 1, -1}};
    for (const auto& k : cases) {
        EngineSystem e;
        const int c = e.addSat(1);
        FreqData& l1 = e.f(0);
        l1.rover.flags[0][c] = k.rover;
        l1.rover.flagsStored[0][c] = k.roverStored;
        l1.base.flags[0][c] = k.base;
        l1.base.flagsStored[0][c] = k.baseStored;
        l1.phaseSdPrev[c] = 1.0;
        l1.usePream(c);
        EXPECT_NEAR(l1.phaseSdPrev[c], 1.0 - k.steps * half, 1e-12) << int(k.rover) << " " << int(k.base);
    }
}

TEST(FreqMatrices, GatesAndEmptyMatrices) {
    EngineSystem e;
    FreqData& l1 = e.f(0);
    const int a = e.addSat(1), b = e.addSat(2);
    e.use(0, {a, b}, 2);
    l1.phaseWeight[a] = l1.phaseWeight[b] = 1.0f;
    // Fixed phases need ambiguities that were derived, and ambDerived is still 0. The refusal
    // shows as a matrix without rows whose column count is set all the same.
    l1.getWMat(TYPES::Used, OPT::FixedPhase, false, OPT::Plain, false, false);
    EXPECT_EQ(e.design.nRow, 0);
    EXPECT_EQ(e.design.nCol, 4);
    l1.ambDerived = 1;
    l1.getWMat(TYPES::Used, OPT::FixedPhase, false, OPT::Plain, true, false);
    EXPECT_EQ(e.design.nRow, 2);
    EXPECT_EQ(e.design.nCol, 6);
    const uint8_t unknown = 0;
    // An unknown bias closes the phase tasks, even though both channels still have weight and
    // status.
    l1.glnBiasKnown = &unknown;
    l1.getWMat(TYPES::Used, OPT::FloatPhase, false, OPT::Plain, false, false);
    EXPECT_EQ(e.meas.nRow, 0);

    // One marked channel leaves nothing to factor.
    l1.mark[a] = 1;
    l1.formCholForAmbRes(OPT::FloatPhase);
    EXPECT_EQ(e.design.nRow, 0);
    EXPECT_EQ(e.design.nCol, 3);
}

TEST(FreqMatrices, ObservationRowAndSecondClock) {
    EngineSystem e;
    FreqData& l2 = e.f(1);
    const int c = e.addSat(1);
    e.sys.rover.lineOfSight[c] = Vect3d(0.6, 0.0, -0.8);
    l2.phaseWeight[c] = 2.0f;
    l2.phaseSd[c] = 3.0;
    double row[6];
    EXPECT_FLOAT_EQ(l2.getMeas(row, static_cast<unsigned char>(c), OPT::Phase5, OPT::Plain, false), 2.0f);
    const double lambda2 = 299792458.0 / 1227600000.0, lambda1 = 299792458.0 / 1575420000.0;
    // The row holds wavelength, clock, the three direction components and the measurement, each
    // multiplied by the weight 2. So the direction 0.6 appears as 1.2 and the phase 3 as 6.
    const double expected[6] = {2 * lambda2, 2.0, 1.2, 0.0, -1.6, 6.0};
    for (int i = 0; i < 6; ++i)
        EXPECT_NEAR(row[i], expected[i], 1e-12) << i;

    e.use(1, {c}, 2);
    l2.formWGeomMat(TYPES::Used, OPT::Phase5, OPT::Plain, false);
    // The wavelength column is rewritten into the factor of a second clock, lambda1 / (lambda2 -
    // lambda1) = 60/17, or about 7.06 with the weight 2 still in it. The direction columns stay as
    // they were.
    l2.updateTo2If();
    ASSERT_EQ(e.design.nCol, 5);
    EXPECT_NEAR(e.design(0, 0), 2.0 * lambda1 / (lambda2 - lambda1), 1e-12);
    EXPECT_NEAR(e.design(0, 2), 1.2, 1e-12);
}

TEST(FreqMatrices, ExtraColumnsForSatelliteGroups) {
    EngineSystem e(TYPES::GLN, 4, 30);
    FreqData& l1 = e.f(0);
    int ch[3];
    for (int i = 0; i < 3; ++i) {
        // The frequency numbers are -1, 0 and 1, so every satellite has its own wavelength; the
        // first row must show the one of 1602 - 0.5625 MHz. Unit weights leave the entries
        // unscaled.
        ch[i] = e.sys.getSVCell(i + 1, i - 1, 0);
        l1.phaseWeight[ch[i]] = 1.0f;
    }
    e.use(0, {ch[0], ch[1], ch[2]}, 2);
    l1.formWGeomMeasMat(TYPES::Used, OPT::Phase5, OPT::Plain, false, true);
    ASSERT_EQ(e.design.nCol, 5);
    EXPECT_NEAR(e.design(0, 0), 299792458.0 / (1602000000.0 - 562500.0), 1e-12);
    EXPECT_TRUE(l1.observedWindUp());
    EXPECT_FALSE(e.f(2).observedWindUp());

    // BeiDou satellites in the GPS-like group get a clock of their own, unless all are.
    EngineSystem g;
    const int a = g.addSat(1), b = g.addSat(2);
    g.use(0, {a, b}, 2);
    // separateRange() receives a bare matrix without channel numbers, so the used channels are
    // indexed first; row 0 stands for a and row 1 for b.
    g.f(0).formInd(TYPES::Used, TYPES::Own);
    MatrixRTK m(81, 7, false);
    m.contiguousReset(2, 1);
    m(0, 0) = 1.0;
    m(1, 0) = 2.0;
    g.sys.channelTag[a] = g.sys.channelTag[b] = 4;
    EXPECT_EQ(g.f(0).separateRange(m), 0);
    // With both tags at 4 one clock is enough, since moving every entry to a new column would
    // leave the old one all zero. Once a has tag 0, the entry 2.0 of b moves to column 1.
    g.sys.channelTag[a] = 0;
    EXPECT_EQ(g.f(0).separateRange(m), 1);
    ASSERT_EQ(m.nCol, 2);
    EXPECT_DOUBLE_EQ(m(0, 0), 1.0);
    EXPECT_DOUBLE_EQ(m(0, 1), 0.0);
    EXPECT_DOUBLE_EQ(m(1, 0), 0.0);
    EXPECT_DOUBLE_EQ(m(1, 1), 2.0);
}

TEST(FreqMatrices, GlonassReceiverPair) {
    // Between-satellite phases that are integers once the bias of pair (1, 2) is taken out.
    EngineSystem e(TYPES::GLN, 6, 30);
    FreqData& l1 = e.f(0);
    const int numbers[5] = {-7, -3, 0, 2, 6};
    const double B = ENGINE::kGlnBiasTable[1][2];
    int ch[5];
    for (int i = 0; i < 5; ++i) {
        ch[i] = e.sys.getSVCell(i + 1, numbers[i], 0);
        e.sys.weight[ch[i]] = 1.0f;
    }
    e.use(0, {ch[0], ch[1], ch[2], ch[3], ch[4]}, 2);
    // The first channel is made the highest so that it becomes the reference; lambdaRef below is
    // its wavelength, and its integer and its bias term are both 0.
    e.sys.rover.elevation[ch[0]] = 1.0f;
    const double lambdaRef = 299792458.0 / ENGINE::frequency(TYPES::GLN, 0, numbers[0]);
    for (int i = 0; i < 5; ++i) {
        const double lambda = 299792458.0 / ENGINE::frequency(TYPES::GLN, 0, numbers[i]);
        // Each phase is a multiple of 3 cycles plus a bias that grows with the frequency distance
        // from the reference. Between numbers -7 and 6 one metre of bias makes 7.3125 MHz / c,
        // about 0.024 cycles, so the spread of numbers is what tells the pairs apart.
        l1.phaseSd[ch[i]] = (3.0 * i + (1.0 / lambda - 1.0 / lambdaRef) * B) * lambda;
    }
    const int zero = 0, four = 4;
    const uint8_t no = 0, yes = 1;
    l1.roverDeveloper = &zero;
    l1.baseDeveloper = &zero;
    l1.roverDeveloperKnown = &no;
    l1.baseDeveloperKnown = &no;
    TYPES::GnssDevelopers rover = TYPES::GnssDevelopers(0), base = TYPES::GnssDevelopers(0);
    ASSERT_TRUE(l1.getBiasDevel(rover, base));
    EXPECT_EQ(rover, 1);
    EXPECT_EQ(base, 2);
    // With the rover's maker known only its row is searched.
    l1.roverDeveloper = &four;
    l1.roverDeveloperKnown = &yes;
    ASSERT_TRUE(l1.getBiasDevel(rover, base));
    EXPECT_EQ(rover, 4);
    // Both known, or too few channels: no search.
    l1.baseDeveloperKnown = &yes;
    EXPECT_FALSE(l1.getBiasDevel(rover, base));
    l1.baseDeveloperKnown = &no;
    e.use(0, {ch[0], ch[1]}, 2);
    EXPECT_FALSE(l1.getBiasDevel(rover, base));
}

// ---- system data ----

TEST(SysData, ChannelsOfSlots) {
    // Three channels for four satellites: new slots take the next free channel, and the fourth
    // gets -1 instead of pushing another out.
    EngineSystem e(TYPES::GLN, 3, 30);
    EXPECT_EQ(e.sys.getSVCell(5, -7, 0), 0);
    EXPECT_EQ(e.sys.getSVCell(6, 1, 0), 1);
    EXPECT_EQ(e.sys.getSVCell(7, 2, 0), 2);
    EXPECT_EQ(e.sys.getSVCell(8, 0, 0), -1);
    // The same satellite with a new frequency number starts over.
    e.f(0).lockCount[1] = 9;
    e.f(2).amb[1] = 3.0;
    e.f(1).rover.cn0[TYPES::P][1] = 40;
    e.f(0).status[1] = 2;
    EXPECT_EQ(e.sys.getSVCell(6, 1, 0), 1);
    EXPECT_EQ(e.f(0).lockCount[1], 9);
    // The wavelength follows from the frequency number, so ambiguities counted with the old one
    // mean nothing any more. The satellite keeps channel 1, but its state is cleared on every
    // record and signal checked here, whereas the same number above kept the lock count.
    EXPECT_EQ(e.sys.getSVCell(6, 3, 0), 1);
    EXPECT_EQ(e.f(0).lockCount[1], 0);
    EXPECT_EQ(e.f(2).amb[1], 0.0);
    EXPECT_EQ(e.f(1).rover.cn0[TYPES::P][1], 0);
    EXPECT_EQ(e.f(0).status[1], 0);
    EXPECT_EQ(e.sys.freqNumber[1], 3);

    // A channel with no status left on any frequency is freed.
    e.f(3).status[0] = 1;
    e.sys.clean();
    EXPECT_EQ(e.sys.slotOf[0], 5);
    EXPECT_EQ(e.sys.slotOf[2], -1);
}

TEST(SysData, AzimuthMaskThroughNorth) {
    EngineSystem e;
    // A start larger than the end means the sector runs through zero: 0.1 and 6.0 rad are inside,
    // 3.0 is not. The sine of 6.0 is negative, so the angle has to be counted from 0 to 2 pi
    // before it is compared.
    const double start = 5.5, end = 0.5;
    e.sys.azimuthMaskStart = &start;
    e.sys.azimuthMaskEnd = &end;
    EXPECT_TRUE(e.sys.checkAzim(std::cos(0.1), std::sin(0.1)));
    EXPECT_FALSE(e.sys.checkAzim(std::cos(3.0), std::sin(3.0)));
    EXPECT_TRUE(e.sys.checkAzim(std::cos(6.0), std::sin(6.0)));
    const double s2 = 1.0, e2 = 2.0;
    e.sys.azimuthMaskStart = &s2;
    e.sys.azimuthMaskEnd = &e2;
    EXPECT_TRUE(e.sys.checkAzim(std::cos(1.5), std::sin(1.5)));
    EXPECT_FALSE(e.sys.checkAzim(std::cos(0.1), std::sin(0.1)));
}

TEST(SysData, WeightFloorByMode) {
    for (const auto& [mode, floor] : {std::pair{2, 0.15811388f}, std::pair{3, 0.05f}, std::pair{4, 0.05f}}) {
        EngineSystem e;
        e.weightMode = mode;
        // The two weights combine as 1 / (1/a + 1/b), so two of 0.02 would give 0.01, below the
        // floor of all three modes. The last check, with 1.0 and 0.5, gives 1 / (1 + 2) = 1/3 and
        // stays clear of it.
        e.sys.rover.weight[0] = e.sys.base.weight[0] = 0.02f;
        e.sys.formWeight(0);
        EXPECT_FLOAT_EQ(e.sys.weight[0], floor) << mode;
    }
    EngineSystem e;
    e.sys.rover.weight[0] = 1.0f;
    e.sys.base.weight[0] = 0.5f;
    e.sys.formWeight(0);
    EXPECT_FLOAT_EQ(e.sys.weight[0], 1.0f / 3.0f);
}

TEST(SysData, ChannelChecks) {
    EngineSystem e;
    const int overhead = e.sys.getSVCell(1, 0, 0), low = e.sys.getSVCell(2, 0, 0), stale = e.sys.getSVCell(3, 0, 0),
              missing = e.sys.getSVCell(4, 0, 0);
    const Vect3d up(e.position.x + 20000e3, 0.0, 0.0), horizon(e.position.x, 20000e3, 0.0);
    // All four channels first get complete data for a satellite straight overhead. Three are then
    // spoiled in one point each, so each is freed for a single reason: elevation zero, different
    // ephemeris issues at rover and base, or no position at the base.
    for (int c : {overhead, low, stale, missing}) {
        e.sys.rover.satPosition[c] = e.sys.base.satPosition[c] = up;
        e.sys.rover.iod[c] = e.sys.base.iod[c] = 7;
    }
    e.sys.rover.satPosition[low] = e.sys.base.satPosition[low] = horizon;
    e.sys.base.iod[stale] = 8;
    e.sys.base.satPosition[missing] = Vect3d();
    e.sys.checkChans();
    EXPECT_EQ(e.sys.slotOf[overhead], 1);
    EXPECT_NEAR(e.sys.rover.elevation[overhead], M_PI / 2, 1e-6);
    EXPECT_GT(e.sys.weight[overhead], 0.0f);
    EXPECT_EQ(e.sys.slotOf[low], -1);
    EXPECT_EQ(e.sys.slotOf[stale], -1);
    EXPECT_EQ(e.sys.slotOf[missing], -1);

    // A marked rover signal makes the channel suspicious.
    const uint8_t on = 1;
    e.sys.markerFlag = &on;
    // One marked signal on one record is enough, since the mark belongs to the channel of the
    // whole system.
    e.f(2).rover.marker[TYPES::P][overhead] = 1;
    e.sys.checkChans();
    EXPECT_EQ(e.sys.suspicionMark[overhead], 1);
}

TEST(SysData, CountsChannelsByKind) {
    EngineSystem e;
    // Statuses are written without filling any list, so the counts have to come from the status
    // arrays. Status 1 or more is present, 2 or more used, 3 fixed; the boolean array chooses the
    // records, and the first alone sees channels 0 and 2.
    e.f(0).status[0] = 1;
    e.f(1).status[1] = 2;
    e.f(0).status[2] = 3;
    e.f(1).status[3] = 2;
    e.f(1).mark[3] = 1;
    const bool all[5] = {true, true, true, true, true}, first[5] = {true, false, false, false, false};
    EXPECT_EQ(e.sys.getNumSV(all, TYPES::Present), 4);
    EXPECT_EQ(e.sys.getNumSV(all, TYPES::Used), 3);
    EXPECT_EQ(e.sys.getNumSV(all, TYPES::Fixed), 1);
    EXPECT_EQ(e.sys.getNumSV(all, TYPES::Marked), 1);
    EXPECT_EQ(e.sys.getNumSV(first, TYPES::Present), 2);
    EXPECT_EQ(e.sys.getNumSV(all, TYPES::Steady), 0);
}

// Second-band ambiguities from the first band and the wide lane: N2 = N1 - NW, relative to the
// reference.
TEST(SysData, WideLaneToSecondBand) {
    const double n1[3] = {0, 5, -3}, n2[3] = {0, 2, 7};
    EngineSystem e;
    for (int c = 0; c < 3; ++c)
        e.addSat(c + 1);
    e.use(0, {0, 1, 2}, 3);
    e.use(TYPES::WL12, {0, 1, 2}, 3);
    e.use(1, {0, 1, 2}, 2);
    for (int c = 0; c < 3; ++c) {
        e.f(0).amb[c] = n1[c];
        // The wide-lane values are N1 - N2, here 0, 3 and -10. Subtracting them from N1 gives N2 =
        // 0, 2, 7, and relative to channel 2 the band holds -7, -5 and 0. The returned 2 leaves
        // out the reference.
        e.f(TYPES::WL12).amb[c] = n1[c] - n2[c];
    }
    EXPECT_EQ(e.sys.ambL1WLtoL2(TYPES::WL12), 2);
    EXPECT_EQ(e.f(1).refChannel, 2);
    EXPECT_EQ(e.f(1).status[2], 3);
    EXPECT_DOUBLE_EQ(e.f(1).amb[0], n2[0] - n2[2]);
    EXPECT_DOUBLE_EQ(e.f(1).amb[1], n2[1] - n2[2]);
    EXPECT_EQ(e.f(1).status[0], 3);
    // Once fixed there, the conversion leaves the band alone.
    e.f(1).amb[0] = 99.0;
    EXPECT_EQ(e.sys.ambL1WLtoL2(TYPES::WL12), 0);
    EXPECT_DOUBLE_EQ(e.f(1).amb[0], 99.0);

    // Float conversion: only once the ambiguity task used the wide lane.
    EngineSystem f;
    for (int c = 0; c < 3; ++c)
        f.addSat(c + 1);
    f.use(0, {0, 1, 2}, 2);
    f.use(TYPES::WL12, {0, 1, 2}, 2);
    f.use(1, {0, 1, 2}, 2);
    for (int c = 0; c < 3; ++c) {
        // The common 0.25 is carried over to every second-band value and cancels against the
        // reference, so the expected differences are still whole numbers.
        f.f(0).amb[c] = n1[c] + 0.25;
        f.f(TYPES::WL12).amb[c] = n1[c] - n2[c];
        // The elevation rises with the channel number, which makes channel 2 the reference at the
        // end.
        f.sys.rover.elevation[c] = static_cast<float>(c + 1) * 0.3f;
    }
    f.sys.floatL1WLtoL2(TYPES::WL12);
    EXPECT_EQ(f.f(1).usedMark, 0);
    f.f(TYPES::WL12).usedMark = 1;
    f.sys.floatL1WLtoL2(TYPES::WL12);
    EXPECT_EQ(f.f(1).usedMark, 1);
    // Converted against channel 0, then referred to the highest channel (2).
    EXPECT_DOUBLE_EQ(f.f(1).amb[1], n2[1] - n2[2]);
    EXPECT_DOUBLE_EQ(f.f(1).amb[2], 0.0);
    EXPECT_EQ(f.f(1).refChannel, 2);
}

TEST(SysData, MelbourneWuebbenaFiltersGiveTheWideLaneAmbiguity) {
    EngineSystem e;
    const double l1 = 299792458.0 / 1575420000.0, l2 = 299792458.0 / 1227600000.0, r = 7.3;
    const int a = e.addSat(1), b = e.addSat(2);
    e.use(0, {a, b}, 2);
    e.use(1, {a, b}, 2);
    const int n1[2] = {5, -4}, n2[2] = {2, 3};
    for (int i = 0; i < 2; ++i) {
        const int c = i == 0 ? a : b;
        // The range r is in every code and phase and cancels, which leaves N1 - N2: 5 - 2 = 3 for
        // a and -4 - 3 = -7 for b.
        e.f(0).rangeSd[c] = e.f(1).rangeSd[c] = r;
        e.f(0).phaseSd[c] = r + n1[i] * l1;
        e.f(1).phaseSd[c] = r + n2[i] * l2;
    }
    // b gets twice the weight of a and must therefore be named the best channel of the first
    // filter set.
    e.sys.weight[b] = 2.0f;
    // Channel 5 has a history but is not in use, so its filter has to be emptied; otherwise a
    // later satellite there would start from old samples. The second set has no used band behind
    // it and reports -1.
    e.sys.mw[0][5].count = 3;
    EXPECT_EQ(e.sys.updateMW(), 2);
    EXPECT_NEAR(e.sys.mw[0][a].val, 3.0, 1e-9);
    EXPECT_NEAR(e.sys.mw[0][b].val, -7.0, 1e-9);
    EXPECT_EQ(e.sys.mw[0][5].count, 0);
    EXPECT_EQ(e.sys.bestMwChannel[0], b);
    EXPECT_EQ(e.sys.bestMwChannel[1], -1);
}

}  // namespace
