/*
 * These tests give TolkParamValidator a key and a parsed value and check three things: the error
 * it returns, the value it leaves behind and what it logs about keys it has no rule for. The rules
 * come from the par.v leaves of the shared configuration. The fixture catches the log in a string
 * and moves a manual clock, because log lines that follow each other closely are held back and
 * counted.
 */
#include "tolkInterpreter/TolkParamValidator.h"

#include <sstream>

#include <Poco/AutoPtr.h>
#include <Poco/Logger.h>
#include <Poco/StreamChannel.h>
#include <gtest/gtest.h>

#include "ManualClock.h"
#include "ParsedValues.h"
#include "TestTerminal.h"
#include "TolkConfigFixture.h"

namespace {

using tolk::type;

using tolktest::value;

// Sends the log of one named logger into warnings. That logger belongs to the whole process, so
// its channel and level have to be set up and taken down around every test.
class Validator : public ::testing::Test {
protected:
    void SetUp() override {
        tolktest::loadConfig();
        channel = new Poco::StreamChannel(warnings);
        Poco::Logger::get("TolkParamValidatorTest").setChannel(channel);
        // Set each time, because a logger keeps its level and
        // MissingDefinitionsAreSaidOnceAStretch changes it.
        Poco::Logger::get("TolkParamValidatorTest").setLevel(Poco::Message::PRIO_WARNING);
    }
    // The channel writes to warnings, which goes away with the fixture, so the logger has to let
    // go of it first.
    void TearDown() override { Poco::Logger::get("TolkParamValidatorTest").setChannel(nullptr); }

    // Each check comes alone, a while after the one before, so that what it logs is said in full.
    int check(const std::string& key, type& v) {
        // Two seconds are longer than the stretch in which further lines are only counted.
        clock.advance(std::chrono::seconds(2));
        Poco::LogStream log(Poco::Logger::get("TolkParamValidatorTest"));
        tolk::TolkParamValidator validator(key, log, term);
        return validator.validate(v);
    }
    // For tests that need the error alone: the value, rewritten or not, is dropped.
    int check(const std::string& key, const std::string& text) {
        type v = value(text);
        return check(key, v);
    }

