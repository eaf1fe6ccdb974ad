#include "sleepSubsystem/MCUClockCorrection.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "ManualClock.h"
#include "SleepFixture.h"
#include "TestSupport.h"

namespace {

using namespace std::chrono_literals;
using sleeptest::stored;
using sleeptest::world;

class Corrections : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(world().loaded);
        sleeptest::resetSessions();
        world().mcu.setJobClockDrift(0);
        world().mcu.clearFaults();
    }
    static void set(const std::string& key, long long v) {
        ConfigUtil::getInstance().setString("par.board.clock.corr." + key, std::to_string(v), false);
    }
    // Until the update worker has stored this value.
    static bool await(const std::string& key, const std::string& value) {
        for (int i = 0; i < 2000; ++i) {
            if (stored("par.board.clock.corr." + key) == value) {
                return true;
            }
            std::this_thread::sleep_for(1ms);
        }
        return false;
    }
    static bool awaitDuration(unsigned duration) { return await("active.duration", std::to_string(duration)); }
};

TEST_F(Corrections, CorrectsSleepsByTheWeightedSessions) {
    struct Case {
        unsigned activeDuration;
        int activeDelta;
        unsigned referenceDuration;
        int referenceDelta;
        unsigned programmed;  // for a sleep of 7200 s
    };
    for (const Case& c : {Case{36000, 12, 72000, 20, 7198},  // interval 3272
                          Case{3600, -1, 0, 0, 7202},        // MCU clock fast: interval -3600
                          Case{3600, 1, 3600, -2, 7200},     // weighted delta 0
                          Case{3600, 0, 0, 0, 7200},         // no drift
                          Case{3600, 1800, 0, 0, 7200}}) {   // a second in two: not believed
        sleeptest::resetSessions();
        const long long start = 3000000;
        set("reference.duration", c.referenceDuration);
        set("reference.delta", c.referenceDelta);
        set("reference.started", start);  // rated above the empty active session: kept
        TimeCorrections corrections;
        ASSERT_EQ(corrections.initialize(), 0);
        EXPECT_EQ(corrections.getCorrectedSleepTime(7200), 7200u) << "no session yet";
        world().epochEnd(start);
        // The MCU's count at the update, exactly.
        const unsigned count = c.activeDuration - static_cast<unsigned>(c.activeDelta);
        world().mcu.setReply(0x51, {static_cast<std::uint8_t>(count & 0xFF), static_cast<std::uint8_t>(count >> 8),
                                    static_cast<std::uint8_t>(count >> 16), 0, 0});
        world().epochEnd(start + c.activeDuration);
        ASSERT_TRUE(awaitDuration(c.activeDuration));
        EXPECT_TRUE(await("active.delta", std::to_string(c.activeDelta)));
        world().mcu.clearReply(0x51);
        EXPECT_EQ(corrections.getCorrectedSleepTime(7200), c.programmed) << c.activeDuration << " " << c.activeDelta;
    }
}

TEST_F(Corrections, RatingsDecideTheReference) {
    struct Case {
        unsigned activeDuration, referenceDuration;
        bool replaced;
    };
    for (const Case& c : {Case{3000, 2999, true}, Case{3000, 3000, false}, Case{0, 0, false}}) {
        sleeptest::resetSessions();
        const unsigned now = 2000000;
        set("active.duration", c.activeDuration);
        set("active.delta", 7);
        set("active.started", now);
        set("reference.duration", c.referenceDuration);
        set("reference.started", now);
        TimeCorrections corrections;
        ASSERT_EQ(corrections.initialize(), 0);
        world().epochEnd(now);
        EXPECT_EQ(stored("par.board.clock.corr.reference.delta"), c.replaced ? "7" : "0") << c.activeDuration;
        EXPECT_EQ(stored("par.board.clock.corr.active.started"), std::to_string(now));
        EXPECT_EQ(stored("par.board.clock.corr.active.duration"), "0");
    }
    TimeCorrectionValues aged("active");
    aged.duration.set(3600);
    aged.started.set(0);
    EXPECT_EQ(TimeCorrections::getCorrectionsRating(aged, 168 * 100), 3500);
}

