/*
 * Checks how residuals become the H, Y and R matrices of a linear measurement model, how
 * measurement weights follow from elevation and SNR, and which objects own the memory in the task
 * data. The fixture fills ten slots with simple functions of the slot number, so each expected
 * matrix entry can be worked out from the slot alone. The first test keeps one fixture and adds
 * flags stage by stage, so later stages depend on the flags and the infinite sigma left by earlier
 * ones. The ownership test compares readings of an allocation counter with earlier readings, not
 * with zero.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ztk/measurements/interface/policy/ztk_form.h"
#include "ztk/measurements/interface/ztk_IData.h"

namespace formtest {

struct Fixture {
    mtx::Matrix H{8, 6}, Y{8, 1}, R{8, 1};
    ztk::MeasurementModelR md;
    gnx::ResidualsA<ztk::allocation::Memory> res{10};
    std::vector<ztk::SatelliteGeometry> geometry = std::vector<ztk::SatelliteGeometry>(10);
    int channels[10] = {0, 0, -7, 0, 0, 6, 0, 0, 0, 0};
    // Must stay declared after channels: members are initialised in declaration order, and this
    // initialiser is passed that array.
    gnx::WaveLength wl = ztk::make_WaveLength(gnx::types::System::GLN, gnx::types::Frequency::C1, channels);

    Fixture() {
        md.H = utx::kernel::attach(static_cast<mtx::MatrixR&>(H));
        md.Y = utx::kernel::attach(static_cast<mtx::MatrixR&>(Y));
        md.R = utx::kernel::attach(static_cast<mtx::MatrixR&>(R));
        for (int s = 0; s < 10; ++s) {
            geometry[s].direction = phx::VecXYZ(0.1 * s, -0.2, 0.3 + s);
            geometry[s].tropoWetMapFun = 1.0 + s;
            // Sigma grows by 0.5 per slot: the slots used below, 2, 5 and 8, get 1.5, 3.0 and 4.5.
            res.data[s] = gnx::Residual{10.0 + s, 0.5 * (s + 1)};
        }
    }
    utx::ArrayC<ztk::SatelliteGeometry> sats() const { return {geometry.data(), 10}; }
};

}  // namespace formtest

TEST(MeasurementForming, ColumnLayoutRowsAndVariances) {
    formtest::Fixture f;
    // Added out of order on purpose: the rows must come out by ascending slot number, 2, 5, 8.
    f.res.index.add(5).add(2).add(8);
    f.md.with(ztk::MeasurementModelR::useH).with(ztk::MeasurementModelR::useY).with(ztk::MeasurementModelR::useR);
    ztk::policy::form(f.md, f.res, f.sats(), f.wl);
    ASSERT_EQ(f.md.H.numRows(), 3);
    // One clock column and three position columns; a column group that was not asked for has index
    // -1.
    ASSERT_EQ(f.md.H.numCols(), 4);
    EXPECT_EQ(f.md.iClock, 0);
    EXPECT_EQ(f.md.iPos, 1);
    EXPECT_EQ(f.md.iWindUp, -1);
    EXPECT_EQ(f.md.iTropo, -1);
    const int order[3] = {2, 5, 8};
    for (int k = 0; k < 3; ++k) {
        const int s = order[k];
        EXPECT_EQ(f.md.H(k, 0), 1.0);
        EXPECT_EQ(f.md.H(k, 1), 0.1 * s);
        EXPECT_EQ(f.md.H(k, 3), 0.3 + s);
        EXPECT_EQ(f.md.Y(k, 0), 10.0 + s);
        EXPECT_DOUBLE_EQ(f.md.R(k, 0), 0.25 * (s + 1) * (s + 1));
    }

    // Wind-up and troposphere columns: GLONASS slots get their channel's wavelength.
    f.md.with(ztk::MeasurementModelR::useL).with(ztk::MeasurementModelR::useTropo);
    // Slot 5 is row 1. Without weighting the row stays in the system, and its variance must still
    // come out finite.
    f.res.data[5].sigma = gnx::INF_SIGMA;
    ztk::policy::form(f.md, f.res, f.sats(), f.wl);
    ASSERT_EQ(f.md.H.numCols(), 6);
    EXPECT_EQ(f.md.iWindUp, 0);
    EXPECT_EQ(f.md.iClock, 1);
    EXPECT_EQ(f.md.iPos, 2);
    EXPECT_EQ(f.md.iTropo, 5);
    const double c = 299792458.0, f1 = 1602.0e6;
    // Row 0 is slot 2 with channel -7: 1602 - 7 * 0.5625 = 1598.0625 MHz, a wavelength of about
    // 0.1876 m.
    EXPECT_NEAR(f.md.H(0, 0), c / (f1 - 7 * 0.5625e6), 1e-12);
    EXPECT_NEAR(f.md.H(1, 0), c / (f1 + 6 * 0.5625e6), 1e-12);
    EXPECT_NEAR(f.md.H(2, 0), c / f1, 1e-12);
    EXPECT_EQ(f.md.H(1, 5), 6.0);
    EXPECT_DOUBLE_EQ(f.md.R(1, 0), 100500.0 * 100500.0);

    // Weighted: rows scaled by 1/sigma, an infinite sigma gives a zero row, and R is not formed.
    f.md.with(ztk::MeasurementModelR::weighted);
    // Emptied beforehand, so that zero rows after the call show that forming left R alone.
    f.md.R.reset(0, 1);
    ztk::policy::form(f.md, f.res, f.sats(), f.wl);
    EXPECT_EQ(f.md.R.numRows(), 0);
    // Column 1 is the clock, 1 before scaling, and row 0 has sigma 1.5. In row 2 the troposphere
    // entry 9 is divided by 4.5.
    EXPECT_DOUBLE_EQ(f.md.H(0, 1), 1.0 / 1.5);
    EXPECT_DOUBLE_EQ(f.md.Y(0, 0), 12.0 / 1.5);
    EXPECT_DOUBLE_EQ(f.md.H(2, 5), 9.0 / 4.5);
    for (int j = 0; j < 6; ++j) EXPECT_EQ(f.md.H(1, j), 0.0);
    EXPECT_EQ(f.md.Y(1, 0), 0.0);

    // No slots: zero rows, the column layout still set.
    gnx::ResidualsA<ztk::allocation::Memory> empty(4);
    ztk::policy::formNatural(f.md, empty, f.sats(), f.wl);
    EXPECT_EQ(f.md.H.numRows(), 0);
    EXPECT_EQ(f.md.H.numCols(), 6);
    EXPECT_EQ(f.md.Y.numRows(), 0);
    EXPECT_EQ(f.md.iTropo, 5);
}

TEST(MeasurementForming, WeightMappings) {
    ztk::Measurement m;
    ztk::slot::SatelliteGeometry g;
    g.sinElevation = 0.001;
    // The factor is 1 / sin(elevation), not capped even at 0.001.
    EXPECT_EQ(ztk::sinElevationMapping(m, g), 1000.0);
    g.sinElevation = 0.5;
    EXPECT_EQ(ztk::sinElevationMapping(m, g), 2.0);
    EXPECT_EQ(ztk::uniformMapping(m, g), 1.0);
    m.snr = 37.0f;
    EXPECT_EQ(ztk::civilSNRCurveMapping(m, g), 2.0);  // 37 >= 28 + 9
    m.snr = 36.9f;
    EXPECT_EQ(ztk::civilSNRCurveMapping(m, g), 10.0);
    m.snr = 11.0f;
    EXPECT_EQ(ztk::protectedSNRCurveMapping(m, g), 2.0);  // 11 >= 18 - 7
    m.snr = 10.9f;
    EXPECT_EQ(ztk::protectedSNRCurveMapping(m, g), 10.0);
    const ztk::MeasurementParameters p;
    // At a sine of 0.5 the expected 10.0 is twice the zenith sigma of 5.0 that the next test
    // reads.
    EXPECT_DOUBLE_EQ(p.range.sigma(m, g), 10.0);
    EXPECT_DOUBLE_EQ(p.phase.dispersion(m, g), 0.01);
    EXPECT_EQ(p.maskSNR, 0);
}

TEST(TaskData, OwnsExactlyWhatItAllocated) {
    using Memory = ztk::allocation::Memory;
    const auto before = Memory::sizeAllocated();
    {
        ztk::collections::Parameters p;
        p.reserve(gnx::types::UsedFrequencies().add(gnx::types::Frequency::C1).add(gnx::types::Frequency::P2));
        // Parameters sit at fixed places by frequency, C1 at 0 and P2 at 3; places not reserved
        // stay null.
        EXPECT_NE(p.parameters[0], nullptr);
        EXPECT_EQ(p.parameters[1], nullptr);
        EXPECT_NE(p.parameters[3], nullptr);
        EXPECT_EQ(p.parameters[5], nullptr);
        EXPECT_EQ(p.parameters[3]->range.sigmaZenith, 5.0);
        EXPECT_EQ(p.banEpochs, 100);
        p.release();
        EXPECT_EQ(p.parameters[0], nullptr);
        EXPECT_EQ(Memory::sizeAllocated(), before);
    }
    gnx::ResidualsA<Memory> callers(3);
    const auto withCallers = Memory::sizeAllocated();
    EXPECT_EQ(withCallers - before, 3 * static_cast<long long>(sizeof(gnx::Residual)));
    {
        ztk::IData d;
        // 0x3f sets the six lowest bits, so even the last place, 5, is filled. An array of size 0
        // still counts as owned.
        d.newResiduals(12).newFloatAmbiguities(0).newParameters(gnx::types::UsedFrequencies(0x3f));
        d.withFixedAmbiguities(callers);
        EXPECT_EQ(d.allocated_, unsigned(ztk::IData::RESIDUALS | ztk::IData::FLOAT_AMBIGUITIES | ztk::IData::PARAMETERS));
        ASSERT_EQ(d.residuals->size(), 12);
        EXPECT_EQ(d.residuals->data[11].value, 0.0);
        EXPECT_TRUE(d.residuals->index.empty());
        EXPECT_EQ(d.floatAmbiguities->size(), 0);
        EXPECT_NE(d.parameters->parameters[5], nullptr);
        EXPECT_EQ(d.fixedAmbiguities, &callers);
        EXPECT_GT(Memory::sizeAllocated(), withCallers);
        // Referring to a caller's object in place of an owned one releases the owned one.
        d.withResiduals(callers);
        EXPECT_EQ(d.allocated_ & ztk::IData::RESIDUALS, 0u);
    }
    // The destructor freed what d had allocated, but not callers, although d referred to it twice.
    EXPECT_EQ(Memory::sizeAllocated(), withCallers);
    EXPECT_EQ(callers.size(), 3);
}
