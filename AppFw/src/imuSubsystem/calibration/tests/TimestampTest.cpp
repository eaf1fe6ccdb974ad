/*
 * Feeds hand-made sample streams through the timestamp checker and the gap interpolator and
 * compares return codes, created samples and printed messages with fixed expectations. A helper
 * repeats the order of calls used when samples are accumulated: Check, then Interpolate, then
 * draining the created samples, then Update. The table-driven test and the midpoint test go
 * through that helper, while the last two tests call Check or the interpolator directly to reach
 * their limits and unstarted states.
 */
#include "imuSubsystem/calibration/xm_timestamp.h"

#include "imuSubsystem/tools/tests/XmCapture.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Every channel is a different function of v, so a mixed-up channel shows in the result: v = 3
// gives a temperature of 23 and the values 3, 6 and -3.
XM_IMU_Sensor_Data xmSample(std::uint32_t t, double v) {
    XM_IMU_Sensor_Data s;
    s.timestamp = t;
    s.temperature = 20.0 + v;
    s.value[0] = v;
    s.value[1] = 2 * v;
    s.value[2] = -v;
    return s;
}

// Feeds the stream the way the accumulators do and returns each Check result and what was added.
struct XmStreamRun {
    std::vector<XM_Error_Type> results;
    std::vector<XM_IMU_Sensor_Data> added;
};

// The sample value is a tenth of its time, so a correctly filled sample at 20 must carry 2.0,
// whatever its neighbours are.
XmStreamRun xmRunStream(XM_Timestamp_Check_Internal& checker, const std::vector<std::uint32_t>& times) {
    XmStreamRun run;
    for (std::uint32_t t : times) {
        XM_IMU_Sensor_Data s = xmSample(t, t / 10.0);
        XM_Error_Type rc = checker.Check(t);
        if (rc == XM_OK) {
            rc = checker.Interpolate(s);
            if (rc == XM_OK) {
                // Created samples are drained before the sample that closed the gap is stored,
                // which keeps `added` in time order.
                while (const XM_IMU_Sensor_Data* c = checker.Get_Next_Interpolated_Data()) {
                    run.added.push_back(*c);
                }
                run.added.push_back(s);
            }
            // Update also follows a failed Interpolate but not a failed Check. That is why, in the
            // "a step back" case, 20 is still measured from 10 and not from the rejected 5.
            checker.Update(s);
        }
        run.results.push_back(rc);
    }
    return run;
}

}  // namespace

TEST(CalibTimestampCheck, StreamsOfTheStageChecker) {
    struct Case {
        const char* name;
        std::vector<std::uint32_t> times;
        std::vector<XM_Error_Type> results;
        // Counts given and created samples together: 0, 10, 30, 40 stores four given samples and
        // one created at 20, so 5.
        size_t added;
    };
    const std::vector<Case> cases = {
        {"jitter of one ms", {0, 10, 21, 30}, {0, 0, 0, 0}, 4},
        {"one lost sample is filled", {0, 10, 30, 40}, {0, 0, 0, 0}, 5},
        {"a step back", {0, 10, 5, 20}, {0, 0, -9, 0}, 3},
        {"a repeat", {0, 10, 10, 20}, {0, 0, -9, 0}, 3},
        {"two lost samples pass the check but not the interpolator", {0, 10, 40}, {0, 0, -2}, 2},
        {"four lost samples", {0, 10, 60}, {0, 0, -9}, 2},
        {"gaps one after another", {0, 20, 40}, {0, 0, -9}, 3},
        {"three filled gaps per stage at most", {0, 20, 30, 50, 60, 80, 90, 110}, {0, 0, 0, 0, 0, 0, 0, -9}, 10},
    };
    for (const Case& c : cases) {
        XM_Timestamp_Check_Internal checker;
        // The arguments are a step of 10, stream number 0, messages off, interpolation on, at most
        // 1 created sample per gap and at most 3 in total. A new checker for each case keeps the
        // totals from carrying over.
        checker.Start(10, 0, false, true, 1, 3);
        XmStreamRun run = xmRunStream(checker, c.times);
        EXPECT_EQ(run.results, c.results) << c.name;
        EXPECT_EQ(run.added.size(), c.added) << c.name;
    }
}

// The stream 0, 10, 30 lacks 20, so index 2 of `added` must be the created sample. Its neighbours
// have the values 1 and 3 and the temperatures 21 and 23, which puts the middle at 2 and 22.
TEST(CalibTimestampCheck, FilledSampleLiesHalfwayAndComesFirst) {
    XM_Timestamp_Check_Internal checker;
    checker.Start(10, 0, false, true, 1, 3);
    XmStreamRun run = xmRunStream(checker, {0, 10, 30});
    ASSERT_EQ(run.added.size(), 4u);
    const XM_IMU_Sensor_Data& created = run.added[2];
    EXPECT_EQ(created.timestamp, 20u);
    EXPECT_DOUBLE_EQ(created.value[0], 2.0);
    EXPECT_DOUBLE_EQ(created.value[1], 4.0);
    EXPECT_DOUBLE_EQ(created.temperature, 22.0);
    EXPECT_EQ(run.added[3].timestamp, 30u);
    EXPECT_EQ(checker.Get_Next_Interpolated_Data(), nullptr);
}

