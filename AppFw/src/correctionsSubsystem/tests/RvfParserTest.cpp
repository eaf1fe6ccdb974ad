// The own message stream parser and its filter: messages among foreign lines, resynchronisation,
// checksum rules, epoch messages and the CRC-16 shared with the receiver messages and SBF.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "correctionsSubsystem/rvf/RVFParser.h"
#include "correctionsSubsystem/rvf/RvsMsgFilter.h"
#include "sbf/Sbf.h"
#include "zekMessages/ZekFrame.h"
#include "zekMessages/ZekMsgBuilders.h"

namespace {

// Takes every header and line; records what it is handed.
struct RvfTakeAll : RVFPClient {
    // Given back for each header; a test may set another answer before feeding.
    int answer = Take;
    std::vector<std::string> messages, lines;
    int announce(const RVFMessage&) override { return answer; }
    bool message(const RVFMessage& m) override {
        // A message starts with a 5-character header, two for the id and three hex digits for the
        // body length, which m.length does not include. "PV005abcde" has length 5 and 10
        // characters.
        messages.emplace_back(m.data, static_cast<std::size_t>(5 + m.length));
        return true;
    }
    bool foreign(const char* data, int length, int) override {
        lines.emplace_back(data, static_cast<std::size_t>(length));
        return true;
    }
};

// Yields lower-case letters alone, so a body holds no digits or upper-case hex and cannot be
// mistaken for a header.
std::string rvfBody(int n) {
    std::string b;
    for (int i = 0; i < n; ++i)
        b += static_cast<char>('a' + i % 26);
    return b;
}

// A piece of 0 hands over the whole string in one call; otherwise the last call gets whatever
// remains.
void rvfFeed(RVFParser& p, const std::string& s, std::size_t piece = 0) {
    if (piece == 0)
        piece = s.size();
    for (std::size_t at = 0; at < s.size(); at += piece) {
        p.process(s.data() + at, static_cast<int>(std::min(piece, s.size() - at)));
    }
}

TEST(RvfParser, HeadersNeedUpperCaseHexAndAnyChunkingGivesTheSameElements) {
    const std::string pv = "PV02E" + rvfBody(46);
    const std::string nmea = "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n";
    // 0x02E is 46, the length of the body. The stream puts junk bytes in front, a foreign line in
    // the middle, and a block whose lower-case "02e" does not make a header; that block must
    // appear neither as a message nor as a line.
    const std::string stream = "\x01\x02" + pv + "\r\n" + nmea + "PV02e" + rvfBody(46) + "\n" + pv + "\n";
    for (std::size_t piece : {std::size_t{0}, std::size_t{1}, std::size_t{3}, std::size_t{17}}) {
        RvfTakeAll client;
        RVFParser parser(nullptr, 256, &client);
        rvfFeed(parser, stream, piece);
        EXPECT_EQ(client.messages, (std::vector<std::string>{pv, pv})) << "pieces of " << piece;
        ASSERT_EQ(client.lines.size(), 1u) << "pieces of " << piece;
        EXPECT_EQ(client.lines[0], nmea);
    }
}

TEST(RvfParser, ALengthPastTheBufferIsSkippedAndResetDropsAMessageInProgress) {
    RvfTakeAll client;
    RVFParser parser(nullptr, 64, &client);
    // The buffer has to hold the 5 header characters as well: 64 - 5 = 59.
    ASSERT_EQ(parser.maxBody(), 59);
    // 0x03C announces 60 bytes, one more than fits. The body is skipped by its length, so the
    // small message directly behind it is still found.
    const std::string big = "PV03C" + rvfBody(60), small = "PV005abcde";
    rvfFeed(parser, big + small);
    EXPECT_EQ(client.messages, std::vector<std::string>{small});
    EXPECT_EQ(parser.state(), RVFParser::Next);

    client.messages.clear();
    rvfFeed(parser, "PV00A" + rvfBody(4));
    parser.reset();
    EXPECT_EQ(parser.held(), 0);
    // Six bytes are just what the interrupted 10-byte body still lacked. Without the reset they
    // would complete it and a second message would be recorded.
    rvfFeed(parser, rvfBody(6) + small);
    EXPECT_EQ(client.messages, std::vector<std::string>{small});
}

TEST(RvfParser, ForeignBoundsAndADeclinedLineIsSearchedAgain) {
    RVFParser defaults(nullptr, 10, nullptr);
    // The limits follow from the buffer size: 10 bytes give 4 and 4, 1024 bytes give 7 and 512.
    EXPECT_EQ(defaults.minForeign(), 4);
    EXPECT_EQ(defaults.maxForeign(), 4);
    RVFParser wide(nullptr, 1024, nullptr);
    EXPECT_EQ(wide.minForeign(), 7);
    EXPECT_EQ(wide.maxForeign(), 512);
    wide.setForeignBounds(3, 2000);
    // The requested 2000 is cut to the largest body, 1024 - 5 = 1019, while the lower bound is
    // taken as given.
    EXPECT_EQ(wide.maxForeign(), 1019);
    EXPECT_EQ(wide.minForeign(), 3);

    // A short line is not foreign data; a message right behind its start is still found.
    RvfTakeAll client;
    RVFParser parser(nullptr, 256, &client);
    rvfFeed(parser, "$AB\r\nPV003xyz\n");
    EXPECT_TRUE(client.lines.empty());
    EXPECT_EQ(client.messages, std::vector<std::string>{"PV003xyz"});
}

// One pass can read far more bytes than the buffer holds; a message declined after that must
// not bring the parser back to bytes it already passed (a fuzzer input looped here for ever).
TEST(RvfParser, AnEmptyMessageDeclinedFarIntoAPassIsOfferedOnceAndTheSearchGoesOn) {
    struct DeclineEmpty : RVFPClient {
        std::vector<std::string> taken;
        int emptyOffers = 0;
        int announce(const RVFMessage&) override { return Take; }
        bool message(const RVFMessage& m) override {
            if (m.length > 0) {
                taken.emplace_back(m.data, static_cast<std::size_t>(5 + m.length));
                return true;
            }
            // Turns an endless loop into a test failure.
            if (++emptyOffers > 100)
                throw std::runtime_error("the parser offers the same message again and again");
            return false;
        }
    };
    // From the fuzzer's input: the header "_i000" ends 23 bytes into the pass; the buffer holds 24.
    const std::string stream = "21__vmi_class_type_i000,3,3,09,0,\nPV003xyz\n";
    // Pieces of 0 and 32 bytes exceed the 24-byte buffer within one call, the case at issue; 1 and
    // 7 stay below it and must give the same result.
    for (std::size_t piece : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{32}}) {
        DeclineEmpty client;
        RVFParser parser(nullptr, 24, &client);
        ASSERT_LT(parser.maxBody(), 22);
        ASSERT_NO_THROW(rvfFeed(parser, stream, piece)) << "pieces of " << piece;
        EXPECT_EQ(client.emptyOffers, 1) << "pieces of " << piece;
        EXPECT_EQ(client.taken, std::vector<std::string>{"PV003xyz"}) << "pieces of " << piece;
    }
}

