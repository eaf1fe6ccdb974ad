/*
 * Checks the receiver state record through its public members, from starting values, reset and
 * copying to signal screening, satellite motion and the printed dump. Each test fills its own
 * records by hand, so none depends on another. Validity sits in state bytes kept apart from the
 * measured values, which is why many checks expect a cleared state beside an unchanged number. The
 * states are unsigned, so a sum of zero proves that each one is clear.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "recstate/RecState.h"

namespace {

using namespace rtkstate;

TEST(RecState, Defaults) {
    const RecState r;
    EXPECT_EQ(r.developer, 6);
    EXPECT_EQ(r.towMs, -1);
    EXPECT_EQ(r.leapSeconds, 18);
    EXPECT_EQ(r.dynamics, 'D');
    EXPECT_EQ(r.pos.posWeight, 0.3);
    EXPECT_EQ(r.pos.accuracy, -1.0f);
    EXPECT_EQ(r.pos.solTime, -1);
    EXPECT_EQ(r.refStationId, -1);
    EXPECT_EQ(r.physStationId, -1);
    EXPECT_EQ(r.auxSigma, -1.0f);
    EXPECT_FALSE(r.extObs);
    EXPECT_FALSE(r.ephChanges);
    for (int g = 0; g < kGroups; ++g) {
        for (int n = 0; n < kMaxSvNumber; ++n) {
            // 0xFF marks a satellite number without a record. ASSERT ends the test at the first
            // bad entry instead of reporting every one.
            ASSERT_EQ(r.svIndex[g][n], 0xFF);
        }
    }
    for (int i = 0; i < kBdsPrns; ++i) {
        // -1 means that no alignment decision has been stored yet.
        ASSERT_EQ(r.bdsB2Choice[i], -1);
    }
    for (int i = 0; i < kGalPrns; ++i) {
        ASSERT_EQ(r.galE5Choice[i], -1);
    }
    for (const SatObsState& s : r.sat) {
        ASSERT_EQ(s.system, kNoSystem);
        ASSERT_EQ(s.iod, -1);
        ASSERT_EQ(s.bnc[3], kEmptyLock);
        ASSERT_EQ(s.enabled, 1);
    }
    // The first argument allocates extObs and the second ephChanges; a default record has neither.
    const RecState with(true, true);
    ASSERT_TRUE(with.extObs && with.ephChanges);
    EXPECT_EQ(with.extObs[113].w, -1.0);
    EXPECT_EQ(with.ephChanges[0].b[1], 0);
}

TEST(RecState, ResetKeepsSatellitesOnRequestAndNeverTheIndex) {
    RecState r;
    r.numSat = 2;
    r.sysStart[1] = 1;
    r.sat[0].sv = 5;
    r.sat[0].system = 5;
    r.sat[0].pr[0] = 2e7;
    r.sat[0].prState[0] = kValid;
    r.sat[1].sv = 3;
    r.sat[1].system = 6;
    // The index is addressed by group and satellite number less one, and holds the position in
    // sat. System 5 is group 0 and system 6 group 1, so satellite 3 of system 6 lands in
    // svIndex[1][2] with position 1.
    r.fillInd();
    r.galAligned = true;
    r.useCount = 4;
    r.reset(true);
    EXPECT_EQ(r.numSat, 0);
    EXPECT_EQ(r.sysStart[1], 0);
    EXPECT_FALSE(r.galAligned);
    EXPECT_EQ(r.useCount, 4);  // belongs to the ring buffer
    EXPECT_EQ(r.sat[0].sv, 5);
    EXPECT_EQ(r.svIndex[0][4], 0);
    EXPECT_EQ(r.svIndex[1][2], 1);
    // Without the keep request the satellite numbers and states are cleared too, but the index
    // still points at the old position until fillInd runs again.
    r.reset(false);
    EXPECT_EQ(r.sat[0].sv, 0);
    EXPECT_EQ(r.sat[0].prState[0], 0);
    EXPECT_EQ(r.sat[0].pr[0], 2e7);  // values stay, only their states go
    EXPECT_EQ(r.svIndex[0][4], 0);
    // With numSat back at zero the rebuild finds no satellite, so the old entry returns to 0xFF.
    r.fillInd();
    EXPECT_EQ(r.svIndex[0][4], 0xFF);
}

TEST(RecState, CopyHandlesTheSideArrays) {
    RecState withEph(false, true);
    withEph.ephChanges[7].a[1] = 42;
    withEph.msOfDay = 1234;
    withEph.sat[3].pr[2] = 7.5;
    withEph.useCount = 2;

    RecState plain;
    plain = withEph;  // allocates the array it lacks
    ASSERT_TRUE(plain.ephChanges);
    EXPECT_EQ(plain.ephChanges[7].a[1], 42);
    EXPECT_EQ(plain.msOfDay, 1234);
    EXPECT_EQ(plain.sat[3].pr[2], 7.5);
    EXPECT_EQ(plain.useCount, 2);

    RecState source;
    // The target keeps its allocation and only the contents are zeroed, so old ephemeris changes
    // cannot pass for those of the new epoch.
    plain = source;  // zeroes an array the source lacks
    ASSERT_TRUE(plain.ephChanges);
    EXPECT_EQ(plain.ephChanges[7].a[1], 0);

    RecState ext(true, false);
    ext.extObs[2].v[0] = 9.0;
    const RecState copied(ext);
    EXPECT_FALSE(copied.extObs);  // never allocated by a copy
    RecState target(true, false);
    // Assignment does copy extObs when both sides already own the array, unlike the copy
    // construction above.
    target = ext;
    EXPECT_EQ(target.extObs[2].v[0], 9.0);
    // Self-assignment through a second name must leave the side array intact.
    RecState& same = target;
    target = same;
    EXPECT_EQ(target.extObs[2].v[0], 9.0);
}

TEST(RecState, ChannelNumbering) {
    struct Case {
        int channel, number, id;
    };
    // The cases are the two ends of each range, where a wrong offset shows first: channels 33 to
    // 71 add 87, 72 to 85 add 97, and 86 to 95 add 107.
    for (const Case& c : {Case{1, 1, 5}, Case{32, 32, 5}, Case{33, 120, 0}, Case{71, 158, 0}, Case{72, 169, 10},
                          Case{85, 182, 10}, Case{86, 193, 4}, Case{95, 202, 4}, Case{96, 301, 11}}) {
        EXPECT_EQ(RecState::getGpsSV(c.channel), c.number) << c.channel;
        EXPECT_EQ(RecState::getGpsChan(c.number), c.channel) << c.number;
        EXPECT_EQ(RecState::getGpsID(c.channel), c.id) << c.channel;
    }
    // These numbers map one way only: 159 gives channel 72, yet channel 72 gives back 169.
    for (int n = 159; n <= 168; ++n) {
        EXPECT_EQ(RecState::getGpsChan(n), n - 87);
    }
}

TEST(RecState, FlagsFrequenciesAndGlonassBands) {
    RecState r;
    r.numSat = 2;
    SatObsState& g = r.sat[0];
    g.sv = 1;
    g.system = 5;
    g.valid = true;
    SatObsState& glo = r.sat[1];
    glo.sv = 2;
    glo.system = 6;
    // Every slot starts valid, so any state found clear later was cleared by the call under test.
    for (int k = 0; k < kSlots; ++k) {
        g.prState[k] = g.phState[k] = g.dpState[k] = kValid;
        glo.prState[k] = glo.phState[k] = glo.dpState[k] = kValid;
    }
    // A slot survives only with both 0x8000 and 0x0040 set; the next two slots lack one bit each.
    g.fg[0] = 0x8040;  // both bits: kept
    g.fgState[0] = kValid;
    g.fg[1] = 0x8000;  // bit 6 clear
    g.fgState[1] = kValid;
    g.fg[2] = 0x0040;  // bit 15 clear
    g.fgState[2] = kValid;
    g.fg[3] = 0;  // flag word not valid: left alone
    g.fgState[3] = kPresent;
    r.checkFlags();
    EXPECT_EQ(g.phState[0], kValid);
    EXPECT_EQ(g.phState[1] + g.prState[1] + g.dpState[1], 0);
    EXPECT_EQ(g.phState[2] + g.prState[2] + g.dpState[2], 0);
    EXPECT_EQ(g.phState[3], kValid);
    EXPECT_EQ(glo.phState[1], kValid);  // not in use: not checked

    r.resetGlnNonL1();
    EXPECT_EQ(glo.prState[1], kValid);
    for (int k = 2; k < kSlots; ++k) {
        EXPECT_EQ(glo.prState[k] + glo.phState[k] + glo.dpState[k], 0);
    }
    EXPECT_EQ(g.prState[4], kValid);

    // Only phases count for a band.
    RecState c;
    // A slot is twice the band plus the kind, so slot 4 belongs to L3 and slot 3 to L2. The range
    // alone in slot 4 does not count.
    c.numSat = 1;
    c.sat[0].prState[4] = kValid;
    c.sat[0].phState[3] = kValid;
    EXPECT_FALSE(c.hasFreq(TYPES::L3));
    EXPECT_TRUE(c.hasFreq(TYPES::L2));
    EXPECT_FALSE(c.hasFreq(TYPES::L1));
}

TEST(RecState, SlotCopies) {
    SatObsState s;
    s.pr[0] = 1.0;
    s.ph[0] = 10.0;
    s.bnc[0] = 500;
    s.prState[0] = s.phState[0] = kValid;
    // Arguments are source band and kind, then target band and kind: 1 * 2 + 1 is slot 3.
    s.moveSlot(0, 0, 1, 1);
    EXPECT_EQ(s.pr[3], 1.0);
    EXPECT_EQ(s.ph[3], 10.0);
    EXPECT_EQ(s.bnc[3], 500);
    EXPECT_EQ(s.phState[3], kValid);
    EXPECT_EQ(s.prState[0], kValid);  // the source stays
    // Here both bands come first, then both kinds, so slot 0 goes to slot 4 and the phase becomes
    // 10.0 - 2.5 = 7.5.
    s.updateData(0, 2, 0, 0, 2.5);
    EXPECT_EQ(s.ph[4], 7.5);
    s.clearSlot(2, 0);
    EXPECT_EQ(s.prState[4] + s.phState[4], 0);
    EXPECT_EQ(s.bnc[4], kEmptyLock);
    EXPECT_EQ(s.ph[4], 7.5);
}

TEST(RecState, MovesAndSeed) {
    RecState r;
    r.sat[113].svPos[0] = 1.0;
    // Both vectors are added to what the record holds: 1.0 + 1 gives the 2.0 expected below.
    r.move(Vect3d(1, 2, 3), Vect3d(0.5, 0, 0));
    EXPECT_EQ(r.sat[113].svPos[0], 2.0);
    EXPECT_EQ(r.sat[0].svPos[2], 3.0);  // every record, used or not
    EXPECT_EQ(r.sat[5].svVel[0], 0.5);

    RecState c;
    c.msOfDay = 250;
    // At 250 ms and one turn per second the angle is 90 degrees, so radius 2.0 lies wholly on the
    // second axis. The speed is 2 * pi * 2.0, pointing along the negative first axis.
    c.moveCir(2.0, 1.0, 0.0, 0.1);  // a quarter turn
    EXPECT_NEAR(c.sat[0].svPos[0], 0.0, 1e-12);
    EXPECT_NEAR(c.sat[0].svPos[1], 2.0, 1e-12);
    EXPECT_NEAR(c.sat[0].svPos[2], 0.1, 1e-12);
    EXPECT_NEAR(c.sat[0].svVel[0], -4 * M_PI, 1e-12);
    EXPECT_NEAR(c.sat[0].svVel[1], 0.0, 1e-12);

    // An up offset of the L1 phase centre moves the seeded point down along the vertical.
    RecState s;
    // The offset is in millimetres, so 100.0 lowers the height by 0.1 m.
    s.antenna.pco[0][2] = 100.0;
    const Vect3d p(4000000.0, 1000000.0, 4800000.0);
    s.seed(p, 0.02);
    Vect3d llhP, llhS;
    p.xyzllh(llhP);
    s.pos.xyz.xyzllh(llhS);
    EXPECT_NEAR(llhP.hgt - llhS.hgt, 0.1, 1e-6);
    EXPECT_NEAR(llhP.lat, llhS.lat, 1e-12);
    // The weight is the inverse of the second argument, 1 / 0.02 = 50. A seeded position is
    // flagged as such without counting as valid.
    EXPECT_EQ(s.pos.posWeight, 50.0);
    EXPECT_TRUE(s.pos.seeded);
    EXPECT_FALSE(s.pos.posValid);
}

TEST(RecState, PrintedDump) {
    RecState r;
    r.developer = 3;
    r.msOfDay = 1500;
    r.numSat = 2;
    r.sat[0].sv = 4;
    r.sat[0].system = 6;
    // Frequency numbers are indexed by satellite number less one, so this entry belongs to
    // satellite 4 and prints as 4(-2).
    r.glnFreqNum[3] = -2;
    r.sat[0].valid = true;
    r.sat[1].sv = 12;
    r.sat[1].system = 5;
    // Capture must begin before print and ends when the text is fetched.
    testing::internal::CaptureStdout();
    r.print();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.substr(0, 2), "3 ");
    EXPECT_NE(out.find("     1.500     -0.001 0 "), std::string::npos);
    EXPECT_NE(out.find("\n 4(-2) 12 \n"), std::string::npos);
    EXPECT_NE(out.find("\nR 4\n1 0 0   4 "), std::string::npos);
    // Satellite 12 still appears in the satellite list above; only its detail block is left out.
    EXPECT_EQ(out.find("G12"), std::string::npos);  // not valid
}

}  // namespace
