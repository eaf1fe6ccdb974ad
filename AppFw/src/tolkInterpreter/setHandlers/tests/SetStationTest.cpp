/*
 * Each test sends set commands for station settings through run() and checks the error code in the
 * reply, where 0 means success, and then the text left in the configuration. Commands with outside
 * effects are also checked against module, which returns prepared answers and records what was
 * sent, and owners, which records calls for power, reset and clock. Within a test the commands
 * build on each other, so rows in a table may depend on the rows before them. Some state lives
 * outside the fixture, such as static event switches, the forwarder singleton, the secret hasher
 * and the TZ variable, and tests that change it put it back.
 */
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "SetConfig.h"
#include "SetFixture.h"
#include "ntripSubsystem/MosaicForwarder.h"
#include "platform/RootPath.h"
#include "positioningCorrectionSubsystem/nbeam/NbeamPositions.h"
#include "sbfSubsystem/converters/SbfConverterXAXB.h"
#include "tolkInterpreter/setHandlers/SetCoordinates.h"

namespace {

using settest::errorOf;
using settest::isOk;
using Sent = std::vector<std::string>;
namespace set = tolk::remote::set;

class SetStation : public settest::SetFixture {
  protected:
    void SetUp() override {
        loadConfig(settest::kSetConfig);
        SetFixture::SetUp();
    }

    // Gives noon of a calendar day in the current time zone. std::tm counts years from 1900 and
    // months from 0, so 2024-02-29 becomes 124, 1, 29.
    static std::time_t localTime(int year, int month, int day) {
        std::tm t{};
        t.tm_year = year - 1900;
        t.tm_mon = month - 1;
        t.tm_mday = day;
        t.tm_hour = 12;
        // A negative value lets mktime work out whether summer time applies on that day.
        t.tm_isdst = -1;
        return std::mktime(&t);
    }

