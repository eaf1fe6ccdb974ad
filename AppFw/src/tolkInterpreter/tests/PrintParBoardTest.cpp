// /par/board: the board clock correction's records as stored.
#include <string>

#include <gtest/gtest.h>

#include "PrintTreeConfig.h"
#include "TestTerminal.h"

// Reads the records at three depths: one leaf, one record and the whole node, where verbose 1 adds
// the names in alphabetical order.
TEST(PrintParBoard, ClockCorrectionRecords) {
    printtest::loadConfig();
    TestTerminal term;
    EXPECT_EQ(printtest::printedAt(term, "/par/board/clock/corr/active/delta"), "0:-12");
    EXPECT_EQ(printtest::printedAt(term, "/par/board/clock/corr/reference", 1), "0:={delta=0,duration=0,started=0}");
    EXPECT_EQ(printtest::printedAt(term, "/par/board", 1),
              "0:={clock={corr={active={delta=-12,duration=3600,started=100},reference={delta=0,duration=0,started=0}}}}");
    // An element behind a leaf is refused with 3, the same result as an unknown record name.
    EXPECT_EQ(printtest::printedAt(term, "/par/board/clock/corr/active/delta/1"), "3:");
    EXPECT_EQ(printtest::printedAt(term, "/par/board/clock/corr/other"), "3:");
}