TEST(CalibTimestampCheck, IntegralDeviationAndMessages) {
    XM_Timestamp_Check_Internal checker;
    // Check before Start must report "not initialized" instead of judging the timestamp.
    EXPECT_EQ(checker.Check(0), -3);
    checker.Start(10, 4, true, false, 1, 3);
    std::vector<XM_Error_Type> results;
    std::string log = xmCapturedStdout([&] {
        std::uint32_t t = 0;
        // Each interval is 11 against a step of 10, so no single one is refused but the error adds
        // up: 10 at item 10 still passes, 11 at item 11 does not.
        for (int i = 0; i <= 11; ++i, t += 11) {
            results.push_back(checker.Check(t));
        }
    });
    for (int i = 0; i <= 10; ++i) {
        EXPECT_EQ(results[i], 0) << i;
    }
    EXPECT_EQ(results[11], -9);
    EXPECT_EQ(checker.Get_Count(), 11u);
    EXPECT_NE(log.find("Error in data stream 4: integral timestamp deviation has become too big at item 11:  11"),
              std::string::npos)
        << log;

    XM_Timestamp_Check_Internal repeat;
    repeat.Start(10, 2, true, false, 1, 3);
    log = xmCapturedStdout([&] {
        EXPECT_EQ(repeat.Check(100), 0);
        // None of the refused timestamps becomes the new reference, so the messages below all name
        // timestamp 0 (100) as the earlier one. The last reports 115 - 100 - 10 = 5.
        EXPECT_EQ(repeat.Check(100), -9);
        EXPECT_EQ(repeat.Check(90), -9);
        EXPECT_EQ(repeat.Check(115), -9);
    });
    EXPECT_NE(log.find("Error in data stream 2: timestamps 0 and 1 are equal (100)"), std::string::npos) << log;
    EXPECT_NE(log.find("negative offset between timestamps 0 (100) and 1 (90)"), std::string::npos) << log;
    EXPECT_NE(log.find("difference between timestamps 0 (100) and 1 (115) is too big (5)"), std::string::npos) << log;

    XM_Timestamp_Check_Internal quiet;
    quiet.Start(10, 2, false, false, 1, 3);
    log = xmCapturedStdout([&] {
        quiet.Check(100);
        quiet.Check(100);
    });
    EXPECT_EQ(log.find("Error in data stream"), std::string::npos);
}

TEST(CalibTimestampCheck, InterpolatorLimitsAndInactiveState) {
    XM_Data_Interpolation_Internal interp;
    EXPECT_EQ(interp.Get_Number_Of_Interpolation_Items_Needed(100), 0u);
    EXPECT_FALSE(interp.Is_Interpolation_Possible_If_Needed(100));
    interp.Start(10);
    interp.Update(xmSample(0, 0));
    // From 0 to 50 there are five steps, and the last one ends on the real sample, which leaves
    // four to create.
    EXPECT_EQ(interp.Get_Number_Of_Interpolation_Items_Needed(50), 4u);
    EXPECT_TRUE(interp.Is_Interpolation_Possible_If_Needed(50));
    ASSERT_EQ(interp.Interpolate(xmSample(50, 5)), 0);
    ASSERT_EQ(interp.Get_Number_Of_Interpolated_Data(), 4u);
    for (std::uint32_t t = 10; t < 50; t += 10) {
        const XM_IMU_Sensor_Data* c = interp.Get_Next_Interpolated_Data();
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->timestamp, t);
        EXPECT_NEAR(c->value[0], t / 10.0, 1e-12);
    }
    interp.Update(xmSample(50, 5));
    // A residual of more than one ms per created sample is no gap to fill.
    EXPECT_FALSE(interp.Is_Interpolation_Possible_If_Needed(73));
    interp.Update(xmSample(73, 0));
    // The limits given to Start: a gap limit above the total limit is cut to it.
    interp.Start(10, 9, 2, 1, 10);
    interp.Update(xmSample(0, 0));
    EXPECT_FALSE(interp.Is_Interpolation_Possible_If_Needed(40));  // three created, two allowed
    // Without a step there is no grid to find gaps on (and nothing to divide by).
    interp.Start(0);
    interp.Update(xmSample(0, 0));
    EXPECT_EQ(interp.Get_Number_Of_Interpolation_Items_Needed(50), 0u);
    EXPECT_EQ(interp.Interpolate(xmSample(50, 1)), 0);
    EXPECT_EQ(interp.Get_Number_Of_Interpolated_Data(), 0u);
}
