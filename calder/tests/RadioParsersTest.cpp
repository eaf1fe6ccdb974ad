// The radio answer parsers: Satel UHF and frequency-hopping answers, the two Alinco parsers and
// the receiver link's modem reply parser.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "ModemParser.h"
#include "ModemParserAlinco.h"
#include "ModemParserAlincoXE9030EP.h"
#include "ModemParserSatel489.h"

namespace {

struct Outcome {
    int type;
    std::string id;
    std::string data;
};

// Copies the record into plain values at once. The parsers hand out the same record for each
// answer, so an Outcome keeps what was there at this moment while the handle goes on to show the
// next answer.
Outcome of(const std::shared_ptr<ReceiverResponse>& r) {
    const auto v = r->getResponse();
    return {static_cast<int>(v.type), v.sgsId, v.text()};
}

void expect(const Outcome& got, int type, const std::string& id, const std::string& data) {
    EXPECT_EQ(got.type, type);
    EXPECT_EQ(got.id, id);
    EXPECT_EQ(got.data, data);
}

TEST(RadioSatelParser, UhfAnswers) {
    // One parser runs through all rows, so their order is part of the test. "OK ERROR" is an error
    // and still expects 9600, the data of the row before it; a row put between the two would
    // change what it must show.
    ModemParserSatel489 p;
    // answer, field, type, id, data (for an error: the earlier data stays).
    const std::tuple<const char*, const char*, int, const char*, const char*> rows[] = {
        {"9600,8,N,1\r\n", "brate", 0, "RE", "9600"},
        {"OK ERROR", "brate", 1, "ER", "9600"},
        {"BROKEN", "brate", 0, "RE", ""},
        {"anything", "Manufacturer", 0, "RE", "SATEL"},
        {"1,2,ABC\r\n", "callsign", 0, "RE", "ABC"},
        {"0,2,ABC", "callsign", 0, "RE", ""},
        {"1,ABC", "callsign", 0, "RE", ""},
        {"-112 dBm\r\n", "threshold", 0, "RE", "-112"},
        {"1,2,3,4", "tx2", 0, "RE", "4"},
        {"1,2,3,4", "rx1", 0, "RE", "1"},
        {"1,2,3", "tx2", 0, "RE", "1,2,3"},
        {"O", "repeater", 0, "RE", "0"},
        {"", "repeater", 0, "RE", "1"},
        {",,,", "brate", 0, "RE", ",,,"},
        {"  7  \r\n", "other", 0, "RE", "  7"},
    };
    for (const auto& [answer, field, type, id, data] : rows) {
        SCOPED_TRACE(answer);
        expect(of(p.parseAnswerUHF(answer, field)), type, id, data);
    }
}

TEST(RadioSatelParser, FrequencyHoppingAnswers) {
    // The rows share one parser here too. "ok" and "error 5" expect the 1 that hotlock=1 left, and
    // the earlier error rows expect empty data because power=2W had emptied it.
    ModemParserSatel489 p;
    const std::tuple<const char*, int, const char*, const char*> rows[] = {
        {"OK\r\n", 0, "RE", ""},
        {"repnetid=7", 0, "RE", "7"},
        {"extrlink=9600", 0, "RE", "3"},
        {"rlink = 12000   ", 0, "RE", "1"},
        {"rlink=100", 0, "RE", ""},
        {"rlink=", 0, "RE", ""},
        {"rlink=1=2", 0, "RE", ""},
        {"protocol=Wendal Plus", 0, "RE", "1"},
        {"protocol=Wendal", 0, "RE", "0"},
        {"protocol=other", 0, "RE", ""},
        {"type=Repeater\r\n", 0, "RE", "3"},
        {"location=New Zealand", 0, "RE", "2"},
        {"power=250mW", 0, "RE", "1"},
        {"power=2W", 0, "RE", ""},
        {"base=5\r\nError: late", 1, "ER", ""},
        {"\n\n\n", 1, "ER", ""},
        {"", 1, "ER", ""},
        {"hotlock=1\r\nbase=9\r\n", 0, "RE", "1"},
        {"ok", 1, "ER", "1"},        // no parameter: an error, the earlier data stays
        {"error 5", 1, "ER", "1"},   // case matters: not an error word, no parameter either
        {"savepower=250mW", 0, "RE", "1"},
    };
    for (const auto& [answer, type, id, data] : rows) {
        SCOPED_TRACE(answer);
        expect(of(p.parseAnswerFH(answer, "fhx")), type, id, data);
    }
    EXPECT_EQ(convertResp(" a = b "), "b");
    EXPECT_EQ(FH_PARAMS.size(), 10U);
}

// A later parse changes what an earlier handle shows: after 34 is parsed, first reads 34 as well.
// Whoever needs an answer beyond the next parse has to copy its Response.
TEST(RadioSatelParser, HandlesShareOneRecord) {
    ModemParserSatel489 p;
    auto first = p.parseAnswerUHF("12", "x");
    auto second = p.parseAnswerUHF("34", "x");
    EXPECT_EQ(first.get(), second.get());
    EXPECT_EQ(first->getResponse().text(), "34");
}

TEST(RadioAlincoParsers, Answers) {
    ModemParserAlinco p;
    ModemParserAlincoXE9030EP ep;
    expect(of(p.parseAnswer("@00\r\n", "x")), 0, "RE", "");
    EXPECT_EQ(p.parseAnswer("@00\r\n", "x")->getResponse().sgsClientReqId, 0);
    expect(of(p.parseAnswer("12", "x")), 0, "RE", "12");
    // An @01 is an error that keeps the 12 parsed just before, and it wins over an @00 in the same
    // text. Without an @01, the @00 empties the data, even after other text as in "ID 12 @00".
    expect(of(p.parseAnswer("@01", "x")), 1, "ER", "12");
    expect(of(p.parseAnswer("@00 @01", "x")), 1, "ER", "12");
    expect(of(p.parseAnswer("ID 12 @00", "x")), 0, "RE", "");
    expect(of(p.parseAnswer("whatever", "Manufacturer")), 0, "RE", "Velcor");
    expect(of(p.parseAnswer("", "Model")), 0, "RE", "Alinco XE9030P");
    expect(of(ep.parseAnswer("", "Model")), 0, "RE", "Alinco XE9030EP");
    expect(of(p.parseAnswer("E12", "channel")), 0, "RE", "E12");
    // In these rows the EP parser alone, and for channel alone, takes the number out of the text:
    // E12 gives 12, E05 gives 5 without its leading zero and E00 still gives 0. For power the same
    // E12 passes unchanged.
    expect(of(ep.parseAnswer("E12", "channel")), 0, "RE", "12");
    // A channel it was set to comes back with two digits.
    expect(of(ep.parseAnswer("E05", "channel")), 0, "RE", "5");
    expect(of(ep.parseAnswer("E00", "channel")), 0, "RE", "0");
    expect(of(ep.parseAnswer("12", "channel")), 0, "RE", "12");
    expect(of(ep.parseAnswer("", "channel")), 0, "RE", "");
    expect(of(ep.parseAnswer("E12", "power")), 0, "RE", "E12");
    expect(of(ep.parseAnswer("  7  \r", "x")), 0, "RE", "  7");
    EXPECT_EQ(p.parseAnswer("1", "x").get(), p.parseAnswer("2", "x").get());
}

// The modem reply parser fed line by line, with what each signal carried.
struct ModemParserRig {
    ModemParser parser;
    std::vector<ReceiverResponse::Response> modem;
    std::vector<ReceiverResponse::Response> terminal;

