/*
 * Runs RtkUtilsImp against a small SvEphManager to check how satellite positions are computed and
 * how two receiver states are brought onto one broadcast issue. The store is filled with put and
 * approximation before the utilities use it. One-satellite RecStates then go through synchPosData
 * or packSvPos, and the tests read back position, validity flag and issue.
 */
#include <gtest/gtest.h>

#include <memory>

#include "Records.h"
#include "positioningCorrectionSubsystem/RtkUtilsImp.h"

namespace {

void setTime(RecState& e, const util::DateTime& t) {
    e.year = t.date().year();
    e.month = t.date().month();
    e.day = t.date().day();
    e.msOfDay = static_cast<int>(t.time().toSecondOfDay() * 1000.0 + 0.5);
    e.hasData = true;
}

void oneSat(RecState& e, int system, int sv, int iod) {
    e.numSat = 1;
    // The only satellite has index 0, so groups up to its own start at 0 and later ones at 1.
    // Group 2, for example, gives 0, 0, 0, 1 and so on, which leaves the other groups empty.
    const int group = SatObsState::groupOf(static_cast<uint8_t>(system));
    for (int g = 0; g < rtkstate::kGroups; ++g)
        e.sysStart[g] = g <= group ? 0 : 1;
    SatObsState& s = e.sat[0];
    s.reset();
    s.sv = sv;
    s.system = static_cast<uint8_t>(system);
    s.valid = true;
    s.svPosValid = true;
    s.iod = iod;
    s.svPos[0] = 123.0;  // a position that a recomputation replaces
    s.pr[0] = 22000000.0;
    s.prState[0] = rtkstate::kValid;
    // Comes last, once the start indices and the satellite's number are in place.
    e.fillInd();
}

}  // namespace

// Satellites of an epoch are moved onto the issue of the partner's record; a pair that cannot
// share an issue loses both positions.
TEST(RtkUtilsImp, SynchronisesOntoThePartnersIssue) {
    using namespace testrec;
    auto store = std::make_shared<SvEphManager>(2);
    store->put(7, gpsRecord());
    store->approximation(gpsAt(2150, 7200), SAT_GPS);
    store->put(1, bdsRecord());
    store->approximation(gpsAt(2206, 7200), SAT_BEIDOU);
    const util::DateTime tGps = gpsAt(2150, 7300), tBds = gpsAt(2206, 7300);
    SvClockOut clock;
    // BeiDou time runs 14 s behind GPS time, hence the shift. The issue found here feeds the
    // BeiDou case below, so the table needs no fixed number for it.
    ASSERT_EQ(store->svClock(SAT_BEIDOU, 1, tBds.addSeconds(-14), clock, -1), 0);
    const int bdsIssue = clock.iod;
    RtkUtilsImp utils(store);

    struct Case {
        const char* name;
        int system, sv, iod, partnerIod;
        bool partnerHasIt;
        int leap, partnerLeap;
        bool epochKeeps, epochRecomputed, partnerKeeps;
        int iodAfter;
    };
    // With the partner's issue unknown, only the epoch loses its position and its issue becomes
    // -1. With differing leap seconds both sides lose theirs. The BeiDou record is stored under 1,
    // though the states carry channel 96.
    const Case cases[] = {
        {"same issue", 5, 7, 45, 45, true, 18, 18, true, false, true, 45},
        {"only in the epoch", 5, 7, 44, 45, false, 18, 18, true, false, true, 44},
        {"onto the partner's issue", 5, 7, 44, 45, true, 18, 18, true, true, true, 45},
        {"partner's issue unknown", 5, 7, 45, 46, true, 18, 18, false, false, true, -1},
        {"GLONASS, leap seconds differ", 6, 3, 10, 10, true, 18, 17, false, false, false, -1},
        {"BeiDou carried as GPS-like channel 96", 11, 96, -5, bdsIssue, true, 18, 18, true, true, true, bdsIssue},
    };
    for (const Case& k : cases) {
        RecState e, p;
        setTime(e, k.system == 11 ? tBds : tGps);
        setTime(p, k.system == 11 ? tBds : tGps);
        oneSat(e, k.system, k.sv, k.iod);
        // A partner without the satellite gets the next number instead, so it still holds one
        // satellite but no match.
        oneSat(p, k.system, k.partnerHasIt ? k.sv : k.sv + 1, k.partnerIod);
        e.leapSeconds = static_cast<int8_t>(k.leap);
        p.leapSeconds = static_cast<int8_t>(k.partnerLeap);
        utils.synchPosData(e, p);
        EXPECT_EQ(e.sat[0].svPosValid, k.epochKeeps) << k.name;
        EXPECT_EQ(e.sat[0].svPos[0] != 123.0, k.epochRecomputed) << k.name;
        EXPECT_EQ(p.sat[0].svPosValid, k.partnerKeeps) << k.name;
        EXPECT_EQ(e.sat[0].iod, k.iodAfter) << k.name;
    }
}

TEST(RtkUtilsImp, TravelTimeOfARecord) {
    using namespace testrec;
    auto store = std::make_shared<SvEphManager>(2);
    store->put(7, gpsRecord());
    store->approximation(gpsAt(2150, 7200), SAT_GPS);
    RtkUtilsImp utils(store);
    const util::DateTime t = gpsAt(2150, 7300);
    SvPosDataOut atT, atEmission;
    ASSERT_EQ(utils.svPos(SAT_GPS, 7, t, 18, 0.0, atT, -1), 0);
    // The same 22000000 m that oneSat puts into the first pseudorange, about 0.073 s of travel.
    ASSERT_EQ(utils.svPos(SAT_GPS, 7, t, 18, 22000000.0 / kSpeedOfLight, atEmission, -1), 0);

    RecState e;
    oneSat(e, 5, 7, -1);
    SatObsState& s = e.sat[0];
    ASSERT_EQ(utils.packSvPos(SAT_GPS, 7, t, 18, s, 2, -1), 0);  // measType 2: no travel time
    EXPECT_DOUBLE_EQ(s.svPos[0], atT.position[0]);
    ASSERT_EQ(utils.packSvPos(SAT_GPS, 7, t, 18, s, 0, -1), 0);
    EXPECT_DOUBLE_EQ(s.svPos[0], atEmission.position[0]);
    EXPECT_DOUBLE_EQ(s.dtsv, (atEmission.clkBias + atEmission.relCor) * kSpeedOfLight);

    s.prState[0] = 1;  // present, not to be used: no travel time known
    // The satellite still holds the result of the successful call above, so these checks show that
    // a failure clears the old position instead of leaving it in use.
    EXPECT_NE(utils.packSvPos(SAT_GPS, 7, t, 18, s, 0, -1), 0);
    EXPECT_FALSE(s.svPosValid);
    EXPECT_EQ(s.iod, -1);
    // Number 8 was never put into the store.
    EXPECT_EQ(utils.svPos(SAT_GPS, 8, t, 18, 0.0, atT, -1), 1);
}
