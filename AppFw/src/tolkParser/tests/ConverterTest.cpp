#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "LogCapture.h"
#include "ManualClock.h"
#include "tolkParser/TOLKConverter.h"
#include "tolkParser/TolkShell.h"

namespace {

std::string convert(const std::string& line, std::string reply = "") {
    TolkShell term;
    tolk::TOLKConverter converter;
    EXPECT_TRUE(converter.convert(line, reply, term));
    return reply;
}

const std::string kWrong = "ER012{1,,wrong command}";
const std::string kFailing = "ER018{3,,wrong 1st parameter}";

TEST(TOLKConverter, SeparatorsSteerTheLine) {
    const struct {
        std::string line, reply;
    } cases[] = {
        {"", ""},
        {";;&&", ""},
        {"%a%;%b%", "RE003%a%\r\nRE003%b%"},
        {"%a%;foo", "RE003%a%\r\n" + kWrong},
        // The line end goes in before the next command is looked at, also when it is dropped.
        {"foo&&%b%;%c%", kWrong + "\r\n"},
        {"%a%||%b%;%c%", "RE003%a%\r\n"},
        {"foo||%b%", kWrong + "\r\nRE003%b%"},
        {"&&%a%", "RE003%a%"},
        {"||%a%", "RE003%a%"},
        {"init,/par/x,1&&%b%", kFailing + "\r\n"},
        {"init,/par/x,1||%b%", kFailing + "\r\nRE003%b%"},
        {"%t%@00", "ER017%t%{48,,checksum error}"},
        {"%t%print@00", "ER014{48,,checksum error}"},
        {"%t%foo,1", "ER015%t%{1,,wrong command}"},
        // The init ends at the comma (empty options); the brace is a fault of its own.
        {"%a%;init,{1,2;%b%", "RE003%a%\r\n" + kFailing + "\r\n" + kWrong + "\r\nRE003%b%"},
        {"%a%\n%b%", "RE003%a%"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(convert(c.line), c.reply) << "line: " << c.line;
    }
}

TEST(TOLKConverter, RepliesAreAppended) {
    EXPECT_EQ(convert("%a%", "earlier"), "earlier\r\nRE003%a%");
    EXPECT_EQ(convert("%a%", "earlier\r\n"), "earlier\r\nRE003%a%");
    EXPECT_EQ(convert("", "earlier"), "earlier");
}

TEST(TOLKConverter, SessionsAreCountedPerCommand) {
    const auto before = tolk::session::SESSION_COUNT.load();
    convert("%a%;%b%;foo");
    EXPECT_EQ(tolk::session::SESSION_COUNT.load(), before + 2) << "a failed parse runs no session";
}

// A client may send bad lines as fast as it likes: a terminal's parse errors are said once a
// stretch, which a good command within a second does not end; its count comes once it has.
TEST(TOLKConverter, ParseErrorsAreSaidOnceAStretchOfEachTerminal) {
    using namespace std::chrono_literals;
    testsupport::ManualClock clock;
    TolkShell term;
    auto converter = std::make_unique<tolk::TOLKConverter>();
    tolk::TOLKConverter other;
    // After the converters have taken their logger, which sets its channel.
    testsupport::LogCapture log("TOLKConverter");
    std::string reply;
    for (int i = 0; i < 50; ++i)
        converter->convert("foo" + std::to_string(i), reply, term);
    converter->convert("%a%", reply, term);
    converter->convert("bar", reply, term);
    EXPECT_EQ(log.count("Error parsing command: "), 1u) << log.all();
    other.convert("baz", reply, term);
    EXPECT_EQ(log.count("Error parsing command: baz"), 1u) << "its own stretch";
    converter->convert("%a%", reply, term);
    clock.advance(1500ms);
    converter->convert("%b%", reply, term);
    EXPECT_EQ(log.count("51 commands failed to parse on this terminal since the first was logged"), 1u)
        << log.all();
    // A new stretch.
    converter->convert("foo", reply, term);
    converter->convert("foo", reply, term);
    EXPECT_EQ(log.count("Error parsing command: foo."), 1u) << log.all();
    // A terminal that goes away says the count of its open stretch.
    converter.reset();
    EXPECT_EQ(log.count("2 commands failed to parse on this terminal since the first was logged"), 1u)
        << log.all();
}

TEST(TolkShell, RunsALineWithOrWithoutLineEnd) {
    TolkShell shell;
    EXPECT_EQ(shell.processTolkCommand("%p%init,/par/rcv/ver"), "ER01B%p%{3,,wrong 1st parameter}");
    EXPECT_EQ(shell.processTolkCommand("%p%init,/par/rcv/ver\n"), "ER01B%p%{3,,wrong 1st parameter}");
    EXPECT_EQ(shell.processTolkCommand("%p%"), "RE003%p%");
    TolkShell other;
    EXPECT_EQ(&shell.getTerm(), &other.getTerm());
    EXPECT_EQ(shell.getTerm(), "tolkShell");
    EXPECT_EQ(shell.syncWithMosaic(), 0);
    EXPECT_TRUE(shell.getMessages().empty());
}

TEST(TolkShell, ResponsePayloads) {
    using R = std::pair<bool, std::string>;
    const struct {
        std::string reply;
        R expected;
    } cases[] = {
        {"", {true, ""}},
        {"RE005 abcd", {true, "abcd"}},
        {"RE000", {true, ""}},
        {"ER012{1,,wrong command}", {false, ""}},
        {"RE01", {false, ""}},
        {"RE00B{aaaa,bbbb,\r\nRE00D {cccc,dddd},\r\nRE006 eeee}", {true, "{aaaa,bbbb,{cccc,dddd},eeee}"}},
        {"RE008%t%value", {true, "%t%value"}},
        // Only frame headers at the start of a line are removed.
        {"RE00B xRE123yRE0", {true, "xRE123yRE0"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TolkShell::processResponse(c.reply), c.expected) << c.reply;
    }
}

}  // namespace
