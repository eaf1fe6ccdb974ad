/*
 * Checks the two escape searches against tables of expected results, and runs the matching regular
 * expression over the same text. Both must agree with the table on whether an escape occurs, and
 * on its offset and length when one does.
 */
#include <gtest/gtest.h>

#include "connections/EscapeSearch.h"

namespace {

using connections::findCmdEscape;
using connections::findDataEscape;

struct Case {
    std::string text;
    // When false, pos and len are placeholders that no test compares.
    bool found;
    std::size_t pos;
    std::size_t len;
};

const std::string ones(std::size_t n) {
    return std::string(n, '\x01');
}
const std::string twos(std::size_t n) {
    return std::string(n, '\x02');
}

TEST(EscapeSearchTest, DataEscapeAgreesWithTheRegularExpression) {
    // The leftmost escape wins and a run counts as exactly 128 ones: after "ab", 300 ones give
    // offset 2 and length 128, while 127 give nothing.
    const std::vector<Case> cases{
        {"abc#OFF#def", true, 3, 5},
        {"x!QUIT!y!QUIT!", true, 1, 6},
        {"#EOFF#", true, 0, 6},
        {"#MOFF##POFF#", true, 0, 6},
        {"##POFF#", true, 1, 6},
        {"#OF F#", false, 0, 0},
        {ones(127), false, 0, 0},
        {ones(128), true, 0, 128},
        {"ab" + ones(300), true, 2, 128},
        {ones(100) + "#OFF#" + ones(128), true, 100, 5},
        {"\x01" + ones(127) + "\x02", true, 0, 128},
        {"", false, 0, 0},
    };
    for (const auto& c : cases) {
        std::size_t pos = 0, len = 0;
        EXPECT_EQ(findDataEscape(c.text, pos, len), c.found) << c.text.size();
        std::smatch m;
        const bool regexFound = std::regex_search(c.text, m, connections::dataEscapeRegex());
        EXPECT_EQ(regexFound, c.found);
        if (c.found) {
            EXPECT_EQ(pos, c.pos);
            EXPECT_EQ(len, c.len);
            EXPECT_EQ(static_cast<std::size_t>(m.position(0)), c.pos);
            EXPECT_EQ(static_cast<std::size_t>(m.length(0)), c.len);
        }
    }
}

TEST(EscapeSearchTest, CommandEscapeTakesAPrecedingRunOfTwos) {
    // The twos join the match only as a full block of 128 directly before the ones. With 200 twos
    // and 130 ones it starts at 200 - 128 = 72 and spans 256 bytes; with 127 twos it starts at the
    // ones.
    const std::vector<Case> cases{
        {twos(128) + ones(128), true, 0, 256},
        {"ab" + ones(128) + "cd", true, 2, 128},
        {twos(128), false, 0, 0},
        {twos(200) + ones(130), true, 72, 256},
        {twos(127) + ones(128), true, 127, 128},
    };
    for (const auto& c : cases) {
        std::size_t pos = 0, len = 0;
        EXPECT_EQ(findCmdEscape(c.text, pos, len), c.found);
        std::smatch m;
        EXPECT_EQ(std::regex_search(c.text, m, connections::cmdEscapeRegex()), c.found);
        if (c.found) {
            EXPECT_EQ(pos, c.pos);
            EXPECT_EQ(len, c.len);
            EXPECT_EQ(static_cast<std::size_t>(m.position(0)), c.pos);
            EXPECT_EQ(static_cast<std::size_t>(m.length(0)), c.len);
        }
    }
}

}  // namespace