    testsupport::ManualClock clock;
    // Declared before the channel that refers to it, so that it is destroyed after it.
    std::ostringstream warnings;
    Poco::AutoPtr<Poco::StreamChannel> channel;
    // The name matters: /cur/term is resolved through it to /dev/ser/b.
    TestTerminal term{"ser_b"};
};

// In this table 0 means taken, 5 mostly a number, length or count outside its limits, and 7 a
// value of the wrong kind or form. The range " :3" has no lower limit, so -2000000000 passes and 4
// does not. A list may be shorter than its definition, but {1,a,2} has one item too many. An
// address part of 256 gives 5, while a missing part gives 7.
TEST_F(Validator, RulesAsATable) {
    const struct {
        const char* key;
        std::string text;
        int expected;
    } cases[] = {
        {"par.v.b", "on", 0}, {"par.v.b", "1", 7},
        {"par.v.i", "-5", 0}, {"par.v.i", "10", 0}, {"par.v.i", "-6", 5}, {"par.v.i", "11", 5}, {"par.v.i", "1.5", 7},
        {"par.v.i", "x", 7},
        {"par.v.iopen", "-2000000000", 0}, {"par.v.iopen", "4", 5},
        {"par.v.u", "-5", 5}, {"par.v.u", "100", 0}, {"par.v.udef", "-5", 5} /* would wrap to 4294967291 */,
        {"par.v.fdef", "1e999", 7}, {"par.v.fdef", "-1e300", 0}, {"par.v.f", "1", 0}, {"par.v.f", "0.5", 0}, {"par.v.f", "1.6", 5}, {"par.v.f", "on", 7},
        {"par.v.e", "on", 0}, {"par.v.e", "auto", 0}, {"par.v.e", "Auto", 7}, {"par.v.e", "\"\"", 7},
        {"par.v.eany", "anything", 0}, {"par.v.eany", "\"\"", 7},
        {"par.v.s", "abcd", 0}, {"par.v.s", "a", 5}, {"par.v.s", "abcde", 5}, {"par.v.s", "0x1F", 0},
        {"par.v.sre", "ab1", 0}, {"par.v.sre", "ab", 7}, {"par.v.sre", "xab1x", 7},
        {"par.v.sdef", std::string(255, 'a'), 0}, {"par.v.sdef", std::string(256, 'a'), 5},
        {"par.v.sdef", "\"a\tb\"", 7}, {"par.v.sdef", "\"\"", 0},
        {"par.v.l", "{5,a}", 0}, {"par.v.l", "{5}", 0}, {"par.v.l", "{10,a}", 5}, {"par.v.l", "{5,c}", 7},
        {"par.v.l", "{1,a,2}", 5}, {"par.v.l", "5", 7}, {"par.v.lany", "{x,{y}}", 0},
        {"par.v.lb", "{on,,off}", 0}, {"par.v.lb", "{on,on,on,on}", 7}, {"par.v.lb", "{1}", 7},
        {"par.v.lbmixed", "on", 7},
        {"par.v.ip", "192.168.0.1", 0}, {"par.v.ip", "192.168.0", 7}, {"par.v.ip", "192.168.0.1.5", 7},
        {"par.v.ip", "192.168.0.1.300", 5}, {"par.v.ip", "1.2.3.256", 5}, {"par.v.ip", "-1.2.3.4", 5},
        {"par.v.ip", "a.b.c.d", 5}, {"par.v.ip", "01.002.3.4", 0}, {"par.v.ip", "5", 7},
        // A strict dotted quad: nothing may ride along with an address.
        {"par.v.ip", "1.2.3.4x", 7}, {"par.v.ip", "\"1.2.3.4;reboot\"", 7}, {"par.v.ip", "1..2.3.4", 7},
        {"par.v.ip", ".1.2.3.4.", 7}, {"par.v.ip", "0001.2.3.4", 7}, {"par.v.ip", "\"1. 2.3.4\"", 7},
        {"par.v.host", "10.0.0.1", 0}, {"par.v.host", "www.example.com", 0}, {"par.v.host", "xn--bcher-kva.example.com", 0},
        {"par.v.host", "localhost", 7}, {"par.v.host", "a.b.c1", 7}, {"par.v.host", "-a.com", 7},
        {"par.v.host", "a-.com", 7}, {"par.v.host", "1.2.3.256", 7},
        // A colon is the option mark, so a MAC address is sent quoted.
        {"par.v.mac", "\"00:1a:2B:3c:4D:5e\"", 0}, {"par.v.mac", "00-1a-2B-3c-4D-5e", 7},
        {"par.v.mac", "\"00:1a:2B:3c:4D\"", 7}, {"par.v.mac", "00:1a", 7},
        {"par.v.stream", "/cur/term", 0}, {"par.v.stream", "/dev/null", 0}, {"par.v.stream", "/cur/file/log1", 0},
        {"par.v.stream", "/dev/ser/a", 0}, {"par.v.stream", "/dev/ser/b", 0}, {"par.v.stream", "/dev/bt", 0},
        {"par.v.stream", "/dev/tcp/1", 0}, {"par.v.stream", "/dev/ser", 7}, {"par.v.stream", "/dev/usb/a", 7},
        {"par.v.spec", "\"\"", 0}, {"par.v.spec", "1d", 0}, {"par.v.spec", "07d", 0}, {"par.v.spec", "2h30m", 0},
        {"par.v.spec", "__h15m", 0}, {"par.v.spec", "1d1d", 0}, {"par.v.spec", "8d", 5}, {"par.v.spec", "0d", 5},
        {"par.v.spec", "24h", 5}, {"par.v.spec", "60m", 5}, {"par.v.spec", "100s", 5}, {"par.v.spec", "5x", 7},
        {"par.v.spec", "___h", 7}, {"par.v.spec", "h", 7},
        {"par.v.ospec", "off", 7}, {"par.v.ospec", "on:25h", 5}, {"par.v.ospec", "off:2h", 7}, {"par.v.ospec", "1:2h", 7},
        {"par.v.port", "/dev/null", 0}, {"par.v.port", "ser/a", 7}, {"par.v.port", "/dev/ser/zz", 7},
        // No definition, an unknown type or no type: anything passes.
        {"par.v.nosuch", "{1,on}", 0}, {"par.v.odd", "x", 0}, {"par.v.untyped", "x", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(check(c.key, c.text), c.expected) << c.key << " <- " << c.text;
    }
}

// The validator may change the value it is given into the form to be stored, and orig, the text as
// sent, has to follow. A refused value stays as it was.
TEST_F(Validator, RewritesOnlyOnSuccess) {
    type v = value("on");
    EXPECT_EQ(check("par.v.lb", v), 0);
    // The definition of lb has three children, so a single on is spread over three items. No text
    // was sent for that list, hence the empty orig.
    EXPECT_EQ(v, type(std::vector<type>{type(true), type(true), type(true)}));
    EXPECT_EQ(v.orig, "");

    v = value("on");
    EXPECT_EQ(check("par.v.ospec", v), 0);
    // on alone means no limits, which is stored as an empty text; after on: only the part behind
    // the colon is kept, so on:2h becomes 2h.
    EXPECT_EQ(v, type(std::string()));
    v = value("on:2h");
    EXPECT_EQ(check("par.v.ospec", v), 0);
    EXPECT_EQ(v, type("2h"));
    EXPECT_EQ(v.orig, "2h");

    v = value("\"\"");
    EXPECT_EQ(check("par.v.port", v), 0);
    // An empty port is stored as the null device.
    EXPECT_EQ(v, type("/dev/null"));
    v = value("/cur/term");
    EXPECT_EQ(check("par.v.port", v), 0);
    EXPECT_EQ(v, type("/dev/ser/b"));
    EXPECT_EQ(v.orig, "/dev/ser/b");

    // Blanks around an address go; the stored text is the trimmed one.
    v = value(" 10.0.0.1");
    // Shows that the parser keeps the leading blank, so that it is the validator that removes it.
    EXPECT_EQ(v.str_val(), " 10.0.0.1");
    EXPECT_EQ(check("par.v.ip", v), 0);
    EXPECT_EQ(v, type("10.0.0.1"));

    v = value("1.2.3.4x");
    EXPECT_EQ(check("par.v.ip", v), 7);
    EXPECT_EQ(v, type("1.2.3.4x"));
}

// Three different gaps, each with its own message: no such key, a type that nothing handles, and a
// leaf without a type attribute. The clock moves on before each check, so none of the three is
// held back.
TEST_F(Validator, MissingDefinitionsAreLogged) {
    check("par.v.nosuch", "1");
    check("par.v.odd", "1");
    check("par.v.untyped", "1");
    const std::string log = warnings.str();
    EXPECT_NE(log.find("No rule to validate the param par.v.nosuch"), std::string::npos) << log;
    EXPECT_NE(log.find("No validator for type weird of param par.v.odd"), std::string::npos) << log;
    EXPECT_NE(log.find("No type to validate the param par.v.untyped"), std::string::npos) << log;
}

// A client may set such parameters as fast as it likes: the sets of a second are one line, and
// the next one alone says their count.
TEST_F(Validator, MissingDefinitionsAreSaidOnceAStretch) {
    // SetUp lets warnings and above through; here notices are wanted as well.
    Poco::Logger::get("TolkParamValidatorTest").setLevel(Poco::Message::PRIO_NOTICE);
    check("par.v.nosuch", "1");
    // Making the validator is enough to report the missing type, so validate() is not called. The
    // clock stands still here, which puts all 20 into the stretch opened by the check above.
    for (int i = 0; i < 20; ++i) {
        Poco::LogStream log(Poco::Logger::get("TolkParamValidatorTest"));
        tolk::TolkParamValidator validator("par.v.untyped", log, term);
    }
    // check() moves the clock on by two seconds, so this one is logged again, with the count: the
    // 20 held back and itself make 21.
    check("par.v.nosuch", "1");
    const std::string log = warnings.str();
    // Nothing held back may appear by name, only in the count.
    EXPECT_EQ(log.find("par.v.untyped"), std::string::npos) << log;
    EXPECT_NE(log.find("21 set parameters without a rule to validate them since the first was logged"),
              std::string::npos)
        << log;
}

}  // namespace
