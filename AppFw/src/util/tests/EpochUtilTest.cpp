/*
 * Checks how message types and their intervals decide which message ends an epoch. Types are added
 * to a shared singleton with an interval in milliseconds; at a time given in microseconds, the
 * highest-numbered type that is due closes the epoch. Entries stay in the singleton until removed,
 * so the checks in a test depend on the order of its adds and removals.
 */
#include <gtest/gtest.h>

#include "util/EpochUtil.h"

namespace {

using util::notification::TYPE;

TYPE type(unsigned n) {
    return static_cast<TYPE>(n);
}

TEST(EpochUtil, IntervalsFollowTheTypeTable) {
    // For 286 the second argument is kept within limits: 0 becomes 1 and 5000 becomes 1000. 330
    // gives 1000 even when 100 is passed.
    EXPECT_EQ(EpochUtil::getMessageActualInterval(type(286), 0), 1);
    EXPECT_EQ(EpochUtil::getMessageActualInterval(type(286), 5000), 1000);
    EXPECT_EQ(EpochUtil::getMessageActualInterval(type(330), 100), 1000);
    EXPECT_EQ(EpochUtil::getMessageActualInterval(type(294), 100), 0);
    EXPECT_EQ(EpochUtil::getMessageUpdateInterval(type(17)), 1000);
    EXPECT_EQ(EpochUtil::getMessageUpdateInterval(type(26)), 0);
    EXPECT_EQ(EpochUtil::getMessageUpdateInterval(type(6)), 1);
    EXPECT_EQ(EpochUtil::getMessageUpdateInterval(type(100)), 1);
    EXPECT_EQ(EpochUtil::getMessageUpdateInterval(type(200)), 0);
}

TEST(EpochUtil, HighestDueTypeClosesTheEpoch) {
    EpochUtil& epochs = EpochUtil::getInstance();
    epochs.addMessageToEpoch(type(286), 100);
    epochs.addMessageToEpoch(type(315), 100);
    epochs.addMessageToEpoch(type(330), 1000);
    // 12345000000 us is 12345000 ms, a multiple of both 1000 and 100, so 330 and 315 are due and
    // 330 outranks 315. At 12345100 ms 330 is not due, and 315 closes the epoch ahead of 286.
    EXPECT_TRUE(epochs.isEndOfEpochMessage(type(330), 12345000000LL));
    EXPECT_FALSE(epochs.isEndOfEpochMessage(type(315), 12345000000LL));
    EXPECT_TRUE(epochs.isEndOfEpochMessage(type(315), 12345100000LL));
    EXPECT_FALSE(epochs.isEndOfEpochMessage(type(286), 12345100000LL));
    EXPECT_FALSE(epochs.isEndOfEpochMessage(type(330), 12345100000LL));

    Poco::AutoPtr<MsgNotification> n(new MsgNotification(type(315), "x", Poco::Timestamp(12345100000LL)));
    EXPECT_TRUE(epochs.isEndOfEpochMessage(n));
    EXPECT_THROW(epochs.isEndOfEpochMessage(Poco::AutoPtr<MsgNotification>()), Poco::NullPointerException);

    epochs.removeMessageFromEpoch(type(315), 100);
    // With 315 gone, 286 is the highest type still due at this time, where it was refused before.
    EXPECT_TRUE(epochs.isEndOfEpochMessage(type(286), 12345100000LL));
    epochs.removeMessageFromEpoch(type(286), 100);
    epochs.removeMessageFromEpoch(type(330), 1000);
    epochs.removeMessageFromEpoch(type(287), 200);  // never added: nothing happens
    EXPECT_FALSE(epochs.isEndOfEpochMessage(type(286), 12345100000LL)) << "no entries, no epoch end";
}

TEST(EpochUtil, UntrackedTypesAndCentresNeverCloseAnEpoch) {
    EpochUtil& epochs = EpochUtil::getInstance();
    epochs.addMessageToEpoch(type(26), 1000);
    // Time 0 is a multiple of every interval, so the refusal comes from the type and not from the
    // timing.
    EXPECT_FALSE(epochs.isEndOfEpochMessage(type(26), 0));
    EXPECT_FALSE(epochs.isEndOfEpochMessage(type(70), 0));
    EXPECT_FALSE(epochs.isEndOfEpochMessage(type(0), 0));
}

}  // namespace
