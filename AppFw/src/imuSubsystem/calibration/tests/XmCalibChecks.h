#pragma once

#include "imuSubsystem/calibration/xmimucalibengine.h"

#include <gtest/gtest.h>

#include <string>

// A misalignment recalibration refused for a tilt beyond the orientation limit, with the first
// sensor's line in `log`.
inline void xmExpectTiltRefused(XMImuCalibEngine& engine, const std::string& log) {
    EXPECT_EQ(engine.imuCalibEngineAPI_getCalibProcState(), kXMImuCalibProcState_Error);
    EXPECT_EQ(engine.lastResult(), -19);
    EXPECT_NE(log.find("Failed to calculate misalignment matrix for sensor with index [0] when finishing "
                       "misalignment recalibration!"),
              std::string::npos)
        << log;
}
