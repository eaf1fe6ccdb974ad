/*
 * Checks the conversion of RINEX observation epochs into RecState and the filling of satellite
 * positions from broadcast navigation data. One test feeds a RecStateMaker three hand-built epochs
 * and follows the lock times it derives. The others run checkPair on recorded rover and base
 * files: navigation messages go into a shared store up to the rover epoch, both epochs are
 * converted, then positions are filled for the base alone and afterwards for the rover with the
 * base as partner. That order matters, because the second fill is expected to rewrite the base.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "RtkPairs.h"
#include "TestSupport.h"
#include "ephemeris/RtkConversions.h"
#include "positioningCorrectionSubsystem/SbfToRecStateConverter.h"

namespace {

double separation(const double a[3], const double b[3]) {
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

// Each pair holds an observation value and its loss-of-lock indicator. Both are stored under the
// same satellite and code, so the maker can look up the indicator belonging to a value.
rinex::ObsEpoch obsEpoch(double second, std::map<std::string, std::map<std::string, std::pair<double, int>>> sats) {
    rinex::ObsEpoch e;
    e.epoch = util::DateTime(util::Date(2005, 4, 2), util::Time(0, 0, second));
    for (const auto& [sat, values] : sats)
        for (const auto& [code, v] : values) {
            e.sats[sat][code] = v.first;
            e.lli[sat][code] = v.second;
        }
    return e;
}

TEST(RinexEpochs, LockTimeRunsFromTheLastLossOrFirstAppearance) {
    rinex::ObsFile file;
    file.epochs = {obsEpoch(0, {{"G05", {{"L1", {1e8, 0}}, {"C1", {2e7, 0}}, {"L2", {8e7, 4}}, {"P2", {2e7, 0}}}}}),
                   obsEpoch(30, {{"G05", {{"L1", {1e8, 0}}, {"C1", {2e7, 0}}, {"L2", {8e7, 4}}, {"P2", {2e7, 0}}}},
                                 {"G07", {{"L1", {1e8, 0}}, {"C1", {2e7, 0}}}}}),
                   obsEpoch(60, {{"G05", {{"L1", {1e8, 1}}, {"C1", {2e7, 0}}, {"L2", {8e7, 4}}, {"P2", {2e7, 0}}}},
                                 {"G07", {{"L1", {1e8, 0}}, {"C1", {2e7, 0}}, {"D1", {-100.0, 0}}}}})};
    rinex::RecStateMaker maker(file, 13, "G");
    RecState r;
    // G05 is in the file's first epoch and starts at 60 s, then gains the 30 s epoch spacing. G07
    // first appears in the second epoch and starts at 0. Indicator 1 on G05 L1 in the third epoch
    // puts its lock time back to 0, while L2 runs on to 120.
    const uint32_t expected[3][3] = {{60, 60, 0}, {90, 90, 0}, {0, 120, 30}};  // G05 L1, G05 L2, G07 L1
    for (int e = 0; e < 3; ++e) {
        maker.make(file.epochs[e], r);
        const SatObsState& g5 = r.sat[r.indexOf(0, 5)];
        EXPECT_EQ(g5.tt[0], expected[e][0]) << e;
        EXPECT_EQ(g5.tt[3], expected[e][1]) << e;  // L2 P: indicator 4 is not a loss
        EXPECT_EQ(g5.prState[3], rtkstate::kValid);
        EXPECT_EQ(g5.prState[2], 0);
        EXPECT_EQ(g5.prState[5], 1);
        if (e > 0) {
            EXPECT_EQ(r.sat[r.indexOf(0, 7)].tt[0], expected[e][2]) << e;
        }
    }
    // The sign flips: D1 is -100 in the epoch and +100 in dp.
    EXPECT_DOUBLE_EQ(r.sat[r.indexOf(0, 7)].dp[0], 100.0);
    EXPECT_EQ(r.msOfDay, 60000);
    EXPECT_EQ(r.leapSeconds, 13);
}

struct PairRun {
    std::string folder, rover, base, nav;
    double baseXyz[3];
    std::string systems;
    int stride;
};

// Satellite positions of real epochs: a single-point position from them lands near the known base;
// a rover epoch paired with the base brings the base's satellites to the rover's issues.
void checkPair(const PairRun& run) {
    ZEK_SHARED_DATA_OR_SKIP(data);
    const std::string dir = data + "/rinex/" + run.folder + "/";
    const rinex::NavFile nav = rinex::readNav(dir + run.nav);
    const rinex::ObsFile rover = rinex::readObs(dir + run.rover, run.stride);
    const rinex::ObsFile base = rinex::readObs(dir + run.base, run.stride);
    ASSERT_GE(rover.epochs.size(), 20u);
    auto store = std::make_shared<SvEphManager>(2);
    rinex::NavFeeder feeder(nav);
    rinex::RecStateMaker roverMaker(rover, nav.leapSeconds, run.systems);
    rinex::RecStateMaker baseMaker(base, nav.leapSeconds, run.systems);
    RecState r, b;
    int solved = 0, paired = 0;
    // nearestEpoch only searches forward from j, so j is kept across iterations and rover epochs
    // must come in time order.
    std::size_t j = 0;
    for (const rinex::ObsEpoch& e : rover.epochs) {
        // The base epoch nearest in time.
        j = rinex::nearestEpoch(base, j, e.epoch);
        feeder.feedUntil(e.epoch, *store);
        roverMaker.make(e, r);
        baseMaker.make(base.epochs[j], b);
        SbfToRecStateConverter::approximationSvManager(store, b);
        SbfToRecStateConverter::fillSvPosAll(store, b, nullptr);
        for (int i = 0; i < b.numSat; ++i)
            if (b.sat[i].svPosValid)
                b.sat[i].iod += 1000;  // as if the base had used other issues
        // The base issues were just shifted by 1000, so the equality with the rover's iod below
        // can hold only if this call refills the base's satellites.
        SbfToRecStateConverter::fillSvPosAll(store, r, &b);
        // The start is 3000 m off in x, so a result within 30 m has to come from the solver and
        // not from its starting point.
        double xyz[3] = {run.baseXyz[0] + 3000.0, run.baseXyz[1], run.baseXyz[2]};
        if (rinex::singlePoint(b, xyz)) {
            EXPECT_LT(separation(xyz, run.baseXyz), 30.0);
            ++solved;
        }
        for (int i = 0; i < r.numSat; ++i) {
            const SatObsState& s = r.sat[i];
            const int k = b.indexOf(s.sys(), s.sv);
            if (!s.svPosValid || k < 0)
                continue;
            EXPECT_TRUE(b.sat[k].svPosValid);
            EXPECT_EQ(b.sat[k].iod, s.iod);
            ++paired;
        }
    }
    // One epoch may stay unsolved, and five shared satellites per epoch are needed on average: 20
    // epochs require 19 solutions and 100 pairs.
    EXPECT_GE(solved, static_cast<int>(rover.epochs.size()) - 1);
    EXPECT_GE(paired, 5 * static_cast<int>(rover.epochs.size()));
}

TEST(RinexEpochs, GeonetPairSatellitePositions) {
    checkPair({"rtk_geonet-0759-3040_2005-04-02_gps-l1l2", "07590920.05o", "30400920.05o", "30400920.05n",
               {-3978241.958, 3382840.234, 3649900.853}, "G", 1});
}

TEST(RinexEpochs, MosaicPairSatellitePositions) {
    double xyz[3];
    const double llh[3] = {35.134707705, 136.977577939, 104.853};
    rtkppp::geo2xyz(llh, xyz);
    checkPair({"rtk_mosaic-x5-pair_2024-06-24_static-1m", "rover_mosaic-x5_2024-06-24_1Hz.obs",
               "base_mosaic-x5_2024-06-24_1Hz.obs", "base_mosaic-x5_2024-06-24.nav", {xyz[0], xyz[1], xyz[2]}, "GREJC",
               15});
}

}  // namespace
