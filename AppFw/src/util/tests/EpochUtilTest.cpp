#include <gtest/gtest.h>

#include "util/EpochUtil.h"

namespace {

using util::notification::TYPE;

TYPE type(unsigned n) {
    return static_cast<TYPE>(n);
}

TEST(EpochUtil, IntervalsFollowTheTypeTable) {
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
    EXPECT_TRUE(epochs.isEndOfEpochMessage(type(330), 12345000000LL));
    EXPECT_FALSE(epochs.isEndOfEpochMessage(type(315), 12345000000LL));
    EXPECT_TRUE(epochs.isEndOfEpochMessage(type(315), 12345100000LL));
    EXPECT_FALSE(epochs.isEndOfEpochMessage(type(286), 12345100000LL));
    EXPECT_FALSE(epochs.isEndOfEpochMessage(type(330), 12345100000LL));

    Poco::AutoPtr<MsgNotification> n(new MsgNotification(type(315), "x", Poco::Timestamp(12345100000LL)));
    EXPECT_TRUE(epochs.isEndOfEpochMessage(n));
    EXPECT_THROW(epochs.isEndOfEpochMessage(Poco::AutoPtr<MsgNotification>()), Poco::NullPointerException);

    epochs.removeMessageFromEpoch(type(315), 100);
    EXPECT_TRUE(epochs.isEndOfEpochMessage(type(286), 12345100000LL));
    epochs.removeMessageFromEpoch(type(286), 100);
    epochs.removeMessageFromEpoch(type(330), 1000);
    epochs.removeMessageFromEpoch(type(287), 200);  // never added: nothing happens
    EXPECT_FALSE(epochs.isEndOfEpochMessage(type(286), 12345100000LL)) << "no entries, no epoch end";
}

TEST(EpochUtil, UntrackedTypesAndCentresNeverCloseAnEpoch) {
    EpochUtil& epochs = EpochUtil::getInstance();
    epochs.addMessageToEpoch(type(26), 1000);
    EXPECT_FALSE(epochs.isEndOfEpochMessage(type(26), 0));
    EXPECT_FALSE(epochs.isEndOfEpochMessage(type(70), 0));
    EXPECT_FALSE(epochs.isEndOfEpochMessage(type(0), 0));
}

TEST(EnumRegistry, HoldsOneMapPerEnumeration) {
    // Two enumerations with a name in common: each keeps its own value for it.
    enum class Colour { Red, Blue };
    enum class Mood { Blue, Calm };
    auto colours = std::make_unique<EnumMap<Colour>>();
    colours->values["blue"] = Colour::Blue;
    auto moods = std::make_unique<EnumMap<Mood>>();
    moods->values["blue"] = Mood::Blue;
    EnumRegistry::instance()[typeid(Colour)] = std::move(colours);
    EnumRegistry::instance()[typeid(Mood)] = std::move(moods);
    auto* colour = dynamic_cast<EnumMap<Colour>*>(EnumRegistry::instance().at(typeid(Colour)).get());
    auto* mood = dynamic_cast<EnumMap<Mood>*>(EnumRegistry::instance().at(typeid(Mood)).get());
    ASSERT_NE(colour, nullptr);
    ASSERT_NE(mood, nullptr);
    EXPECT_EQ(colour->values.at("blue"), Colour::Blue);
    EXPECT_EQ(mood->values.at("blue"), Mood::Blue);
    EXPECT_EQ(EnumRegistry::instance().count(typeid(int)), 0u);
}

}  // namespace
