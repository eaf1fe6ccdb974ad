/*
 * Turns a fix level into acceptance limits from a constant table and copies the search and
 * baseline limits from the RTK settings.
 */
#include "core/SlowTaskSettings.h"

void SlowTaskSettings::update(OPT::FixLevel level) {
    struct Level {
        double rniAccept;
        double rniLimit;
        double contrastAccept;
        int rampEpochs;
    };
    static constexpr Level kLevels[4] = {
        {0.15, -1.0, 2.0, 10}, {0.15, 0.5, 3.0, 20}, {0.1, 0.4, 5.0, 60}, {0.05, 0.3, 7.0, 100}};
    if (level < OPT::FixLevel0 || level > OPT::FixLevel3)
        return;
    const Level& l = kLevels[level];
    rniAccept = l.rniAccept;
    // The table's -1.0 for level 0 never takes effect, as the configured limit replaces it.
    rniLimit = level == OPT::FixLevel0 ? rniLimitLevel0 : l.rniLimit;
    contrastAccept = l.contrastAccept;
    contrastRampEpochs = l.rampEpochs;
}

void SlowTaskSettings::fromRTKSettings(RTKSettings& s) {
    rniLimitLevel0 = s.rniLimitLevel0;
    // Has to follow the assignment above, because update reads rniLimitLevel0.
    update(static_cast<OPT::FixLevel>(s.fixLevel));
    baselineLengthTol = s.baselineLengthTol;
    baselineElevTol = s.baselineElevTol;
    maxSearchAmb = s.maxAmbCount;
}
