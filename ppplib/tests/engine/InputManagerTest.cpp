#include <gtest/gtest.h>

#include <cmath>

#include "ztk/main/ztk/measurements/PPP_InputManager.h"
#include "ztk/main/ztk/measurements/interface/policy/WeightingFunctions.h"
#include "ztk/main/ztk/task/ByMeasurement/processor/MelbourneWoubbenaProcessor.h"
#include "ztk/main/ztk/task/PositioningCatchers/catchers_Processor.h"

namespace {

using mm::MeasurementManager;

class InputFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        const int slots[4] = {20, 15, 20, 20};
        for (int s = 0; s < 4; ++s) {
            ASSERT_TRUE(m.impose(static_cast<types::System>(s), slots[s],
                                 MeasurementManager::FrequencySet(0x3F), types::CODE_AND_PHASE,
                                 MeasurementManager::CorrectionSet(types::Correction::IMPOSED),
                                 MeasurementManager::CombinationSet(types::Combination::IMPOSED)));
        }
    }
    mm::MeasurementParameters const& parameters(int s, int f) const {
        return *m.parameters[s][types::Frequency::bandOf(f)][types::Frequency::signalOf(f)];
    }

    MeasurementManager m;
    pppEngineParams p;
};

TEST_F(InputFixture, MeasurementSettingsFromResetValues) {
    mm::PPP_InputManager in(m);
    in.importSettings(p);
    EXPECT_NEAR(parameters(0, types::Frequency::L2_PROTECTED).sigmaPhaseZenith,
                0.04 * 1.0 * 0.24421021342456825, 1e-15);
    EXPECT_DOUBLE_EQ(parameters(1, types::Frequency::L1_CIVIL).sigmaRangeZenith, 5.0 * 4.0);
    EXPECT_DOUBLE_EQ(parameters(3, types::Frequency::L2_CIVIL).sigmaRangeZenith, 5.0 * 0.1);
    EXPECT_EQ(parameters(0, types::Frequency::L1_PROTECTED).snrMask, 15);
    EXPECT_EQ(parameters(2, types::Frequency::L1_PROTECTED).snrMask, 29);
    EXPECT_EQ(parameters(3, types::Frequency::L3_CIVIL).snrMask, 20);
    EXPECT_DOUBLE_EQ(parameters(0, 0).mappingArgument, 8.0);
    EXPECT_NEAR(in.sinElevationMask, std::sin(8.0 * M_PI / 180.0), 1e-15);
    EXPECT_NEAR(m.system[2]->satellites.sinElevationMask, in.sinElevationMask, 0.0);

    // Scheme 3 (reset): smoothed-range weights for code, plain ones for phase; 2: plain for both; a number
    // outside 0 to 4 takes scheme 3.
    struct Case {
        int scheme;
        mm::WeightingFunction code, phase;
    } cases[] = {{3, &mm::protectedRapoportMappingSmoothedRange, &mm::protectedRapoportMapping},
                 {2, &mm::protectedRapoportMapping, &mm::protectedRapoportMapping},
                 {0, &mm::uniformMapping, &mm::uniformMapping},
                 {9, &mm::protectedRapoportMappingSmoothedRange, &mm::protectedRapoportMapping},
                 {-1, &mm::protectedRapoportMappingSmoothedRange, &mm::protectedRapoportMapping}};
    for (auto const& c : cases) {
        p.weighting = c.scheme;
        in.importSettings(p);
        mm::MeasurementParameters const& q = parameters(3, types::Frequency::L2_PROTECTED);
        EXPECT_EQ(q.rangeMapping, c.code) << c.scheme;
        EXPECT_EQ(q.phaseMapping, c.phase) << c.scheme;
    }
    p.weighting = 1;
    in.importSettings(p);
    EXPECT_EQ(parameters(0, 0).rangeMapping, &mm::sinElevationMapping);
}

TEST_F(InputFixture, TaskSettingsMasksSwitchesAndWideLanes) {
    mm::PPP_InputManager in(m);
    catchers::ProcessorSettings masks;
    MelbourneWoubbenaProcessor mw(m);
    in.catcherMasks = &masks;
    in.melbourneWubbena = &mw;
    p.useSolidTides = false;
    p.maxResolutionAttempts = 7;
    p.signals[3][0] = types::CIVIL;
    p.signals[3][1] = types::CIVIL;
    in.importSettings(p);
    EXPECT_EQ(in.prepare.switches.word(), 0x40u);
    // Single-band signals of bands 0 and 1, no combinations.
    EXPECT_EQ(masks.measurementMask[0], 1 | 8);
    EXPECT_EQ(masks.measurementMask[3], 1 | 4);
    EXPECT_EQ(masks.combinationMask[0], 0);
    ASSERT_NE(mw.averaging(0), nullptr);
    EXPECT_EQ(mw.averaging(0)->maxReferenceTries, 7);
    EXPECT_DOUBLE_EQ(mw.averaging(2)->elevationMaskWL, 15.0);
    EXPECT_DOUBLE_EQ(mw.averaging(2)->elevationMaskEWL, 8.0);

    masks = catchers::ProcessorSettings{};
    p.LocalIF = true;
    p.useSSRiono = p.UseOceanTides = p.usePoleTides = p.useSolidTides = true;
    in.importSettings(p);
    EXPECT_EQ(in.prepare.switches.word(), 0x7Au);
    EXPECT_EQ(masks.measurementMask[0], 0);
    EXPECT_EQ(masks.combinationMask[0], 2);
}

}  // namespace
