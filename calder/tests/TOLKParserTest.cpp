// The receiver link's parser: framed replies and messages however the bytes arrive, tags,
// terminal gathering, the source table, raw mode; and the TOLK value parser.
#include <memory>
#include <string>
#include <vector>

#include <cjson/cJSON.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "LogCapture.h"
#include "TOLKParser.h"
#include "cTOLK_Parse.h"

namespace {

// The three uppercase hex digits count the body alone, neither the id nor the line end, so the
// two-byte body %% gives RE002%% and then the terminator. A body above FFF, 4095 bytes, would
// print a fourth digit and no longer fit this header.
std::string frame(const std::string& id, const std::string& body, const std::string& end = "\r\n") {
    return fmt::format("{}{:03X}{}{}", id, body.size(), body, end);
}

// The four signals carry the same response type, so the name of the one that fired is kept beside
// it. One shared list then also shows the order in which different signals fired.
struct Seen {
    std::string signal;
    ReceiverResponse::Response r;
};

// The handlers capture this, so a recorder must stay where it is and outlive the last parseText of
// the parser it is attached to.
struct Recorder {
    std::vector<Seen> seen;
    std::vector<ReceiverResponse::Response> link;
    void attach(TOLKParser& p) {
        p.m_replySignal.connect([this](ReceiverResponse::Response r) { seen.push_back({"reply", r}); });
        p.m_messageSignal.connect([this](ReceiverResponse::Response r) { seen.push_back({"message", r}); });
        p.m_configSignal.connect([this](ReceiverResponse::Response r) { seen.push_back({"config", r}); });
        p.m_terminalSignal.connect([this](ReceiverResponse::Response r) { seen.push_back({"terminal", r}); });
        // Link replies arrive through one assigned callback instead of a signal, and they are kept
        // out of seen, so a test can tell that a reply went to the link and to no other receiver.
        p.linkReply = [this](const ReceiverResponse::Response& r) { link.push_back(r); };
    }
};

// Flattening a record to text lets whole runs be compared as string vectors. An empty sgsInfo
// still prints its separators, which is why most expected lines have two spaces before the
// bracket.
std::string describe(const Seen& s) {
    return fmt::format("{} {} {} {} {} {} [{}]", s.signal, s.r.sgsId, s.r.sgsLenght, s.r.sgsClientReqId,
                       s.r.sgsBasicFieldId, s.r.sgsInfo, s.r.text());
}

}  // namespace