    // The three coordinates of a stored "{W84,X,Y,Z}" text.
    static std::vector<double> xyzOf(const std::string& text) {
        // Drops the five characters of "{W84," and the closing brace, six in all: "{W84,1,2,3}"
        // leaves "1,2,3". A text shorter than five characters makes substr throw, and the caller
        // has to check the count before indexing.
        std::vector<double> out;
        std::stringstream in(text.substr(5, text.size() - 6));
        std::string part;
        while (std::getline(in, part, ',')) {
            out.push_back(std::atof(part.c_str()));
        }
        return out;
    }
};

TEST_F(SetStation, RawDataMultipathAndInterval) {
    // The prepared reply reports code off and carrier on. A set succeeds only if the module's
    // reply confirms the requested value, so code normal passes and carrier normal gives 47,
    // although both commands were sent.
    module.answer("smm", 0, {"  MultipathMitigation, off, on"});
    EXPECT_TRUE(isOk(run("set,/par/raw/corr/ca/code,normal")));
    EXPECT_EQ(module.sent.back(), "smm,off");
    EXPECT_EQ(errorOf(run("set,/par/raw/corr/ca/carrier,normal")), 47);
    // The code field is left empty in the command, so that only the carrier is addressed.
    EXPECT_EQ(module.sent.back(), "smm,,off");
    EXPECT_EQ(errorOf(run("set,/par/raw/corr/ca/code,mpglo")), 25);
    module.answer("smm", 0, {});
    EXPECT_EQ(errorOf(run("set,/par/raw/corr/ca/code,on")), 47);  // the field is missing
    // An error from the module itself is passed on unchanged as the reply's code.
    module.answer("smm", 4);
    EXPECT_EQ(errorOf(run("set,/par/raw/corr/ca/code,on")), 4);
    EXPECT_TRUE(isOk(run("set,/par/raw/msint,40")));
    EXPECT_EQ(stored("par.raw.msint"), "40");
    // Intervals are refused in two ways: 30 gives 25 and 0 gives 19.
    EXPECT_EQ(errorOf(run("set,/par/raw/msint,30")), 25);
    EXPECT_EQ(errorOf(run("set,/par/raw/msint,0")), 19);
    EXPECT_EQ(errorOf(run("set,/par/raw/corr/ca,on")), 3);
}

TEST_F(SetStation, PowerResetAndMachineActions) {
    EXPECT_TRUE(isOk(run("set,/par/power,on")));
    // Power on is accepted without any action, and only off reaches an owner. Reset follows the
    // same idea with the words swapped: off is accepted and does nothing that is checked here.
    EXPECT_TRUE(owners->calls.empty());
    EXPECT_TRUE(isOk(run("set,/par/power,off")));
    EXPECT_EQ(owners->calls, Sent{"powerOff"});
    EXPECT_TRUE(isOk(run("set,/par/reset,off")));
    // Removes the earlier powerOff entry, because the check after the reset compares the full
    // list.
    owners->calls.clear();
    owners->resetResult = 1;
    EXPECT_EQ(errorOf(run("set,/par/reset,on")), 27);
    // A failed module reset is reported as 27 but does not stop the reboot that follows it.
    EXPECT_EQ(owners->calls, (Sent{"resetModule", "reboot"}));
    EXPECT_EQ(errorOf(run("set,/par/rcv/anything,1")), 3);

    owners->calls.clear();
    owners->mcuWorks = false;
    // With the MCU failing, the command returns an error and yet the key holds the new value, so a
    // failed reply does not mean that the configuration is unchanged.
    EXPECT_EQ(errorOf(run("set,/par/pwr/poweron,\"AUTO\"")), 5);
    EXPECT_EQ(stored("par.pwr.poweron"), "AUTO");
    EXPECT_EQ(errorOf(run("set,/par/pwr/uhf,off")), 32);
    // The path par/pwr/uhf is stored under a different key, par.uhf.enable.
    EXPECT_EQ(stored("par.uhf.enable"), "off");
    EXPECT_EQ(errorOf(run("set,/par/pwr/bat/disconnect,off")), 5);
    owners->mcuWorks = true;
    EXPECT_TRUE(isOk(run("set,/par/pwr/chdc,500")));
    // Compared as a number, so the test does not depend on how many decimals are stored.
    EXPECT_EQ(std::atof(stored("par.pwr.chdc").c_str()), 500.0);
    EXPECT_TRUE(isOk(run("set,/par/pwr/bat/disconnect,on")));
    EXPECT_EQ(owners->calls.back(), "shippingMode");
    EXPECT_EQ(errorOf(run("set,/par/pwr/xyz,1")), 3);
}

TEST_F(SetStation, ClockIsSetOnlyFromItsNeverSetYearAndOnlyToRealDays) {
    // With the clock in 2024 any set is refused with 25. Moving it back to 2023 is what lets the
    // rest of the test get past that check.
    owners->now = localTime(2024, 5, 1);
    EXPECT_EQ(errorOf(run("set,/par/dev/CLK_set,{0,0,12,1,3,24}")), 25);
    owners->now = localTime(2023, 1, 1);
    EXPECT_EQ(errorOf(run("set,/par/dev/CLK_set,{0,0,12,1,3}")), 7);
    // The list is second, minute, hour, day, month and two-digit year. The rows cover second 60,
    // day 0, 31 and 30 February in a leap year, 29 February in 2025 and 31 April. A date such as
    // 31 February must be refused, not rolled over into March as mktime would do.
    for (const char* bad : {"{60,0,0,1,1,24}", "{0,0,0,0,1,24}", "{0,0,12,31,2,24}", "{0,0,12,30,2,24}", "{0,0,0,29,2,25}",
                            "{0,0,0,31,4,24}"}) {
        EXPECT_EQ(errorOf(run(std::string("set,/par/dev/CLK_set,") + bad)), 5) << bad;
    }
    EXPECT_TRUE(isOk(run("set,/par/dev/CLK_set,{0,0,12,29,2,24}")));
    EXPECT_EQ(owners->clockSet, localTime(2024, 2, 29));
}

// Local dates past 2038 (a 32-bit time_t ends in January 2038), in a zone with summer time.
TEST_F(SetStation, ClockTakesLocalDatesPast2038) {
    // Copied into a string because setenv may invalidate the pointer that getenv returned.
    const std::string saved = std::getenv("TZ") != nullptr ? std::getenv("TZ") : "";
    // In POSIX notation CET-1 is one hour ahead of UTC. Summer time runs from the last Sunday of
    // March to the last Sunday of October.
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    // Makes the C library read the changed TZ. It is needed again after the variable is restored.
    tzset();
    owners->now = 1672574400;  // 2023-01-01 12:00 UTC
    struct Case {
        const char* date;
        std::int64_t utc;
    };
    // 04:14:07 on 19 January 2038 is 03:14:07 UTC, the last second of a signed 32-bit time. Noon
    // on 1 July 2040 falls in summer time and is 10:00 UTC, while noon on 1 January 2099 is 11:00
    // UTC. The year 99 means 2099.
    for (const Case& c : {Case{"{7,14,4,19,1,38}", 2147483647LL}, Case{"{0,0,12,1,7,40}", 2224749600LL},
                          Case{"{0,0,12,1,1,99}", 4070948400LL}, Case{"{59,59,23,31,12,99}", 4102441199LL}}) {
        // Cleared for each case, so a command that sets nothing cannot pass on the value of the
        // case before.
        owners->clockSet = 0;
        // The loop uses EXPECT, not ASSERT: an ASSERT would leave the function on failure and skip
        // restoring the time zone, which belongs to the whole process.
        EXPECT_TRUE(isOk(run(std::string("set,/par/dev/CLK_set,") + c.date))) << c.date;
        EXPECT_EQ(owners->clockSet, c.utc) << c.date;
    }
    if (saved.empty()) {
        unsetenv("TZ");
    } else {
        setenv("TZ", saved.c_str(), 1);
    }
    tzset();
}

TEST_F(SetStation, EventInputsKeepKeyAndSwitch) {
    EXPECT_TRUE(isOk(run("set,/par/dev/event/a/in,on")));
    EXPECT_EQ(stored("par.dev.event.a.in"), "on");
    EXPECT_TRUE(SbfConverterXAXB::enableEventAIn.load());
    // No key for input B here: refused, the switch follows all the same.
    EXPECT_EQ(errorOf(run("set,/par/dev/event/b/in,on")), 3);
    EXPECT_TRUE(SbfConverterXAXB::enableEventBIn.load());
    // Error 7 here is about the kind of value: the input takes on or off, not a number.
    EXPECT_EQ(errorOf(run("set,/par/dev/event/a/in,1")), 7);
    run("set,/par/dev/event/a/in,off");
    // The switches are static and outlast the test, so both are put back to off.
    SbfConverterXAXB::enableEventBIn.store(false);
    // A converter that starts takes the stored switch.
    store("par.dev.event.a.in", "on");
    // The key was written directly, past the handler, so the switch can only have come on through
    // loadSwitches().
    SbfConverterXAXB::loadSwitches();
    EXPECT_TRUE(SbfConverterXAXB::enableEventAIn.load());
    run("set,/par/dev/event/a/in,off");
}

TEST_F(SetStation, NetworkRowsAndTheirChecks) {
    const struct {
        std::string line;
        int error;
    } cases[] = {
        {"set,/par/net/ip/addr,\"10.0.0.7\"", 0},        {"set,/par/net/ip/addr,\"10.0.0.7; reboot\"", 7},
        {"set,/par/net/ip/gw,\"1.2.3.256\"", 5},         {"set,/par/net/ip/dns,\"1.1.1.1\"", 3},
        {"set,/par/net/mac/addr,\"00:11:22:33:44:55\"", 0}, {"set,/par/net/mac/addr,\"00:11:22:33:44:AA\"", 49},
        {"set,/par/net/tcp/port,9000", 49},               {"set,/par/net/tcp/idle,300", 0},
        {"set,/par/net/xyz,1", 3},                        {"set,/par/net/mosaic/web,70000", 7},
        {"set,/par/net/ftp/passwd,\"a\tb\"", 7},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(errorOf(run(c.line)), c.error) << c.line;
    }
    EXPECT_EQ(stored("par.net.ip.addr"), "10.0.0.7");
    EXPECT_EQ(stored("par.net.tcp.idle"), "300");
    // A number past 2^31 stored as typed, not at the parser's limit.
    EXPECT_TRUE(isOk(run("set,/par/net/tcp/idle,3000000000")));
    EXPECT_EQ(stored("par.net.tcp.idle"), "3000000000");
    // The login password is kept only as its hash.
    tolk::remote::set::registerSecretHasher([](const std::string& clear) { return "$h$" + std::to_string(clear.size()); });
    EXPECT_TRUE(isOk(run("set,/par/net/tcp/pass,\"secret\"")));
    EXPECT_EQ(stored("par.net.tcp.pass"), "$h$6");
    // Takes the test's hasher out again, since it is registered through a free function and not
    // held by the fixture.
    tolk::remote::set::registerSecretHasher(nullptr);
}

// A port the board then listens on (the caster's, forwarded on its outer interfaces; the module's
// web and RxTools forwards) takes no port of the board's own programs and only a port, on every
// route to the setting: its own path, a list at its parent. 0 turns a forward of the module off.
TEST_F(SetStation, PortsTheBoardListensOnAreNoneOfItsOwn) {
    std::filesystem::create_directories(platform::rootDir() + "/etc/zek");
    // The list of reserved ports is a file under the root directory, one port a line with its
    // protocol and owner. The directory has to exist before the file is written.
    testsupport::writeFile(platform::rootDir() + "/etc/zek/ports",
                           "tcp 18080 nginx: web API\ntcp 18443 nginx: HTTPS\ntcp 19003 calder: HTTP\n"
                           "tcp 18002 receiver: TCP terminal\n");
    // Error 5 is a number that cannot be used and 7 a value of the wrong kind, so a quoted port or
    // 21.5 gives 7. The same 0 is refused for the caster but accepted for a module forward. The
    // one-element lists show that setting the parent runs the same check.
    const struct {
        std::string line;
        int error;
    } cases[] = {
        {"set,/app/ntrip/caster/1/port,2102", 0},
        {"set,/app/ntrip/caster/1/port,18080", 5},
        {"set,/app/ntrip/caster/1/port,18443", 5},
        {"set,/app/ntrip/caster/1/port,19003", 5},
        {"set,/app/ntrip/caster/1/port,18002", 5},
        {"set,/app/ntrip/caster/1/port,0", 5},
        {"set,/app/ntrip/caster/1/port,65536", 5},
        {"set,/app/ntrip/caster/1/port,-1", 5},
        {"set,/app/ntrip/caster/1/port,\"2103\"", 7},
        {"set,/app/ntrip/caster/1/port,21.5", 7},
        {"set,/app/ntrip/caster/1,{18080}", 5},
        {"set,/app/ntrip/caster/1,{0}", 5},
        {"set,/par/net/mosaic/web,18443", 5},
        {"set,/par/net/mosaic/rxtools,19003", 5},
        {"set,/par/net/mosaic/web,0", 0},
        {"set,/par/net/mosaic/rxtools,-1", 7},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(errorOf(run(c.line)), c.error) << c.line;
    }
    // The first row's port is still stored after every refusal that followed it.
    EXPECT_EQ(stored("app.ntrip.caster._1.port"), "2102");
    EXPECT_TRUE(isOk(run("set,/app/ntrip/caster/1/port,2101")));
}

// The TCP client port is never pointed back at one of the board's own doors, at a loopback or
// the board's own address, whichever of address and port is set last; another host at such a
// port is dialled.
TEST_F(SetStation, TheTcpClientTakesNoDoorOfTheBoard) {
    std::filesystem::create_directories(platform::rootDir() + "/etc/zek");
    testsupport::writeFile(platform::rootDir() + "/etc/zek/ports",
                           "tcp 18080 nginx: web API\ntcp 18002 receiver: TCP terminal\n");
    // A foreign host may be combined with port 18002. This pair is the starting point for the
    // table, so the test stops if it cannot be set.
    ASSERT_TRUE(isOk(run("set,/par/net/tcpc/addr,\"192.0.2.7\"")));
    ASSERT_TRUE(isOk(run("set,/par/net/tcpc/port,18002")));
    // The rows must run in this order. While the port is 18002, each spelling of the own host is
    // refused, including the rest of 127.x, any letter case of localhost and the IPv4-mapped form.
    // After the port moves to 2101 the loopback address is accepted, and from then on it is the
    // reserved ports that are refused.
    const struct {
        std::string line;
        int error;
    } cases[] = {
        {"set,/par/net/tcpc/addr,\"127.0.0.1\"", 5},
        {"set,/par/net/tcpc/addr,\"127.1.2.3\"", 5},
        {"set,/par/net/tcpc/addr,\"localhost\"", 5},
        {"set,/par/net/tcpc/addr,\"LocalHost\"", 5},
        {"set,/par/net/tcpc/addr,\"0.0.0.0\"", 5},
        {"set,/par/net/tcpc/addr,\"::1\"", 5},
        {"set,/par/net/tcpc/addr,\"::ffff:127.0.0.1\"", 5},
        {"set,/par/net/tcpc/addr,\"198.51.100.4\"", 0},
        {"set,/par/net/tcpc/addr,\"127.0.0.1\"", 5},
        {"set,/par/net/tcpc/port,2101", 0},
        {"set,/par/net/tcpc/addr,\"127.0.0.1\"", 0},
        {"set,/par/net/tcpc/port,18080", 5},
        {"set,/par/net/tcpc/port,18002", 5},
        {"set,/par/net/tcpc/port,2102", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(errorOf(run(c.line)), c.error) << c.line;
    }
    // The final pair is the last accepted address with the last accepted port, so no refused row
    // was stored.
    EXPECT_EQ(stored("par.net.tcpc.addr"), "127.0.0.1");
    EXPECT_EQ(stored("par.net.tcpc.port"), "2102");
}

// One forward a port: whichever forward setting takes a port first, another one naming it is
// refused (error 5) on every route, and the first keeps the port and its forward.
TEST_F(SetStation, AForwardedPortIsRefusedToEveryOtherForward) {
    struct Route {
        std::string name, head, tail;  // a set line is head + port + tail
        std::string setting;           // routes with one setting never take a port from each other
    };
    // The caster appears twice, once by its own path and once as a list at its parent, because
    // both routes write the same port.
    const Route routes[] = {
        {"web", "set,/par/net/mosaic/web,", "", "web"},
        {"rxtools", "set,/par/net/mosaic/rxtools,", "", "rxtools"},
        {"caster", "set,/app/ntrip/caster/1/port,", "", "caster"},
        {"caster list", "set,/app/ntrip/caster/1,{", "}", "caster"},
    };
    const auto line = [](const Route& r, int port) { return r.head + std::to_string(port) + r.tail; };
    MosaicForwarder& forwarder = MosaicForwarder::getInstance();
    for (const Route& first : routes) {
        for (const Route& second : routes) {
            // Two routes to the same setting cannot compete. Of the 16 combinations 6 are skipped
            // this way, which leaves 10 pairs.
            if (first.setting == second.setting)
                continue;
            const std::string pair = first.name + " then " + second.name;
            // Each pair starts from the same state: no module forwards and the caster on 2102.
            // Without this, ports 2200 and 2201 would still be held from the pair before.
            ASSERT_TRUE(isOk(run("set,/par/net/mosaic/web,0")));
            ASSERT_TRUE(isOk(run("set,/par/net/mosaic/rxtools,0")));
            ASSERT_TRUE(isOk(run("set,/app/ntrip/caster/1/port,2102")));
            ASSERT_TRUE(isOk(run(line(first, 2200)))) << pair;
            EXPECT_EQ(errorOf(run(line(second, 2200))), 5) << pair;
            // What each setting reads back is the forward that stands.
            EXPECT_EQ(stored("app.ntrip.caster._1.port"), first.setting == "caster" ? "2200" : "2102")
                << pair;
            EXPECT_EQ(forwarder.webPort.load(), first.setting == "web" ? 2200 : 0) << pair;
            EXPECT_EQ(forwarder.rxToolsPort.load(), first.setting == "rxtools" ? 2200 : 0) << pair;
            // A setting may name its own port again, and another port stays free.
            EXPECT_TRUE(isOk(run(line(first, 2200)))) << pair;
            // The second setting failed only because of the port number: one higher, and it goes
            // through.
            EXPECT_TRUE(isOk(run(line(second, 2201)))) << pair;
        }
    }
    // The forwarder is a singleton, so the ports of the last pair would otherwise remain in it
    // after this test.
    ASSERT_TRUE(isOk(run("set,/par/net/mosaic/web,0")));
    ASSERT_TRUE(isOk(run("set,/par/net/mosaic/rxtools,0")));
    EXPECT_TRUE(isOk(run("set,/app/ntrip/caster/1/port,2101")));
}

// The web back end's link gives an empty name at the TCP terminal's prompt: no other is taken.
TEST_F(SetStation, TheTcpLoginNameStaysEmptyForTheWebLink) {
    // The refusal does not depend on quoting, since the bare word and the quoted text both give 7.
    // Only the empty text is accepted.
    EXPECT_EQ(errorOf(run("set,/par/net/tcp/login,bob")), 7);
    EXPECT_EQ(errorOf(run("set,/par/net/tcp/login,\"x\"")), 7);
    EXPECT_TRUE(isOk(run("set,/par/net/tcp/login,\"\"")));
    EXPECT_EQ(stored("par.net.tcp.login"), "");
}

TEST_F(SetStation, WifiAndBluetoothRows) {
    // 32 characters is the longest network name taken, and one more is refused, not cut.
    EXPECT_TRUE(isOk(run("set,/par/wlan/ap/name,\"" + std::string(32, 's') + "\"")));
    EXPECT_EQ(errorOf(run("set,/par/wlan/ap/name,\"" + std::string(33, 's') + "\"")), 7);
    EXPECT_EQ(errorOf(run("set,/par/wlan/ap/passwd,\"pa\tss\"")), 7);
    // Three number groups are not a mask, so this is an error of form.
    EXPECT_EQ(errorOf(run("set,/par/wlan/ap/mask,\"255.0.0\"")), 7);
    EXPECT_EQ(errorOf(run("set,/par/wlan/mac,\"x\"")), 7);
    EXPECT_EQ(errorOf(run("set,/par/wlan/client/username,\"u\"")), 3);  // no key
    EXPECT_TRUE(isOk(run("set,/par/wlan/ap/hidessid,on")));
    EXPECT_EQ(stored("par.wlan.ap.hidessid"), "on");
    EXPECT_TRUE(isOk(run("set,/par/wlan/extra,5")));  // any other key: the generic writer
    EXPECT_EQ(stored("par.wlan.extra"), "5");

    EXPECT_TRUE(isOk(run("set,/par/bt/device/name,\"rover\"")));
    EXPECT_EQ(stored("par.bt.device.name"), "rover");
    // A switch word is stored as its text.
    EXPECT_TRUE(isOk(run("set,/par/bt/device/mode,off")));
    EXPECT_EQ(stored("par.bt.device.mode"), "off");
    EXPECT_TRUE(isOk(run("set,/par/bt/device/mode,bcsp")));
    EXPECT_EQ(stored("par.bt.device.mode"), "bcsp");
    EXPECT_EQ(errorOf(run("set,/par/bt/device/addr,\"x\"")), 7);
    EXPECT_TRUE(isOk(run("set,/par/bt/svc/a/pos/geo,{W84,N10d0m0s,W020d30m00s,-12.5}")));
    // The stored position is normalised: two digits for minutes and latitude degrees, three for
    // longitude degrees, six decimals for seconds and four for the height.
    EXPECT_EQ(stored("par.bt.svc.a.pos.geo"), "{W84,N10d00m00.000000s,W020d30m00.000000s,-12.5000}");
}

// A PIN, a passkey or a name of digits is text: a value of digits held before does not make the
// next text, or an empty one, a wrong kind, and digits typed without quotes keep their leading zeros.
TEST_F(SetStation, PinsAndOtherTextLeavesStayTextWhateverTheyHeld) {
    // The first three rows write the same key on purpose: an empty text, then quoted digits, then
    // bare digits. Each must be stored exactly as typed, so 04567 keeps its zero.
    const struct {
        const char* command;
        const char* key;
        const char* stored;
    } cases[] = {
        {"set,/par/com/c/var/_0/value,\"\"", "par.com.c.var._0.value", ""},
        {"set,/par/com/c/var/_0/value,\"0123\"", "par.com.c.var._0.value", "0123"},
        {"set,/par/com/c/var/_0/value,04567", "par.com.c.var._0.value", "04567"},
        {"set,/par/com/c/var/_1/value,\"internet\"", "par.com.c.var._1.value", "internet"},
        {"set,/par/com/c/vvalue,\"internet\"", "par.com.c.vvalue", "internet"},
        {"set,/par/com/c/vname,\"cell.gprs.apn\"", "par.com.c.vname", "cell.gprs.apn"},
        {"set,/app/ble/device/pincode,\"\"", "app.ble.device.pincode", ""},
        {"set,/app/ble/device/pincode,013579", "app.ble.device.pincode", "013579"},
        {"set,/app/ble/device/name,\"rover\"", "app.ble.device.name", "rover"},
        {"set,/par/bt/device/pincode,0042", "par.bt.device.pincode", "0042"},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(isOk(run(c.command))) << c.command;
        EXPECT_EQ(stored(c.key), c.stored) << c.command;
    }
    // A tab is refused even in a free text, and the value from the third row stays.
    EXPECT_EQ(errorOf(run("set,/par/com/c/var/_0/value,\"12\t34\"")), 7);
    EXPECT_EQ(stored("par.com.c.var._0.value"), "04567");
    EXPECT_EQ(errorOf(run("set,/par/com/c/var/_7/x,\"a\"")), 3);
    // The other leaves keep the kind they hold.
    EXPECT_EQ(errorOf(run("set,/par/com/c/var/_5/value,\"yes\"")), 7);
    EXPECT_TRUE(isOk(run("set,/par/com/c/mode,on")));
    EXPECT_EQ(errorOf(run("set,/app/ble/device/enable,\"x\"")), 7);
}

TEST_F(SetStation, AngleTextsAndNormalisedPositions) {
    // 45 minutes and 12.345678 seconds add 0.75 and 0.003429355 degrees. A fraction in the degrees
    // is allowed only while minutes and seconds are zero, so N55.5d1m0s fails. Minutes above 59
    // are carried: 75 minutes are 1.25 degrees, giving 11.25. The hemisphere letter and the
    // seconds must be present.
    const struct {
        const char* text;
        int result;
        double degrees;
    } angles[] = {
        {"N55d45m12.345678s", 0, 55.753429355},
        {"S10d30m0s", 0, -10.5},
        {"W037d36m00s", 0, -37.6},
        {"N55.5d0m0s", 0, 55.5},
        {"N55.5d1m0s", 7, 0},
        {"55d30m0s", 7, 0},
        {"N10d30m", 7, 0},
        {"NXd30m0s", 7, 0},
        {"N10d75m0s", 0, 11.25},
    };
    for (const auto& a : angles) {
        double degrees = 0.0;
        EXPECT_EQ(set::FromVLRDMS(a.text, degrees), a.result) << a.text;
        // The angle is compared only after a successful parse; the expected 0 in the failing rows
        // is a filler.
        if (a.result == 0) {
            EXPECT_NEAR(degrees, a.degrees, 1e-9) << a.text;
        }
    }
    EXPECT_EQ(set::formatDmsAngle('N', 5, 4, 3.25), "N05d04m03.250000s");
    // 72.5 seconds become one minute and 12.5 seconds, so 45 minutes turn into 46. The height
    // gains its sign but no decimals.
    EXPECT_EQ(set::formatRefArp("{W84,N55d45m72.5s,E37d0m0s,150}"), "{W84,N55d46m12.500000s,E037d00m00.000000s,+150}");
    // The limits are inclusive: latitude 90, longitude -180, height 30000 and a coordinate of
    // 8000000 all pass, and half a metre more height does not.
    EXPECT_TRUE(set::isValidGeoXyzToMosaic(90, -180, 30000, 8000000, 0, 0));
    EXPECT_FALSE(set::isValidGeoXyzToMosaic(0, 0, 30000.5, 0, 0, 0));
}

TEST_F(SetStation, ReferenceArpFromGeonetRoverMatchesItsKnownEcef) {
    // GEONET 0759: 35.160865960 N, 139.613843021 E, 68.382 m; ECEF -3976219.188, 3382371.604, 3652511.141.
    module.answer("setStaticPos", 0, {"  StaticPos"});
    EXPECT_TRUE(isOk(run("set,/par/ref/arp/gps/geo,{W84,N35d09m39.117456s,E139d36m49.834876s,+68.382}")));
    const auto xyz = xyzOf(stored("par.ref.arp.gps.xyz"));
    // Must stop the test on failure, because the loop below indexes three elements.
    ASSERT_EQ(xyz.size(), 3u);
    const double expected[3] = {-3976219.188, 3382371.604, 3652511.141};
    for (int i = 0; i < 3; ++i) {
        // A millimetre of tolerance is enough to absorb the rounding of the seconds, since 0.00001
        // arc seconds is about 0.3 mm on the ground.
        EXPECT_NEAR(xyz[i], expected[i], 0.001) << i;
    }
    // With zero offsets the position is the ARP.
    EXPECT_EQ(stored("par.ref.pos.gps.xyz"), stored("par.ref.arp.gps.xyz"));
    // Seconds are rounded to five decimals and printed with six, so 39.117456 becomes 39.117460.
    EXPECT_EQ(stored("par.ref.arp.gps.geo"), "{W84,N35d09m39.117460s,E139d36m49.834880s,+68.3820}");
    // The command named gps only, so the glo entry stays empty.
    EXPECT_TRUE(stored("par.ref.arp.glo.geo").empty());
    ASSERT_EQ(module.sent.size(), 2u);
    // Only the leading digits are compared, which leaves room for rounding in the last decimals.
    EXPECT_EQ(module.sent[0].rfind("setStaticPosCartesian,Cartesian1,-3976219.18", 0), 0u) << module.sent[0];
    // The seconds reach the module to five decimals, as they are stored.
    EXPECT_EQ(module.sent[1], "setStaticPosGeodetic,Geodetic1,35.160865961,139.613843022,68.3820,WGS84");

    // And back: the Cartesian form gives the same angles and height.
    module.sent.clear();
    // The empty segment between the slashes addresses both systems at once, which is why glo is
    // read here and compared with gps at the end.
    EXPECT_TRUE(isOk(run("set,/par/ref/pos//xyz,{W84,-3976219.188,3382371.604,3652511.141}")));
    double lat = 0.0;
    double lon = 0.0;
    const std::string geo = stored("par.ref.pos.glo.geo");
    ASSERT_EQ(set::FromVLRDMS(geo.substr(5, geo.find(',', 5) - 5), lat), 0) << geo;
    // The text passed on still has the comma and height behind the longitude, so this relies on
    // the parser stopping after the seconds.
    ASSERT_EQ(set::FromVLRDMS(geo.substr(geo.find(',', 5) + 1), lon), 0) << geo;
    EXPECT_NEAR(lat, 35.160865960, 1e-8);
    EXPECT_NEAR(lon, 139.613843021, 1e-8);
    EXPECT_NEAR(std::atof(geo.substr(geo.rfind(',') + 1).c_str()), 68.382, 0.001);
    EXPECT_EQ(stored("par.ref.pos.gps.geo"), geo);
}

TEST_F(SetStation, ReferencePositionRefusalsAndOffsets) {
    module.answer("setStaticPos", 0, {"  StaticPos"});
    // The path lacks the segment for the system, which gives 3. Another datum gives 44, and a
    // missing height or one above 30000 gives 7.
    EXPECT_EQ(errorOf(run("set,/par/ref/pos/geo,{W84,N1d0m0s,E1d0m0s,1}")), 3);
    const std::string datum = run("set,/par/ref/pos/gps/geo,{ETR,N1d0m0s,E1d0m0s,1}");
    EXPECT_EQ(errorOf(datum), 44);
    EXPECT_EQ(errorOf(run("set,/par/ref/arp/gps/geo,{W84,N1d0m0s,E1d0m0s}")), 7);
    EXPECT_EQ(errorOf(run("set,/par/ref/arp/gps/geo,{W84,N1d0m0s,E1d0m0s,30000.05}")), 7);
    // Angles past a pole or the antimeridian, also for the position whose ARP is derived.
    EXPECT_EQ(errorOf(run("set,/par/ref/pos/gps/geo,{W84,N95d0m0s,E1d0m0s,1}")), 7);
    EXPECT_EQ(errorOf(run("set,/par/ref/pos//geo,{W84,N1d0m0s,W180d0m0.1s,1}")), 7);
    // All refusals so far happened before anything was sent to the module.
    EXPECT_TRUE(module.sent.empty());
    // The south pole and the antimeridian themselves are accepted, so only values beyond them are
    // refused.
    EXPECT_TRUE(isOk(run("set,/par/ref/pos/gps/geo,{W84,S90d0m0s,W180d0m0s,1}")));

    // A position above the limit whose ARP lies below it is taken.
    store("par.ref.ant.currentantennaoffset.du", "0.1");
    EXPECT_TRUE(isOk(run("set,/par/ref/pos/gps/geo,{W84,N1d0m0s,E1d0m0s,30000.05}")));
    // The limit applies to the derived ARP: 30000.05 - 0.1 = 29999.95, which is below 30000.
    EXPECT_NE(stored("par.ref.arp.gps.geo").find("+29999.9500"), std::string::npos) << stored("par.ref.arp.gps.geo");
    // Back to zero, so that the steps below work without an offset.
    store("par.ref.ant.currentantennaoffset.du", "0");

    // Seconds that round to 60 carry into minutes and degrees.
    EXPECT_TRUE(isOk(run("set,/par/ref/pos/gps/geo,{W84,N10d59m59.999996s,E1d0m0s,1}")));
    EXPECT_EQ(stored("par.ref.pos.gps.geo").substr(0, 23), "{W84,N11d00m00.000000s,");

    // A module that does not answer: everything stored, 25; a base also gets the static mode.
    module.answers.clear();
    module.answer("setStaticPos", 4);
    EXPECT_EQ(errorOf(run("set,/par/ref/arp//geo,{W84,N2d0m0s,E2d0m0s,5}")), 25);
    EXPECT_EQ(stored("par.ref.arp.glo.geo"), stored("par.ref.arp.gps.geo"));
}

TEST_F(SetStation, ReferenceAntennaLeaves) {
    // The current module settings: offsets, antenna name, serial number and setup. A change of the
    // name must carry over the serial number and setup from this reply, as the sent command below
    // shows.
    module.answer("gao", 0, {"  AntennaOffset, Main, 0.0000, 0.0000, 0.0000, \"OLD\", \"SN1\", 3"});
    EXPECT_TRUE(isOk(run("set,/par/ref/ant/id,\"" + std::string(32, 'A') + "\"")));
    // Guards the index size() - 2 in the next check.
    ASSERT_GE(module.sent.size(), 2u);
    // The module gets at most 20 characters of the name, while the key keeps all 32.
    EXPECT_EQ(module.sent[module.sent.size() - 2], "sao, Main,,,, \"" + std::string(20, 'A') + "\", \"SN1\", 3");
    EXPECT_EQ(module.sent.back(), "lai,Main");
    EXPECT_EQ(stored("par.ref.ant.id"), std::string(32, 'A'));
    EXPECT_EQ(errorOf(run("set,/par/ref/ant/id,\"" + std::string(33, 'A') + "\"")), 7);
    EXPECT_EQ(errorOf(run("set,/par/ref/ant/id,\"a\tb\"")), 7);
    EXPECT_TRUE(isOk(run("set,/par/ref/ant/sernum,\"" + std::string(25, '7') + "\"")));
    // The serial number is treated differently from the id: 25 characters are cut to 20 in the key
    // as well, not refused.
    EXPECT_EQ(stored("par.ref.ant.sernum"), std::string(20, '7'));
    EXPECT_TRUE(isOk(run("set,/par/ref/ant/setup,255")));
    EXPECT_EQ(errorOf(run("set,/par/ref/ant/setup,256")), 7);
    EXPECT_TRUE(isOk(run("set,/par/ref/ant/arpoffs,{100,-100,0}")));
    // The offsets go out with four decimals, and exactly 100 in either direction is still allowed.
    EXPECT_EQ(module.sent.back(), "sao,Main,100.0000,-100.0000,0.0000");
    EXPECT_EQ(errorOf(run("set,/par/ref/ant/arpoffs,{100.0001,0,0}")), 7);
    EXPECT_TRUE(isOk(run("set,/par/ref/ant/offs,{1,2,3}")));
    EXPECT_EQ(errorOf(run("set,/par/ref/ant/offs,{1,2}")), 7);
}

TEST_F(SetStation, AveragingSettingsAndCurrentPoint) {
    // The limit takes 10.0 but refuses 10 as the wrong kind. Point numbers end at 99, and negative
    // ones are refused with 5. Protection can be set for point 19 but not for point 5, which gives
    // 3.
    const struct {
        std::string line;
        int error;
    } cases[] = {
        {"set,/par/ref/avg/limit,10.0", 0},          {"set,/par/ref/avg/limit,10", 7},
        {"set,/par/ref/avg/mode,on", 0},             {"set,/par/ref/avg/list/pnts/add,99", 0},
        {"set,/par/ref/avg/list/pnts/add,100", 5},   {"set,/par/ref/avg/list/pnts/del,-2", 5},
        {"set,/par/ref/avg/list/curpnt/fill,\"POS\"", 7}, {"set,/par/ref/avg/list/curpnt/fill,100", 5},
        {"set,/par/ref/avg/list/pnts/opt/del,\"never\"", 5}, {"set,/par/ref/avg/list/pnts/sort,\"size\"", 7},
        {"set,/par/ref/avg/list/pnts/19/option/protect,on", 0}, {"set,/par/ref/avg/list/pnts/5/option/protect,on", 3},
        {"set,/par/ref/avg/stb/rms,3", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(errorOf(run(c.line)), c.error) << c.line;
    }
    EXPECT_EQ(stored("par.ref.avg.mode"), "on");
    EXPECT_EQ(std::atof(stored("par.ref.avg.stb.rms").c_str()), 3.0);

    EXPECT_TRUE(isOk(run("set,/par/ref/avg/list/curpnt/pos/xyz,{W84,-3976219.188,3382371.604,3652511.141}")));
    EXPECT_EQ(stored("par.ref.avg.list.curpnt.pos.xyz"), "{W84,-3976219.1880,+3382371.6040,+3652511.1410}");
    // Only the xyz form was sent, so the geo text is the result of converting it.
    const std::string geo = stored("par.ref.avg.list.curpnt.pos.geo");
    double lat = 0.0;
    ASSERT_EQ(set::FromVLRDMS(geo.substr(5, geo.find(',', 5) - 5), lat), 0) << geo;
    EXPECT_NEAR(lat, 35.160865960, 1e-8);
    // Setting the position does not fill in the ARP of the current point.
    EXPECT_TRUE(stored("par.ref.avg.list.curpnt.arp.xyz").empty());
    EXPECT_EQ(errorOf(run("set,/par/ref/avg/list/curpnt/arp/geo,{W84,N1d0m0s,E1d0m0s,25000}")), 5);
}

// What the engine's reload of the current point would refuse is refused at the set, and nothing of
// the current point changes.
TEST_F(SetStation, CurrentPointValuesTheReloadWouldRefuseAreRefused) {
    // Runs through both sides of the limit of 20 characters, starting with the empty name. The
    // letter changes with the length, so a name left over from the previous round cannot be
    // mistaken for the new one.
    for (std::size_t length = 0; length <= 40; ++length) {
        const std::string name(length, static_cast<char>('A' + length % 26));
        const std::string before = stored("par.ref.avg.list.curpnt.name");
        const int error = errorOf(run("set,/par/ref/avg/list/curpnt/name,\"" + name + "\""));
        EXPECT_EQ(error, length <= 20 ? 0 : 7) << length;
        EXPECT_EQ(stored("par.ref.avg.list.curpnt.name"), length <= 20 ? name : before) << length;
    }
    const struct {
        const char* value;
        int error;
    } ids[] = {{"0", 0}, {"4095", 0}, {"4096", 5}, {"-1", 5}, {"12.5", 7}, {"\"abc\"", 7}, {"\"12\"", 0}};
    // The valid range is 0 to 4095. A quoted number counts as a number, and since that row is the
    // last accepted one, the key ends as 12.
    for (const auto& c : ids) {
        const std::string before = stored("par.ref.avg.list.curpnt.id");
        EXPECT_EQ(errorOf(run(std::string("set,/par/ref/avg/list/curpnt/id,") + c.value)), c.error)
            << c.value;
        if (c.error != 0)
            EXPECT_EQ(stored("par.ref.avg.list.curpnt.id"), before) << c.value;
    }
    EXPECT_EQ(stored("par.ref.avg.list.curpnt.id"), "12");

    // This position is the reference for all the refusals below, and it stands on its own as a
    // valid point.
    ASSERT_TRUE(isOk(run("set,/par/ref/avg/list/curpnt/pos/xyz,{W84,4027893.1,307045.6,4919474.9}")));
    const std::string xyz = stored("par.ref.avg.list.curpnt.pos.xyz");
    const std::string geo = stored("par.ref.avg.list.curpnt.pos.geo");
    // Words such as nan and inf, numbers too large for a double and trailing characters give 7,
    // because they are not finite numbers. Readable positions too far out give 5: 6398138 on the X
    // axis lies 20001 m above the equatorial radius of 6378137.
    const struct {
        const char* value;
        int error;
    } positions[] = {
        {"pos/xyz,{W84,nan,+0.0,+0.0}", 7},       {"pos/xyz,{W84,+1.0,NAN,+0.0}", 7},
        {"pos/xyz,{W84,inf,+0.0,+0.0}", 7},       {"pos/xyz,{W84,+1.0,+0.0,-infinity}", 7},
        {"pos/xyz,{W84,1e400,+0.0,+0.0}", 7},     {"pos/xyz,{W84,abc,+0.0,+0.0}", 7},
        {"pos/xyz,{W84,1.0x,+0.0,+0.0}", 7},      {"pos/xyz,{W84,+6398138.0,+0.0,+0.0}", 5},
        {"pos/xyz,{W84,+2e7,+0.0,+0.0}", 5},      {"pos/geo,{W84,N1d0m0s,E1d0m0s,nan}", 7},
        {"pos/geo,{W84,N1d0m0s,E1d0m0s,inf}", 7}, {"pos/geo,{W84,N1d0m0s,E1d0m0s,25000}", 5},
    };
    for (const auto& c : positions) {
        EXPECT_EQ(errorOf(run(std::string("set,/par/ref/avg/list/curpnt/") + c.value)), c.error) << c.value;
        // Both forms are compared, because a refused value in one form must not leave the other
        // one changed.
        EXPECT_EQ(stored("par.ref.avg.list.curpnt.pos.xyz"), xyz) << c.value;
        EXPECT_EQ(stored("par.ref.avg.list.curpnt.pos.geo"), geo) << c.value;
    }
}

// The averaging span is kept as typed or refused: the engine holds it as a signed 32-bit count,
// and the command reader takes no whole number past 32 bits.
TEST_F(SetStation, TheAveragingSpanIsStoredAsSentOrRefused) {
    // 2147483647 is the largest span. The next number up to 4294967295 is read correctly and
    // refused with 5, while 4294967296 already fails in the reader and gives 7.
    const struct {
        const char* value;
        int error;
    } spans[] = {{"0", 0},          {"2147483647", 0}, {"120", 0},  {"2147483648", 5}, {"4294967295", 5},
                 {"4294967296", 7}, {"-1", 5},         {"0x78", 0}, {"12.5", 7},       {"\"abc\"", 7}};
    for (const auto& c : spans) {
        const std::string before = stored("par.ref.avg.span");
        EXPECT_EQ(errorOf(run(std::string("set,/par/ref/avg/span,") + c.value)), c.error) << c.value;
        const std::string value = c.value;
        // Hexadecimal input is stored in decimal: 0x78 is 7 * 16 + 8 = 120. The other accepted
        // rows are stored as typed.
        const std::string typed = value == "0x78" ? "120" : value;
        EXPECT_EQ(stored("par.ref.avg.span"), c.error == 0 ? typed : before) << c.value;
    }
}

}  // namespace
