/*
 * Follows the epoch record through its life: links between its parts, derived settings, init and
 * store, geometry updates, satellite selection, the GLONASS bias search, comparison with earlier
 * fixes and channel resets. Most tests place satellites with the fixture, call one step and read
 * the shared arrays of the frequency and system records. The last test runs whole epochs, where
 * init processes the observations and store keeps them as the previous epoch. That order matters,
 * because several decisions compare the present epoch with the stored one.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "core/EngineTables.h"
#include "core/EpochData.h"
#include "core/FreqData.h"
#include "core/SysData.h"
#include "core/tests/EpochDataFixture.h"

using namespace epoch_fixture;

TEST(EpochData, RecordsAreLinkedToTheEngineSettingsAndState) {
    auto e = makeEpochData();
    EXPECT_GT(e->bytesUsed, 0);
    FreqData& g1 = e->freq(TYPES::GLN, TYPES::L1);
    EXPECT_EQ(*g1.minLockSec, 2);
    // The frequency records hold pointers into the settings, so the change from 2 to 9 is seen at
    // once, without another init. It also ties the lifetime of the records to that of the epoch
    // record.
    e->settings.minLockSec[TYPES::GLN] = 9;
    EXPECT_EQ(*g1.minLockSec, 9);
    EXPECT_EQ(g1.sys, &e->sysOf(TYPES::GLN));
    EXPECT_EQ(g1.design, &e->design);
    EXPECT_EQ(g1.epochTimeMs, &e->epochTimeMs);
    EXPECT_EQ(g1.glnBiasKnown, &e->dataSettings.glnBiasKnown[TYPES::GLN][TYPES::L1]);
    // The GLONASS bias starts out unknown and has to be found or supplied. Galileo counts as known
    // from the start.
    EXPECT_FALSE(g1.biasKnown());
    EXPECT_TRUE(e->freq(TYPES::GAL, TYPES::L2).biasKnown());
    EXPECT_EQ(e->sysOf(TYPES::BDS).rover.position, &e->roverPos);
    EXPECT_EQ(e->sysOf(TYPES::BDS).base.rotation, e->baseNeu);
    EXPECT_EQ(e->freq(TYPES::GPS, TYPES::L2).rover.pco, &e->roverAntennaEcef[TYPES::L2]);
    EXPECT_EQ(e->design.nRow, 81);
    EXPECT_EQ(e->wl.nRow, 80);
}

TEST(EpochData, DayNumberOfTheDate) {
    // Despite the name this is a running count of days, not the day of the year. The two results
    // differ by 7023, the true number of days between the dates with the leap days included.
    EXPECT_EQ((EpochData::Time{2024, 6, 24}.doyInit()), 16219.0);
    EXPECT_EQ((EpochData::Time{2005, 4, 2}.doyInit()), 9196.0);
}

TEST(EpochData, DerivedSettings) {
    RTKSettings s;
    s.phaseSigma[TYPES::GAL][TYPES::L3][TYPES::P] = 0.1;
    s.roverAntennaOffsetMm[TYPES::L2][0] = 12.0;
    s.roverAntennaOffsetMm[TYPES::L2][2] = 60.0;
    s.roverAntennaHeight = 1.5;
    s.roverDeveloper = 1;
    s.baseDeveloper = 2;
    s.semiInteger[TYPES::BDS][TYPES::L1][TYPES::C] = 1;
    EpochDataSettings d;
    d.fromRTKSettings(s);
    // The weight is frequency / (sigma x speed of light), about 39.24 for a sigma of 0.1. The
    // default checked next has 20 in place of 1 / sigma, which corresponds to 0.05.
    EXPECT_DOUBLE_EQ(d.phaseZenithWeight[TYPES::GAL][TYPES::L3][TYPES::P],
                     1176450000.0 / (0.1 * 299792458.0));
    EXPECT_DOUBLE_EQ(d.phaseZenithWeight[TYPES::GPS][TYPES::L1][TYPES::C], 20.0 * 1575420000.0 / 299792458.0);
    EXPECT_DOUBLE_EQ(d.roverAntennaOffset[TYPES::L2][0], 0.012);
    // Offsets are given in millimetres and kept in metres. The antenna height is added to the up
    // component alone: 0.060 + 1.5 = 1.56, and 1.5 on a band without an offset.
    EXPECT_DOUBLE_EQ(d.roverAntennaOffset[TYPES::L2][2], 1.56);
    EXPECT_DOUBLE_EQ(d.roverAntennaOffset[TYPES::L1][2], 1.5);
    EXPECT_EQ(d.glnBiasKnown[TYPES::GLN][TYPES::WL13], 1);
    // The receiver types 1 and 2 select this bias from the table. It applies to GLONASS, and GPS
    // keeps 0.
    EXPECT_DOUBLE_EQ(d.glnBias[TYPES::GLN][TYPES::L2], 86.96);
    EXPECT_DOUBLE_EQ(d.glnBias[TYPES::GPS][TYPES::L1], 0.0);
    EXPECT_EQ(d.semiInteger[TYPES::BDS][TYPES::L1][TYPES::C], 1);
    s.semiInteger[TYPES::BDS][TYPES::L1][TYPES::C] = 0;
    // The same d is converted twice on purpose: the old flags move to semiIntegerPrev before the
    // new ones overwrite them.
    d.fromRTKSettings(s);
    EXPECT_EQ(d.semiIntegerPrev[TYPES::BDS][TYPES::L1][TYPES::C], 1);
    EXPECT_EQ(d.semiInteger[TYPES::BDS][TYPES::L1][TYPES::C], 0);

    // Without the bias from receiver types the GLONASS bias stays unknown.
    s.glnBiasFromTypes = 0;
    // d already holds a known bias from the first conversion, so a fresh record is needed to see
    // the unknown state.
    EpochDataSettings fresh;
    fresh.fromRTKSettings(s);
    EXPECT_EQ(fresh.glnBiasKnown[TYPES::GLN][TYPES::L1], 0);

    struct Case {
        int mode;
        char letter;
        int staticMode;
    } cases[] = {{1, 'D', 1}, {0, 'S', 1}, {0, 'D', 0}, {3, 'S', 0}, {2, 'D', 0}};
    for (const Case& c : cases) {
        s.extrapolationMode = c.mode;
        s.dynamicsLetter = c.letter;
        d.fromRTKSettings(s);
        EXPECT_EQ(d.staticMode, c.staticMode) << c.mode << c.letter;
    }
}

TEST(EpochData, InitSetsFramesCombinationFactorsAndUsability) {
    auto e = makeEpochData();
    e->basePos = Vect3d(6378137.0, 0.0, 100.0);
    e->settings.baseAntennaHeight = 2.0;
    Vect3d pos(6378137.0, 1000.0, 0.0);
    // The variant differs from the stored one, which makes the third Galileo band unusable in the
    // first init below.
    e->galVariantRoverPrev = 0;
    e->galVariantRover = 1;
    e->init(pos, false);
    EXPECT_EQ(e->settingsChanged, 0);
    EXPECT_EQ(e->stored, 1);
    EXPECT_DOUBLE_EQ(e->roverPosGeom.y, 1000.0);
    EXPECT_NEAR(e->roverLlh.lon, 1000.0 / 6378137.0, 1e-9);
    // The base antenna height points up, which on the equator at longitude 0 is +x.
    EXPECT_NEAR(e->baseAntennaEcef[TYPES::L1].x, 2.0, 1e-3);

    for (int s = 0; s < EpochData::kSystems; ++s)
        for (int k = 1; k <= 2; ++k) {
            const double w1 = 20.0 * ENGINE::kFreq0[s][0] / ENGINE::kLightSpeed;
            const double wk = 20.0 * ENGINE::kFreq0[s][k] / ENGINE::kLightSpeed;
            // Here wk / w1 equals fk / f1, so the expected value reduces to |1 - H| / sqrt(1 + H);
            // H = 1.6469 gives about 0.398. Magnitudes are compared because the sign is not part
            // of this check.
            const double H = std::pow(ENGINE::kFreq0[s][0] / ENGINE::kFreq0[s][k], 2);
            EXPECT_NEAR(std::fabs(e->sysOf(s).combFactor[k]),
                        std::fabs(1.0 - H) * w1 / std::sqrt(w1 * w1 + H * H * wk * wk), 1e-12);
        }

    // A Galileo third-band signal that changed since the last store is not used, nor its wide lane.
    EXPECT_EQ(e->freq(TYPES::GAL, TYPES::L3).usable, 0);
    EXPECT_EQ(e->freq(TYPES::GAL, TYPES::WL13).usable, 0);
    EXPECT_EQ(e->freq(TYPES::GAL, TYPES::L2).usable, 1);
    // store makes the present variant the previous one. The next init therefore sees no change,
    // and the band is usable again.
    e->store();
    EXPECT_EQ(e->stored, 0);
    EXPECT_EQ(e->galVariantRoverPrev, 1);
    e->init(pos, false);
    EXPECT_EQ(e->freq(TYPES::GAL, TYPES::L3).usable, 1);

    // In the extended task rover and base must use the same variant.
    auto x = makeEpochData(true);
    x->galVariantRover = 1;
    x->galVariantBase = 0;
    x->init(pos, false);
    EXPECT_EQ(x->freq(TYPES::GAL, TYPES::L3).usable, 0);
}

TEST(EpochData, StoredPositionWithStationShiftAndAntennaShift) {
    auto e = makeEpochData();
    Vect3d pos(6378137.0, 0.0, 0.0);
    e->roverPosStored = Vect3d(6378000.0, 10.0, 20.0);
    e->stationShift = Vect3d(1.0, 2.0, 3.0);
    e->shift = Vect3d(0.5, 0.5, 0.5);
    e->init(pos, true);
    // The station shift is added and the antenna shift subtracted: 6378000 + 1.0 - 0.5 in x and 10
    // + 2.0 - 0.5 = 11.5 in y. The start is the stored position, not the one passed in.
    EXPECT_DOUBLE_EQ(e->roverPos.x, 6378000.5);
    EXPECT_DOUBLE_EQ(e->roverPos.y, 11.5);
    e->settings.extrapolationMode = 1;  // static: neither shift applies
    // init starts from the stored position again, so the shifts of the previous call do not remain
    // in the result.
    e->init(pos, true);
    EXPECT_DOUBLE_EQ(e->roverPos.x, 6378000.0);
    EXPECT_DOUBLE_EQ(e->roverPos.z, 20.0);
}

TEST(EpochData, ExtendedTaskModelsTheTroposphereAtSettingsChangesAndTwiceASecond) {
    auto e = makeEpochData(true);
    e->settings.tropoEveryEpoch = 0;
    Vect3d pos(6378137.0, 0.0, 0.0);
    e->epochTimeMs = 12500;
    e->init(pos, false);
    EXPECT_EQ(e->tropoActive, 1);  // the settings changed
    struct Case {
        int timeMs;
        uint8_t active;
    } cases[] = {{12500, 0}, {12480, 1}, {13000, 1}, {13200, 0}};
    for (const Case& c : cases) {
        e->epochTimeMs = c.timeMs;
        e->init(pos, false);
        EXPECT_EQ(e->tropoActive, c.active) << c.timeMs;
    }
    e->settings.tropoEveryEpoch = 1;
    e->init(pos, false);
    EXPECT_EQ(e->tropoActive, 1);
    e->cleanRef();
    // With this flag set the next init models the troposphere again, as the first init of this
    // test did.
    EXPECT_EQ(e->settingsChanged, 1);
}

TEST(EpochData, GeometryIsRecomputedFromOneMicrometre) {
    auto e = makeEpochData();
    const int c = epochSat(*e, TYPES::GPS, 5);
    Vect3d pos(6378137.0, 0.0, 0.0);
    e->rUpdateGeom(pos);
    // update measures movement from this position, so it has to match the one used for the ranges.
    e->roverPosGeom = pos;
    const double range = e->sysOf(TYPES::GPS).rover.range[c];
    EXPECT_GT(range, 19000e3);

    Vect3d near = pos + Vect3d(0.5e-6, 0.0, 0.0);
    e->update(near);
    // A move below the limit leaves the reference where it was. Small moves therefore cannot add
    // up unnoticed.
    EXPECT_DOUBLE_EQ(e->roverPosGeom.x, pos.x);
    EXPECT_DOUBLE_EQ(e->sysOf(TYPES::GPS).rover.range[c], range);

    Vect3d moved = pos + Vect3d(2e-6, 0.0, 0.0);
    e->update(moved);
    EXPECT_DOUBLE_EQ(e->roverPosGeom.x, moved.x);
    EXPECT_DOUBLE_EQ(e->roverPos.x, moved.x);
    EXPECT_NE(e->sysOf(TYPES::GPS).rover.range[c], range);
}

TEST(EpochData, SelectBestKeepsStatusThenQualityThenLock) {
    auto e = makeEpochData();
    FreqData& l1 = e->freq(TYPES::GPS, TYPES::L1);
    FreqData& l2 = e->freq(TYPES::GPS, TYPES::L2);
    std::vector<int> all;
    for (int i = 0; i < 25; ++i)
        all.push_back(epochSat(*e, TYPES::GPS, i + 1));
    setUsed(l1, all, 2);
    for (int c : all) {
        // Strength rises with the channel number, so channels 0 to 3 are the weakest and owe their
        // places to their status alone.
        l1.rover.cn0[TYPES::C][c] = static_cast<uint8_t>(30 + c);
        l1.lockCount[c] = 10;
    }
    for (int c : {0, 1, 2})
        l1.status[c] = 3;
    l1.rover.cn0[TYPES::C][4] = l1.rover.cn0[TYPES::C][5] = 80;
    l1.rover.cn0[TYPES::C][10] = 41;  // ties with channel 11, longer lock
    l1.lockCount[10] = 50;
    setUsed(l2, {3, 7}, 2);
    l2.status[3] = 3;  // a candidate takes its best status over the frequencies

    e->selectBest(25);  // no more candidates than places: nothing changes
    EXPECT_EQ(l1.usedCount, 25);
    EXPECT_EQ(l2.usedCount, 2);

    e->selectBest(20);
    // Places go to four channels by status (0 to 3), two by strength of 80 (4 and 5) and thirteen
    // by strength above 41 (12 to 24). The twentieth is the tie at 41, which channel 10 wins by
    // its lock count. The list stays in channel order, not in order of merit.
    std::vector<int> expected = {0, 1, 2, 3, 4, 5, 10};
    for (int c = 12; c < 25; ++c)
        expected.push_back(c);
    ASSERT_EQ(l1.usedCount, 20);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(l1.usedList[i], expected[i]) << i;
    for (int c : {6, 7, 8, 9, 11})
        EXPECT_EQ(l1.status[c], 1) << c;
    // The choice is made per satellite over the frequencies together. Channel 7 leaves the second
    // band as well, although that list was short.
    ASSERT_EQ(l2.usedCount, 1);
    EXPECT_EQ(l2.usedList[0], 3);
    EXPECT_EQ(l2.status[7], 1);
    EXPECT_EQ(l2.status[3], 3);
}

namespace {

// GLONASS channels whose between-satellite phases on band t are integers once the bias of the pair
// (rover, base) is taken out.
void glonassBiasedPhases(EpochData& e, int t, int rover, int base) {
    const int numbers[5] = {-7, -3, 0, 2, 6};
    std::vector<int> ch;
    for (int i = 0; i < 5; ++i)
        ch.push_back(epochSat(e, TYPES::GLN, i + 1, numbers[i]));
    FreqData& f = e.freq(TYPES::GLN, t);
    setUsed(f, ch, 2);
    e.sysOf(TYPES::GLN).rover.elevation[ch[0]] = 1.0f;
    // The bias acts as a length, so its effect in cycles grows with the difference in frequency.
    // With 86.96 m on band 1, numbers -7 and 6 are 13 x 562.5 kHz apart, which makes 2.12 cycles.
    // The first satellite has the highest elevation and is the reference, where the term is 0.
    const double B = ENGINE::kGlnBiasTable[rover][base];
    const double lambdaRef = 299792458.0 / ENGINE::frequency(TYPES::GLN, t, numbers[0]);
    for (int i = 0; i < 5; ++i) {
        const double lambda = 299792458.0 / ENGINE::frequency(TYPES::GLN, t, numbers[i]);
        f.phaseSd[ch[i]] = (3.0 * i + (1.0 / lambda - 1.0 / lambdaRef) * B) * lambda;
    }
}

}  // namespace

TEST(EpochData, GlonassBiasIsSetOnlyByADecisiveVote) {
    struct Case {
        int best;
        int second;
        bool set;
    } cases[] = {{40, 9, true}, {41, 10, true}, {40, 10, false}, {31, 1, false}, {100, 30, false}};
    for (const Case& c : cases) {
        auto e = makeEpochData();
        glonassBiasedPhases(*e, TYPES::L1, 1, 2);
        e->glnBiasVotes[1][2] = c.best - 1;  // the epoch's vote makes it c.best
        e->glnBiasVotes[4][0] = c.second;
        Vect3d pos;
        e->updateBias(pos);
        EXPECT_EQ(e->glnBiasVotes[1][2], c.best);
        // The decision is taken from phases on the first band alone but sets the bias for the
        // other bands and the wide lanes too.
        EXPECT_EQ(e->dataSettings.glnBiasKnown[TYPES::GLN][TYPES::L2], c.set ? 1 : 0)
            << c.best << " " << c.second;
        if (!c.set)
            continue;
        EXPECT_EQ(e->glnBiasRow, 1);
        EXPECT_EQ(e->glnBiasCol, 2);
        EXPECT_DOUBLE_EQ(e->dataSettings.glnBias[TYPES::GLN][TYPES::WL12], 86.96);
        EXPECT_TRUE(e->freq(TYPES::GLN, TYPES::L1).biasKnown());

        // Once known, no further votes; a reset starts the search again.
        e->updateBias(pos);
        EXPECT_EQ(e->glnBiasVotes[1][2], c.best);
        // A reset clears the votes of every pair and the GLONASS flags, and leaves Galileo known.
        e->resetBias();
        EXPECT_EQ(e->glnBiasVotes[1][2], 0);
        EXPECT_EQ(e->glnBiasVotes[4][0], 0);
        EXPECT_EQ(e->dataSettings.glnBiasKnown[TYPES::GLN][TYPES::L1], 0);
        EXPECT_EQ(e->dataSettings.glnBiasKnown[TYPES::GAL][TYPES::L1], 1);
    }
}

TEST(EpochData, GlonassRecordsThatDisagreeDoNotVote) {
    auto e = makeEpochData();
    glonassBiasedPhases(*e, TYPES::L1, 1, 2);
    // Each band points clearly to a pair, but not to the same one, so this epoch must not count
    // for either.
    glonassBiasedPhases(*e, TYPES::L2, 4, 0);
    Vect3d pos;
    e->updateBias(pos);
    for (const auto& row : e->glnBiasVotes)
        for (int v : row)
            EXPECT_EQ(v, 0);

    // Past the epoch limit the search stops.
    auto late = makeEpochData();
    glonassBiasedPhases(*late, TYPES::L1, 1, 2);
    late->epochCount = late->settings.epochLimit + 1;
    late->updateBias(pos);
    EXPECT_EQ(late->glnBiasVotes[1][2], 0);
}

TEST(EpochData, CompareAdoptsPreviousFixesOnlyWithFewerThanTwoDisagreements) {
    for (int disagreements : {1, 2}) {
        auto e = makeEpochData();
        FreqData& l1 = e->freq(TYPES::GPS, TYPES::L1);
        std::vector<int> ch;
        for (int i = 0; i < 6; ++i)
            ch.push_back(epochSat(*e, TYPES::GPS, i + 1));
        setUsed(l1, ch, 3);
        // The reference is left undisturbed; the disagreements start with the next channel.
        l1.refChannel = ch[0];
        for (int c : ch) {
            l1.statusPrev[c] = 3;
            l1.amb[c] = l1.ambPrev[c] = 10.0 + c;
        }
        l1.status[ch[5]] = 2;  // fixed before, not now
        // One whole cycle on ch[1], and in the second round on ch[2] as well. A single
        // disagreement is blamed on that channel, which is reset, and the old fix of ch[5] is
        // taken over. Two cast doubt on the comparison itself, so nothing is changed.
        for (int i = 0; i < disagreements; ++i)
            l1.amb[ch[1 + i]] += 1.0;
        const bool agreed = e->compare();
        EXPECT_EQ(agreed, disagreements < 2);
        if (agreed) {
            EXPECT_EQ(l1.status[ch[5]], 3);
            EXPECT_EQ(l1.amb[ch[5]], l1.ambPrev[ch[5]]);
            EXPECT_LT(l1.status[ch[1]], 0);  // the disagreeing channel is reset
        } else {
            EXPECT_EQ(l1.status[ch[5]], 2);
            EXPECT_EQ(l1.status[ch[1]], 3);
        }
    }
}

TEST(EpochData, ResetListHoldsSystemAndSlotOfChannelsInUse) {
    auto e = makeEpochData();
    const int c = epochSat(*e, TYPES::BDS, 17);
    e->resetChan(TYPES::BDS, c + 1);  // no satellite there
    EXPECT_EQ(e->resetCount, 0);
    e->resetChan(TYPES::BDS, c);
    ASSERT_EQ(e->resetCount, 1);
    EXPECT_EQ(e->resetSystem[0], TYPES::BDS);
    // The slot is recorded before the channel is released, since slotOf reads -1 afterwards.
    // Resetting the empty channel again adds nothing, so the list gets no duplicates.
    EXPECT_EQ(e->resetSlot[0], 17);
    EXPECT_EQ(e->sysOf(TYPES::BDS).slotOf[c], -1);
    e->resetChan(TYPES::BDS, c);
    EXPECT_EQ(e->resetCount, 1);

    Vect3d pos(6378137.0, 0.0, 0.0);
    // init empties the list, so the resets of an epoch have to be read before the next init.
    e->init(pos, false);
    EXPECT_EQ(e->resetCount, 0);
}

TEST(EpochData, SignalsOutOfUseAreExcluded) {
    auto e = makeEpochData();
    const int c = epochSat(*e, TYPES::GAL, 3);
    FreqData& e1 = e->freq(TYPES::GAL, TYPES::L1);
    e1.rover.cn0[TYPES::C][c] = 45;
    e1.rover.cn0[TYPES::P][c] = 45;
    e->dataSettings.signalUse[TYPES::GAL][TYPES::L1][TYPES::C] = 1;
    e->setUsing();  // P is not in use by default
    EXPECT_EQ(e1.rover.cn0[TYPES::C][c], 45);
    // Exclusion works by setting the signal strength to 0. excludeSys does this even to a signal
    // that is in use.
    EXPECT_EQ(e1.rover.cn0[TYPES::P][c], 0);
    e->excludeSys(TYPES::GAL);
    EXPECT_EQ(e1.rover.cn0[TYPES::C][c], 0);
    FreqData& b2 = e->freq(TYPES::BDS, TYPES::L2);
    b2.rover.cn0[TYPES::C][0] = 40;
    e->excludeFreq(TYPES::L2);
    EXPECT_EQ(b2.rover.cn0[TYPES::C][0], 0);
}

TEST(EpochData, TwoEpochsOfObservationsBringChannelsIntoUse) {
    auto e = makeEpochData();
    const Vect3d base(6378137.0, 0.0, 0.0);
    Vect3d rover(6378137.0, 100.0, 0.0);  // 100 m east
    e->basePos = base;
    SysData& y = e->sysOf(TYPES::GPS);
    FreqData& l1 = e->freq(TYPES::GPS, TYPES::L1);
    const double lambda = ENGINE::kLightSpeed / ENGINE::kFreq0[0][0];
    const std::vector<int> ch = sixGpsSatellites(*e, rover, [](int) { return 3.0; });
    auto epoch = [&](int timeMs) {
        e->epochTimeMs = timeMs;
        for (int c : ch)
            l1.rover.lockMs[TYPES::C][c] = l1.base.lockMs[TYPES::C][c] = 10000 + timeMs;
        e->init(rover, false);
        e->store();
    };
    epoch(1000);
    EXPECT_EQ(l1.presentCount, 6);
    // One epoch makes a channel present with status 1. It comes into use with status 2 after a
    // second one, which needs the store at the end of the first.
    EXPECT_EQ(l1.usedCount, 0);
    EXPECT_EQ(l1.status[ch[0]], 1);

    epoch(2000);
    ASSERT_EQ(l1.usedCount, 6);
    for (int c : ch) {
        EXPECT_EQ(l1.status[c], 2);
        // Single differences less geometry: the wiring gives each receiver its own position.
        EXPECT_NEAR(l1.rangeSd[c], 0.0, 0.05) << c;
        EXPECT_NEAR(l1.phaseSd[c], 3.0 * lambda, 0.05) << c;
        EXPECT_GT(y.rover.elevation[c], 0.4);
    }
    EXPECT_EQ(e->freq(TYPES::GPS, TYPES::L2).presentCount, 0);

    // A satellite limit keeps the strongest signals.
    e->settings.maxSats = 4;
    epoch(3000);
    ASSERT_EQ(l1.usedCount, 4);
    // The fixture gives satellite i a strength of 40 + i, so the limit of four keeps ch[2] to
    // ch[5] and puts the first two back to status 1.
    EXPECT_EQ(l1.usedList[0], ch[2]);
    EXPECT_EQ(l1.status[ch[0]], 1);
    EXPECT_EQ(l1.status[ch[1]], 1);
}
