/*
 * Checks how the byte stream is cut into sentences and what is then read out of one sentence: its
 * identifiers, checksum and ZDA time. The scanner hands each complete sentence to one of two
 * callbacks, accepted or rejected, and keeps its state between feeds. No socket, queue or thread
 * is involved, so the results can be read directly after each call.
 */
#include <string>
#include <vector>

#include <Poco/AutoPtr.h>
#include <gtest/gtest.h>

#include "NmeaTestUtil.h"
#include "nmeaSubsystem/NmeaMessageReader.h"
#include "nmeaSubsystem/NmeaSentenceScanner.h"
#include "notification/NmeaMsgNotification.h"
#include "util/TimeConversion.h"

namespace {

// The callbacks hold this object's address, so a Scan has to stay where it was built; a copy's
// scanner would still fill the lists of the first.
struct Scan {
    std::vector<std::string> accepted;
    std::vector<std::string> rejected;
    NmeaSentenceScanner scanner{[this](std::string&& s) { accepted.push_back(std::move(s)); },
                                [this](const std::string& s) { rejected.push_back(s); }};
};

Poco::AutoPtr<NmeaMsgNotification> sentence(const std::string& text) {
    return new NmeaMsgNotification(text, Poco::Timestamp(0));
}

}  // namespace

TEST(NmeaScanner, SplitsTheStream) {
    const std::string a = withChecksum("$GPGGA,1");
    const std::string b = withChecksum("$GPZDA,2");
    const std::string aLf = a.substr(0, a.size() - 2) + "\n";
    const std::string aBare = a.substr(0, a.size() - 2);
    const std::string bad = "$GPGGA,1*00\r\n";
    // The value is right and only the case of the digit is wrong, so the rejection below is due to
    // the case alone.
    const std::string lower = "$J*4a\r\n";  // 'J' is 0x4A
    // Only a complete sentence with a wrong checksum counts as rejected. Noise, and a sentence cut
    // off by a new dollar, disappear without either callback.
    const struct {
        const char* what;
        std::string stream;
        std::vector<std::string> accepted;
        std::size_t rejected;
    } cases[] = {
        {"noise before the first dollar", "xx,1*\r\n" + a + b, {a, b}, 0},
        {"a second dollar restarts", "$GPGG" + a, {a}, 0},
        {"empty body", "$*00\r\n", {"$*00\r\n"}, 0},
        {"bad checksum", bad + b, {b}, 1},
        {"lower-case digits", lower + b, {b}, 1},
        {"LF alone does not swallow the next sentence", aLf + b, {aLf, b}, 0},
        {"no line end at all", aBare + b, {aBare, b}, 0},
        {"cut inside the checksum", "$GPGGA,1*4" + b, {b}, 0},
    };
    for (const auto& c : cases) {
        Scan whole;
        whole.scanner.feed(c.stream.data(), c.stream.size());
        EXPECT_EQ(whole.accepted, c.accepted) << c.what;
        EXPECT_EQ(whole.rejected.size(), c.rejected) << c.what;
        // Byte by byte, as a slow link delivers it.
        Scan bytes;
        // One byte per call puts a break at every possible place, even inside the checksum and the
        // line end, and the accepted sentences have to be the same.
        for (char ch : c.stream)
            bytes.scanner.feed(&ch, 1);
        EXPECT_EQ(bytes.accepted, c.accepted) << c.what << " (byte by byte)";
    }
}

TEST(NmeaScanner, BodyBound) {
    // '*' as the 1023rd byte after '$' is accepted, as the 1024th the sentence is dropped.
    for (std::size_t fill : {1022u, 1023u}) {
        // With 1022 letters the star is the 1023rd byte after the dollar, the last place allowed;
        // one letter more and the sentence is counted as overlong and reaches neither list of
        // accepted ones.
        std::string body = "$" + std::string(fill, 'A');
        const std::string s = withChecksum(body);
        Scan scan;
        scan.scanner.feed(s.data(), s.size());
        EXPECT_EQ(scan.accepted.size(), fill == 1022u ? 1u : 0u) << fill;
        EXPECT_EQ(scan.scanner.counters().overlong, fill == 1022u ? 0u : 1u) << fill;
    }
}