TEST(TOLKParser, EveryItemKindWhateverTheSplit) {
    const std::string pv = std::string("\x01\x02\x0a", 3);  // the checksum byte is a line feed
    // The reply tagged 0_0 is the one for the link callback, the RE with only %% yields no record,
    // and the empty SE yields only a log line. The XYZZZ line has no hex length and must be
    // skipped up to the next frame. The closing DP00 is a header cut short, which must yield
    // nothing.
    const std::string stream =
        frame("RE", "%12_3%\"1.2\"") + frame("ER", "%5_1%{7,,wrong 2nd parameter}") + frame("PV", pv, "\n") +
        frame("~~", "T1x", "\n") + frame("||", "E", "\n") + frame("::", "T", "\n") + frame("==", "V", "\n") +
        frame("RE", "%c1TERMINAL7_0%OK") + frame("RE", "%c1TERMINAL7_1%two") + frame("RE", "%TERMINALEND7_2%") +
        frame("ER", "%c1TERMINAL8_0%{1,,Error in Command}") + frame("RE", "%9_4_NTABLE%STR;a;b") +
        frame("RE", "%9_4_NTABLE%STR;c") + frame("RE", "%9_4_NTABLE%ENDSOURCETABLE") + frame("RE", "%9_4_NTABLE%") +
        frame("RE", "%CONFIGFSINIT_21%done") + frame("RE", "%0_0%\"4.1\"") + frame("ER", "{1,,Error in Command}") +
        frame("RE", "%%") + frame("SE", "", "\n") + "XYZZZ not a frame\n" + frame("DP", "d", "\n") + "DP00";

    // A new parser, recorder and log for each step size keep half-read input or earlier log lines
    // of one run out of the next. A step of stream.size() passes everything in a single call.
    const auto run = [&](std::size_t step, std::vector<std::string>& lines, int& linkReplies) {
        LogCapture log;
        TOLKParser parser;
        Recorder rec;
        rec.attach(parser);
        for (std::size_t at = 0; at < stream.size(); at += step) {
            parser.parseText(stream.substr(at, step));
        }
        for (const auto& s : rec.seen) {
            lines.push_back(describe(s));
        }
        linkReplies = static_cast<int>(rec.link.size());
        EXPECT_EQ(log.count("Empty message received, id: SE"), 1) << step;
        EXPECT_EQ(log.count("Ivalid buffer length conversion: XY ZZZ"), 1) << step;
    };
    std::vector<std::string> whole;
    int linkWhole = 0;
    run(stream.size(), whole, linkWhole);
    // A gathered record takes its length and field from the frame that completes it: terminal
    // request 7 shows 010 and 2 from its TERMINALEND frame, and the source table shows 00C from
    // its closing empty frame. An ER frame completes request 8 by itself. The table's rows are
    // joined with a question mark after each, without the ENDSOURCETABLE row.
    const std::vector<std::string> expected{
        "reply RE 00B 12 3  [\"1.2\"]",
        "reply ER 01D 5 1  [{7,,wrong 2nd parameter}]",
        "message rvs/PV 003 -1 -1  [" + pv + "]",
        "message rvs/RT 003 -1 -1  [T1x]",
        "message rvs/EE 001 -1 -1  [E]",
        "message rvs/ET 001 -1 -1  [T]",
        "message rvs/EV 001 -1 -1  [V]",
        "terminal RE 010 7 2  [[\"5245303036256331254F4B\",\"52453030372563312574776F\"]]",
        "terminal ER 024 8 0  [" + IParser::getTOLKResponse("ER", "{1,,Error in Command}", "%c1%") + "]",
        "reply RE 00C 9 4  [STR;a;b?STR;c?]",
        "config RE 015 21 -1 CONFIGFSINIT_ [done]",
        "reply ER 015 -1 -1  [{1,,Error in Command}]",
        "message rvs/DP 001 -1 -1  [d]",
    };
    // This has to stop the test on a mismatch, since the loop below indexes whole by the positions
    // of expected.
    ASSERT_EQ(whole.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(whole[i], expected[i]) << i;
    }
    EXPECT_EQ(linkWhole, 1);
    // A step of 1 puts a break between every two bytes, so also inside ids, length digits, tags
    // and the line ends; the other steps mix broken and unbroken headers.
    for (std::size_t step : {1, 2, 3, 7}) {
        std::vector<std::string> split;
        int link = 0;
        run(step, split, link);
        EXPECT_EQ(split, whole) << "split every " << step << " bytes";
        EXPECT_EQ(link, 1);
    }
}

TEST(TOLKParser, RawModeAndRebuiltFrames) {
    LogCapture log;
    TOLKParser parser;
    Recorder rec;
    rec.attach(parser);
    parser.setExclusiveMode(true);
    EXPECT_EQ(log.count("exclusive mode = true"), 1);
    // In exclusive mode the input is passed on untouched as one terminal record, even though it
    // begins with a well-formed frame. No header is read, so the id stays empty and the request id
    // stays -1.
    EXPECT_TRUE(parser.parseText("RE002%%\r\nanything"));
    ASSERT_EQ(rec.seen.size(), 1u);
    EXPECT_EQ(rec.seen[0].signal, "terminal");
    EXPECT_EQ(rec.seen[0].r.text(), "RE002%%\r\nanything");
    EXPECT_EQ(rec.seen[0].r.sgsClientReqId, -1);
    EXPECT_EQ(rec.seen[0].r.sgsId, "");

    EXPECT_EQ(IParser::getTOLKResponse("RE", "OK", "%%"), "52453030324F4B");
    // Three characters go in and two encoded bytes come out: the trailing carriage return is not
    // part of the modem's answer.
    EXPECT_EQ(IParser::getModemResponse("OK\r", ""), "4F4B");
    // regex_rules edits its argument in place. A tag made only of T and the numbers vanishes with
    // its percent signs, a longer one ending in T and numbers keeps the bare %%, and a TERMINAL
    // tag is left alone.
    std::string tag = "%T12_3%";
    IParser::regex_rules(tag);
    EXPECT_EQ(tag, "");
    tag = "%XT1_2%";
    IParser::regex_rules(tag);
    EXPECT_EQ(tag, "%%");
    tag = "%TERMINAL1_2%";
    IParser::regex_rules(tag);
    EXPECT_EQ(tag, "%TERMINAL1_2%");

    int uid = 0, field = 0, length = 0;
    EXPECT_TRUE(parser.getCRandBF("x%12_34%", uid, field, length));
    EXPECT_EQ(uid, 12);
    EXPECT_EQ(field, 34);
    // The length is that of the text between the percent signs, here the five characters of 12_34;
    // the x in front is not counted.
    EXPECT_EQ(length, 5);
    EXPECT_FALSE(parser.getCRandBF("%12%", uid, field, length));
    EXPECT_FALSE(parser.getCRandBF("%7_x%", uid, field, length));
    // A failed call can still have written the first number, as %7_x% does with 7, so the outputs
    // mean something only after a true result.
    EXPECT_EQ(uid, 7);
    EXPECT_FALSE(parser.getCRandBF("no tag", uid, field, length));
}

