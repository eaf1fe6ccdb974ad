/*
 * Tests how the output record counts its memory, cleans itself and fills the exchange and extern
 * records, how a channel view binds to receiver arrays, and how the RMS manager scales a
 * covariance. Each test builds its own epoch record with makeEpochData, so no state passes between
 * tests. Within a test the steps build on one another: extern records are filled from one output
 * record before and after its status changes, and the RMS manager keeps its counts and hold
 * coefficient from call to call, so the order of calls decides the expected numbers.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "core/DataOut.h"
#include "core/EpochData.h"
#include "core/FreqData.h"
#include "core/RmsModel.h"
#include "core/SysData.h"
#include "core/tests/EpochDataFixture.h"

using namespace epoch_fixture;

namespace {

// Elements 1 to 3 share xyz equally, so their sum is xyz and the u of the RMS model is its square
// root, 0.2 m for 0.04. Element 0 gets a large value that must not show up in the expected
// factors.
void setCovariance(Matrix3& m, double xyz) {
    m.zeros();
    m(0, 0) = 4.0;
    for (int i = 1; i < 4; ++i)
        m(i, i) = xyz / 3.0;
}

}  // namespace

TEST(DataOut, BuildsCleanAndCountsItsMemory) {
    auto e = makeEpochData();
    UserData::DataOut slow(*e, false);
    EXPECT_EQ(slow.nFreq, e->freqCount);
    EXPECT_EQ(slow.capacity(), 320);
    ASSERT_NE(slow.chanAmbiguity, nullptr);
    const int matrices = slow.covariance.memory() + slow.dopMatrix.memory() + slow.catcherCovariance.memory() +
                         slow.velocityCovariance.memory();
    // 2240 is 7 x 320 and 1280 is 4 x 320; the second term belongs to the slow record, which has
    // chanAmbiguity. The fast record below expects 7 x 342 = 2394 on top of the same matrix total.
    EXPECT_EQ(slow.memorySize, matrices + 13 * e->freqCount + 2240 + 1280);
    EXPECT_EQ(slow.fixConsistent, 1);
    EXPECT_EQ(slow.refStationId, -1);
    EXPECT_EQ(slow.fixLevelOut, 4);
    EXPECT_EQ(slow.taskType, 0);
    EXPECT_EQ(slow.dopMatrix.nRow, 4);

    auto x = makeEpochData(true);
    UserData::DataOut fast(*x, true);
    EXPECT_EQ(fast.capacity(), 342);
    EXPECT_EQ(fast.chanAmbiguity, nullptr);
    EXPECT_EQ(fast.taskType, 1);
    EXPECT_EQ(fast.memorySize, matrices + 13 * x->freqCount + 2394);

    // clean keeps the age, the engine number and the GGA text.
    slow.status = 4;
    slow.correctionAge = 1200;
    slow.engineNumber = 2;
    slow.position = Vect3d(1.0, 2.0, 3.0);
    slow.freqUsed[3] = 1;
    std::strcpy(slow.ggaText, "kept");
    slow.clean();
    EXPECT_EQ(slow.status, 0);
    EXPECT_EQ(slow.position.x, 0.0);
    EXPECT_EQ(slow.freqUsed[3], 0);
    EXPECT_EQ(slow.correctionAge, 1200);
    EXPECT_EQ(slow.engineNumber, 2);
    EXPECT_STREQ(slow.ggaText, "kept");

    // The GGA text comes with the first debug bit, in UTC.
    e->settings.debugFlags = 1;
    e->epochTimeMs = 3600000;
    // clean has just zeroed the position and the status, so both are set again before Print.
    slow.position = Vect3d(6378137.0, 0.0, 0.0);
    slow.status = 4;
    slow.Print(nullptr);
    // 3600000 ms is 01:00:00 of engine time and UTC is 18 leap seconds behind it, hence 00:59:42.
    // The comparison ends with the comma after the time, 17 characters in.
    EXPECT_EQ(std::strncmp(slow.ggaText, "$GPGGA,005942.00,", 17), 0) << slow.ggaText;
}

TEST(DataOut, ExchangeAndExternRecords) {
    auto e = makeEpochData();
    UserData::DataOut out(*e, false);
    e->epochTimeMs = 5000;
    out.valid = 1;
    out.status = 4;
    out.holdActive = 1;
    out.position = Vect3d(1.0, 2.0, 3.0);
    out.fixLevelOut = 2;
    out.refStationId = 17;
    out.catcherCovariance(1, 1) = 0.25;
    e->resetCount = 2;
    // The reset list counts slots from 0 while the extern records number satellites from 1: slot 6
    // comes out as satellite 7 and slot 0 as satellite 1.
    e->resetSystem[0] = 1;
    e->resetSlot[0] = 6;
    e->resetSystem[1] = 3;
    e->resetSlot[1] = 0;
    out.anomalyCount = e->resetCount;

    EngineExchangeData x;
    EXPECT_EQ(x.time, -1);
    EXPECT_EQ(x.status, 1);
    x.getFrom(out);
    EXPECT_EQ(x.time, 5000);
    EXPECT_EQ(x.fixHeld, 1);
    EXPECT_EQ(x.fixLevel, 2);
    EXPECT_EQ(x.refStationId, 17);
    EngineExchangeData y = x;
    EXPECT_EQ(y.position.z, 3.0);
    // 90000000 ms is 25 h, which wraps at 86400000 ms to 1 h. The reset drops the hold and puts
    // the DOP values at 1.0, but the status copied from out stays 4.
    y.localReset(Vect3d(7.0, 8.0, 9.0), 90000000);
    EXPECT_EQ(y.time, 3600000);
    EXPECT_EQ(y.baseArp.x, 7.0);
    EXPECT_EQ(y.status, 4);
    EXPECT_EQ(y.fixHeld, 0);
    EXPECT_EQ(y.dopMatrix(1, 1), 1.0);
    EXPECT_EQ(y.hdop, 1.0);

    ExternData ext;
    ext.fill(out, 9);
    EXPECT_EQ(ext.fixed, 1);
    EXPECT_EQ(ext.tag, 9);
    EXPECT_EQ(ext.present, 1);
    EXPECT_EQ(ext.covariance(1, 1), 0.25);
    ASSERT_EQ(ext.anomalyCount, 2);
    EXPECT_EQ(ext.anomalySystem[0], 1);
    EXPECT_EQ(ext.anomalySatellite[0], 7);
    EXPECT_EQ(ext.anomalySatellite[1], 1);
    ext.reset();
    EXPECT_EQ(ext.fixed, 0);
    EXPECT_EQ(ext.incrQuality, -1.0);

    // A record without a fix passes on only that.
    ExternPosData p;
    // p is filled while the status is still 4 and r after it has dropped to 3, so one output
    // record supplies both a fixed and an unfixed source for copy.
    p.fill(out, 1);
    ExternPosData q;
    q.position = Vect3d(5.0, 5.0, 5.0);
    out.status = 3;
    ExternPosData r;
    r.fill(out, 2);
    q.copy(r);
    EXPECT_EQ(q.fixed, 0);
    EXPECT_EQ(q.position.x, 5.0);
    q.copy(p);
    EXPECT_EQ(q.position.x, 1.0);

    ExternAnomalyData a;
    // The status is 3 by now, so this also shows that the anomaly list is passed on without a fix.
    a.fill(out);
    EXPECT_EQ(a.count, 2);
    EXPECT_EQ(a.satellite[0], 7);

    AmbData amb(3);
    EXPECT_EQ(amb.force, 0);
    EXPECT_EQ(amb.entries[2].value, 0);
}

TEST(DataOut, ChannelViewBindsAndClears) {
    auto e = makeEpochData();
    SysData& y = e->sysOf(TYPES::GPS);
    FreqData& l1 = e->freq(TYPES::GPS, TYPES::L1);
    const int c = y.getSVCell(4, 0, 0);
    l1.rover.cn0[TYPES::C][c] = 40;
    l1.rover.flags[TYPES::P][c] = 3;
    y.rover.iod[c] = 12;
    UserData::ChanData v;
    // Binding is not passive: it clears the channel in the receiver arrays, so the iod of 12
    // becomes -1 and the signal strength and flags set above become 0. Bind before writing new
    // observations, not after.
    v.setChanSystemData(c, y.rover);
    for (int t = 0; t < 5; ++t)
        v.setChanFreqData(c, t, e->freq(TYPES::GPS, t).rover);
    EXPECT_EQ(*v.iod, -1);
    EXPECT_EQ(l1.rover.cn0[TYPES::C][c], 0);
    EXPECT_EQ(l1.rover.flags[TYPES::P][c], 0);
    // The view holds pointers into the receiver arrays, so a value written through it lands in
    // l1.rover, and the view must not outlive the epoch record.
    ASSERT_NE(v.freq[0][0].code, nullptr);
    *v.freq[0][0].code = 2.0e7;
    EXPECT_EQ(l1.rover.code[TYPES::C][c], 2.0e7);
    EXPECT_NE(v.satVelocity, nullptr);
    EXPECT_EQ(v.baseWord, nullptr);  // a rover has none

    UserData::ChanData b;
    b.setChanSystemData(c, y.base);
    b.setChanFreqData(c, 0, l1.base);
    // A base has no satellite velocity and no range rate. These pointers stay null, and code that
    // works on both kinds of view has to test them.
    EXPECT_EQ(b.satVelocity, nullptr);
    EXPECT_EQ(b.freq[0][0].rangeRate, nullptr);
}

TEST(RmsModel, WeightFactorFollowsTheStatus) {
    auto e = makeEpochData();
    UserData::DataOut out(*e, false);
    RtkRmsManager m(*e);
    RtkRmsManager::RmsData d;
    setCovariance(out.covariance, 0.04);  // u = 0.2 m
    m.baselineMm = 0.005;                 // a 5 km baseline

    // First float epoch after a reset: (g x baseline / u + 1)^2 with g = 2.
    d.status = 3;
    // 2 x 0.005 / 0.2 is 0.05, so the expected factor is 1.05 squared, 1.1025.
    EXPECT_NEAR(m.getRmsCoeff(out, d), std::pow(2.0 * 0.005 / 0.2 + 1.0, 2), 1e-12);
    EXPECT_EQ(m.floatEpochs, 1);
    // Later float epochs never go below that (e >= 1).
    EXPECT_GE(m.getRmsCoeff(out, d), std::pow(2.0 * 0.005 / 0.2 + 1.0, 2) - 1e-12);

    // Multi-frequency without wide lanes: g = 1. Fixed without hold: e = 1.
    d.status = 4;
    d.multiFreq = 1;
    // With g = 1 the factor falls to 1.025 squared, 1.050625. The count of fixed epochs stays 0
    // because nothing is held yet.
    EXPECT_NEAR(m.getRmsCoeff(out, d), std::pow(0.005 / 0.2 + 1.0, 2), 1e-12);
    EXPECT_EQ(m.fixedEpochs, 0);

    // Held fix: the first epoch takes g as the hold coefficient, m = 1 gives e = 1.
    e->floatHold = 1;
    d.multiFreq = 0;
    EXPECT_NEAR(m.getRmsCoeff(out, d), std::pow(2.0 * 0.005 / 0.2 + 1.0, 2), 1e-12);
    EXPECT_EQ(m.holdCoefficient, 2.0);
    // The held time stops growing at 100500 s.
    m.fixedElapsed = 100600.0;
    m.getRmsCoeff(out, d);
    EXPECT_EQ(m.fixedElapsed, 100600.0);

    // No solution, or a vanishing covariance: 0.
    d.status = 1;
    EXPECT_EQ(m.getRmsCoeff(out, d), 0.0);
    d.status = 2;
    out.covariance.zeros();
    EXPECT_EQ(m.getRmsCoeff(out, d), 0.0);

    // Extended engine: (2 sigma + a) a / t with the imported covariance.
    setCovariance(out.covariance, 0.04);
    setCovariance(m.importedCovariance, 0.01);
    d.taskType = 1;
    d.ageMs = 2000;
    const double a = 2.0 * 0.0012;
    // Sigma is the root of 0.01, so 0.1, and a is 0.0024: (0.2 + 0.0024) x 0.0024 / 0.04 =
    // 0.012144.
    EXPECT_NEAR(m.getRmsCoeff(out, d), (2.0 * 0.1 + a) * a / 0.04, 1e-12);
}

TEST(RmsModel, UpdateScalesTheCovariance) {
    auto e = makeEpochData();
    UserData::DataOut out(*e, false);
    RtkRmsManager m(*e);
    RtkRmsManager::RmsData d;
    out.baseline = Vect3d(1000.0, 0.0, 0.0);

    // Float: w = 0.0576 and dfac = 1 below the threshold.
    setCovariance(out.covariance, 0.04);
    out.status = d.status = 3;
    out.testValue = 0.01;
    out.testDof = 5;
    // The baseline of 1000 m enters as 0.001, on the same scale as the 0.005 for 5 km above. That
    // gives 1.01 squared, 1.0201.
    const double c = std::pow(2.0 * 0.001 / 0.2 + 1.0, 2);
    m.updateRms(out, d);
    EXPECT_NEAR(out.covariance(1, 1), 0.04 / 3.0 * 0.0576 * c, 1e-12);

    // Fixed, v = 0, short baseline and no hold: S = (mean1 / 0.1)^2 = 0, and a zero scale stays zero.
    setCovariance(out.covariance, 0.04);
    out.status = d.status = 4;
    out.testValue = 0.0;
    m.updateRms(out, d);
    EXPECT_EQ(out.covariance(1, 1), 0.0);
    // Guards against a zero scale turning into 0 / 0 on the way to the covariance.
    EXPECT_FALSE(std::isnan(out.covariance(2, 2)));
    EXPECT_EQ(m.count1, 1);

    // Another status lowers the tracker counts.
    setCovariance(out.covariance, 0.04);
    out.status = d.status = 2;
    m.updateRms(out, d);
    EXPECT_EQ(m.count1, 0);
}