// The returned text ends with the newline that the builder adds, which is not part of what the
// parser hands on.
std::string rvfBuilt(TOLK::TextZekMsg& m, const std::string& text) {
    m.setBody(text);
    m.generateZekMessage();
    return m.zekMsg;
}

struct RvfEpochClient : RvsMsgClient {
    std::vector<int> starts, ends;
    int resets = 0;
    void reset() override { ++resets; }
    void startOfEpoch(int t) override { starts.push_back(t); }
    void endOfEpoch(int t) override { ends.push_back(t); }
};

// The handler is a plain function without state of its own, so the messages are collected in a
// static list. It outlives a test and has to be cleared before its content is checked.
struct RvfSeen {
    static inline std::vector<std::string> messages;
    static bool take(RvsMsgClient*, const RVFMessage& m) {
        messages.emplace_back(m.data, static_cast<std::size_t>(5 + m.length));
        return true;
    }
};

TEST(RvsMsgFilter, ChecksumRulesDecideAndAFalseMessageIsSearchedAgain) {
    RvfSeen::messages.clear();
    RvsMsgFilter filter(256);
    RvfEpochClient user;
    for (const char* id : {"PM", "PV", "rA", "RE"}) {
        // The id is a 16-bit number with the first letter in the high byte.
        ASSERT_TRUE(filter.setHandler(static_cast<unsigned short>(id[0] << 8 | id[1]), &user, &RvfSeen::take))
            << id;
    }
    RVFParser parser(nullptr, 256, &filter);

    TOLK::PMZekMsg pm;
    std::string pmText = rvfBuilt(pm, "some parameter text");
    ASSERT_EQ(pmText.back(), '\n');
    // The parser reports a message without its line end, so the text to compare must not have one.
    pmText.pop_back();
    std::string pv = "PV006";
    pv += "\x01\x02\x03\x04\x05";
    // The body is five data bytes and one checksum byte, hence length 006. The sum covers the
    // header too, so it is taken once the rest is complete.
    pv += static_cast<char>(TOLK::tolkChecksum(pv));
    std::string ra = "rA006abcd";
    const std::uint16_t crc = TOLK::tolkChecksum16(ra);
    // Here the body is four characters and a 16-bit CRC, low byte first.
    ra += static_cast<char>(crc & 0xFF);
    ra += static_cast<char>(crc >> 8);
    const std::string re = "RE003%a%";  // no checksum
    std::string badPv = pv;
    // Changes one data byte and leaves the checksum as it was, so this copy must be missing from
    // the result.
    badPv[7] ^= 0x20;
    // A wrong checksum whose body holds a real message: found after the decline.
    const std::string inside = "PV00C" + re + "zzz!";
    rvfFeed(parser, pmText + "\n" + pv + "\r\n" + ra + "\n" + badPv + "\n" + re + "\n" + inside + "\n");
    // The second entry of the RE message is the one found inside the refused block.
    EXPECT_EQ(RvfSeen::messages, (std::vector<std::string>{pmText, pv, ra, re, re}));
    EXPECT_EQ(RvsMsgFilter::flagsOf('P' << 8 | 'M'), 3) << "the hex-checksum entry";
    EXPECT_EQ(RvsMsgFilter::flagsOf('r' << 8 | 'A'), 9);
    EXPECT_EQ(RvsMsgFilter::flagsOf('R' << 8 | 'E'), 0);
    // An id outside the table gives -1, which differs from 0, an id known without flags.
    EXPECT_EQ(RvsMsgFilter::flagsOf('Q' << 8 | 'Q'), -1);
}