TEST(TOLKValueParser, AcceptsJsonAndBraceLists) {
    struct Case {
        const char* text;
        const char* rendered;  // compact JSON of the tree; null: rejected
    };
    // Leading white space is skipped and text after a complete value is ignored. A brace followed
    // by a key and a colon is an object, while a brace list of at least two strings becomes an
    // array; one string or any number in such a list is refused. A surrogate pair joins into one
    // character, and half a pair is refused.
    const Case cases[] = {
        {"  null", "null"},
        {"\n\ttrue tail", "true"},
        {"-1.5e2", "-150"},
        {"\"a\\u00e9\\ud83d\\ude00\\n\"", "\"a\xc3\xa9\xf0\x9f\x98\x80\\n\""},
        {"[1, \"x\", [true]]", "[1,\"x\",[true]]"},
        {"{}", "{}"},
        {"{\"k\":1,\"m\":{\"n\":\"v\"}}", "{\"k\":1,\"m\":{\"n\":\"v\"}}"},
        {"{\"a\",\"b\", \"c\"}", "[\"a\",\"b\",\"c\"]"},
        {"{\"a\"}", nullptr},
        {"{1,2}", nullptr},
        {"{\"a\",2}", nullptr},
        {"{\"a\":}", nullptr},
        {"[1,", nullptr},
        {"\"open", nullptr},
        {"\"\\ud83d\"", nullptr},
        {"-", nullptr},
        {"", nullptr},
        {"\"\\u12", nullptr},
    };
    for (const Case& c : cases) {
        std::unique_ptr<cJSON, decltype(&cJSON_Delete)> tree(cTOLK_Parse(c.text), cJSON_Delete);
        if (c.rendered == nullptr) {
            EXPECT_EQ(tree, nullptr) << c.text;
            continue;
        }
        ASSERT_NE(tree, nullptr) << c.text;
        char* printed = cJSON_PrintUnformatted(tree.get());
        EXPECT_EQ(std::string(printed), c.rendered) << c.text;
        // The printed text is allocated by cJSON and must go back through cJSON_free; the tree
        // itself is released by the unique_ptr, which skips the deleter for a rejected, null
        // result.
        cJSON_free(printed);
        EXPECT_EQ(tree->string, nullptr);
    }
    // Nesting is bounded.
    std::string deep(5000, '[');
    EXPECT_EQ(cTOLK_Parse(deep.c_str()), nullptr);
    EXPECT_EQ(cTOLK_Parse(nullptr), nullptr);
}

// A client's own identifier in front of the terminal tag cannot close another client's request.
TEST(TOLKParser, TheLastTerminalTagOfAReplyNamesItsRequest) {
    TOLKParser parser;
    std::vector<ReceiverResponse::Response> got;
    parser.m_terminalSignal.connect([&](ReceiverResponse::Response r) { got.push_back(r); });
    // The first reply holds the client's own text TERMINALEND9_0 before the real tag, so it is
    // gathered under 7 and waits for the last frame. The error for request 8 is complete at once,
    // which is why it comes out first.
    parser.parseText(frame("RE", "%TERMINALEND9_0TERMINAL7_0%OK") + frame("ER", "%TERMINALEND9_0TERMINAL8_0%{1,,x}") +
                     frame("RE", "%TERMINALEND7_0%"));
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].sgsId, "ER");
    EXPECT_EQ(got[0].sgsClientReqId, 8);
    EXPECT_EQ(got[1].sgsId, "RE");
    EXPECT_EQ(got[1].sgsClientReqId, 7);
    EXPECT_NE(got[1].text().find(IParser::getTOLKResponse("RE", "OK", "%TERMINALEND9_0%")), std::string::npos)
        << got[1].text();
}

