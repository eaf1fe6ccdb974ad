#include <gtest/gtest.h>

#include <Poco/Util/Application.h>

#include "LogCapture.h"
#include "McuTestSupport.h"
#include "loggers/DebugLogger.h"
#include "positioningCorrectionSubsystem/PositioningCorrectionSubsystem.h"

namespace {

constexpr std::uint8_t kStatLedCommand = 0x13;  // pattern command 0x12 + LED index 1

// The MCU link is process-wide: one root and one simulated MCU behind it for the whole program.
mcutest::SimulatedBoard& board() {
    static mcutest::SimulatedBoard b;
    return b;
}

int statWrites() {
    int n = 0;
    for (const auto& e : board().mcu.exchanges())
        n += e.write && e.command == kStatLedCommand && e.accepted ? 1 : 0;
    return n;
}

// Each position the stat LED shows on the MCU, written once per change of status.
class PosStatusTest : public ::testing::Test {
  protected:
    // The board comes before the first use of the MCU link, which binds the device path.
    void SetUp() override { board().mcu.reset(); }
};

TEST_F(PosStatusTest, FromLockedSatellitesAndSolutionTypeToTheStatLed) {
    struct Case {
        unsigned locked;
        unsigned char solType;
        PosStatus::Value status;
        int pattern;
        bool change;  // a new status: one write, else none
    } cases[] = {{0, 4, PosStatus::eNoSatTracking, 1, true},
                 {0, 0, PosStatus::eNoSatTracking, 1, false},
                 {10, 0, PosStatus::eSatTrackingNoSolution, 2, true},
                 {10, 4, PosStatus::eSatTrackingGoodSolution, 3, true},
                 {12, 13, PosStatus::eSatTrackingGoodSolution, 3, false},
                 {10, 1, PosStatus::eSatTrackingPoorSolution, 5, true},
                 {12, 3, PosStatus::eSatTrackingPoorSolution, 5, false},
                 {10, 17, PosStatus::eSatTrackingPoorSolution, 5, false},
                 {10, 13, PosStatus::eSatTrackingGoodSolution, 3, true},
                 {0, 13, PosStatus::eNoSatTracking, 1, true}};
    PositioningCorrectionSubsystem pc;
    int writes = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.locked << " satellites, type " << int(c.solType));
        EXPECT_EQ(PosStatus::getPosStatus(c.locked, c.solType), c.status);
        pc.setPosStatus(c.locked, c.solType);
        writes += c.change ? 1 : 0;
        EXPECT_EQ(pc.posStatus(), c.status);
        EXPECT_EQ(pc.ledPattern(), c.pattern);
        EXPECT_EQ(board().mcu.ledPattern(1), c.pattern);
        EXPECT_EQ(statWrites(), writes);
    }
}

// An MCU that refuses the write costs the link's retries once for the change and no more, and
// one logged line for the stretch of refusals; the next change reaches the LED once it takes
// writes again.
TEST_F(PosStatusTest, AnMcuThatRefusesIsTriedOncePerChange) {
    // The subsystem's logger takes the default level again on every use.
    DebugLogger::getInstance().setDebugLevel("all", Poco::Message::PRIO_TRACE);
    testsupport::LogCapture log("PositioningCorrectionSubsystem");
    const std::string refused = "Position status light not set: the MCU did not take pattern ";
    PositioningCorrectionSubsystem pc;
    pc.setPosStatus(10, 0);
    ASSERT_EQ(board().mcu.ledPattern(1), 2);
    EXPECT_EQ(log.count(refused), 0u);
    board().mcu.clearRecord();
    board().mcu.injectFault(mcusim::Fault::BadEcho, -1, kStatLedCommand);
    pc.setPosStatus(10, 4);
    const auto tried = board().mcu.exchanges().size();
    EXPECT_GT(tried, 1u) << "the link tries again";
    EXPECT_LE(tried, 8u);
    EXPECT_EQ(log.count(refused + "3"), 1u) << log.all();
    pc.setPosStatus(10, 4);
    pc.setPosStatus(12, 13);
    EXPECT_EQ(board().mcu.exchanges().size(), tried) << "an unchanged status sends nothing";
    EXPECT_EQ(board().mcu.ledPattern(1), 2);
    EXPECT_EQ(pc.ledPattern(), 3);
    pc.setPosStatus(10, 1);  // refused too: the same stretch
    EXPECT_GT(board().mcu.exchanges().size(), tried);
    EXPECT_EQ(log.count(refused), 1u) << log.all();
    board().mcu.clearFaults();
    pc.setPosStatus(10, 4);
    EXPECT_EQ(board().mcu.ledPattern(1), 3);
    EXPECT_EQ(log.count("Position status light set again: pattern 3"), 1u) << log.all();
    pc.setPosStatus(10, 1);
    EXPECT_EQ(board().mcu.ledPattern(1), 5);
    EXPECT_EQ(log.count(refused), 1u) << log.all();
    EXPECT_EQ(log.count("Position status light set again"), 1u) << log.all();
}

}  // namespace
