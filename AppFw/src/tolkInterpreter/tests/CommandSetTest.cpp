/*
 * Checks that a command set serves values copied from the configuration, refreshed by an explicit
 * update, and that a factory reset empties both the copies and the stored keys.
 */
#include "tolkInterpreter/CommandSet.h"

#include <gtest/gtest.h>

#include "TolkConfigFixture.h"

namespace {

// Reads the configuration directly, past the set's own copy, so a reset that cleared just one of
// the two would show.
std::string stored(std::size_t i) {
    std::string text;
    ConfigUtil::getInstance().getString("par.sess.cmds._" + std::to_string(i), text);
    return text;
}

TEST(CommandSet, FollowsItsKeysAndResetsToEmpty) {
    tolktest::loadConfig();
    ConfigNotificationDispatcher dispatcher;
    CommandSet set(dispatcher);
    EXPECT_EQ(std::string(set[0]), "em,/cur/term,nmea/GGA");
    EXPECT_EQ(std::string(set[3]), "print,/par/rcv/ver");
    EXPECT_EQ(set[15].key(), "par.sess.cmds._15");

    ConfigUtil::getInstance().setString("par.sess.cmds._3", "print,/par/x", false);
    EXPECT_EQ(std::string(set[3]), "print,/par/rcv/ver") << "read at construction and update only";
    set.update();
    EXPECT_EQ(std::string(set[3]), "print,/par/x");
    EXPECT_EQ(std::string(set[0]), "em,/cur/term,nmea/GGA");

    set.resetToFactoryDefaults();
    // Covers the slots that were already empty as well.
    for (std::size_t i = 0; i < CommandSet::kSize; ++i) {
        EXPECT_EQ(std::string(set[i]), "") << i;
        EXPECT_EQ(stored(i), "") << i;
    }
}

}  // namespace
