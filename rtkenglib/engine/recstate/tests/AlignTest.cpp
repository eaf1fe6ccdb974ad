#include <gtest/gtest.h>

#include <cstring>

#include "recstate/RecState.h"

namespace {

using namespace rtkstate;

// Adds a satellite with valid pseudorange and phase in the given slots.
SatObsState& add(RecState& r, int system, int sv, std::initializer_list<int> slots) {
    SatObsState& s = r.sat[r.numSat++];
    s.sv = sv;
    s.system = static_cast<uint8_t>(system);
    s.valid = true;
    for (int k : slots) {
        s.pr[k] = 2e7 + k;
        s.ph[k] = 1e8 + k;
        s.prState[k] = s.phState[k] = kValid;
    }
    return s;
}

TEST(Align, KindEmulationPerGroup) {
    RecState r;
    add(r, 5, 1, {0, 2, 3});  // L1C only in the group, L2 has both kinds
    add(r, 5, 2, {0, 2});
    add(r, 6, 3, {1});  // GLONASS: L1P only
    add(r, 7, 4, {0});  // BeiDou is left alone
    r.updateData(false, 0.0);
    EXPECT_EQ(r.sat[0].prState[1], kValid);
    EXPECT_EQ(r.sat[0].pr[1], 2e7);
    EXPECT_EQ(r.sat[1].phState[1], kValid);
    EXPECT_EQ(r.sat[1].prState[3], 0);  // L2 has both kinds in the group: untouched
    EXPECT_EQ(r.sat[2].prState[0], kValid);
    EXPECT_EQ(r.sat[2].pr[0], 2e7 + 1);
    EXPECT_EQ(r.sat[3].prState[1], 0);

    // With mixing, L2C-only satellites get an L2P with the phase shifted.
    r.updateData(true, 0.25);
    EXPECT_EQ(r.sat[1].prState[3], kValid);
    EXPECT_EQ(r.sat[1].ph[3], 1e8 + 2 - 0.25);
    EXPECT_EQ(r.sat[0].ph[3], 1e8 + 3);
}

TEST(Align, AnnouncedGlonassBiases) {
    RecState r;
    r.refStationId = 7;
    add(r, 6, 3, {0, 1, 2});
    add(r, 5, 4, {0});
    BiasData b;
    b.slotOn[0] = 1;
    b.slotOn[2] = 1;
    b.bias[0] = 1.5;
    b.kind = 1;
    b.refStationId = 7;
    r.update(b, true);  // not valid: nothing
    EXPECT_EQ(r.sat[0].pr[0], 2e7);
    b.valid = 1;
    r.update(b, true);
    EXPECT_EQ(r.sat[0].pr[0], 2e7 - 1.5);
    EXPECT_EQ(r.sat[0].prState[1], 0);  // slot switched off
    EXPECT_EQ(r.sat[0].prState[2], kValid);
    EXPECT_EQ(r.sat[1].pr[0], 2e7);  // GPS untouched
    b.refStationId = 8;
    r.update(b, false);  // station not checked: applied again
    EXPECT_EQ(r.sat[0].pr[0], 2e7 - 3.0);
    r.update(b, true);  // another station's biases empty the epoch
    EXPECT_EQ(r.numSat, 0);
    EXPECT_EQ(r.sat[0].sv, 0);
}

TEST(Align, QzssL2PFromL2C) {
    RecState r;
    SatObsState& q = add(r, 4, 90, {2});
    q.bnc[2] = 1234;
    q.ttState[2] = kValid;
    add(r, 5, 5, {2});
    r.emulateQzssL2P(0.0);
    EXPECT_EQ(q.pr[3], q.pr[2]);
    EXPECT_EQ(q.ph[3], q.ph[2]);
    EXPECT_EQ(q.prState[3], kValid);
    EXPECT_EQ(q.ttState[3], kValid);
    EXPECT_EQ(q.bnc[3], 1234);
    for (const uint8_t* st : {q.ttState, q.snState, q.bnState, q.dpState, q.prState, q.phState, q.fgState}) {
        EXPECT_EQ(st[2], kPresent);
    }
    EXPECT_EQ(q.bnc[2], kEmptyLock);
    EXPECT_EQ(r.sat[1].prState[3], 0);
}

TEST(Align, BdsGenerationsAndStatistics) {
    RecState r;
    r.fillBdsPhase3(0);
    for (int i = 0; i < kBdsPrns; ++i) {
        ASSERT_EQ(r.bdsB2Choice[i], -2);
    }
    r.fillBdsPhase3(0x7fffffffffff0000ULL);
    EXPECT_FALSE(r.bdsPhase3[15]);
    EXPECT_TRUE(r.bdsPhase3[16]);
    EXPECT_TRUE(r.bdsPhase3[62]);
    EXPECT_EQ(r.bdsB2Choice[16], -3);
    EXPECT_EQ(r.bdsB2Choice[0], -2);

    add(r, 7, 10, {0, 2}).svPosValid = true;
    add(r, 7, 30, {0, 2, 3}).svPosValid = true;
    add(r, 8, 11, {0, 4}).svPosValid = true;
    add(r, 8, 12, {0});  // no satellite position: not counted
    RecState::SignalStats s;
    s.galSats = 99;
    r.statsBdsGal(s);
    EXPECT_EQ(s.galSats, 1);
    EXPECT_EQ(s.galSlot[4], 1);
    EXPECT_EQ(s.bdsSats, 2);
    EXPECT_EQ(s.bdsSlot[0], 2);
    EXPECT_EQ(s.bdsSlot[2], 1);  // slot 3
    EXPECT_EQ(s.bdsSlot2, 1);
    EXPECT_EQ(s.bdsSlot2Phase3, 1);
}

TEST(Align, OneSatelliteDecisions) {
    struct Case {
        int kind;
        int stored;
        double slot4;  // pseudorange that slot 4 ends with
    };
    for (const Case& c : {Case{1, 0, 2e7 + 4}, Case{2, 2, 2e7 + 1}, Case{3, 1, 2e7 + 3}}) {
        RecState r;
        SatObsState& s = add(r, 8, 5, {1, 3, 4});
        s.updateGal(c.kind, r.galE5Choice);
        EXPECT_EQ(r.galE5Choice[4], c.stored) << c.kind;
        EXPECT_EQ(s.pr[4], c.slot4) << c.kind;
        EXPECT_EQ(s.prState[1] + s.phState[1] + s.prState[3] + s.phState[3], 0) << c.kind;
    }
    RecState r;
    SatObsState& s = add(r, 8, 5, {1, 3});
    s.updateGal(0, r.galE5Choice);
    EXPECT_EQ(s.prState[1], kValid);
    EXPECT_EQ(r.galE5Choice[4], -1);

    SatObsState& b = add(r, 7, 20, {2, 3});
    b.updateBds(1, r.bdsB2Choice);
    EXPECT_EQ(b.pr[2], 2e7 + 3);
    EXPECT_EQ(b.prState[3], 0);
    EXPECT_EQ(r.bdsB2Choice[19], 1);
}

TEST(Align, GalileoPairBySatelliteAndThenByReference) {
    RecState rover, base;
    add(rover, 8, 1, {1, 4});
    add(rover, 8, 2, {3});
    add(rover, 8, 3, {});
    add(base, 8, 1, {4});
    add(base, 8, 2, {3});
    add(base, 8, 9, {1});
    rover.fillInd();
    base.fillInd();
    base.updateGal(rover, 0, false);
    EXPECT_TRUE(base.galAligned && rover.galAligned);
    // E1: slot 4 is the only source usable in both.
    EXPECT_EQ(base.galE5Choice[0], 0);
    EXPECT_EQ(rover.galE5Choice[0], 0);
    EXPECT_EQ(rover.sat[0].prState[1], 0);
    EXPECT_EQ(rover.sat[0].prState[4], kValid);
    // E2: slot 3 moved to slot 4 in both.
    EXPECT_EQ(base.galE5Choice[1], 1);
    EXPECT_EQ(rover.sat[1].pr[4], 2e7 + 3);
    // E9 only in the base, E3 only in the rover with nothing usable: kind 2.
    EXPECT_EQ(base.galE5Choice[8], 2);
    EXPECT_EQ(rover.galE5Choice[2], 2);

    // A second call changes nothing.
    RecState before = rover;
    base.updateGal(rover, 3, false);
    EXPECT_EQ(std::memcmp(before.galE5Choice, rover.galE5Choice, sizeof rover.galE5Choice), 0);

    // A new rover epoch receives the aligned base's decisions.
    RecState next;
    add(next, 8, 2, {3});
    add(next, 8, 1, {1, 3, 4});
    next.fillInd();
    base.updateGal(next, 0, false);
    EXPECT_TRUE(next.galAligned);
    EXPECT_EQ(next.galE5Choice[1], 1);
    EXPECT_EQ(next.sat[0].pr[4], 2e7 + 3);
    EXPECT_EQ(next.galE5Choice[0], 0);
    EXPECT_EQ(next.sat[1].pr[4], 2e7 + 4);
}

TEST(Align, GalileoAutomaticChoiceWithMarks) {
    RecState rover, base;
    rover.e5Slot1Mark = 'a';
    add(rover, 8, 1, {1, 3});
    add(base, 8, 1, {1, 3});
    rover.fillInd();
    base.fillInd();
    // Slot 1 is common but marked, so slot 3 is chosen.
    EXPECT_EQ(base.chooseE5(rover, false), 3);
    base.updateGal(rover, 0, false);
    EXPECT_EQ(base.galE5Choice[0], 1);
    EXPECT_EQ(rover.galE5Choice[0], 1);
    EXPECT_EQ(rover.e5Slot1Mark, 0);

    // Nothing usable anywhere: 3.
    RecState a, b;
    add(a, 8, 1, {});
    a.fillInd();
    b.fillInd();
    EXPECT_EQ(a.chooseE5(b, false), 3);
    // Code only: a slot without phase is usable.
    RecState c, d;
    SatObsState& s = add(c, 8, 4, {});
    s.prState[1] = kValid;
    c.fillInd();
    d.fillInd();
    EXPECT_EQ(c.chooseE5(d, true), 2);
    EXPECT_EQ(c.chooseE5(d, false), 3);
}

TEST(Align, BeiDouPair) {
    RecState base, rover;
    base.fillBdsPhase3(0x7fffffffffff0000ULL);
    rover.fillBdsPhase3(0x7fffffffffff0000ULL);
    add(base, 7, 10, {2});     // second generation, B2 in slot 2 in both
    add(rover, 7, 10, {2});
    add(base, 7, 30, {2, 3});  // third generation: rover has only slot 3
    add(rover, 7, 30, {3});
    add(rover, 7, 40, {3});  // rover only
    base.fillInd();
    rover.fillInd();
    base.updateBds(rover, true, false, OPT::B2All, 0.5, 0.25, 0.125, true);
    EXPECT_TRUE(base.bdsAligned && rover.bdsAligned);
    EXPECT_EQ(base.bdsB2Choice[9], 0);
    EXPECT_EQ(base.sat[0].pr[2], 2e7 + 2 + 0.125);  // B2I offset on the second generation
    EXPECT_EQ(base.bdsB2Choice[29], 1);
    EXPECT_EQ(base.sat[1].pr[2], 2e7 + 3 + 0.5);  // slot 3 (with the B2a offset) moved in
    EXPECT_EQ(rover.sat[1].pr[2], 2e7 + 3);
    EXPECT_EQ(rover.sat[1].prState[3], 0);
    EXPECT_EQ(rover.bdsB2Choice[39], 1);  // decided by itself

    // The next rover epoch takes the base's decisions.
    RecState next;
    next.fillBdsPhase3(0x7fffffffffff0000ULL);
    add(next, 7, 30, {2, 3});
    add(next, 7, 10, {2, 3});
    next.fillInd();
    base.updateBds(next, true, false, OPT::B2All, 0, 0, 0, false);
    EXPECT_EQ(next.bdsB2Choice[29], 1);
    EXPECT_EQ(next.sat[0].pr[2], 2e7 + 3);
    EXPECT_EQ(next.bdsB2Choice[9], 0);
    EXPECT_EQ(next.sat[1].prState[3], 0);
    EXPECT_EQ(next.sat[1].pr[2], 2e7 + 2);
}

TEST(Align, BeiDouAutomaticModeDropsMixedB2) {
    RecState base, rover;
    for (RecState* r : {&base, &rover}) {
        r->fillBdsPhase3(0x7fffffffffff0000ULL);
        add(*r, 7, 10, {2});  // second generation, slot 2 in both
        add(*r, 7, 30, {3});  // third generation, slot 3 only
        r->fillInd();
    }
    base.updateBds(rover, true, false, OPT::B2Auto, 0, 0, 0, false);
    // No third-generation satellite had slot 2 in both, one had slot 3: the second generation goes.
    for (RecState* r : {&base, &rover}) {
        EXPECT_EQ(r->sat[0].prState[2], 0);
        EXPECT_EQ(r->sat[1].prState[2], kValid);
    }

    // Mode 2 keeps second generation only.
    RecState b2, r2;
    for (RecState* r : {&b2, &r2}) {
        r->fillBdsPhase3(0x7fffffffffff0000ULL);
        add(*r, 7, 10, {2});
        add(*r, 7, 30, {2});
        r->fillInd();
    }
    b2.updateBds(r2, true, false, OPT::B2Phase2, 0, 0, 0, false);
    EXPECT_EQ(r2.sat[0].prState[2], kValid);
    EXPECT_EQ(r2.sat[1].prState[2], 0);
}

}  // namespace
