/*
 * Checks the record that holds one receiver epoch: its optional side arrays, its reset, its
 * satellite index tables and the steps that move observations between signal slots. Tests that
 * need satellites get them from epoch(), which resets a record, fills it in system order and
 * builds the index; observe() then marks single slots as present. Presence is carried by the flags
 * rather than the values, so both are compared. The Galileo test works on two epochs at once,
 * because the E5 choice has to agree between them.
 */
#include <gtest/gtest.h>

#include <memory>

#include "pppRecState.h"

namespace {

using ppp::RecState;
using ppp::SatObsState;
using ppp::VALID;

// Epoch with the given (system code, number) records, in system order.
std::unique_ptr<RecState> epoch(std::initializer_list<std::pair<int, int>> sats, bool ext = false,
                                bool eph = false) {
    auto e = std::make_unique<RecState>(ext, eph);
    // The reset has to come before the fill, because reset(false) wipes satellite numbers and
    // systems.
    e->reset(false);
    int i = 0;
    int counts[4] = {};
    for (auto [code, n] : sats) {
        e->sat[i].number = n;
        e->sat[i].system = static_cast<uint8_t>(code);
        ++counts[e->sat[i].sys()];
        ++i;
    }
    // first[] describes each system as one contiguous run of records, so the caller must list the
    // satellites grouped by system. For GPS 1, GPS 2 and GLONASS 3 the counts are 2, 1, 0, 0 and
    // first becomes 0, 2, 3, 3, 3.
    e->first[0] = 0;
    for (int s = 0; s < 4; ++s) {
        e->first[s + 1] = e->first[s] + counts[s];
    }
    e->fillInd();
    return e;
}

void observe(SatObsState& s, int slot, double range, double phase) {
    s.range[slot] = range;
    s.rangeFlag[slot] = VALID;
    s.phase[slot] = phase;
    s.phaseFlag[slot] = VALID;
    // The signal strength encodes the slot it was written to, so after a move it tells where the
    // data came from: 40 found in slot 1 means a copy from slot 0.
    s.snr[slot] = static_cast<uint8_t>(40 + slot);
    s.snrFlag[slot] = VALID;
}

TEST(PppRecState, SideArraysFollowConstructionCopyAndAssignment) {
    RecState bare(false, false);
    EXPECT_EQ(bare.ext, nullptr);
    EXPECT_EQ(bare.ephChanges, nullptr);
    RecState copy(bare);
    EXPECT_EQ(copy.ext, nullptr);

    RecState full(true, true);
    full.reset(false);
    EXPECT_EQ(full.ext[5].orbitClockQuality, -1.0);
    EXPECT_EQ(full.ext[5].tail, -2);
    full.ext[3].clockCorrection = 1.5;
    full.ephChanges[3].values[6] = 9;
    full.timeOfDay = 1234;

    RecState full2(full);
    ASSERT_NE(full2.ext, nullptr);
    EXPECT_NE(full2.ext, full.ext);
    EXPECT_EQ(full2.ext[3].clockCorrection, 1.5);
    EXPECT_EQ(full2.ephChanges[3].values[6], 9);

    bare = full;
    EXPECT_EQ(bare.timeOfDay, 1234);
    EXPECT_EQ(bare.ext, nullptr);  // ext is not created on assignment
    ASSERT_NE(bare.ephChanges, nullptr);
    EXPECT_NE(bare.ephChanges, full.ephChanges);
    EXPECT_EQ(bare.ephChanges[3].values[6], 9);

    // Assigning from a record without ephemeris changes keeps the target's array allocated but
    // zeroes it, so the 9 copied above must not survive.
    RecState noEph(true, false);
    bare = noEph;
    ASSERT_NE(bare.ephChanges, nullptr);
    EXPECT_EQ(bare.ephChanges[3].values[6], 0);
}

TEST(PppRecState, ResetKeepsSatellitesOnRequest) {
    auto e = epoch({{5, 3}, {6, 7}}, true, true);
    e->ext[0].clockCorrection = 2.0;
    e->ephChanges[1].values[0] = 4;
    observe(e->sat[0], 0, 2e7, 1e8);
    // With true, the satellites and their observations stay, while the side arrays and the
    // epoch-wide fields go back to their defaults.
    e->reset(true);
    EXPECT_EQ(e->sat[0].number, 3);
    EXPECT_EQ(e->sat[0].rangeFlag[0], VALID);
    EXPECT_EQ(e->ext[0].clockCorrection, 0.0);
    EXPECT_EQ(e->ephChanges[1].values[0], 0);
    EXPECT_EQ(e->leapSeconds, 18);
    EXPECT_EQ(e->dynamics, 'D');
    EXPECT_EQ(e->galileoE5Choice[35], -1);
    EXPECT_EQ(e->biasSetNumber, -1);
    EXPECT_EQ(e->position.time, -1);
    e->reset(false);
    EXPECT_EQ(e->sat[0].number, 0);
    EXPECT_EQ(e->sat[0].system, ppp::EMPTY_SYSTEM);
    EXPECT_EQ(e->sat[0].rangeFlag[0], 0);
    EXPECT_EQ(e->sat[0].range[0], 2e7);  // values stay, their flags say absent
    EXPECT_EQ(e->sat[0].trackTime[0], 60000);
    EXPECT_EQ(e->sat[0].ephemerisValid, 1);
    EXPECT_EQ(e->sat[0].iod, -1);
}

TEST(PppRecState, IndexTablesAndNumbering) {
    auto none = epoch({});
    for (int s = 0; s < 4; ++s) {
        for (int n = 0; n < ppp::MAX_NUMBER; ++n) {
            EXPECT_EQ(none->index[s][n], 0xFF);
        }
    }
    // The tables are addressed by system and by number minus one, and hold the position in sat[].
    // GLONASS 24 is the fourth record, so index[1][23] is 3; 0xFF marks a satellite that is not in
    // the epoch.
    auto e = epoch({{5, 1}, {4, 81}, {9, 82}, {6, 24}, {7, 61}, {8, 36}});
    EXPECT_EQ(e->index[0][0], 0);
    EXPECT_EQ(e->index[0][80], 1);
    EXPECT_EQ(e->index[1][23], 3);
    EXPECT_EQ(e->index[2][60], 4);
    EXPECT_EQ(e->index[3][35], 5);
    EXPECT_EQ(e->sat[2].sys(), 0);  // any code other than 6, 7, 8 is GPS-like

    // Large satellite numbers are folded into a small channel range: 193 becomes 72 and 120
    // becomes 33, while 5 stays 5. getGpsSV() undoes the folding, and getGpsID() gives the system
    // code that belongs to a channel, or 0 for channel 50.
    EXPECT_EQ(RecState::getGpsChan(193), 72);
    EXPECT_EQ(RecState::getGpsChan(120), 33);
    EXPECT_EQ(RecState::getGpsChan(5), 5);
    EXPECT_EQ(RecState::getGpsSV(72), 193);
    EXPECT_EQ(RecState::getGpsSV(33), 120);
    EXPECT_EQ(RecState::getGpsID(72), 4);
    EXPECT_EQ(RecState::getGpsID(32), 5);
    EXPECT_EQ(RecState::getGpsID(50), 0);
}

TEST(PppRecState, SlotMovesFillMissingKinds) {
    auto e = epoch({{5, 1}, {5, 2}, {6, 3}});
    observe(e->sat[0], 0, 100.0, 500.0);
    observe(e->sat[0], 2, 101.0, 400.0);
    observe(e->sat[1], 2, 102.0, 410.0);
    observe(e->sat[1], 3, 103.0, 420.0);  // L2P for one satellite only
    observe(e->sat[2], 1, 104.0, 430.0);  // GLONASS L1P only
    e->updateData(true, 0.25);
    EXPECT_EQ(e->sat[0].rangeFlag[1], VALID);
    // The 40 shows that slot 1 was filled from slot 0.
    EXPECT_EQ(e->sat[0].snr[1], 40);
    EXPECT_EQ(e->sat[0].range[1], 100.0);
    EXPECT_EQ(e->sat[1].rangeFlag[1], 0);  // copied absent slot of the second satellite
    // Band 1 has L2P somewhere: no band copy, but L2C goes to L2P with the phase shift.
    EXPECT_EQ(e->sat[0].rangeFlag[3], VALID);
    EXPECT_EQ(e->sat[0].phase[3], 400.0 - 0.25);
    // A measured L2P is not overwritten by the L2C of the same satellite, which would have given
    // 102.
    EXPECT_EQ(e->sat[1].range[3], 103.0);
    // For GLONASS the fill also works from slot 1 to slot 0.
    EXPECT_EQ(e->sat[2].rangeFlag[0], VALID);
    EXPECT_EQ(e->sat[2].range[0], 104.0);
    EXPECT_TRUE(e->hasFreq(1));
    EXPECT_FALSE(e->hasFreq(2));

    auto q = epoch({{5, 1}, {4, 75}});
    observe(q->sat[0], 2, 1.0, 2.0);
    observe(q->sat[1], 2, 3.0, 4.0);
    // This is a move, not a copy: the QZSS satellite (code 4) gets its slot 2 data in slot 3 with
    // the phase lowered from 4.0 to 3.5, and slot 2 is then marked unusable with its track time
    // set back. The GPS satellite keeps its L2C and gains no L2P.
    q->emulateQzssL2P(0.5);
    EXPECT_EQ(q->sat[0].rangeFlag[3], 0);
    EXPECT_EQ(q->sat[1].rangeFlag[3], VALID);
    EXPECT_EQ(q->sat[1].phase[3], 3.5);
    EXPECT_EQ(q->sat[1].rangeFlag[2], ppp::NOT_USABLE);
    EXPECT_EQ(q->sat[1].snr2Flag[2], ppp::NOT_USABLE);
    EXPECT_EQ(q->sat[1].trackTime[2], 60000);
}

TEST(PppRecState, GlonassBiasSetAndNonL1) {
    auto e = epoch({{5, 1}, {6, 2}});
    observe(e->sat[0], 0, 100.0, 1.0);
    observe(e->sat[1], 0, 200.0, 1.0);
    observe(e->sat[1], 2, 300.0, 1.0);
    ppp::BiasData b;
    b.valid = 1;
    b.flag[0] = 1;
    b.value[0] = 1.5;
    b.identity = 1;
    // The set number has to match the one stored in the epoch; a differing number empties the
    // epoch instead of correcting it, as the end of this test shows.
    b.number = e->biasSetNumber;
    e->update(b, true);
    // The bias is subtracted, 200 - 1.5, and just from the GLONASS satellite.
    EXPECT_EQ(e->sat[1].range[0], 198.5);
    EXPECT_EQ(e->sat[1].rangeFlag[2], 0);  // flag 0: slot dropped
    EXPECT_EQ(e->sat[0].range[0], 100.0);

    observe(e->sat[1], 2, 300.0, 1.0);
    observe(e->sat[1], 4, 300.0, 1.0);
    e->resetGlnNonL1();
    EXPECT_EQ(e->sat[1].rangeFlag[2] + e->sat[1].phaseFlag[4], 0);
    EXPECT_EQ(e->sat[1].rangeFlag[0], VALID);

    b.number = 7;  // another set: the epoch is emptied
    e->update(b, true);
    EXPECT_EQ(e->count(), 0);
    EXPECT_EQ(e->sat[1].number, 0);
}

TEST(PppRecState, GalileoAlignmentOfTwoEpochs) {
    // PRN 1: L1P in both -> kind 2. PRN 2: L2P in both, E5 in both -> kind 1. PRN 3: L2P in both, no E5
    // -> kind 3. PRN 4: nothing alternative, no E5 -> kind 2. PRN 5 only in this epoch.
    auto a = epoch({{8, 1}, {8, 2}, {8, 3}, {8, 4}, {8, 5}});
    auto b = epoch({{8, 4}, {8, 3}, {8, 2}, {8, 1}});
    auto both = [&](int prn, int slot, double r) {
        observe(a->sat[prn - 1], slot, r, r + 1);
        // The second epoch lists the satellites in reverse, so the record is looked up through the
        // index. Its values are 10 higher, which tells the two epochs apart after the move.
        observe(b->sat[b->index[3][prn - 1]], slot, r + 10, r + 11);
    };
    both(1, 1, 11.0);
    both(2, 3, 23.0);
    both(2, 4, 24.0);
    both(3, 3, 33.0);
    a->updateGal(*b, 0);
    // The recorded choice is not the kind itself: kind 1 is stored as 0, kind 3 as 1 and kind 2 as
    // 2, while -1 stays for a satellite missing from the other epoch. Whatever was chosen ends up
    // in slot 4, so PRN 1 carries its L1P range of 11 there and its slot 1 is cleared.
    EXPECT_EQ(a->galileoE5Choice[0], 2);
    EXPECT_EQ(a->sat[0].range[4], 11.0);
    EXPECT_EQ(a->sat[0].rangeFlag[1], 0);
    EXPECT_EQ(a->galileoE5Choice[1], 0);
    EXPECT_EQ(a->sat[1].rangeFlag[3], 0);
    EXPECT_EQ(a->sat[1].range[4], 24.0);
    EXPECT_EQ(a->galileoE5Choice[2], 1);
    EXPECT_EQ(a->sat[2].range[4], 33.0);
    EXPECT_EQ(b->galileoE5Choice[2], 1);
    EXPECT_EQ(b->sat[1].range[4], 43.0);
    EXPECT_EQ(a->galileoE5Choice[3], 2);
    EXPECT_EQ(a->galileoE5Choice[4], -1);

    // The other epoch follows the recorded choices.
    auto c = epoch({{8, 3}, {8, 1}});
    observe(c->sat[0], 3, 7.0, 8.0);
    a->updateGalExt(*c);
    EXPECT_EQ(c->galileoE5Choice[2], 1);
    EXPECT_EQ(c->sat[0].range[4], 7.0);
    // PRN 1 has no observations in this epoch, yet the choice is taken over.
    EXPECT_EQ(c->galileoE5Choice[0], 2);
}

TEST(PppRecState, MotionsShiftEverySatellite) {
    auto e = epoch({{5, 1}});
    e->timeOfDay = 250;  // a quarter turn at 1 Hz
    // At 250 ms and 1 Hz the angle is pi/2, so a radius of 2 gives x = 0 and y = 2, and the x
    // velocity is -2 * 2 pi = -4 pi.
    e->moveCir(2.0, 1.0, 0.0, 3.0);
    EXPECT_NEAR(e->sat[0].satPosition.x, 0.0, 1e-12);
    EXPECT_NEAR(e->sat[0].satPosition.y, 2.0, 1e-12);
    EXPECT_NEAR(e->sat[0].satPosition.z, 3.0, 1e-12);
    EXPECT_NEAR(e->sat[0].satVelocity.x, -4.0 * M_PI, 1e-12);
    e->move(Vect3d(1, 1, 1), Vect3d(0, 0, 1));
    // Record 113 was not filled by epoch(), so the shift does not stop at the listed satellites.
    // Its y is 2 from the circle plus 1 from this move.
    EXPECT_NEAR(e->sat[113].satPosition.y, 3.0, 1e-12);
    EXPECT_NEAR(e->sat[113].satVelocity.z, 1.0, 1e-12);
}

}  // namespace