TEST(RvsMsgFilter, EpochMessagesReachEveryClientAndSlotsAreBounded) {
    RvsMsgFilter filter(256);
    RvfEpochClient a, b;
    ASSERT_TRUE(filter.setHandler('P' << 8 | 'V', &a, &RvfSeen::take));
    ASSERT_TRUE(filter.setHandler('S' << 8 | 'I', &b, &RvfSeen::take));
    RVFParser parser(nullptr, 256, &filter);
    std::string start = "~~005";
    // The explicit length of 4 is needed because the bytes contain zeros. They read low byte first
    // as 0x2710 = 10000.
    start += std::string("\x10\x27\x00\x00", 4);
    start += static_cast<char>(TOLK::tolkChecksum(start));
    TOLK::EpochTimeZekMsg time;
    time.data.time = 86399000;
    time.generateZekMessage();
    TOLK::EpochEndZekMsg end;
    end.generateZekMessage();
    rvfFeed(parser, start + "\n" + time.zekMsg + end.zekMsg, 1);
    for (auto* c : {&a, &b}) {
        EXPECT_EQ(c->starts, std::vector<int>{10000});
        // The time message reports its own value as the end of the epoch, the end message reports
        // -1.
        EXPECT_EQ(c->ends, (std::vector<int>{86399000, -1}));
    }
    parser.reset();
    // Resetting the parser is passed on through the filter to its clients.
    EXPECT_EQ(a.resets, 1);

    EXPECT_FALSE(filter.setHandler('Q' << 8 | 'Q', &a, &RvfSeen::take)) << "not in the table";
    std::vector<RvfEpochClient> more(12);
    int accepted = 0;
    for (auto& c : more)
        accepted += filter.setHandler('P' << 8 | 'V', &c, &RvfSeen::take);
    // Slot 0 is the built-in client, a and b hold two more: nine new ones fit.
    EXPECT_EQ(accepted, 9);
    // With the slots full, the slot count itself is returned, one past the last valid index. The
    // last element was among the three refused above.
    EXPECT_EQ(filter.addClient_(&more.back()), RvsMsgFilter::kClients);
    EXPECT_TRUE(filter.setHandler('P' << 8 | 'V', nullptr, nullptr)) << "back to the default handler";
}

TEST(Crc16, OneTableForTheReceiverMessagesAndSbf) {
    const std::string data = "123456789 and some more bytes \x01\xFF";
    // The well-known check value of the CRC-16 with polynomial 0x1021 and start value 0.
    EXPECT_EQ(crc16(0, "123456789", 9), 0x31C3u);
    EXPECT_EQ(crc16(0, data.data(), static_cast<int>(data.size())), TOLK::tolkChecksum16(data));
    EXPECT_EQ(crc16(0, data.data(), static_cast<int>(data.size())),
              sbf::CRC_compute16CCITT(data.data(), data.size()));
    // Continuing from a value is the same as one pass.
    EXPECT_EQ(crc16(crc16(0, data.data(), 10), data.data() + 10, static_cast<int>(data.size() - 10)),
              crc16(0, data.data(), static_cast<int>(data.size())));
    // The entry for byte 1 is the polynomial itself.
    EXPECT_EQ(crc16table()[1], 0x1021);
    EXPECT_EQ(crc16(0, nullptr, 0), 0u);
}

}  // namespace
