/*
 * Feeds an activity monitor hand-made counter arrays and reads back, through a log capture, what
 * each check wrote. A check takes the difference of a counter from its value at the check before
 * and logs when that difference changes. This state runs from one check to the next, so each
 * expected line depends on the steps before it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LogCapture.h"
#include "imuSubsystem/ImuActivityMonitor.h"

// One channel's counter over six checks, the others standing still: what each check logs.
TEST(ImuActivityMonitor, ChangesAndStopsOfAChannel) {
    testsupport::LogCapture log("ImuMonitorTest");
    Poco::Logger& logger = Poco::Logger::get("ImuMonitorTest");
    ImuActivityMonitor monitor;
    struct Step {
        std::uint32_t advance;
        const char* line;  // or nullptr: nothing for channel 3
    };
    // A standstill shows in two stages: the first still check logs the drop to 0, the second says
    // there is no activity, and the third is silent.
    const std::vector<Step> steps{
        {300, "ximuTakeNewGnssSolution delta changed: 0 -> 300"},
        {300, nullptr},
        {0, "ximuTakeNewGnssSolution delta changed: 300 -> 0"},
        {0, "No activity detected on channel: ximuTakeNewGnssSolution"},
        {0, nullptr},
        {5, "ximuTakeNewGnssSolution delta changed: 0 -> 5"},
    };
    std::array<std::uint32_t, ImuActivityMonitor::kChannels> counters{};
    // The first step adds 300 to 4294967040, which passes 2^32 and leaves 44; unsigned subtraction
    // still gives 300.
    counters[3] = 0xFFFFFF00u;  // wraps on the way
    monitor.check(counters, logger);  // the first check: every channel once
    EXPECT_EQ(log.count("No activity detected on channel: "), 11u) << log.all();
    EXPECT_EQ(log.count("ximuTakeNewGnssSolution delta changed: 0 -> 4294967040"), 1u) << log.all();
    counters[3] = 0xFFFFFF00u;
    monitor.check(counters, logger);  // back to a standstill
    for (const Step& s : steps) {
        const std::string before = log.all();
        counters[3] += s.advance;
        monitor.check(counters, logger);
        const std::string added = log.all().substr(before.size());
        if (s.line == nullptr) {
            EXPECT_EQ(added.find("ximuTakeNewGnssSolution"), std::string::npos) << added;
        } else {
            EXPECT_NE(added.find(s.line), std::string::npos) << added;
        }
        EXPECT_EQ(added.find("outputDynamicTiltSolution_exit"), std::string::npos) << "still channels stay quiet";
    }
}

TEST(ImuActivityMonitor, AQuietLoggerOnlyKeepsTheState) {
    testsupport::LogCapture log("ImuMonitorQuietTest");
    Poco::Logger& logger = Poco::Logger::get("ImuMonitorQuietTest");
    logger.setLevel(Poco::Message::PRIO_ERROR);
    ImuActivityMonitor monitor;
    std::array<std::uint32_t, ImuActivityMonitor::kChannels> counters{};
    counters[0] = 300;
    monitor.check(counters, logger);
    EXPECT_EQ(log.all(), "");
    logger.setLevel(Poco::Message::PRIO_TRACE);
    // From 300 to 600 the delta is 300 again, as the quiet check stored it. Had that check skipped
    // its state, the delta would be 600 and a line would appear.
    counters[0] = 600;
    monitor.check(counters, logger);
    EXPECT_EQ(log.count("ximuFlagsProcessing delta changed"), 0u) << "the state moved on while quiet: " << log.all();
}
