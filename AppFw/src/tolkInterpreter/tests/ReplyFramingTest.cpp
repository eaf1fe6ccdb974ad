#include "tolkInterpreter/BaseCommand.h"
#include "tolkInterpreter/ReplyFraming.h"

#include <cstring>

#include <gtest/gtest.h>

#include "TestTerminal.h"

namespace {

using tolk::result_t;

// A command whose body, lines and error are set by the test.
class FixedCommand : public tolk::base_command {
public:
    using base_command::base_command;
    int execute(TermFeedbackIF&) override { return _error; }
};

result_t tagged(const std::string& tag) {
    tolk::ast tree;
    tree.tag = tag;
    return {tree, "", nullptr};
}

std::string reply(const std::string& tag, const std::string& body, bool always = false, int error = 0) {
    FixedCommand c(tagged(tag), nullptr);
    c._body = body;
    c._forceReply = always;
    c._error = error;
    return c.response();
}

TEST(ReplyFraming, ErrorFrames) {
    EXPECT_EQ(zek::tolk::er_string(1, ""), "ER012{1,,wrong command}");
    EXPECT_EQ(zek::tolk::er_string(1, "%a%"), "ER015%a%{1,,wrong command}");
    EXPECT_EQ(zek::tolk::er_string(52, ""), "ER017{52,,input is too long}");
    EXPECT_EQ(zek::tolk::er_string(48, ""), "ER014{48,,checksum error}");
    // Numbers the table leaves without a text still get a frame.
    EXPECT_EQ(zek::tolk::er_string(18, ""), "ER015{18,,bad option date}");
    EXPECT_EQ(zek::tolk::er_string(19, ""), "ER016{19,,bad option value}");
    EXPECT_EQ(zek::tolk::er_string(17, ""), "ER013{17,,unknown error}");
    EXPECT_EQ(zek::tolk::er_string(53, ""), "ER013{53,,unknown error}");
    EXPECT_EQ(zek::tolk::er_string(120, ""), "ER014{120,,unknown error}");
    EXPECT_STREQ(get_ermsg_str(5), "value out of range");
    EXPECT_EQ(get_ermsg_str(53), nullptr);
    EXPECT_EQ(get_ermsg_str(0), nullptr);

    char buffer[64];
    std::memset(buffer, 'x', sizeof buffer);
    const int size = get_ermsg_data(7, "%t%", buffer);
    EXPECT_EQ(size, static_cast<int>(std::strlen("wrong 2nd parameter") + 3 + 5 + 1));
    EXPECT_STREQ(buffer, "%t%{7,,wrong 2nd parameter}");
    EXPECT_EQ(get_ermsg_data(7, nullptr, nullptr), static_cast<int>(std::strlen("wrong 2nd parameter") + 5 + 1));
}

TEST(ReplyFraming, SingleLineReplies) {
    const struct {
        std::string tag, body;
        bool always;
        int error;
        std::string expected;
    } cases[] = {
        {"", "", true, 0, "RE000"},
        {"", "", false, 0, ""},
        {"%a%", "", false, 0, "RE003%a%"},
        {"", "{1,2}", false, 0, "RE005{1,2}"},
        {"", "5", false, 0, "RE002 5"},
        {"", "=5", false, 0, "RE002=5"},
        {"%a%", "x", false, 7, "ER01B%a%{7,,wrong 2nd parameter}"},
        {"", std::string(74, 'a'), false, 0, "RE04B " + std::string(74, 'a')},
        {"", std::string(73, 'a') + "," + "b", false, 0, "RE04A" + std::string(73, 'a') + ",\r\nRE001b"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(reply(c.tag, c.body, c.always, c.error), c.expected) << c.body;
    }
}

TEST(ReplyFraming, LongBodiesAreCutAtTheShallowestSeparator) {
    FixedCommand c(tagged(""), nullptr);
    std::string body = "{aaaa,bbbb,{cccc,dddd},eeee}";
    std::string out, indent;
    c.checkForMultilineResponse("", 12, ",{", body, out, indent);
    EXPECT_EQ(out, "RE00B{aaaa,bbbb,\r\nRE00D {cccc,dddd},\r\nRE006 eeee}\r\n");
    EXPECT_TRUE(body.empty());
    EXPECT_EQ(indent, "");

    const std::string letters(70, 'x');
    EXPECT_EQ(reply("", letters + ",abcd"), "RE047" + letters + ",\r\nRE004abcd");
    // No separator: one long line.
    EXPECT_EQ(reply("", std::string(80, 'y')), "RE050" + std::string(80, 'y'));
    // Each line carries the tag.
    EXPECT_EQ(reply("%t%", std::string(70, 'z') + ",q"), "RE04A%t%" + std::string(70, 'z') + ",\r\nRE004%t%q");
}

TEST(ReplyFraming, LongTagsAreNeverCut) {
    const std::string body = std::string(10, 'a') + "," + std::string(10, 'b');
    for (std::size_t len : {74u, 75u}) {
        const std::string tag = "%" + std::string(len - 2, 't') + "%";
        const std::string r = reply(tag, body);
        EXPECT_EQ(r.substr(0, 2), "RE") << len;
        EXPECT_EQ(r.find("\r\n"), std::string::npos) << len;
        EXPECT_NE(r.find(body), std::string::npos) << len;
    }
}

TEST(ReplyFraming, PreparedLinesAreFramedOneByOne) {
    FixedCommand c(tagged(""), nullptr);
    c._replyLines = {"a", "", "bc"};
    c._body = "ignored";
    EXPECT_EQ(c.response(), "RE001a\r\nRE002bc");
    EXPECT_TRUE(c._replyLines.empty());
}

TEST(ReplyFraming, NoopAndErrorCommands) {
    TestTerminal term;
    tolk::noop_command tagOnly(tagged("%7%"), nullptr);
    EXPECT_EQ(tagOnly.execute(term), 0);
    EXPECT_EQ(tagOnly.response(), "RE003%7%");
    tolk::noop_command empty(tagged(""), nullptr);
    EXPECT_EQ(empty.response(), "");

    // The tag of a failed command is found in its text when the tree lost it.
    auto e = tolk::make_syntax_error(1, "m", 3, "");
    tolk::error_command failed(result_t{tolk::ast(), "%x%foo,1", e}, nullptr);
    EXPECT_EQ(failed.execute(term), -1);
    EXPECT_EQ(failed.response(), "ER01B%x%{3,,wrong 1st parameter}");
    tolk::error_command lone(result_t{tolk::ast(), "foo%", e}, nullptr);
    EXPECT_EQ(lone.response(), "ER018{3,,wrong 1st parameter}");
    tolk::error_command unknownVerb(tagged("%u%"), nullptr);
    EXPECT_EQ(unknownVerb.response(), "RE003%u%\r\n");
}

}  // namespace
