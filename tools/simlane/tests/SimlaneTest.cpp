#include "simlane/Simlane.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "PtyPeer.h"
#include "TestSupport.h"
#include "platform/OpenFile.h"
#include "platform/RootPath.h"
#include "spc/SpcLib.h"

namespace {

const std::string kAttIccid = "89011703278123456789";
const std::string kOk = "\r\nOK\r\n";

std::string iccidReply(const std::string& iccid) {
    return "\r\n+CCID: " + iccid + "\r\n" + kOk;
}

std::string contextReply(const std::string& pdp, const std::string& apn) {
    return "\r\n+CGDCONT: 1,\"" + pdp + "\",\"" + apn + "\",\"0.0.0.0\",0,0\r\n" + kOk;
}

// The modem: answers every AT command with what the test gives, ERROR for the rest.
struct ModemScript {
    std::string iccid = kAttIccid;
    std::string context = contextReply("IP", "old.apn");
    std::function<std::string(const std::string&)> other;

    std::string answer(const std::string& command) const {
        if (command == "AT+CCID" || command == "AT^SCID") {
            return iccidReply(iccid);
        }
        if (command == "AT+CGDCONT?") {
            return context;
        }
        if (other) {
            return other(command);
        }
        return command.rfind("AT+COPS=2", 0) == 0 || command.rfind("AT+CGDCONT=1,", 0) == 0 ? kOk
                                                                                            : "\r\nERROR\r\n";
    }
};

class SimlaneTest : public ::testing::Test {
  protected:
    void SetUp() override {
        platform::setRootDirForTesting(_root.path());
        std::filesystem::create_directories(_root / "tmp");
        _modem.linkAs(_root / "dev/ttyModem");
    }
    void TearDown() override { platform::setRootDirForTesting(""); }

