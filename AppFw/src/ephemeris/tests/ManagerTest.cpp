/*
 * Exercises the two layers that serve broadcast ephemerides. SvEphManager takes records by put,
 * and a satellite's data becomes available once approximation has run for its system. SvManager
 * sits on top: it is given that manager by setInternalManager, and its own approximation then
 * builds an index keyed by system and number. The order is therefore put, manager approximation,
 * SvManager approximation, query, and several tests stop between these steps to pin down what an
 * early query returns. The SBAS service table is shared by the whole process, so a test that
 * changes it must put it back.
 */
#include <gtest/gtest.h>

#include "Records.h"
#include "ephemeris/SvManager.h"

namespace {

using namespace testrec;

// GLONASS record of a slot on a channel, tb at 36000 s of day 100.
GlnEphData glnOn(int fcn, int tb = 36000) {
    // toe follows tb at a fixed 18 s, so a later tb moves both: 36900 gives 36918.
    GlnEphData r = glnRecord();
    r.fcn = static_cast<int16_t>(fcn);
    r.tb = tb;
    r.toe = tb + 18;
    return r;
}

TEST(SvEphManager, RoutesRecordsToTheirSystems) {
    SvEphManager m(2);
    // The same GPS-type record goes to either system by its satellite number alone: 182 is still
    // GPS, 183 is already QZSS.
    m.put(182, gpsRecord());
    m.put(183, gpsRecord());
    EXPECT_NE(m.find(SAT_GPS, 182), nullptr);
    EXPECT_EQ(m.find(SAT_QZSS, 182), nullptr);
    EXPECT_NE(m.find(SAT_QZSS, 183), nullptr);
    EXPECT_EQ(m.addSv(SAT_NONE, 1), nullptr);
    EXPECT_EQ(m.addSv(9, 1), nullptr);
    // Storing is not enough to serve: find sees the record at once, but isDataAvailable stays
    // false until approximation has run for that very system. Running it for GPS leaves QZSS 183
    // unavailable.
    EXPECT_FALSE(m.isDataAvailable(SAT_GPS, 182));
    m.approximation(gpsAt(2150, 0), SAT_GPS);
    EXPECT_TRUE(m.isDataAvailable(SAT_GPS, 182));
    EXPECT_FALSE(m.isDataAvailable(SAT_QZSS, 183));
    // In checkIod -1 matches nothing, and the record's issue 45 must be named. In svPos below, -1
    // means that no particular issue is asked for.
    EXPECT_FALSE(m.checkIod(SAT_GPS, 182, -1));
    EXPECT_TRUE(m.checkIod(SAT_GPS, 182, 45));
    SvPosOut p;
    EXPECT_EQ(m.svPos(SAT_GPS, 182, gpsAt(2150, 7200), p, -1), kEphOk);
    EXPECT_EQ(m.svPos(SAT_GPS, 5, gpsAt(2150, 7200), p, -1), kEphNoIssue);
    EXPECT_EQ(m.timeScale(8), TS_GPS);
    EXPECT_EQ(m.timeScale(7), TS_GPS);
    EXPECT_EQ(m.timeScale(5), TS_BEIDOU);
    EXPECT_EQ(m.timeScale(1), TS_GLONASS);

    // The sevens are markers: a failed call returns -1 and must leave the array alone. After
    // success both entries are written, the second as 0 because only one record was stored.
    unsigned crc[2] = {7, 7};
    EXPECT_EQ(m.getBeidouCrc(3, crc), -1);
    EXPECT_EQ(crc[0], 7u);
    m.put(3, bdsRecord());
    m.approximation(gpsAt(0, 0), SAT_BEIDOU);
    EXPECT_EQ(m.getBeidouCrc(3, crc), 0);
    EXPECT_EQ(crc[0], calc_iod_crc(bdsRecord()));
    EXPECT_EQ(crc[1], 0u);

    // With this mode on, a record whose health is not zero still yields a position.
    m.setSpecMode(true);
    GpsEphData sick = gpsRecord();
    sick.health = 0x20;
    m.put(7, sick);
    m.approximation(gpsAt(2150, 0), SAT_GPS);
    EXPECT_EQ(m.svPos(SAT_GPS, 7, gpsAt(2150, 7200), p, -1), kEphOk);
}

TEST(SvEphManager, GlonassChannelsFollowTheLatestRecord) {
    SvEphManager m(2);
    // Listing slots gives them no channel while no record is stored: the lookup by channel returns
    // 0, and getGloFreq returns false without touching its output, so the 99 survives.
    m.updateGloSvList({1, 2, 3});
    EXPECT_EQ(m.getGloNum(-4), 0);
    int fcn = 99;
    EXPECT_FALSE(m.getGloFreq(1, fcn));
    EXPECT_EQ(fcn, 99);

    m.put(1, glnOn(-4));
    // Both slots claim channel -4 and the later put wins. Slot 1 keeps its record but loses the
    // channel, and with it the right to be served, hence kEphNoIssue below.
    m.put(5, glnOn(-4));
    m.approximation(gloAt(100, 0), SAT_GLONASS);
    SvPosOut p;
    EXPECT_EQ(m.getGloNum(-4), 5);
    EXPECT_EQ(m.svPos(SAT_GLONASS, 1, gloAt(100, 36000), p, -1), kEphNoIssue);
    EXPECT_FALSE(m.isDataAvailable(SAT_GLONASS, 1));
    EXPECT_EQ(m.svPos(SAT_GLONASS, 5, gloAt(100, 36000), p, -1), kEphOk);
    int cur, prev;
    // getIssue looks at the issue in use and finds none for slot 1, while getIssueEx still reports
    // the stored one by its tb, 36000. findUsed and find differ in the same way.
    m.getIssue(SAT_GLONASS, 1, cur, prev);
    EXPECT_EQ(cur, -1);
    m.getIssueEx(SAT_GLONASS, 1, cur, prev);
    EXPECT_EQ(cur, 36000);
    EXPECT_EQ(m.findUsed(SAT_GLONASS, 1), nullptr);
    EXPECT_NE(m.find(SAT_GLONASS, 1), nullptr);
    // Hands the channel back to slot 1 without a new record, which in turn makes slot 5
    // unavailable.
    m.updateUsedGlo(1, gloAt(100, 0));
    EXPECT_TRUE(m.isDataAvailable(SAT_GLONASS, 1));
    EXPECT_FALSE(m.isDataAvailable(SAT_GLONASS, 5));

    // A duplicate is not stored but still claims the channel.
    m.put(5, glnOn(-4));
    EXPECT_EQ(m.find(SAT_GLONASS, 5)->ephCount(), 1);
    EXPECT_EQ(m.getGloNum(-4), 5);

    // A satellite that moved from channel 2 to 3 is found under 2 while that entry lasts.
    m.put(7, glnOn(2));
    m.put(7, glnOn(3, 36900));
    EXPECT_TRUE(m.getGloFreq(7, fcn));
    EXPECT_EQ(fcn, 2);
    // Clearing removes the channel entries but not the stored records. The update for slot 7 can
    // therefore rebuild its entry without another put, and now takes channel 3 from the newest
    // record.
    m.clearGloSvList();
    EXPECT_EQ(m.getGloNum(3), 0);
    m.updateGloSvList({7});
    EXPECT_TRUE(m.getGloFreq(7, fcn));
    EXPECT_EQ(fcn, 3);
}

TEST(SvEphManager, RelativisticTermAndSbasServices) {
    SvEphManager m(2);
    const Vect3d pos(2.0e7, 1.0e7, 0.0), vel(100.0, 0.0, 3000.0);
    EXPECT_EQ(m.getRelCor(SAT_GLONASS, pos, vel), 0.0);
    EXPECT_EQ(m.getRelCor(SAT_SBAS, pos, vel), 0.0);
    EXPECT_EQ(m.getRelCor(SAT_NAVIC, pos, vel), 0.0);
    // Position and velocity are perpendicular, so their dot product and the correction are zero
    // even for a system that has the term.
    EXPECT_EQ(m.getRelCor(SAT_GPS, Vect3d(1, 0, 0), Vect3d(0, 1, 0)), 0.0);
    // The term is -2 (r · v) / c². Here r · v = 2.0e7 * 100 + 1.0e7 * 0 + 0 * 3000 = 2.0e9, which
    // gives about -4.45e-8 s.
    EXPECT_DOUBLE_EQ(m.getRelCor(SAT_GALILEO, pos, vel), -2.0 * 2.0e9 / 8.987551787368176e16);

    SvEphManager other(2);
    EXPECT_EQ(SvEphManager::getSbasId(131), SBAS_WAAS);
    m.setSbasId(131, SBAS_EGNOS);
    EXPECT_EQ(SvEphManager::getSbasId(131), SBAS_EGNOS);
    EXPECT_EQ(SvEphManager::getSbasId(139), SBAS_OTHER);
    other.setSbasId(131, SBAS_WAAS);  // process-wide: leave it as the table has it
}

TEST(SvManager, NothingBeforeApproximation) {
    SvManager s;
    SvEphManager m(2);
    m.put(5, gpsRecord());
    m.approximation(gpsAt(2150, 0), SAT_GPS);
    const SvManager::MainIdx key{SV_GPS, 5};
    POS_CRT p;
    // With no manager set, queries return neutral values: an illegal index, issue -1, a correction
    // of 0.0 and POS_NOT_AVAILABLE. A correction of 0.0 thus does not prove that data was there.
    EXPECT_TRUE(s.getEphIdx(SV_GPS, 5) == SvManager::ILLEGAL_IDX);
    EXPECT_EQ(s.getIssueEx(key, EPH_CURRENT), -1);
    EXPECT_EQ(s.computeEphTimeCor(key, 7200, IONO_FREE, EPH_CURRENT), 0.0);
    EXPECT_EQ(s.computeEphPosition(key, 7200, p, true, EPH_CURRENT), POS_NOT_AVAILABLE);
    s.setInternalManager(&m);
    // Setting the manager does not build the index, even though the manager already has a selected
    // issue. Only the approximation below makes the key known.
    EXPECT_EQ(s.computeEphPosition(key, 7200, p, true, EPH_CURRENT), POS_NOT_AVAILABLE);
    s.approximation(gpsAt(2150, 7000));
    EXPECT_TRUE(s.getEphIdx(SV_GPS, 5) == key);
    EXPECT_EQ(s.computeEphPosition(key, 7200, p, true, EPH_CURRENT), POS_OK);
}

TEST(SvManager, IndexesIssuesAndServesTheirAges) {
    SvEphManager m(2);
    SvManager s;
    s.setInternalManager(&m);
    m.put(5, gpsRecord());
    m.approximation(gpsAt(2150, 0), SAT_GPS);
    s.approximation(gpsAt(2150, 7000));
    const SvManager::MainIdx key{SV_GPS, 5};
    EXPECT_EQ(s.getEphSvData(key).issue[0], 45);
    // 65535 marks an empty previous issue of an indexed satellite, whereas a satellite that is not
    // indexed at all reads 0.
    EXPECT_EQ(s.getEphSvData(key).issue[1], 65535);
    EXPECT_EQ(s.getEphSvData(SvManager::MainIdx{SV_GPS, 6}).issue[0], 0);
    EXPECT_EQ(s.getIssueEx(key, EPH_CURRENT), 45);
    POS_CRT p;
    EXPECT_EQ(s.computeEphPosition(key, 7200, p, false, EPH_PREVIOUS), POS_NOT_AVAILABLE);
    // 9301 s past second 7200 the issue still exists but has aged out, so the status differs from
    // that of the missing previous issue above.
    EXPECT_EQ(s.computeEphPosition(key, 7200 + 9301, p, false, EPH_CURRENT), POS_TOO_OLD);
    ASSERT_EQ(s.computeEphPosition(key, 7200, p, true, EPH_CURRENT), POS_OK);
    EXPECT_NE(p.vx, 0.0);

    SV_ID id{SV_GPS, 5};
    // The drift is a by-product of computeEphTimeCor and reads 0.0 until that has run. At 7300 the
    // clock is 100 s past its reference: 1.0e-4 + 1.0e-12 * 100 = 1.000001e-4 s.
    EXPECT_EQ(s.computeEphTimeCorDt(id, EPH_CURRENT, 0), 0.0);
    EXPECT_NEAR(s.computeEphTimeCor(id, 7300, IONO_NONE, EPH_CURRENT, 0), 1.0e-4 + 1.0e-12 * 100, 1e-18);
    EXPECT_DOUBLE_EQ(s.computeEphTimeCorDt(id, EPH_CURRENT, 0), 1.0e-12);
    EXPECT_NE(s.getRelCor(id, 7300, EPH_CURRENT, 0), 0.0);
    // The last argument decides both answers here: 0 is available even with EPH_PREVIOUS, 1 is not
    // even with EPH_CURRENT.
    EXPECT_TRUE(s.isEphPosAvailable(id, EPH_PREVIOUS, 0));
    EXPECT_FALSE(s.isEphPosAvailable(id, EPH_CURRENT, 1));
    // A new approximation discards the remembered drift, even for an unchanged time.
    s.approximation(gpsAt(2150, 7000));
    EXPECT_EQ(s.computeEphTimeCorDt(id, EPH_CURRENT, 0), 0.0);
}

TEST(SvManager, GlonassByChannelInKilometres) {
    SvEphManager m(2);
    SvManager s;
    s.setInternalManager(&m);
    m.put(3, glnOn(-2));
    m.approximation(gloAt(100, 0), SAT_GLONASS);
    // GPS time of 10:00 Moscow on day 100: 07:00 UTC plus the leap seconds.
    const util::DateTime gps = gloAt(100, 36000).addSeconds(-10800 + 18);
    // The time passed is second 36000 - 10800 + 18 = 25218 of the day, in GPS time.
    s.approximation(gps);
    // GLONASS keys carry the channel, not the slot, so the number may be negative. getSvNum leads
    // back to slot 3.
    const SvManager::MainIdx key{SV_GLONASS, -2};
    EXPECT_EQ(s.getEphSvData(key).issue[0], 40);
    EXPECT_EQ(s.getSvNum(key), 3);
    EXPECT_EQ(s.getGlnNumFrq(-2), 3);
    POS_CRT p;
    ASSERT_EQ(s.computeEphPosition(key, 36000, p, true, EPH_CURRENT), POS_OK);
    SvPosOut full;
    ASSERT_EQ(m.svPos(SAT_GLONASS, 3, gloAt(100, 36000), full, -1), kEphOk);
    // Only the position is scaled to kilometres; the velocity keeps the unit that svPos delivers.
    EXPECT_DOUBLE_EQ(p.x, full.pos[0] / 1000.0);
    EXPECT_DOUBLE_EQ(p.vx, full.vel[0]);
    EXPECT_EQ(s.getGpsRelCor(key, 36000, EPH_CURRENT), 0.0);
    EXPECT_NE(s.computeEphTimeCor(key, 36000, IONO_FREE, EPH_CURRENT), 0.0);

    // A slot without a channel is not indexed.
    m.clearGloSvList();
    // The index is a snapshot, so it has to be rebuilt before the cleared channel shows.
    s.approximation(gps);
    EXPECT_TRUE(s.getEphIdx(SV_GLONASS, -2) == SvManager::ILLEGAL_IDX);
}

TEST(SvManager, TimesOfWeekAndDayNearTheReference) {
    SvManager s;
    const SvManager::MainIdx gps{SV_GPS, 1};
    // 10 s before the end of week 2150: second 5 lies in the next week.
    s.approximation(util::GpsWeekSecond(2150, 604790).toDateTime());
    // The week is the one that puts the second nearest to the reference: 5 lies 15 s ahead in week
    // 2151 but 604785 s back in week 2150.
    util::GpsWeekSecond t = util::GpsWeekSecond::fromDateTime(s.getDateTime(gps, 5));
    EXPECT_EQ(t.week(), 2151);
    EXPECT_EQ(t.second(), 5);
    // 10 s after the start of a week: a second 5 s before the end lies in the week before.
    s.approximation(util::GpsWeekSecond(2151, 10).toDateTime());
    t = util::GpsWeekSecond::fromDateTime(s.getDateTime(gps, 604795));
    EXPECT_EQ(t.week(), 2150);
    // BeiDou counts 14 s behind: its reference second is 14 s earlier.
    t = util::GpsWeekSecond::fromDateTime(s.getDateTime(SvManager::MainIdx{SV_BEIDOU, 1}, 100));
    // The reference of second 10 becomes -4, that is 604796 of week 2150. Second 100 is then 104 s
    // ahead, across the week boundary.
    EXPECT_EQ(t.week(), 2151);
    EXPECT_EQ(t.second(), 100);
    // GLONASS: the reference moves by 10800 - 18 s before the day is taken.
    s.approximation(util::DateTime(util::Date(2024, 6, 24), util::Time(20, 50, 0)));
    // 20:50:00 plus 10782 s is 23:49:42, so second 100 is nearest just after midnight, on the
    // 25th.
    const util::DateTime g = s.getDateTime(SvManager::MainIdx{SV_GLONASS, 1}, 100);
    EXPECT_EQ(g.date().day(), 25);
    EXPECT_DOUBLE_EQ(g.time().toSecondOfDay(), 100);
    s.approximation(util::DateTime(util::Date(2024, 6, 24), util::Time(20, 59, 0)));
    // Here the reference becomes 23:58:42, second 86322. Second 86000 is 322 s earlier on the same
    // day.
    EXPECT_EQ(s.getDateTime(SvManager::MainIdx{SV_GLONASS, 1}, 86000).date().day(), 24);
}

TEST(SvManager, SbasIssuesComeBackWhole) {
    SvEphManager m(2);
    SvManager s;
    s.setInternalManager(&m);
    SbasEphData r;
    r.week = 2150;
    r.rxTow = 86384 + 2;
    r.t0 = 86384;
    r.x = 4.2e7;
    r.agf0 = 1.0e-6f;
    m.put(131, r);
    m.approximation(gpsAt(0, 0), SAT_SBAS);
    s.approximation(gpsAt(2150, 86390));
    const SvManager::MainIdx key{SV_SBAS, 131};
    // The index keeps the SBAS issue divided by 16, 86384 / 16 = 5399, since the full value would
    // exceed the 65535 that marks an empty entry. getIssueEx multiplies it back without loss
    // because t0 is a multiple of 16.
    EXPECT_EQ(s.getEphSvData(key).issue[0], 86384 / 16);
    EXPECT_EQ(s.getIssueEx(key, EPH_CURRENT), 86384);
    EXPECT_NEAR(s.computeEphTimeCor(key, 86390, IONO_NONE, EPH_CURRENT), 1.0e-6, 1e-12);
    POS_CRT p;
    EXPECT_EQ(s.computeEphPosition(key, 86390, p, false, EPH_CURRENT), POS_OK);
}

}  // namespace
