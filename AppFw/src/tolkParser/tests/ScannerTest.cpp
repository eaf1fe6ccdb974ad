/*
 * Runs tolk::scanner without the parser and checks the tokens it cuts, their columns and the state
 * it leaves in the driver. The tokens() helpers pull symbols until the end of the stream and write
 * them as text, which the tables compare. Faults and checksum mismatches do not appear among the
 * tokens: the scanner puts them in the driver's pending record, so those tests pass in their own
 * driver and inspect it afterwards. A separate computation of the checksum stands in for the
 * sender.
 */
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "TolkScanner.h"
#include "tolkParser/ParseDriver.h"

namespace {

using tolk::parser;

// "name" or "name«value»" per token, up to and including the first end of stream.
std::vector<std::string> tokens(const std::string& line, tolk::parsedriver& driver) {
    std::istringstream in(line);
    tolk::scanner lexer(&in);
    std::vector<std::string> out;
    // The bound stops a scanner that never reports the end of the stream. The list would then lack
    // "end of stream" and the comparison would fail instead of the test hanging.
    for (int guard = 0; guard < 100; ++guard) {
        parser::symbol_type t = lexer.lex(driver);
        std::string item = parser::symbol_name(t.kind());
        // as<T>() has to name the type the token was built with. Numbers are still text at this
        // stage, which is why they share the string case with tags and checksums; only BOOLVAL and
        // the verbs hold something else.
        switch (t.kind()) {
            case parser::symbol_kind::S_EOC:
            case parser::symbol_kind::S_TAG:
            case parser::symbol_kind::S_CHECKSUM:
            case parser::symbol_kind::S_AUXTERM:
            case parser::symbol_kind::S_OCTNUM:
            case parser::symbol_kind::S_HEXNUM:
            case parser::symbol_kind::S_INTNUM:
            case parser::symbol_kind::S_REALNUM:
            case parser::symbol_kind::S_STRING:
                item += "«" + t.value.as<std::string>() + "»";
                break;
            case parser::symbol_kind::S_BOOLVAL:
                item += t.value.as<bool>() ? "«true»" : "«false»";
                break;
            case parser::symbol_kind::S_YYEOF:
                out.push_back(item);
                return out;
            default:
                // Relies on the verbs being declared in one run from S_SET to S_CMD_INSTALL. A
                // verb placed outside that range would be printed without its number, and a token
                // without a command number placed inside it would be read as the wrong type.
                if (t.kind() >= parser::symbol_kind::S_SET && t.kind() <= parser::symbol_kind::S_CMD_INSTALL) {
                    item += "«" + std::to_string(t.value.as<tolk::cmd_id_t>()) + "»";
                }
        }
        out.push_back(item);
    }
    return out;
}

std::vector<std::string> tokens(const std::string& line) {
    tolk::parsedriver driver;
    return tokens(line, driver);
}

using V = std::vector<std::string>;

// A verb counts only as the whole first word of a command: the second "set" in "set,/par/x,set" is
// a string, and so is "set x". Blanks before a number belong to it, but a blank after it makes the
// text a string. Quotes and brackets are removed only when they enclose the whole word, hence
// "[a]b" keeps its brackets. A lone "%" or "&" that starts no tag or auxiliary term is dropped,
// and a line feed ends the input.
TEST(TolkScanner, TokenTable) {
    const struct {
        std::string line;
        V expected;
    } cases[] = {
        {"set,/par/x,1", {"set«1»", "COMMA", "string«/par/x»", "COMMA", "INTNUM«1»", "end of stream"}},
        {" print , /a", {"print«2»", "COMMA", "string« /a»", "end of stream"}},
        {"in,x", {"CMD_INSTALL«17»", "COMMA", "string«x»", "end of stream"}},
        {"ins,x", {"CMD_INSTALL«17»", "COMMA", "string«x»", "end of stream"}},
        {"install,x", {"CMD_INSTALL«17»", "COMMA", "string«x»", "end of stream"}},
        {"inst,x", {"string«inst»", "COMMA", "string«x»", "end of stream"}},
        {"putopt", {"put«15»", "end of stream"}},
        {"put", {"put«12»", "end of stream"}},
        {"desc", {"desc«16»", "end of stream"}},
        {"SET", {"string«SET»", "end of stream"}},
        {"set x", {"string«set x»", "end of stream"}},
        {"set,/par/x,set", {"set«1»", "COMMA", "string«/par/x»", "COMMA", "string«set»", "end of stream"}},
        {"print,on", {"print«2»", "COMMA", "BOOLVAL«true»", "end of stream"}},
        {"print,\"on\"", {"print«2»", "COMMA", "string«on»", "end of stream"}},
        {"x,no", {"string«x»", "COMMA", "BOOLVAL«false»", "end of stream"}},
        {"x;v&&z||w", {"string«x»", "end of command«;»", "string«v»", "end of command«&&»", "string«z»",
                       "end of command«||»", "string«w»", "end of stream"}},
        {"%t 1%set", {"tag«%t 1%»", "set«1»", "end of stream"}},
        {"%abc", {"string«abc»", "end of stream"}},
        {"@1f", {"checksum«@1f»", "end of stream"}},
        {"@123", {"checksum«@12»", "INTNUM«3»", "end of stream"}},
        {"@1G", {"string«1G»", "end of stream"}},
        {"&r", {"AUXTERM«r»", "end of stream"}},
        {"&\"a b\"", {"AUXTERM«\"a b\"»", "end of stream"}},
        {"&,", {"COMMA", "end of stream"}},
        {"'a,b'", {"string«a,b»", "end of stream"}},
        {"[x;y]", {"string«x;y»", "end of stream"}},
        {"[a]b", {"string«[a]b»", "end of stream"}},
        {"\"a\\\"b\"", {"string«a\\\"b»", "end of stream"}},
        {"\"a b\"", {"string«a b»", "end of stream"}},
        // A quoted name inside a path stays one string, quotes kept for the lookup of the name.
        {"print,/par/antdb/id/\"A B  C\"/l1_arp",
         {"print«2»", "COMMA", "string«/par/antdb/id/\"A B  C\"/l1_arp»", "end of stream"}},
        {"/a/\"b,c\"", {"string«/a/\"b,c\"»", "end of stream"}},
        {"#x;y", {"end of stream"}},
        {"a:b", {"string«a»", "COLON", "string«b»", "end of stream"}},
        {"{1}", {"LFIGURE", "INTNUM«1»", "RFIGURE", "end of stream"}},
        {" 5", {"INTNUM« 5»", "end of stream"}},
        {" 5 ", {"string« 5 »", "end of stream"}},
        {"a\nb", {"string«a»", "end of stream"}},
        {std::string("a\0b", 3), {std::string("string«a\0b»", 13), "end of stream"}},
    };
    // The row with a zero byte gives its lengths explicitly, since a plain literal would stop at
    // that byte. Its expected token has 13 bytes: 6 for "string", 3 for the text and 2 for each of
    // the two quote marks in UTF-8.
    for (const auto& c : cases) {
        EXPECT_EQ(tokens(c.line), c.expected) << "line: " << c.line;
    }
}

// The kind is chosen by the shape and length of the text. Ten decimal digits are still INTNUM,
// even 9999999999, which does not fit 32 bits; eleven make a REALNUM. A leading 0 means octal only
// if octal digits follow, so 08 is INTNUM, and so is +07 because of its plus sign. An exponent
// needs digits before and after it.
TEST(TolkScanner, NumberBoundaries) {
    const struct {
        std::string text;
        std::string kind;
    } cases[] = {
        {"0x7FFFFFFF", "HEXNUM"},  {"0xFFFFFFFF", "HEXNUM"},   {"-0x80000000", "string"},
        {"-0x7FFFFFFF", "HEXNUM"}, {"0x", "string"},           {"0777777777", "OCTNUM"},
        {"07777777777", "REALNUM"}, {"037777777777", "OCTNUM"}, {"017777777777", "REALNUM"},
        {"-017777777777", "OCTNUM"}, {"9999999999", "INTNUM"},  {"99999999999", "REALNUM"},
        {"+07", "INTNUM"},         {"08", "INTNUM"},           {"0", "INTNUM"},
        {"-07", "OCTNUM"},         {"1.", "REALNUM"},          {".5", "REALNUM"},
        {"1e5", "REALNUM"},        {"1.e5", "REALNUM"},        {"-.5e-3", "REALNUM"},
        {".e5", "string"},         {"5e", "string"},           {".", "string"},
        {"5e+", "string"},         {"1e", "string"},
    };
    for (const auto& c : cases) {
        const V got = tokens(c.text);
        // Two tokens mean the text was taken as one piece, followed by the end of the stream.
        // Stopping here also protects the access to the first element below.
        ASSERT_EQ(got.size(), 2u) << c.text;
        EXPECT_EQ(got[0].substr(0, got[0].find("«")), c.kind) << c.text;
    }
}

TEST(TolkScanner, FaultsGoToTheDriver) {
    {
        // The unmatched quote is dropped and scanning goes on, so "x" still arrives as a string;
        // only the pending record tells of the quote.
        tolk::parsedriver d;
        EXPECT_EQ(tokens("\"x", d), (V{"string«x»", "end of stream"}));
        ASSERT_TRUE(d.pending);
        EXPECT_EQ(d.pending->message, "Unrecognized input:\"");
        EXPECT_EQ(d.pending->column, 1);
    }
    {
        tolk::parsedriver d;
        // Nothing after an unmatched brace is scanned by this call.
        EXPECT_EQ(tokens("set,1}x", d), (V{"set«1»", "COMMA", "INTNUM«1»", "end of stream"}));
        ASSERT_TRUE(d.pending);
        EXPECT_EQ(d.pending->message, "wrong array param:}");
        EXPECT_EQ(d.brace_depth, 0);
        EXPECT_EQ(d.param_index, 0);
    }
    {
        tolk::parsedriver d;
        // The missing brace is noticed at the end of the stream, so there is no offending
        // character and the message ends at the colon. The tokens themselves are of no interest
        // here.
        tokens("set,{1,2", d);
        ASSERT_TRUE(d.pending);
        EXPECT_EQ(d.pending->message, "wrong array param:");
    }
}

// Asking again after the end must be harmless: the scanner keeps answering with the end symbol
// rather than reading on.
TEST(TolkScanner, EndOfStreamRepeats) {
    tolk::parsedriver d;
    std::istringstream in("x");
    tolk::scanner lexer(&in);
    EXPECT_EQ(lexer.lex(d).kind(), parser::symbol_kind::S_STRING);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(lexer.lex(d).kind(), parser::symbol_kind::S_YYEOF);
    }
}

