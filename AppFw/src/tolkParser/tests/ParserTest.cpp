/*
 * Feeds command lines to tolk::parsedriver and compares the results it collects, written out as
 * short strings. A result joins the command tree, the command text and an optional error record;
 * parse() flattens them and show() renders the values inside, calling itself for lists and
 * options. The tables cover well-formed lines, syntax faults and checksums, and the last test
 * covers file and stream input. The expected strings depend on the exact format of both helpers,
 * so a change there touches the tables as well.
 */
#include <string>
#include <vector>

#include <sstream>

#include <gtest/gtest.h>

#include "TestSupport.h"

#include "tolkParser/ParseDriver.h"

namespace {

using tolk::type;

// A compact, kind-tagged text of a value: I1, R2.50, Bon, S"x", L{...}, O(name|first|second), A&r, N.
std::string show(const type& v) {
    // An integer also shows the text it was read from, in single quotes, because the value alone
    // loses the spelling: 017 comes out as I15'017' and " 5" as I5' 5'.
    switch (v.kind) {
        case type::INT:
            return "I" + v.to_string() + (v.orig.empty() ? "" : "'" + v.orig + "'");
        case type::REAL:
            return "R" + v.orig;
        case type::BOOL:
            return "B" + v.to_string();
        case type::STRING:
            return "S\"" + v.str_val() + "\"";
        case type::AUX:
            return "A" + v.to_string();
        case type::LIST: {
            std::string s = "L{";
            for (const auto& e : v.list_val()) {
                s += show(e) + ",";
            }
            // Drops the comma after the last element. A list without elements ends in "{" here and
            // is left alone; "{}" on a command line is not that case, as it parses to a list
            // holding one empty value, L{N}.
            if (s.back() == ',') {
                s.pop_back();
            }
            return s + "}";
        }
        // The second and third parts are values themselves, so chains nest to the right: a:b:c
        // shows as O(|S"a"|O(|S"b"|S"c")).
        case type::OPTION: {
            const auto o = v.opt_val();
            return "O(" + std::get<0>(o) + "|" + show(std::get<1>(o)) + "|" + show(std::get<2>(o)) + ")";
        }
        default:
            return "N";
    }
}

// One line per result: "cmd tag path=value [params] checksum split" and the error record.
std::vector<std::string> parse(const std::string& line, std::vector<std::string>* texts = nullptr) {
    tolk::parsedriver d;
    // Zero is expected for faulty lines too: a syntax or checksum error is reported in the error
    // slot of a result, not by the return value.
    EXPECT_EQ(d.parse(line), 0);
    std::vector<std::string> out;
    for (const auto& [tree, text, err] : d.results) {
        std::string s = std::to_string(tree.cmd) + " " + tree.tag + " " + tree.options.location.first + "=" +
                        show(tree.options.location.second) + " [";
        for (const auto& p : tree.options.params) {
            s += show(p) + ";";
        }
        // The split number tells which separator stood before the command: 0 for none, 1 for ";",
        // 2 for "||" and 3 for "&&". In "set,/x,1||print,/y&&print,/z" the three results carry 0,
        // 2 and 3.
        s += "] " + tree.checksum + " " + std::to_string(tree.split);
        if (err) {
            s += " ER" + std::to_string(err->code) + " " + err->tag + " @" + std::to_string(err->column) + " " +
                 err->message;
        }
        out.push_back(s);
        // The command text is handed out separately, as only the checksum test compares it. It is
        // appended, so a caller that reuses the vector has to clear it first.
        if (texts != nullptr) {
            texts->push_back(text);
        }
    }
    return out;
}

using V = std::vector<std::string>;

// Some rows pin rules that are easy to break. A trailing comma adds an empty parameter, so "1,,2,"
// gives four. 4294967295 and 0xFFFFFFFF are held at 2147483647 with their text kept, while
// 9999999999 and -2147483649 become strings. After a path, ":on" is a boolean for print but the
// string "y" for create. A separator with no command beside it yields no result, yet still sets
// the split number of the command that follows.
TEST(TolkParser, CommandTable) {
    const struct {
        std::string line;
        V expected;
    } cases[] = {
        {"set,/par/x,1", {"1  /par/x=N [I1'1';]  0"}},
        {"print, /a b ,x", {"2  /a b=N [S\"x\";]  0"}},
        {"create,/x:on", {"7  /x=S\"y\" []  0"}},
        {"print,/x:on", {"2  /x=Bon []  0"}},
        {"set,/x&r:1", {"1  /x=L{A&r,I1'1'} []  0"}},
        {"set,/x&r", {"1  /x=A&r []  0"}},
        {"print,5", {"2  5=N []  0"}},
        {"set,/x,1,,2,", {"1  /x=N [I1'1';N;I2'2';N;]  0"}},
        {"set,", {"1  =N []  0"}},
        {"set", {"1  =N []  0"}},
        {"em,/cur/term,/msg/rvs/{PV:1,SI}",
         {"4  /cur/term=N [O(/msg/rvs/|L{O(|S\"PV\"|I1'1'),S\"SI\"}|N);]  0"}},
        {"set,/x:1:2", {"1  /x=O(|I1'1'|I2'2') []  0"}},
        {"set,/x,a:b:c", {"1  /x=N [O(|S\"a\"|O(|S\"b\"|S\"c\"));]  0"}},
        {"set,/x,{1,2}:3", {"1  /x=N [O(|L{I1'1',I2'2'}|I3'3');]  0"}},
        {"set,/x:{1,2}", {"1  /x=L{I1'1',I2'2'} []  0"}},
        {"set,/x,{}", {"1  /x=N [L{N};]  0"}},
        {"set,/x,1||print,/y&&print,/z", {"1  /x=N [I1'1';]  0", "2  /y=N []  2", "2  /z=N []  3"}},
        {";set,/x,1", {"1  /x=N [I1'1';]  1"}},
        {";;", {}},
        {"", {}},
        {"%t%", {"0 %t% =N []  0"}},
        {"set,/x,4294967295", {"1  /x=N [I2147483647'4294967295';]  0"}},
        {"set,/x,9999999999", {"1  /x=N [S\"9999999999\";]  0"}},
        {"set,/x,-2147483649", {"1  /x=N [S\"-2147483649\";]  0"}},
        {"set,/x, 5", {"1  /x=N [I5' 5';]  0"}},
        {"set,/x,0xFFFFFFFF,017,1.50", {"1  /x=N [I2147483647'0xFFFFFFFF';I15'017';R1.50;]  0"}},
        {"set,/x,\"a,b\",'c',[d]", {"1  /x=N [S\"a,b\";S\"c\";S\"d\";]  0"}},
        {"set,/x,nmea{GGA}:1", {"1  /x=N [O(nmea|L{S\"GGA\"}|I1'1');]  0"}},
        {"%7%set,/par/pos/elm,10", {"1 %7% /par/pos/elm=N [I10'10';]  0"}},
        {"set,/x # note;print", {"1  /x=N []  0"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse(c.line), c.expected) << "line: " << c.line;
    }
}

// The error code follows how far the command had got: 1 without a verb, 3 in the argument after
// the verb and 7 in the one after the path. Columns count from 1, so the stray "}" of "set,1}" is
// at 6. A command that was complete before the fault is kept as a result of its own, and parsing
// picks up again after the next separator, as "foo,1;print,/y" shows.
TEST(TolkParser, SyntaxErrors) {
    const struct {
        std::string line;
        V expected;
    } cases[] = {
        {"foo", {"0  =N []  0 ER1  @1 parse error:syntax error, unexpected string"}},
        {"print,on",
         {"2  =N []  0",
          // The print command was emitted before the fault, which cleared the verb flag: code 1.
          "0  =N []  0 ER1  @7 parse error:syntax error, unexpected BOOLVAL, expecting end of stream or end of "
          "command"}},
        {"foo,1;print,/y",
         {"0  1=N []  0 ER1  @1 parse error:syntax error, unexpected string", "2  /y=N []  1"}},
        {"%t%foo,1", {"0  1=N []  0 ER1 %t% @4 parse error:syntax error, unexpected string"}},
        {"set,/x,{a}b",
         {"1  /x=N [L{S\"a\"};]  0",
          "0  =N []  0 ER1  @11 parse error:syntax error, unexpected string, expecting end of stream or end of "
          "command"}},
        // "n" is a boolean word, not a prefix: the set ends at it and the brace is the fault.
        {"set,/x,n{1}",
         {"1  /x=N [Boff;]  0",
          "0  =N []  0 ER1  @9 parse error:syntax error, unexpected LFIGURE, expecting end of stream or end of "
          "command"}},
        // The scanner's fault comes first and is the one kept.
        {"set,/x,{1,2", {"0  =N []  0 ER7  @12 wrong array param:"}},
        {"set,1}", {"1  1=N []  0 ER3  @6 wrong array param:}"}},
        {"set,\"x", {"1  x=N []  0 ER3  @5 Unrecognized input:\""}},
        {"set@00,1",
         {"1  =N [] @00 0 ER48  @0 ",
          "0  =N []  0 ER1  @7 parse error:syntax error, unexpected COMMA, expecting end of stream or end of command"}},
        {"set,/x@00,1",
         {"1  /x=N [] @00 0 ER48  @0 ",
          "0  =N []  0 ER1  @10 parse error:syntax error, unexpected COMMA, expecting end of stream or end of "
          "command"}},
        {"%t%%u%", {"0  =N []  0 ER1 %t% @4 parse error:syntax error, unexpected tag"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse(c.line), c.expected) << "line: " << c.line;
    }
}

// A mismatch is error 48 at column 0, and the command it belongs to is still delivered with its
// tree. The tag counts towards the sum, so "%7%" is part of what @F0 covers.
TEST(TolkParser, Checksums) {
    V texts;
    EXPECT_EQ(parse("set,/par/x,1@19", &texts), (V{"1  /par/x=N [I1'1';] @19 0"}));
    EXPECT_EQ(texts, (V{"set,/par/x,1@19"}));

    EXPECT_EQ(parse("%7%set,/par/pos/elm,10@F0"), (V{"1 %7% /par/pos/elm=N [I10'10';] @F0 0"}));
    EXPECT_EQ(parse("print,/par/pos:on@29;em,/cur/term,/msg/rvs/{PV:1,SI}").size(), 2u);

    // The sum for this command is 19, so 1A fails, but only for the first command; the print after
    // the separator has no error. The tree keeps the checksum as typed, whereas the command text
    // holds it in lower case.
    texts.clear();
    EXPECT_EQ(parse("set,/par/x,1@1A;print,/a", &texts),
              (V{"1  /par/x=N [I1'1';] @1A 0 ER48  @0 ", "2  /a=N []  1"}));
    EXPECT_EQ(texts, (V{"set,/par/x,1@1a", "print,/a"}));

    // Tag and checksum alone: the tag is taken after the comparison, so the record gets it.
    EXPECT_EQ(parse("%t%@00"), (V{"0 %t% =N [] @00 0 ER48 %t% @0 "}));
    // With a verb the tag was taken before, so the record keeps an empty tag.
    EXPECT_EQ(parse("%t%print@00"), (V{"2 %t% =N [] @00 0 ER48  @0 "}));
    // A checksum mismatch replaces a syntax error already pending.
    EXPECT_EQ(parse("set,\"x@00"), (V{"1  x=N [] @00 0 ER48  @0 "}));
}

TEST(TolkParser, FileAndStreamInput) {
    tolk::parsedriver d;
    // A const char* names a file to open, while a std::string is the command line itself. A file
    // that can't be opened gives -1 and leaves the results empty.
    EXPECT_EQ(d.parse(static_cast<const char*>("/nonexistent/tolk-input")), -1);
    EXPECT_TRUE(d.results.empty());

    testsupport::TempDir dir("tolkparse");
    testsupport::writeFile(dir / "cmds", "set,/a,1;print,/b\n");
    tolk::parsedriver fromFile;
    EXPECT_EQ(fromFile.parse((dir / "cmds").c_str()), 0);
    ASSERT_EQ(fromFile.results.size(), 2u);
    EXPECT_EQ(std::get<0>(fromFile.results.back()).options.location.first, "/b");
    EXPECT_EQ(fromFile.stream_name, dir / "cmds");

    // A tag alone is a command too, so this line gives two results. The second one holds the error
    // record for "foo", although the parse returned 0.
    std::istringstream in("%t%;foo");
    tolk::parsedriver fromStream;
    EXPECT_EQ(fromStream.parse(in), 0);
    ASSERT_EQ(fromStream.results.size(), 2u);
    EXPECT_TRUE(std::get<2>(fromStream.results.back()));
}

}  // namespace
