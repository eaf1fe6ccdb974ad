#include <gtest/gtest.h>

#include <Poco/Util/Application.h>

#include "positioningCorrectionSubsystem/PositioningCorrectionSubsystem.h"

namespace {

TEST(PosStatus, FromLockedSatellitesAndSolutionType) {
    struct Case {
        unsigned locked;
        unsigned char solType;
        PosStatus::Value status;
        int pattern;
    } cases[] = {{0, 4, PosStatus::eNoSatTracking, 1},           {10, 0, PosStatus::eSatTrackingNoSolution, 2},
                 {10, 4, PosStatus::eSatTrackingGoodSolution, 3}, {10, 13, PosStatus::eSatTrackingGoodSolution, 3},
                 {10, 1, PosStatus::eSatTrackingPoorSolution, 5}, {10, 17, PosStatus::eSatTrackingPoorSolution, 5}};
    PositioningCorrectionSubsystem pc;
    for (const auto& c : cases) {
        EXPECT_EQ(PosStatus::getPosStatus(c.locked, c.solType), c.status);
        pc.setPosStatus(c.locked, c.solType);
        EXPECT_EQ(pc.posStatus(), c.status);
        EXPECT_EQ(pc.ledPattern(), c.pattern);
    }
}

}  // namespace