TEST(NmeaScanner, VerifyChecksum) {
    EXPECT_TRUE(NmeaMessageReader::verifyChecksum("$*00", 4));
    EXPECT_TRUE(NmeaMessageReader::verifyChecksum("*00", 3));
    // The checksum is the XOR of the bytes between dollar and star: 0x41 for A and 0x42 for B give
    // 0x03. The length passed in leaves no line end after the two digits.
    EXPECT_TRUE(NmeaMessageReader::verifyChecksum("$AB*03", 6));
    EXPECT_FALSE(NmeaMessageReader::verifyChecksum("$AB*04", 6));
    EXPECT_FALSE(NmeaMessageReader::verifyChecksum("$J*4a", 5));
}

TEST(NmeaSentence, IdentifiersAndChecksum) {
    EXPECT_EQ(sentence("$GPGGA,1*00\r\n")->getSentenceId(), "GGA");
    // For these proprietary sentences the identifier is the second field, whereas a GP sentence
    // has it right after the talker.
    EXPECT_EQ(sentence("$PTNL,GGK,1*00\r\n")->getSentenceId(), "GGK");
    EXPECT_EQ(sentence("$PSSN,RBP,1*00\r\n")->getSentenceId(), "RBP");
    EXPECT_EQ(sentence("$PSSN,HRP,1*00\r\n")->getSentenceId(), "HRP");
    // Another talker gives no identifier, even for a known kind, although getTalkerId still reads
    // GN.
    EXPECT_EQ(sentence("$GNGGA,1*00\r\n")->getSentenceId(), "");
    EXPECT_EQ(sentence("$GP")->getSentenceId(), "");
    EXPECT_EQ(sentence("$GNGGA,1")->getTalkerId(), "GN");

    EXPECT_EQ(NmeaMsgNotification::calculateChecksum("$*"), "00");
    EXPECT_EQ(NmeaMsgNotification::calculateChecksum("$"), "00");
    EXPECT_EQ(NmeaMsgNotification::calculateChecksum("$AB"), "03");  // no star: everything after '$'
    // The sum stops at the star, so the text after it does not matter and J alone gives 4A.
    EXPECT_EQ(NmeaMsgNotification::calculateChecksum("$J*ignored"), "4A");
}

TEST(NmeaSentence, ZdaTime) {
    // The two decimals are hundredths of a second, so .50 has to come out as 500 ms.
    const auto expected = TimeConversion::utcTimeToGpsPocoTimestamp(31, 12, 2026, 23, 59, 59, 500);
    EXPECT_EQ(sentence("$GPZDA,235959.50,31,12,2026,00,00*00\r\n")->getTimestampFromMessage(), expected);
    // The fields are read by fixed widths: a third decimal, a one-digit day or a letter among the
    // digits makes the whole time unusable, which is reported as timestamp 0.
    EXPECT_EQ(sentence("$GPZDA,235959.500,31,12,2026,00,00*00\r\n")->getTimestampFromMessage(),
              Poco::Timestamp(0));
    EXPECT_EQ(sentence("$GPZDA,235959.50,1,12,2026,00,00*00\r\n")->getTimestampFromMessage(),
              Poco::Timestamp(0));
    EXPECT_EQ(sentence("$GPZDA,23x959.50,31,12,2026,00,00*00\r\n")->getTimestampFromMessage(),
              Poco::Timestamp(0));
    EXPECT_EQ(sentence("$GPZDA")->getTimestampFromMessage(), Poco::Timestamp(0));
    EXPECT_EQ(sentence("$GPZDA,120000.00,01,02,26,00,00*00\r\n")->getTimestampFromMessage(),
              TimeConversion::utcTimeToGpsPocoTimestamp(1, 2, 0, 12, 0, 0, 0));
}
