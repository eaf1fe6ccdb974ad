#include <gtest/gtest.h>

#include <vector>

#include "bluetoothSubsystem/FarselHandshake.h"

namespace {

namespace farsel = zek::bluetooth::farsel;

const std::uint8_t kBase[6] = {0xC0, 0xFF, 0xEE, 0x00, 0x00, 0x01};
const std::uint8_t kRover[6] = {0x00, 0x1A, 0x7D, 0xDA, 0x71, 0x13};

TEST(FarselHandshakeTest, SignalSetsTellTheStepsApart) {
    // The base answers the request only: the marker is in it and not in the opening set.
    EXPECT_FALSE(farsel::kRoverOpening & farsel::kMarker);
    EXPECT_TRUE(farsel::kRoverRequest & farsel::kMarker);
    EXPECT_FALSE(farsel::kRoverCompletion & farsel::kMarker);
    EXPECT_NE(farsel::kBaseAnswer, farsel::kRoverOpening);
    EXPECT_NE(farsel::kBaseAnswer, farsel::kRoverRequest);
}

TEST(FarselHandshakeTest, TimeOfDayAndCandidatesWrapAcrossMidnight) {
    EXPECT_EQ(farsel::timeOfDay(0), 0u);
    EXPECT_EQ(farsel::timeOfDay(86399999), 86399u);
    EXPECT_EQ(farsel::timeOfDay(86400000 + 5999), 5u);  // Monday 00:00:05
    EXPECT_EQ(farsel::timeOfDay(604799999), 86399u);
    EXPECT_EQ(farsel::candidateTimes(1000), (std::vector<unsigned>{1003, 1002, 1001, 1000, 999, 998, 997}));
    EXPECT_EQ(farsel::candidateTimes(1), (std::vector<unsigned>{4, 3, 2, 1, 0, 86399, 86398}));
    EXPECT_EQ(farsel::candidateTimes(86398), (std::vector<unsigned>{1, 0, 86399, 86398, 86397, 86396, 86395}));
}

TEST(FarselHandshakeTest, BaseFindsTheRoversTimeWithinItsWindowOnly) {
    const struct {
        unsigned rover, base;
        bool match;
    } cases[] = {
        {5000, 5000, true},  {5003, 5000, true},  {4997, 5000, true},
        {5004, 5000, false}, {4996, 5000, false},
        {0, 86399, true},  // a rover a second after midnight, a base a second before
        {86399, 1, true},   {3, 86399, false},
    };
    for (const auto& c : cases) {
        const auto key = farsel::roverKey(c.rover, kBase, kRover);
        const auto matched = farsel::matchRoverKey(key, c.base, kBase, kRover);
        EXPECT_EQ(matched.has_value(), c.match) << c.rover << " at " << c.base;
        if (matched) {
            EXPECT_EQ(*matched, c.rover);
            // The confirmation the base sends is what the rover expects from its own time.
            EXPECT_TRUE(farsel::baseConfirmation(*matched, kBase, kRover) ==
                        farsel::baseConfirmation(c.rover, kBase, kRover));
        }
    }
    // A key of other addresses, or the base's own tag, never matches.
    EXPECT_FALSE(farsel::matchRoverKey(farsel::roverKey(5000, kRover, kBase), 5000, kBase, kRover));
    EXPECT_FALSE(farsel::matchRoverKey(farsel::baseConfirmation(5000, kBase, kRover), 5000, kBase, kRover));
}

}  // namespace
