/*
 * Parses command lines and builds command objects from the results, then checks the pieces an
 * object holds before execution and the reply another gives after it.
 */
#include <gtest/gtest.h>

#include "TestTerminal.h"
#include "tolkInterpreter/RemoteCommands.h"
#include "tolkParser/ParseDriver.h"
#include "tolkParser/TOLKConverter.h"

namespace {

tolk::result_t parseOne(const std::string& line) {
    tolk::parsedriver driver;
    driver.parse(line);
    EXPECT_EQ(driver.results.size(), 1u) << line;
    return driver.results.front();
}

TEST(CommandObjects, KeepThePiecesOfTheParsedCommand) {
    const auto parsed = parseOne("%t7%copy,/par/a/b:5,x,{1,2}");
    tolk::remote::copy_command c(parsed, std::make_shared<tolk::session>());
    EXPECT_EQ(c._tag, "%t7%");
    EXPECT_EQ(c._cmdId, tolk::CMD_COPY);
    EXPECT_EQ(c._location, "/par/a/b");
    EXPECT_EQ(c._option.int_val(), 5);
    // Stops the test on a wrong count, since the next lines index both parameters; the braced list
    // counts as one.
    ASSERT_EQ(c._params.size(), 2u);
    EXPECT_EQ(c._params[0].str_val(), "x");
    EXPECT_EQ(c._params[1].kind, tolk::type::LIST);
    EXPECT_EQ(c._text, std::get<1>(parsed));
    EXPECT_TRUE(c._body.empty());
    EXPECT_TRUE(c._replyLines.empty());
    EXPECT_EQ(c._error, 0);
    EXPECT_FALSE(c._forceReply);
}

TEST(CommandObjects, PutoptAnswersNotSupported) {
    tolk::remote::putopt_command c(parseOne("%q%putopt,/par/x"), std::make_shared<tolk::session>());
    TestTerminal term;
    EXPECT_NE(c.execute(term), 0);
    // The three digits after ER are the hexadecimal length of the rest: 3 characters of tag and 19
    // of error body make 22, or 016.
    EXPECT_EQ(c.response(), "ER016%q%{25,,not supported}");
}

}  // namespace