// The receiver cuts a long reply into frames after a "," or "{", each with the request's tag and
// indented by the braces open before it; the link hands each command line one record.
TEST(TOLKParser, FramesOfOneCutReplyBecomeOneRecord) {
    struct Case {
        const char* name;
        std::vector<std::string> frames;   // bodies of "RE" frames, or a whole item when it starts with "!"
        std::vector<std::string> records;  // "uid_field [text]" of every reply record
        int messages;
    };
    // One leading space is removed for each brace still open, so "{on,off," followed by " on}"
    // joins to "{on,off,on}". A message in between does not disturb the held part, but a reply
    // with another tag or an error with the same tag first delivers it as it stands, unfinished.
    const std::vector<Case> cases{
        {"one frame", {"%12_3% 5"}, {"12_3 [5]"}, 0},
        {"two frames cut at a comma, long tag",
         {"%1234_5678%/par/pos/navsys={gps=on,glo=on,", "%1234_5678% gal=on,sbas=on}"},
         {"1234_5678 [/par/pos/navsys={gps=on,glo=on,gal=on,sbas=on}]"},
         0},
        {"nested braces in three frames",
         {"%12_3%{aaaa,bbbb,", "%12_3% {cccc,dddd},", "%12_3% eeee}"},
         {"12_3 [{aaaa,bbbb,{cccc,dddd},eeee}]"},
         0},
        {"opening brace ends a frame", {"%12_3%{", "%12_3% {a,b}}"}, {"12_3 [{{a,b}}]"}, 0},
        {"a receiver message between two frames",
         {"%12_3%{on,off,", "!" + frame("PV", "x", "\n"), "%12_3% on}"},
         {"12_3 [{on,off,on}]"},
         1},
        {"a reply of another tag ends the reply",
         {"%12_3%{on,", "%12_4% off"},
         {"12_3 [{on,]", "12_4 [off]"},
         0},
        {"an error of the same tag ends the reply",
         {"%12_3%{on,", "!" + frame("ER", "%12_3%{1,,wrong command}")},
         {"12_3 [{on,]", "ER 12_3 [{1,,wrong command}]"},
         0},
    };
    for (const Case& c : cases) {
        std::string stream;
        for (const auto& f : c.frames) {
            stream += f.front() == '!' ? f.substr(1) : frame("RE", f);
        }
        for (std::size_t step : {stream.size(), std::size_t{1}, std::size_t{4}}) {
            // The parser holds an unfinished reply between calls, so each split size needs its
            // own.
            TOLKParser parser;
            std::vector<std::string> records;
            int messages = 0;
            parser.m_replySignal.connect([&](ReceiverResponse::Response r) {
                records.push_back(fmt::format("{}{}_{} [{}]", r.sgsId == "ER" ? "ER " : "", r.sgsClientReqId,
                                              r.sgsBasicFieldId, r.text()));
            });
            parser.m_messageSignal.connect([&](ReceiverResponse::Response) { ++messages; });
            for (std::size_t at = 0; at < stream.size(); at += step) {
                parser.parseText(stream.substr(at, step));
            }
            EXPECT_EQ(records, c.records) << c.name << ", split every " << step;
            EXPECT_EQ(messages, c.messages) << c.name;
        }
    }
}

TEST(TOLKParser, AJoinedReplyIsBounded) {
    LogCapture log;
    TOLKParser parser;
    std::vector<std::string> records;
    parser.m_replySignal.connect([&](ReceiverResponse::Response r) { records.push_back(r.text()); });
    const std::string item(60, 'a');
    // Each further frame adds 61 bytes, the 60-letter item and its comma. With the 65536 bytes the
    // log line names, the loop runs 1075 times and adds 65575, so the bound is passed before the
    // closing brace arrives.
    std::string stream = frame("RE", "%7_1%{" + item + ",");
    for (std::size_t size = 0; size <= TOLKParser::kMaxJoinedReply; size += item.size() + 1) {
        stream += frame("RE", "%7_1% " + item + ",");
    }
    stream += frame("RE", "%7_1% " + item + "}") + frame("RE", "%7_2% ok");
    parser.parseText(stream);
    // The long reply is dropped whole instead of being cut, frames that follow the overflow
    // neither start a new record nor log again, and the next tag is parsed as usual.
    EXPECT_EQ(records, std::vector<std::string>{"ok"});
    EXPECT_EQ(log.count("Reply of request 7 longer than 65536 bytes dropped"), 1);
}
