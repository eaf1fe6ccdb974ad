/*
 * Loads SlowTaskSettings at fix levels 0 to 3 and compares the acceptance limits, ramp length and
 * search size with a table, then checks an out-of-range level and the defaults.
 */
#include <gtest/gtest.h>

#include "core/SlowTaskSettings.h"

TEST(SlowTaskSettings, LevelTable) {
    struct Case {
        int level;
        double rniAccept, rniLimit, contrastAccept;
        int ramp;
    } cases[] = {
        {0, 0.15, 2.5, 2.0, 10}, {1, 0.15, 0.5, 3.0, 20}, {2, 0.1, 0.4, 5.0, 60}, {3, 0.05, 0.3, 7.0, 100}};
    for (const Case& c : cases) {
        RTKSettings r;
        r.fixLevel = c.level;
        // Supplies the 2.5 expected in the level 0 row; the other rows get the same input and
        // still expect 0.5, 0.4 and 0.3.
        r.rniLimitLevel0 = 2.5;
        r.maxAmbCount = 18;
        SlowTaskSettings s;
        s.fromRTKSettings(r);
        EXPECT_DOUBLE_EQ(s.rniAccept, c.rniAccept) << c.level;
        EXPECT_DOUBLE_EQ(s.rniLimit, c.rniLimit) << c.level;
        EXPECT_DOUBLE_EQ(s.contrastAccept, c.contrastAccept) << c.level;
        EXPECT_EQ(s.contrastRampEpochs, c.ramp) << c.level;
        EXPECT_EQ(s.maxSearchAmb, 18);
    }

    // The defaults are those of level 2; a level outside the table changes nothing.
    SlowTaskSettings s;
    // Moves the limit to 0.3 first, so a fallback to the level 2 value of 0.4 would show.
    s.update(OPT::FixLevel3);
    s.update(static_cast<OPT::FixLevel>(4));
    EXPECT_DOUBLE_EQ(s.rniLimit, 0.3);
    SlowTaskSettings fresh;
    RTKSettings defaults;
    SlowTaskSettings fromDefaults;
    fromDefaults.fromRTKSettings(defaults);
    EXPECT_DOUBLE_EQ(fromDefaults.rniAccept, fresh.rniAccept);
    EXPECT_DOUBLE_EQ(fromDefaults.rniLimit, fresh.rniLimit);
    EXPECT_EQ(fromDefaults.contrastRampEpochs, fresh.contrastRampEpochs);
}