    // The handlers hold this, so a rig must stay where it was built.
    ModemParserRig() {
        parser.m_modemSignal.connect([this](ReceiverResponse::Response r) { modem.push_back(r); });
        parser.m_terminalSignal.connect([this](ReceiverResponse::Response r) { terminal.push_back(r); });
    }
    void lines(const std::vector<std::string>& in) {
        for (const auto& l : in) {
            // Each line gets a stream of its own and its line end back. The result is false even
            // for a line that completes an answer, so completion shows only through the signals.
            std::istringstream s(l + "\n");
            EXPECT_FALSE(parser.parseAnswer(s));
        }
    }
};

void expectRecord(const ReceiverResponse::Response& r, int type, const std::string& id, const std::string& size,
                  int cr, int bf, const std::string& data) {
    EXPECT_EQ(static_cast<int>(r.type), type);
    EXPECT_EQ(r.sgsId, id);
    EXPECT_EQ(r.sgsLenght, size);
    EXPECT_EQ(r.sgsClientReqId, cr);
    EXPECT_EQ(r.sgsBasicFieldId, bf);
    EXPECT_EQ(r.text(), data);
    EXPECT_EQ(r.sgsInfo, "");
}

TEST(RadioModemParser, PlainAnswers) {
    ModemParserRig rig;
    // The tag gives client id 5 and field 2 and is cut off, a name before '=' goes too, and each
    // gathered line ends in '|'. The OK line closes the answer and adds nothing to it, which
    // leaves 12.5|9600|.
    rig.lines({"%5_2%12.5\r", "%5_2%rate=9600\r", "%5_2%OK"});
    ASSERT_EQ(rig.modem.size(), 1U);
    expectRecord(rig.modem[0], 0, "RE", "0", 5, 2, "12.5|9600|");
    // Ids and answer start again: an untagged line keeps the ids 0.
    rig.lines({"abc", "%5_2%50%", "LOOKUP"});
    ASSERT_EQ(rig.modem.size(), 2U);
    expectRecord(rig.modem[1], 0, "RE", "0", 0, 0, "abc|%5_2%50%|");
    rig.lines({"%x_y%OK", "%OK%"});
    ASSERT_EQ(rig.modem.size(), 4U);
    EXPECT_EQ(rig.modem[2].sgsClientReqId, -1);
    EXPECT_EQ(rig.modem[3].sgsBasicFieldId, -1);
    EXPECT_TRUE(rig.terminal.empty());
}

TEST(RadioModemParser, TerminalAnswers) {
    ModemParserRig rig;
    // The first TERMINAL tag turns terminal mode on: from there on lines, tagged or not, go into a
    // JSON list as hex, and the closing OK goes in as 4F4B. The line before the tag is in neither
    // answer.
    rig.lines({"plain", "%TERMINAL7_1%AB", "late", "%TERMINAL7_1%OK"});
    ASSERT_EQ(rig.terminal.size(), 1U);
    const std::string tagHex = IParser::getModemResponse("AB", "%TERMINAL7_1%");
    expectRecord(rig.terminal[0], 0, "RE", "0", 7, 1,
                 "[\"" + tagHex + "\",\"" + IParser::getModemResponse("late", "") + "\",\"4F4B\"]");
    EXPECT_TRUE(rig.modem.empty());
    // Terminal mode ends with the answer.
    rig.lines({"x", "OK"});
    ASSERT_EQ(rig.modem.size(), 1U);
    expectRecord(rig.modem[0], 0, "RE", "0", 0, 0, "x|");
}

TEST(RadioModemParser, ErrorLines) {
    ModemParserRig rig;
    // Error lines go out at once and leave the gathered text alone. With a tag they are type 1,
    // size 3, and carry its ids; without one they are type 2, with -1 for the size and both ids.
    // "OK OK Error" counts as an error in spite of its OKs.
    rig.lines({"%5_2%kept", "%5_2%Error bad value", "Error no tag", "%TERMINAL7_1%Error busy", "OK OK Error"});
    ASSERT_EQ(rig.modem.size(), 3U);
    expectRecord(rig.modem[0], 1, "ER", "3", 5, 2, "Error bad value");
    expectRecord(rig.modem[1], 2, "ER", "-1", -1, -1, "Error no tag");
    expectRecord(rig.modem[2], 2, "ER", "-1", -1, -1, "OK OK Error");
    ASSERT_EQ(rig.terminal.size(), 1U);
    expectRecord(rig.terminal[0], 1, "ER", "3", 7, 1, IParser::getModemResponse("Error busy", "%TERMINAL7_1%"));
    // The gathered line goes out with the next completion.
    rig.lines({"%5_2%OK"});
    ASSERT_EQ(rig.modem.size(), 4U);
    expectRecord(rig.modem[3], 0, "RE", "0", 5, 2, "kept|");
}

}  // namespace
