/*
 * Runs em, dm and out command lines through the whole converter and checks both the reply and the
 * effect on the target. Terminals record subscriptions and module synchronisations, while a
 * recording logger object notes the calls made for file and log targets. The loggers and the
 * reference output are installed globally, so the fixture clears them around each test. Success
 * without a tag gives an empty reply, so many cases also check the recorded state.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "TestTerminal.h"
#include "TolkConfigFixture.h"
#include "tolkInterpreter/AimModeHandler.h"
#include "tolkInterpreter/EmDmCommands.h"
#include "tolkParser/TOLKConverter.h"

namespace {

using tolk::subscription_t;
using util::notification::TypeUtils;

// A port: ports are the terminals that take input-mode callbacks.
class PortTerminal : public TestTerminal, public AIM_Mode_Handler::OnAimSpecChangeCallbackIF {
  public:
    using TestTerminal::TestTerminal;
    void onAimSpecChange() override {}
    void unsubscribeAll() override {
        // Counts the call, then delegates, so the base class still does its own bookkeeping.
        ++unsubscribedAll;
        TestTerminal::unsubscribeAll();
    }
    int syncWithMosaic() override {
        ++syncs;
        return TestTerminal::syncWithMosaic();
    }
    int unsubscribedAll = 0;
    int syncs = 0;
};

// Records what the commands ask of the data loggers.
class RecordingLoggers : public tolk::remote::EmDmLoggersIF {
  public:
    int EnableMessages(const std::string& id) override {
        // The two overloads leave different texts, "enable a" here and "enable a 1000 base" below,
        // so a test can tell which one was called.
        calls.push_back("enable " + id);
        return result;
    }
    int EnableMessages(const std::string& id, int periodMs, const std::string& set) override {
        calls.push_back(fmt::format("enable {} {} {}", id, periodMs, set));
        return result;
    }
    int DisableMessages(const std::string& id) override {
        calls.push_back("disable " + id);
        return result;
    }
    // Gives the same set for whichever logger is asked; empty stands for no set being logged.
    std::string getCurrentMessageSet(const std::string&) override { return current; }

    std::vector<std::string> calls;
    int result = 0;
    std::string current;
};

std::string run(const std::string& line, TermFeedbackIF& term) {
    tolk::TOLKConverter converter;
    // Starts empty, so an expected "" means that the converter left no reply text.
    std::string reply;
    converter.convert(line, reply, term);
    return reply;
}

std::string er(int number) {
    return zek::tolk::er_string(number, "");
}

class EmDm : public ::testing::Test {
  protected:
    void SetUp() override {
        tolktest::loadConfig();
        // These hooks outlive a test, and tests point them at their own local objects; clearing
        // them here and in TearDown keeps one test's objects out of the next.
        tolk::remote::setEmDmLoggers(nullptr);
        tolk::remote::setReferenceOutputClient(nullptr);
    }
    void TearDown() override {
        tolk::remote::setEmDmLoggers(nullptr);
        tolk::remote::setReferenceOutputClient(nullptr);
    }
    const util::notification::TYPE gga = TypeUtils::toType("nmea", "GGA");
    const util::notification::TYPE rmc = TypeUtils::toType("nmea", "RMC");
};

TEST_F(EmDm, EmSubscribesThePortAndSynchronisesTheModule) {
    PortTerminal port("tcp_a");
    EXPECT_EQ(run("em,/cur/term,nmea/GGA:{0.5},nmea/RMC", port), "") << "success without a tag sends nothing";
    // Periods are typed in seconds and kept in milliseconds: 0.5 becomes 500, and RMC, which names
    // none, gets 1000.
    EXPECT_EQ(port.subscribed, (std::vector<subscription_t>{{gga, 500, 0, 0, 0}, {rmc, 1000, 0, 0, 0}}));
    EXPECT_EQ(port.syncs, 1) << "once, after the last subscription";
    EXPECT_EQ(run("%e%em,,nmea/GGA", port), "RE003%e%") << "an empty target is the issuing terminal";
    EXPECT_EQ(run("em,/cur/term", port), er(6));
    EXPECT_EQ(run("em,/cur/term,nmea/XYZ", port), er(7));
    // A period that is no multiple of 50 ms, or a negative one, subscribes nothing (0 is every epoch).
    const std::size_t before = port.subscribed.size();
    // -1e-300 would round to 0, a valid period, so the sign has to be judged on the value as
    // typed. In the last line the valid GGA must not be subscribed either, because its neighbour
    // is refused.
    for (const char* bad : {"em,/cur/term,nmea/GGA:0.01", "em,/cur/term,rvs/PV:-1", "em,/cur/term,rvs/PV:-1e-300",
                            "em,/cur/term,rvs/PV:-0.05", "em,/cur/term,{nmea/GGA:1,rvs/PV:-1}"}) {
        EXPECT_EQ(run(bad, port), er(5)) << bad;
    }
    EXPECT_EQ(port.subscribed.size(), before);

    TestTerminal shell("tolkShell");
    EXPECT_EQ(run("em,/cur/term,nmea/GGA", shell), er(3)) << "neither a port nor an NTRIP terminal";
    EXPECT_TRUE(shell.subscribed.empty());
    // Same class as the shell above, which was refused; only the name differs, so the name is what
    // admits an NTRIP terminal.
    TestTerminal ntrip("ntrip_1");
    EXPECT_EQ(run("em,/cur/term,nmea/GGA", ntrip), "");
    EXPECT_EQ(ntrip.subscribed.size(), 1u);
}

TEST_F(EmDm, ModuleSynchronisationResults) {
    // For em the module's result selects the error: 1 gives 7, 3 gives 25, 4 and 10 give 27. For
    // dm each of these failures gives 27.
    const struct {
        int sync;
        std::string reply;
    } cases[] = {{0, ""}, {1, er(7)}, {4, er(27)}, {10, er(27)}, {3, er(25)}};
    for (const auto& c : cases) {
        PortTerminal port("ser_a");
        port.syncStatus = c.sync;
        EXPECT_EQ(run("em,/cur/term,nmea/GGA", port), c.reply) << c.sync;
        EXPECT_EQ(port.subscribed.size(), 1u) << "subscriptions stay when the module refuses";
        // Added directly rather than by em, so the port has another subscription besides GGA when
        // dm runs and no extra synchronisation takes place.
        port.subscribed.push_back({rmc, 1000, 0, 0, 0});
        EXPECT_EQ(run("dm,/cur/term,nmea/GGA", port), c.sync == 0 ? "" : er(27)) << c.sync;
        EXPECT_EQ(port.unsubscribed.size(), 1u);
    }
}

TEST_F(EmDm, TargetsOtherThanTheIssuingTerminal) {
    PortTerminal issuer("tcp_a");
    PortTerminal other("ser_b");
    // The path /dev/ser/b finds the client registered as ser_b.
    ConfigUtil::getInstance().termNames.addSpecialClient("ser_b", &other);
    EXPECT_EQ(run("em,/dev/ser/b,nmea/GGA", issuer), "");
    EXPECT_EQ(other.subscribed.size(), 1u);
    EXPECT_TRUE(issuer.subscribed.empty());
    // The registry is global and holds a pointer to a local object, so the entry must go before
    // the test ends.
    ConfigUtil::getInstance().termNames.removeClient("ser_b", &other);

    EXPECT_EQ(run("em,/dev/ser/q,nmea/GGA", issuer), er(3));
    // dm of a port without a client has nothing to remove; of a path that names no port, it fails as em does.
    EXPECT_EQ(run("dm,/dev/ser/c,nmea/GGA", issuer), "") << "nothing to remove";
    EXPECT_EQ(run("dm,/dev/tcp/c", issuer), "");
    for (const char* unknown : {"dm,/dev/ser/q,nmea/GGA", "dm,/cur/nosuch", "dm,/cur/nosuch,nmea/GGA",
                                "dm,ser/a,nmea/GGA", "dm,/dev/", "dm,/dev/ser/a/imode"}) {
        EXPECT_EQ(run(unknown, issuer), er(3)) << unknown;
    }
    EXPECT_EQ(run("em,ser/a,nmea/GGA", issuer), er(3)) << "read as /ser/a, no target form";
    EXPECT_EQ(run("em,/cur/file,/msg/base", issuer), er(3)) << "without its slash not a logger";
    EXPECT_EQ(run("em,/dev/null", issuer), "");
    EXPECT_EQ(run("dm,/dev/null,{", issuer).substr(0, 2), "ER") << "a parse fault still fails";
    EXPECT_EQ(run("dm,/dev/null", issuer), "");
    EXPECT_TRUE(issuer.subscribed.empty());
    // Synchronisation belongs to the target port, so commands aimed elsewhere leave the issuer's
    // count at 0.
    EXPECT_EQ(issuer.syncs, 0);

    EXPECT_EQ(run("em,/dev/ref/a,nmea/GGA", issuer), er(25)) << "no reference output here";
    PortTerminal ref("ref_a");
    tolk::remote::setReferenceOutputClient([&ref] { return &ref; });
    EXPECT_EQ(run("em,/dev/ref/a,nmea/GGA", issuer), "");
    EXPECT_EQ(ref.subscribed.size(), 1u);
    // Even with a client installed, dm on the reference output is refused and its subscription
    // stays.
    EXPECT_EQ(run("dm,/dev/ref/a,nmea/GGA", issuer), er(25));
    EXPECT_TRUE(ref.unsubscribed.empty());
}

TEST_F(EmDm, DmWithoutMessagesRemovesEverySubscription) {
    PortTerminal port("tcp_a");
    EXPECT_EQ(run("em,/cur/term,{nmea/GGA,nmea/RMC}", port), "");
    EXPECT_EQ(run("dm,/cur/term", port), "");
    EXPECT_EQ(port.unsubscribedAll, 1);
    EXPECT_TRUE(port.subscribed.empty());
    // One synchronisation for em, though it named two messages, and one for dm.
    EXPECT_EQ(port.syncs, 2);
    EXPECT_EQ(run("dm,/cur/term,nmea/XYZ", port), er(7));
}

TEST_F(EmDm, OutWritesTheNewestMessageOnce) {
    PortTerminal port("tcp_a");
    EXPECT_EQ(run("out,/cur/term,nmea/GGA", port), "");
    EXPECT_EQ(run("out,/cur/term,nmea/RMC:{2,0,3,8}", port), "");
    // The braced values fill the fields after the type in order, with the first turned from
    // seconds into milliseconds: {2,0,3,8} becomes 2000, 0, 3, 8. Without them out ends in 1 and
    // 4, where em has 0 and 0.
    EXPECT_EQ(port.subscribed, (std::vector<subscription_t>{{gga, 1000, 0, 1, 4}, {rmc, 2000, 0, 3, 8}}));
}

TEST_F(EmDm, LoggerTargets) {
    PortTerminal port("tcp_a");
    EXPECT_EQ(run("em,/cur/file/a", port), er(11)) << "no logging on this receiver";
    EXPECT_EQ(run("dm,/cur/log", port), er(3));

    RecordingLoggers loggers;
    tolk::remote::setEmDmLoggers(&loggers);
    // Each row gives a line, its reply and the one logger call expected, empty for none. A target
    // without a logger letter, or /cur/logx, means logger a. The set's period defaults to 1000 ms,
    // and 0.05 becomes 50. A negative period gives 19 here, not the 5 of port subscriptions. In
    // the last row no set is current, so dm has nothing to stop, whereas the /cur/log form
    // disables a regardless.
    const struct {
        std::string line, reply, call;
    } cases[] = {
        {"em,/cur/file/", "", "enable a"},
        {"em,/cur/file/b", "", "enable b"},
        {"em,/cur/logx", "", "enable a"},
        {"em,/cur/file/a,/msg/base", "", "enable a 1000 base"},
        {"em,/cur/file/a,/msg/base:0.05", "", "enable a 50 base"},
        {"out,/cur/log,/msg/base:2", "", "enable a 2000 base"},
        {"em,/cur/file/a,/msg/base:-1", er(19), ""},
        {"em,/cur/file/a,{/msg/base,/msg/base}", er(7), ""},
        {"em,/cur/file/a,nmea/GGA", er(7), ""},
        {"dm,/cur/log,/msg/base", "", "disable a"},
        {"dm,/cur/file/c", "", "disable c"},
        {"dm,/cur/file/a,/msg/base", "", ""},
    };
    for (const auto& c : cases) {
        // Without this, a row would also be compared with the calls of earlier rows.
        loggers.calls.clear();
        EXPECT_EQ(run(c.line, port), c.reply) << c.line;
        EXPECT_EQ(loggers.calls,
                  c.call.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.call})
            << c.line;
    }
    loggers.calls.clear();
    loggers.current = "base";
    EXPECT_EQ(run("dm,/cur/file/a,/msg/base", port), "");
    EXPECT_EQ(loggers.calls, std::vector<std::string>{"disable a"}) << "only the set it logs";
    // em passes the logger's own error number on, while dm replaces it: 11 for a file target, 3
    // for /cur/log.
    loggers.result = 14;
    EXPECT_EQ(run("em,/cur/file/a", port), er(14));
    EXPECT_EQ(run("dm,/cur/file/a", port), er(11));
    EXPECT_EQ(run("dm,/cur/log", port), er(3));
    EXPECT_TRUE(port.subscribed.empty());
}

}  // namespace
