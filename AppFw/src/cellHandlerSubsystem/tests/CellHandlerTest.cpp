/*
 * Runs the steps of CellHandlerT one at a time against a FakeModem on a pseudo-terminal. The
 * fixture resets the shared configuration, opens the port and quiets the modem. A test then
 * scripts replies, calls a step on the open descriptor and compares the return value and the
 * published configuration keys with the script. The last test does without the fixture: it runs
 * the whole cell_work() loop on its own thread and follows it through reports and log lines. The
 * configuration is process-wide, so Env::reset() has to come before anything else.
 */
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <Poco/AutoPtr.h>
#include <Poco/Util/XMLConfiguration.h>
#include <gtest/gtest.h>

#include "CellTestEnv.h"
#include "FakeModem.h"
#include "LogCapture.h"
#include "cellHandlerSubsystem/CellHandlerT.h"

namespace {

using namespace std::chrono_literals;
using cell_handler::CellHandlerT;
using celltest::Env;
using celltest::FakeModem;
using celltest::get;
using celltest::set;

class CellEngineTest : public ::testing::Test {
  protected:
    // The order matters: reset() deletes the device link, so the modem that creates it comes
    // afterwards, and the port can be opened only once the link exists.
    void SetUp() override {
        Env::get().reset();
        modem = std::make_unique<FakeModem>(Env::get().device());
        cell_handler::cell_control_param_t p;
        p.at_tty = "/dev/ttyCell";
        engine.set_cell_ctrl_param(p);
        // The engine is constructed with its stop flag set, so the flag has to be cleared before
        // any step is tried.
        engine.set_terminate(false);
        fd = engine.open_modem_port("/dev/ttyCell", B115200, false);
        ASSERT_GT(fd, 0);
        // The start-up announcements are no answers.
        modem->setSilent(true);
        ::write(fd, "\r", 1);
        // The announcer sends every 100 ms until the modem has received something. The carriage
        // return just written ends that, and 300 ms leaves time for an announcement already under
        // way; the flush then drops what has arrived.
        std::this_thread::sleep_for(300ms);
        tcflush(fd, TCIFLUSH);
        modem->setSilent(false);
    }
    void TearDown() override {
        // gtest calls TearDown() even after a fatal failure in SetUp(), so fd may not be an open
        // descriptor here.
        if (fd > 0) {
            ::close(fd);
        }
    }
    // Changes the PIN in a copy of the current settings, so the device path given in SetUp() is
    // kept.
    void setPin(const std::string& pin) {
        auto p = engine.get_cell_ctrl_params();
        p.simpin = pin;
        engine.set_cell_ctrl_param(p);
    }
    // Counts by the start of the command, so a PIN that was sent in any form is found, not just an
    // expected one.
    std::size_t pinCommands() const {
        std::size_t n = 0;
        for (const auto& c : modem->commands()) {
            n += c.rfind("AT+CPIN=", 0) == 0 ? 1 : 0;
        }
        return n;
    }