TEST_F(Corrections, UpdatesComeHourlyAndStopWhenDisabled) {
    TimeCorrections corrections;
    ASSERT_EQ(corrections.initialize(), 0);
    world().epochEnd(0);  // a time stamp of 0 is no epoch time
    EXPECT_EQ(stored("par.board.clock.corr.active.started"), "0");
    world().epochEnd(1000);
    EXPECT_EQ(stored("par.board.clock.corr.active.started"), "1000");
    world().mcu.advanceTime(3600);
    for (long long t : {2000, 4599}) {
        world().epochEnd(t);
    }
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(stored("par.board.clock.corr.active.duration"), "0") << "less than an hour";
    world().epochEnd(4600);
    ASSERT_TRUE(awaitDuration(3600));
    EXPECT_TRUE(await("active.delta", "0"));

    world().epochEnd(4000);  // the time went back: measured at once
    ASSERT_TRUE(awaitDuration(3000));

    corrections.DisableCorrectionsUpdate();
    world().epochEnd(100000);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(stored("par.board.clock.corr.active.duration"), "3000");
}

// A module replaying a log as fast as it is taken runs through an hour of its time in a second:
// each hour measures, and the line of updates less than a minute apart is said once, their count
// with the next line.
TEST_F(Corrections, UpdatesOfAFastClockAreSaidOnceAStretch) {
    testsupport::ManualClock clock;
    TimeCorrections corrections;
    ASSERT_EQ(corrections.initialize(), 0);
    world().epochEnd(1000);
    testing::internal::CaptureStdout();
    for (unsigned hour = 1; hour <= 10; ++hour) {
        world().mcu.advanceTime(3600);
        world().epochEnd(1000 + 3600 * hour);
        ASSERT_TRUE(awaitDuration(3600 * hour));
    }
    corrections.getCorrectedSleepTime(1);  // after the last update's end: it holds the corrector's lock
    clock.advance(std::chrono::minutes(2));
    world().mcu.advanceTime(3600);
    world().epochEnd(1000 + 3600 * 11);
    ASSERT_TRUE(awaitDuration(3600 * 11));
    corrections.deinitialize();  // the update in progress finishes, its line written
    const std::string said = testing::internal::GetCapturedStdout();
    // The test build's configuration store writes to the same stream, into the lines.
    EXPECT_EQ(testsupport::occurrences(said, "update time. Duration"), 2u) << said;
    EXPECT_EQ(testsupport::occurrences(said, "update time: 9 more updates within a minute of each other"), 1u)
        << said;
}

TEST_F(Corrections, BadReadsAndEarlyEpochsStoreNoMeasurement) {
    TimeCorrections corrections;
    ASSERT_EQ(corrections.initialize(), 0);
    world().epochEnd(50000);
    world().mcu.advanceTime(3600);
    world().mcu.injectFault(mcusim::Fault::WrongLength, -1, 0x51);
    world().epochEnd(53600);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(stored("par.board.clock.corr.active.duration"), "0") << "a failed read is no measurement";
    EXPECT_EQ(stored("par.board.clock.corr.active.delta"), "0");
    world().mcu.clearFaults();

    world().epochEnd(40000);  // before the session's start
    for (int i = 0; i < 200 && stored("par.board.clock.corr.active.started") != "40000"; ++i) {
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(stored("par.board.clock.corr.active.started"), "40000") << "the session starts again";
    EXPECT_EQ(stored("par.board.clock.corr.active.duration"), "0");
}

// Ten hours of epochs a second apart with the MCU clock advanced in step: the learned drift
// corrects a ten-hour sleep to within a second.
TEST_F(Corrections, LearnsTheDriftOfTheMcuClock) {
    for (const double ppm : {100.0, -300.0}) {
        sleeptest::resetSessions();
        world().mcu.setJobClockDrift(ppm);
        TimeCorrections corrections;
        ASSERT_EQ(corrections.initialize(), 0);
        const long long start = 1739350860;
        world().epochEnd(start);
        for (unsigned s = 1; s <= 36000; ++s) {
            world().mcu.advanceTime(1);
            world().epochEnd(start + s);
            if (s % 3600 == 0) {
                ASSERT_TRUE(awaitDuration(s)) << s;
            }
        }
        const double expected = 36000 * (1 + ppm * 1e-6);
        EXPECT_NEAR(corrections.getCorrectedSleepTime(36000), expected, 1.0) << ppm;
        corrections.deinitialize();
    }
}

}  // namespace
