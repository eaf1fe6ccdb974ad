/*
 * Checks that a channel number yields the right wavelength and that init() undoes it, and that a
 * Gefs reset clears some fields while keeping others.
 */
#include <gtest/gtest.h>

#include "core/SysData.h"

namespace {

TEST(Lambda, WavelengthOfAChannelNumber) {
    struct Case {
        TYPES::SysType sys;
        int type, k;
        double frequency;
    } cases[] = {{TYPES::GLN, TYPES::L1, -7, 1598062500.0},  {TYPES::GLN, TYPES::L2, 6, 1248625000.0},
                 {TYPES::GLN, TYPES::WL12, -7, 355125000.0}, {TYPES::BDS, TYPES::L2, 1, 1176450000.0},
                 {TYPES::GAL, TYPES::L3, 1, 1191795000.0},   {TYPES::GPS, TYPES::WL13, 3, 398970000.0}};
    for (const auto& c : cases) {
        Lambda l(c.sys);
        // For the first GLONASS case, 1602 MHz - 7 * 0.5625 MHz gives 1598.0625 MHz.
        EXPECT_DOUBLE_EQ(l.evalLamda(c.k, c.type), 299792458.0 / c.frequency) << c.sys << " " << c.type;
        EXPECT_DOUBLE_EQ(l.current[c.type], 299792458.0 / c.frequency);
        l.init(c.sys);
        EXPECT_DOUBLE_EQ(l.current[c.type], l.nominal[c.type]);
    }
}

TEST(Gefs, ResetKeepsDifferenceAndOffset) {
    Gefs g;
    EXPECT_FLOAT_EQ(g.var, 1e-4f);
    g.count = 5;
    // Non-zero values everywhere, so both cleared and kept fields can be told apart after the
    // reset.
    g.last = g.diff = g.avg = g.var = g.offset = g.rate = 2.0f;
    g.reset();
    EXPECT_EQ(g.count, 0);
    EXPECT_FLOAT_EQ(g.last + g.avg + g.rate, 0.0f);
    EXPECT_FLOAT_EQ(g.var, 1e-4f);
    EXPECT_FLOAT_EQ(g.diff, 2.0f);
    EXPECT_FLOAT_EQ(g.offset, 2.0f);
}

}  // namespace