    CellHandlerT engine{ConfigUtil::getInstance()};
    std::unique_ptr<FakeModem> modem;
    int fd = -1;
};

// An echoed command in front of the answer must not change the number read: 17 comes out both
// ways.
TEST_F(CellEngineTest, SignalWithAndWithoutEchoAndUnknownValue) {
    for (bool echo : {false, true}) {
        modem->setEcho(echo);
        EXPECT_EQ(engine.getSQ(fd), 17) << echo;
    }
    // One reply is used up per request. 99 is a value like any other and gets published, while an
    // empty or non-numeric field gives -1.
    modem->answer("AT+CSQ", {"+CSQ: 99,99", "+CSQ: ,99", "+CSQ: x,99"});
    int last = 0;
    engine.setRssiToCfg(engine.getSQ(fd), last);
    EXPECT_EQ(get("par.com.c.var._9.value"), "99");
    EXPECT_EQ(engine.getSQ(fd), -1);  // empty number
    EXPECT_EQ(engine.getSQ(fd), -1);  // not a number
}

// The second number decides once the first is 0: 2 means ask again and 5 is accepted as roaming. A
// reply of 2,1 is refused although its second number is 1.
TEST_F(CellEngineTest, RegistrationCodes) {
    modem->answer("AT+CREG?", {"+CREG: 0,2", "+CREG: 0,5"});
    EXPECT_TRUE(engine.stateRegister(fd));
    EXPECT_EQ(get("par.com.c.cur.report"), "M110#Roaming");
    modem->answer("AT+CREG?", {"+CREG: 2,1"});
    EXPECT_FALSE(engine.stateRegister(fd));
    EXPECT_EQ(get("par.com.c.cur.report"), "E103#Not registered");
    // The count spans both calls. The first needs at least two requests to reach 0,5, so the
    // second gives up after three at the most.
    EXPECT_EQ(modem->count("AT+CREG?"), 5u);
}

// The number behind the name selects the suffix: 7 gives 4G, 6 and 2 give 3G, 0 gives 2G, and 5
// adds none. A reply without a name still counts as answered, with an empty name, and a control
// byte inside the name is dropped.
TEST_F(CellEngineTest, OperatorAndTechnology) {
    const struct {
        const char* reply;
        const char* name;
    } cases[] = {
        {"+COPS: 0,0,\"Velnet\",7", "Velnet 4G"}, {"+COPS: 0,0,\"Velnet\",5", "Velnet"},
        {"+COPS: 0,0,\"Velnet\",0", "Velnet 2G"}, {"+COPS: 0,0,\"Velnet\",6", "Velnet 3G"},
        {"+COPS: 0", ""},                          {"+COPS: 0,0,\"Vel\x01net\",2", "Velnet 3G"},
    };
    for (const auto& c : cases) {
        modem->answer("AT+COPS?", {c.reply});
        const auto [result, name] = engine.getOpName(fd);
        EXPECT_GT(result, 0) << c.reply;
        EXPECT_EQ(name, c.name) << c.reply;
    }
}

TEST_F(CellEngineTest, DataLinkAddressIsPublishedOnChange) {
    std::vector<cell_handler::InterfaceAddress> addresses = {{"eth0", "10.0.0.2"}, {"ppp0", "10.64.1.2"},
                                                             {"ppp0", "fe80::1"}};
    // Captured by reference, so the later changes to the vector are what the engine sees on its
    // next call.
    engine.interfaceAddresses = [&] { return addresses; };
    std::string last;
    engine.setIpAddrToCfg(engine.getIPaddr(), last);
    EXPECT_EQ(get("par.com.c.var._4.value"), "10.64.1.2");
    EXPECT_EQ(get("par.com.c.cur.report"), "M204#PPP connected");
    set("par.com.c.cur.report", "x");
    engine.setIpAddrToCfg(engine.getIPaddr(), last);
    EXPECT_EQ(get("par.com.c.cur.report"), "x");  // same address: nothing written
    // Index 1 is 10.64.1.2. The remaining ppp0 address differs from the one in last, so value and
    // report are written again.
    addresses.erase(addresses.begin() + 1);
    engine.setIpAddrToCfg(engine.getIPaddr(), last);
    EXPECT_EQ(get("par.com.c.var._4.value"), "fe80::1");
    EXPECT_EQ(get("par.com.c.cur.report"), "M204#PPP connected");
    // No ppp0 entry gives an empty address, which is reported as a disconnect because last still
    // holds fe80::1.
    addresses.clear();
    engine.setIpAddrToCfg(engine.getIPaddr(), last);
    EXPECT_EQ(get("par.com.c.cur.report"), "M203#PPP disconnected");
}

TEST_F(CellEngineTest, SimPinIsSentOnlyAsDigitsAndNeverShown) {
    testsupport::LogCapture log("CellHandlerT");
    // No PIN configured.
    modem->answer("AT+CPIN?", {"+CPIN: SIM PIN"});
    // 1 means that the SIM check did not pass, 0 that it did.
    EXPECT_EQ(engine.stateCheckPin(fd, true), 1);
    EXPECT_EQ(get("par.com.c.cur.report"), "E101#Wrong PIN: SIM PIN");
    EXPECT_EQ(pinCommands(), 0u);

    // A good PIN goes once, between quotes.
    setPin("1234");
    // The first reply asks for the PIN, the second answers the check made after it was sent.
    modem->answer("AT+CPIN?", {"+CPIN: SIM PIN", "+CPIN: READY"});
    modem->answer("AT+CPIN=\"1234\"", {""});
    EXPECT_EQ(engine.stateCheckPin(fd, true), 0);
    EXPECT_EQ(modem->count("AT+CPIN=\"1234\""), 1u);

    // A refused PIN whose echo the reply keeps, behind bytes that shift the cut.
    modem->setEcho(true);
    // With the echo on, the reply starts with four extra bytes and then the command with the PIN.
    // Removing a fixed number of bytes from the front would leave some of its digits in the
    // report.
    modem->setPrefix("\r\n\r\n");
    modem->answer("AT+CPIN?", {"+CPIN: SIM PIN"});
    modem->answer("AT+CPIN=\"1234\"", {"+CME ERROR: incorrect password"});
    EXPECT_EQ(engine.stateCheckPin(fd, true), 1);
    // One from the good case and one from here: a refused PIN is not tried again within the call.
    EXPECT_EQ(modem->count("AT+CPIN=\"1234\""), 2u);
    EXPECT_EQ(get("par.com.c.cur.report").find("1234"), std::string::npos) << get("par.com.c.cur.report");
    // Looks for the tail alone, which a cut two digits short would leave behind.
    EXPECT_EQ(get("par.com.c.cur.report").find("34"), std::string::npos) << get("par.com.c.cur.report");
    modem->setEcho(false);
    modem->setPrefix("");

    // Anything but 4 to 8 digits is never sent.
    for (const char* pin : {"12\"34", "12\r34", "123", "123456789"}) {
        setPin(pin);
        const auto before = pinCommands();
        EXPECT_EQ(engine.stateCheckPin(fd, true), 1);
        EXPECT_EQ(pinCommands(), before) << pin;
        EXPECT_EQ(get("par.com.c.cur.report"), "E101#Wrong PIN: SIM PIN");
    }
    // This also covers 123456789, which contains 1234. The PIN with the quote does not, so it gets
    // its own search.
    EXPECT_EQ(log.all().find("1234"), std::string::npos) << log.all();
    EXPECT_EQ(log.all().find("12\"34"), std::string::npos);
}

// The first two replies are reworded into an E101 report, and the PUK one loses its last word.
// Other replies are published as they came, less their control characters.
TEST_F(CellEngineTest, SimReportsByReply) {
    const struct {
        const char* reply;
        const char* report;
    } cases[] = {
        {"+CME ERROR: SIM not inserted", "E101#Wrong PIN: SIM not inserted"},
        {"+CME ERROR: SIM PUK required", "E101#Wrong PIN: SIM PUK"},
        {"+CPIN: PH-NET PIN", "+CPIN: PH-NET PIN"},
        {"+CPIN: SIM\x07 PUK2", "+CPIN: SIM PUK2"},
    };
    for (const auto& c : cases) {
        modem->answer("AT+CPIN?", {c.reply});
        EXPECT_EQ(engine.stateCheckPin(fd, false), 1);
        EXPECT_EQ(get("par.com.c.cur.report"), c.report) << c.reply;
    }
}

TEST_F(CellEngineTest, IdentityWithControlCharactersKeepsTheFileLoadable) {
    // The literal is in two parts because a hex escape takes every hex digit that follows: \x0183
    // would be read as one character.
    modem->answer("AT+CGMM", {"PLS\x01" "83\x1b-W"});
    modem->answer("AT+CCID", {"+CCID: 8901170000\x02"});
    EXPECT_GT(engine.stateInit(fd), 0);
    EXPECT_EQ(get("par.rcv.ver.cell.model"), "PLS83-W");
    EXPECT_EQ(get("par.rcv.ver.cell.SIM_CCID"), "8901170000");
    EXPECT_EQ(get("par.com.c.cur.report"), "M106#Configuring modem");
    ConfigUtil::getInstance().setString("par.com.c.cur.state", "off", true);  // saves the file
    // Parsing happens in the constructor, which throws on malformed XML, so a control character in
    // the saved file would fail the test here.
    Poco::AutoPtr<Poco::Util::XMLConfiguration> reloaded(new Poco::Util::XMLConfiguration(Env::get().configFile()));
    EXPECT_EQ(reloaded->getString("par.rcv.ver.cell.model"), "PLS83-W");
    // All four known: nothing is asked.
    const auto asked = modem->commands().size();
    // The identity comes from the configuration this time, and the return value is 1 with no
    // command sent.
    EXPECT_EQ(engine.stateInit(fd), 1);
    EXPECT_EQ(modem->commands().size(), asked);
}

// The whole road: no device, a silent one, then a modem that answers; stopped while monitoring.
TEST(CellEngineRun, FindsTheModemLateThenRegisters) {
    Env::get().reset();
    CellHandlerT engine{ConfigUtil::getInstance()};
    testsupport::LogCapture log("CellHandlerT");
    cell_handler::cell_control_param_t p;
    p.at_tty = "/dev/ttyCell";
    engine.set_cell_ctrl_param(p);
    // Without an address the run stays at obtaining one, which gives the test a steady report to
    // wait for.
    engine.interfaceAddresses = [] { return std::vector<cell_handler::InterfaceAddress>{}; };
    // Has to be done before the thread starts, because the flag is initially set and would tell
    // the worker to stop.
    engine.set_terminate(false);
    std::thread worker([&] { engine.cell_work(false); });
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(get("par.com.c.cur.report"), "M105#Looking for modem");
    auto modem = std::make_unique<FakeModem>(Env::get().device());
    modem->setSilent(true);
    // Looks in the log rather than at the report key, since the next pass overwrites the key and
    // polling could miss it.
    EXPECT_TRUE(celltest::eventually([&] { return log.count("report E100#Modem not found") > 0; }));
    modem->setSilent(false);
    EXPECT_TRUE(celltest::eventually([] { return get("par.com.c.cur.report") == "M205#PPP obtaining IP address"; }));
    EXPECT_EQ(get("par.rcv.ver.cell.model"), "PLS83-W");
    // Searches one copy of the log from the position of the failure, so the two later lines must
    // belong to a pass that began after it.
    const std::string seen = log.all();
    const auto notFound = seen.find("report E100#Modem not found");
    ASSERT_NE(notFound, std::string::npos);
    EXPECT_NE(seen.find("report M105#Looking for modem", notFound), std::string::npos);  // a new pass
    EXPECT_NE(seen.find("report M106#Configuring modem", notFound), std::string::npos);
    EXPECT_TRUE(celltest::eventually([] { return get("par.com.c.var._7.value") == "Velnet 4G"; }));
    EXPECT_TRUE(celltest::eventually([] { return get("par.com.c.var._9.value") == "17"; }));
    EXPECT_TRUE(celltest::eventually([] { return get("par.com.c.var._6.value") == "no"; }));
    engine.set_terminate(true);
    worker.join();
    EXPECT_EQ(get("par.com.c.cur.state"), "off");  // ended after a passed SIM check
    EXPECT_TRUE(engine.get_terminate());
}

}  // namespace