    void script(const ModemScript& modem) {
        _modem.respond(helpertest::answerCommands([modem](const std::string& c) { return modem.answer(c); }));
    }
    int run(std::vector<std::string> args = {"--port", "/dev/ttyModem"}) {
        args.insert(args.begin(), "/usr/bin/simlane");
        std::vector<char*> argv;
        for (auto& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        int status = -1;
        _output = helpertest::captured(
            [&](std::FILE* err) { return simlane::run(static_cast<int>(args.size()), argv.data(), err); },
            status);
        return status;
    }
    std::string stored(const std::string& name) {
        std::string value;
        return _spc.getPar(name, value) == 0 ? value : "(none)";
    }

    testsupport::TempDir _root{"simlane"};
    helpertest::PtyPeer _modem;
    cSpcLib _spc{3};
    std::string _output;
};

TEST_F(SimlaneTest, TheIccidPrefixSelectsTheSimTypeAndItsApn) {
    struct Case {
        std::string iccid;
        std::string type;
        std::string apn;
    };
    _spc.setPar("gprs/att/apn", "att.apn");
    _spc.setPar("gprs/sif/apn", "sif.apn");
    _spc.setPar("gprs/apn", "plain.apn");
    _spc.setPar("gprs/pdp", "IP");
    for (const Case& c :
         {Case{"89011703278123456789", "att", "att.apn"}, Case{"8931080012345678901", "sif", "sif.apn"},
          Case{"8949022212345678901", "unknown", "plain.apn"}}) {
        ModemScript modem;
        modem.iccid = c.iccid;
        script(modem);
        const std::size_t before = _modem.received().size();
        EXPECT_EQ(run(), 0) << _output;
        EXPECT_EQ(stored("gprs/sim_type"), c.type);
        EXPECT_EQ(_modem.received().substr(before),
                  "AT+CCID\rAT+CGDCONT?\rAT+COPS=2\r\rAT+CGDCONT=1,\"IP\",\"" + c.apn + "\"\r\r")
            << c.iccid;
        EXPECT_NE(_output.find("SIM CCID: " + c.iccid.substr(0, 5) + "...\n"), std::string::npos);
        EXPECT_NE(_output.find("Set to '" + c.apn + "'\n"), std::string::npos) << _output;
    }
}

TEST_F(SimlaneTest, AnUnchangedContextIsNotWritten) {
    _spc.setPar("gprs/sim_type", "att");
    _spc.setPar("gprs/att/apn", "old.apn");
    _spc.setPar("gprs/pdp", "IP");
    ModemScript modem;
    script(modem);
    EXPECT_EQ(run(), 0) << _output;
    EXPECT_EQ(_modem.received(), "AT+CCID\rAT+CGDCONT?\r");
    EXPECT_NE(_output.find("'old.apn'\n"), std::string::npos);

    // A configured type that is not exactly an accepted one gives way to the modem's.
    _spc.setPar("gprs/pdp", "ipv6");
    modem.context = contextReply("IPV6", "old.apn");
    script(modem);
    EXPECT_EQ(run(), 0) << _output;
    EXPECT_EQ(_modem.received(), "AT+CCID\rAT+CGDCONT?\rAT+CCID\rAT+CGDCONT?\r");

    // Another PDP type rewrites the context, with the APN as it is.
    _spc.setPar("gprs/pdp", "IPV4V6");
    EXPECT_EQ(run(), 0) << _output;
    EXPECT_TRUE(_modem.waitReceived("AT+COPS=2\r\rAT+CGDCONT=1,\"IPV4V6\",\"old.apn\"\r\r"));
}

TEST_F(SimlaneTest, OnlyAPdpTypeWritesAnEmptyApn) {
    _spc.setPar("gprs/pdp", "IP");
    ModemScript modem;
    modem.iccid = "8944110012345678901";
    modem.context = "\r\nOK\r\n";  // no context yet: the marker is missing
    script(modem);
    EXPECT_EQ(run(), 0) << _output;
    EXPECT_NE(_output.find("Invalid CGDCONT from modem\n"), std::string::npos);
    EXPECT_TRUE(_modem.waitReceived("AT+CGDCONT=1,\"IP\",\"\"\r\r"));

    // Neither configured: nothing is sent after the ICCID.
    _spc.delPar("gprs/pdp");
    const std::size_t before = _modem.received().size();
    EXPECT_EQ(run(), 1);
    EXPECT_NE(_output.find("No APN or PDP for 'unknown' SIM\n"), std::string::npos) << _output;
    EXPECT_EQ(_modem.received().substr(before), "AT+CCID\r");
}

TEST_F(SimlaneTest, AnErrorOnCcidAlternatesWithScid) {
    _spc.setPar("gprs/att/apn", "old.apn");
    ModemScript modem;
    modem.other = [](const std::string&) { return std::string("\r\nERROR\r\n"); };
    int asked = 0;
    _modem.respond(helpertest::answerCommands([&, modem](const std::string& c) {
        if (c == "AT+CCID") {
            ++asked;
            return std::string("\r\n+CME ERROR: 10\r\n");
        }
        if (c == "AT^SCID") {
            ++asked;
            return asked >= 6 ? "\r\n^SCID: " + kAttIccid + "\r\n" + kOk : std::string("\r\nERROR\r\n");
        }
        return modem.answer(c);
    }));
    EXPECT_EQ(run(), 0) << _output;
    EXPECT_EQ(_modem.received().substr(0, 48), "AT+CCID\rAT^SCID\rAT+CCID\rAT^SCID\rAT+CCID\rAT^SCID\r");
    EXPECT_EQ(stored("gprs/sim_type"), "att");

    // Fifty tries, then the last reply holds no ICCID.
    std::string sent;
    _modem.respond(helpertest::answerCommands([&](const std::string& c) {
        sent += c + "\r";
        return std::string("\r\nERROR\r\n");
    }));
    EXPECT_EQ(run(), 1);
    std::string expected;
    for (int i = 0; i < 25; ++i) {
        expected += "AT+CCID\rAT^SCID\r";
    }
    EXPECT_EQ(sent, expected);
    EXPECT_NE(_output.find("failed to read SIM CCID ''\n"), std::string::npos) << _output;
}

TEST_F(SimlaneTest, ShortOrMissingIccidsFail) {
    _spc.setPar("gprs/apn", "plain.apn");
    for (const std::string& iccid : {std::string("89490222123456"), std::string()}) {
        ModemScript modem;
        modem.iccid = iccid;
        script(modem);
        const std::size_t before = _modem.received().size();
        EXPECT_EQ(run(), 1) << iccid;
        EXPECT_NE(_output.find("failed to read SIM CCID '" + iccid + "'\n"), std::string::npos) << _output;
        EXPECT_EQ(_modem.received().substr(before), "AT+CCID\r");
    }
    EXPECT_EQ(stored("gprs/sim_type"), "(none)");
}

TEST_F(SimlaneTest, ASilentModemStopsAfterThreeTries) {
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(_modem.received(), "AT+CCID\rAT^SCID\rAT+CCID\r");
    EXPECT_NE(_output.find("Modem does not respond to AT command\n"), std::string::npos);
}

TEST_F(SimlaneTest, AnApnThatWouldAddCommandsIsRefused) {
    _spc.setPar("gprs/pdp", "IP");
    script(ModemScript{});
    for (const std::string& apn :
         {std::string("x\",\"IP\",\"y"), std::string("a\rAT+CFUN=0"), std::string("a\x7f")}) {
        _spc.setPar("gprs/att/apn", apn);
        const std::size_t before = _modem.received().size();
        EXPECT_EQ(run(), 1);
        EXPECT_EQ(_modem.received().substr(before), "AT+CCID\r");
        EXPECT_NE(_output.find("APN for 'att' SIM holds a quote or a control character, not set\n"),
                  std::string::npos)
            << _output;
    }
}

TEST_F(SimlaneTest, FirmwareUpgradeModeLeavesTheModemAlone) {
    _spc.setPar("serial/port/gprs/function", "fwupgrade");
    script(ModemScript{});
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(_output, "modem in FW upgrade mode\n");
    EXPECT_EQ(_modem.received(), "");
}

TEST_F(SimlaneTest, CommandOptionSendsOneCommand) {
    ModemScript modem;
    modem.other = [](const std::string& c) { return c == "ATI" ? "\r\nCinterion\r\n" + kOk : ""; };
    script(modem);
    EXPECT_EQ(run({"--port", "/dev/ttyModem", "--cmd", "ATI", "--apnonly"}), 0);
    EXPECT_EQ(_output, "Wrote: 'ATI'\nReply: '\r\nCinterion\r\n\r\nOK\r\n'\n");
    EXPECT_EQ(_modem.received(), "ATI\r");
}

TEST_F(SimlaneTest, UsageAndPortErrors) {
    EXPECT_EQ(run({"--cmd", "ATI"}), 1);
    EXPECT_EQ(_output, "/usr/bin/simlane --port <modem_port_name>\n");
    EXPECT_EQ(run({"--port", "/dev/ttyModem", "--baud", "9600"}), 1);
    EXPECT_EQ(_output, "/usr/bin/simlane --port <modem_port_name>\n");
    EXPECT_EQ(run({"--port", "/dev/ttyNone"}), 1);
    EXPECT_EQ(_output, "Couldn't open port /dev/ttyNone: No such file or directory\nInvalid port -1\n");
}

TEST_F(SimlaneTest, ALockHeldElsewhereOrAPlantedLinkStopsTheRun) {
    script(ModemScript{});
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    std::string line;
    const std::string folder = platform::ownFolder(line);
    ASSERT_FALSE(folder.empty()) << line;
    EXPECT_EQ(folder, _root.path() + "/var/run/zek");
    const std::string lockPath = folder + "/" + simlane::kLockName;
    const pid_t holder = ::fork();
    if (holder == 0) {
        const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT, 0666);
        struct flock whole {};
        whole.l_type = F_WRLCK;
        whole.l_whence = SEEK_SET;
        const char done = (fd >= 0 && ::fcntl(fd, F_SETLK, &whole) == 0) ? '1' : '0';
        (void)!::write(ready[1], &done, 1);
        ::pause();
        ::_exit(0);
    }
    char done = 0;
    ASSERT_EQ(::read(ready[0], &done, 1), 1);
    EXPECT_EQ(done, '1');
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(_output, "failed to start\n");
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);

    std::filesystem::remove(lockPath);
    std::filesystem::create_symlink(_root / "elsewhere", lockPath);
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(_output, "failed to start\n");
    EXPECT_FALSE(std::filesystem::exists(_root / "elsewhere"));
    EXPECT_EQ(_modem.received(), "");
}

}  // namespace
