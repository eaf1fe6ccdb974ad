#pragma once

#include "core/RtkSettings.h"
#include "recstate/RtkTypes.h"

// Acceptance constants of the ambiguity task that depend on the fix level.
class SlowTaskSettings {
  public:
    SlowTaskSettings() = default;
    void fromRTKSettings(RTKSettings& s);
    // Level values of a fix level; a level outside 0..3 leaves them unchanged.
    void update(OPT::FixLevel level);

    double rniLimitLevel0 = 3.0;
    double contrastScaleStart = 1.3;  // contrast factor at the first epoch after a start
    double contrastScaleEnd = 1.0;
    double rniAccept = 0.1;  // m: a fix this close to the float position passes on its own
    double rniLimit = 0.4;   // m
    double contrastAccept = 5.0;
    double baselineLengthTol = 0.03;  // m
    double baselineElevTol = 30.0;    // degrees
    int contrastRampEpochs = 60;
    int maxSearchAmb = 24;
};