// The sender's rule: from the first non-blank byte up to and including "@", rotate left by 2
// and XOR each byte; rotate once more.
std::uint8_t senderChecksum(const std::string& command) {
    std::uint8_t c = 0;
    // For a command of blanks only, the search gives npos, the loop does not run and the sum is 0.
    std::size_t i = command.find_first_not_of(" \t");
    for (; i < command.size(); ++i) {
        // The shift is done in int, so the cast cuts the bits pushed past the eighth, and c >> 6
        // puts them back at the bottom. For "@" alone the loop leaves 0x40, and the last rotation
        // turns that into 0x01.
        c = static_cast<std::uint8_t>(((c << 2) | (c >> 6)) ^ static_cast<std::uint8_t>(command[i]));
    }
    return static_cast<std::uint8_t>((c << 2) | (c >> 6));
}

TEST(TolkScanner, ChecksumAccumulatesCommandText) {
    // The first and third lines share the sum 19, because blanks before the command are left out.
    // Blanks within it do count, as the inequality after the loop shows.
    for (const std::string line : {"set,/par/x,1@19", "print,/par/pos:on@29", "  set,/par/x,1@19"}) {
        tolk::parsedriver d;
        tokens(line, d);
        EXPECT_FALSE(d.pending) << line;
    }
    EXPECT_EQ(senderChecksum("set,/par/x,1@"), 0x19);
    EXPECT_NE(senderChecksum("set ,x@"), senderChecksum("set,x@"));

    // One less than the right sum is enough for error 48. The command text still ends with the
    // digits that were received, not those computed.
    tolk::parsedriver d;
    tokens("set,/par/x,1@18", d);
    ASSERT_TRUE(d.pending);
    EXPECT_EQ(d.pending->code, 48);
    EXPECT_EQ(d.command_text, "set,/par/x,1@18");

    tolk::parsedriver upper;
    // The sum of "%t%@" is 0x6B, so the formatted text contains a letter and shows that upper-case
    // digits are accepted. The zero padding matters because a checksum token needs two hex digits.
    tokens("%t%@" + fmt::format("{:02X}", senderChecksum("%t%@")), upper);
    EXPECT_FALSE(upper.pending);
}

// Columns start at 1 and the end lies one past the last character: "cd" fills columns 6 and 7 and
// ends at 8.
TEST(TolkScanner, LocationColumns) {
    tolk::parsedriver d;
    std::istringstream in("  ab,cd");
    tolk::scanner lexer(&in);
    EXPECT_EQ(lexer.lex(d).location.begin.column, 1) << "blanks are part of a plain string";
    EXPECT_EQ(lexer.lex(d).location.begin.column, 5);
    const auto t = lexer.lex(d);
    EXPECT_EQ(t.location.begin.column, 6);
    EXPECT_EQ(t.location.end.column, 8);
}

}  // namespace
