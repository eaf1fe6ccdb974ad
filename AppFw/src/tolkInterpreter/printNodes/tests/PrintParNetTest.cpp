// /par/net and /par/ntrip: settings, forwarding ports, TCP clients, the caster's source table.
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <Poco/AutoPtr.h>
#include <Poco/Channel.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>
#include <gtest/gtest.h>

#include "LinkedNodesConfig.h"
#include "ScriptedModule.h"
#include "TestSupport.h"
#include "TestTerminal.h"
#include "config/ConfigUtil.h"
#include "ntripSubsystem/MosaicForwarder.h"
#include "platform/CommandRunner.h"
#include "platform/RootPath.h"
#include "tolkInterpreter/PrintTreeRoot.h"
#include "tolkInterpreter/printNodes/PrintParNet.h"

namespace {

class PrintParNet : public ::testing::Test {
  protected:
    void SetUp() override {
        linkedtest::loadConfig();
        // Commands the prints would start on the system go to this runner, which keeps their
        // arguments for the tests to read.
        platform::setCommandRunner(&runner);
    }
    // The runner is a member of the fixture, so its address must be withdrawn before the fixture
    // is destroyed; otherwise later code would call through a dangling pointer.
    void TearDown() override { platform::setCommandRunner(nullptr); }

    std::string answer(const std::string& path, int verbose = 0) { return linkedtest::printed(term, path, verbose); }
    std::string listed(const std::string& path) { return linkedtest::listed(term, path); }

    TestTerminal term;
    platform::RecordingCommandRunner runner;
    printtest::ScriptedModuleApp app;
};

}  // namespace

TEST_F(PrintParNet, SettingsAndPasswordsNeverShown) {
    EXPECT_EQ(answer("/par/net/ip/addr"), "0:192.168.1.10");
    EXPECT_EQ(answer("/par/net/tcp/port/x"), "3:");
    EXPECT_EQ(answer("/par/net/tcp", 1), "0:={login=admin,noauth=off,port=8002}");
    EXPECT_EQ(answer("/par/net/http", 1), "0:={port=80,sport=443}");
    // A password leaf that is named directly answers 7 in both modes, so the caller learns that it
    // exists but not what it holds.
    for (const char* secret : {"/par/net/tcp/pass", "/par/net/http/userpasswd", "/par/net/http/adminpasswd",
                               "/par/net/passwd", "/par/net/ftp/passwd"}) {
        EXPECT_EQ(answer(secret), "7:") << secret;
        EXPECT_EQ(answer(secret, 1), "7:") << secret;
    }
    const std::string all = answer("/par/net", 1);
    EXPECT_EQ(all.rfind("0:={ftp={port=21},http={port=80,sport=443},ip={", 0), 0u) << all;
    // Listings name the leaves, never their values.
    EXPECT_EQ(listed("/par/net/tcp"), "0:={login,noauth,pass,port}");
    // The wide prints and the listing are searched as well, because a value hidden at its own leaf
    // could still come out through a parent node.
    for (const std::string& text : {all, listed("/par/net"), answer("/par", 1), answer("/par/ntrip", 1)}) {
        for (const char* value : {"tpw", "npw", "upw", "apw", "fpw", "cpw", "spw"}) {
            EXPECT_EQ(text.find(value), std::string::npos) << value << " in " << text;
        }
    }
    // A whole print leaves out even the names of the password leaves, whereas the listing of tcp
    // above does name "pass".
    EXPECT_EQ(all.find("pass"), std::string::npos) << all;
}

TEST_F(PrintParNet, ForwardingPortsOnlyToAPrintThatNamesThem) {
    MosaicForwarder& forwarder = MosaicForwarder::getInstance();
    // The forwarder is one shared instance, so the ports are cleared first and the result does not
    // depend on what ran before. A port of 0 is printed as 0, not as an error.
    forwarder.webPort = 0;
    forwarder.rxToolsPort = 0;
    EXPECT_EQ(answer("/par/net/mosaic/web"), "0:0");
    forwarder.webPort = 8080;
    forwarder.rxToolsPort = 28785;
    EXPECT_EQ(answer("/par/net/mosaic/web"), "0:8080");
    EXPECT_EQ(answer("/par/net/mosaic/rxtools", 1), "0:=28785");
    EXPECT_EQ(answer("/par/net/mosaic/web/x"), "3:");
    // Both ports are set at this point, yet the print of their parent stays empty and the print of
    // the whole net node does not contain 8080.
    EXPECT_EQ(answer("/par/net/mosaic", 1), "0:={}");
    EXPECT_EQ(answer("/par/net", 1).find("8080"), std::string::npos);
}

TEST_F(PrintParNet, TcpClientList) {
    using tolk::remote::print::tcpClientList;
    EXPECT_EQ(tcpClientList({}, false), "{}");
    EXPECT_EQ(tcpClientList({}, true), "{}");
    const std::map<std::string, std::pair<int, std::string>> two = {{"192.0.2.10:50122", {1, "a"}},
                                                                    {"192.0.2.7:49800", {2, "b"}}};
    EXPECT_EQ(tcpClientList(two, false), "{{192.0.2.10,50122,a},{192.0.2.7,49800,b}}");
    EXPECT_EQ(tcpClientList(two, true), "{1={ip=192.0.2.10,port=50122,dev=a},2={ip=192.0.2.7,port=49800,dev=b}}");
    // A key without a colon serves as both the address and the port, and an empty device name
    // prints as n/a.
    EXPECT_EQ(tcpClientList({{"192.0.2.1", {1, ""}}}, true), "{1={ip=192.0.2.1,port=192.0.2.1,dev=n/a}}");
    // Without TCP servers in this program, and with the path going on below the leaf.
    EXPECT_EQ(answer("/par/net/stat/tcpd"), "0:{}");
    EXPECT_EQ(answer("/par/net/stat/tcpd/x"), "0:{}");
}

TEST_F(PrintParNet, NtripMode) {
    ConfigUtil& config = ConfigUtil::getInstance();
    // Just the exact lower-case words true and false become on and off; other stored texts, even
    // TRUE and 1, are printed as they stand.
    for (const auto& [stored, printed] : std::vector<std::pair<std::string, std::string>>{
             {"true", "on"}, {"false", "off"}, {"TRUE", "TRUE"}, {"1", "1"}, {"client", "client"}}) {
        config.setString("par.ntrip.mode", stored, false);
        EXPECT_EQ(answer("/par/ntrip/mode"), "0:" + printed) << stored;
    }
    // The store outlives this test, so the mode is set to a plain value again.
    config.setString("par.ntrip.mode", "off", false);
}

// Only a whole source table is printed: an error status, a table without its end line or a
// reply that is no table answer 51; a prompt-like line is table text, and control bytes are
// dropped.
TEST_F(PrintParNet, SourceTableOrError51) {
    // The scripted module looks its answer up by the full command text, so this must match what
    // the print sends, character for character.
    const std::string command = "lstNTRIPSourceTable,192.168.3.2,18000";
    // These three lines stand before each body, so lines[3] is the first body line, which labels a
    // failing case in the loop below.
    const std::vector<std::string> head = {"$R: lnst", "---->", "$-- BLOCK 1 / 1"};
    const auto reply = [&](std::vector<std::string> body) {
        std::vector<std::string> lines = head;
        lines.insert(lines.end(), body.begin(), body.end());
        return lines;
    };
    // The 401 reply is refused although a complete table follows its status, and 2000 does not
    // pass for 200. A reply may also carry the table without any status line, as the last case
    // does. Header lines up to the blank line are not printed. Each table line is printed with a
    // blank before it and CR LF after it. Of "M\x1b[2JP1" only the escape byte goes, so "[2J"
    // remains as text.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {reply({"HTTP/1.1 404 Not Found", "Content-Type: text/html", "",
                "<html><body>Not Found</body></html>"}),
         "51:"},
        {reply({"HTTP/1.0 401 Unauthorized", "", "STR;MP1;x", "ENDSOURCETABLE"}), "51:"},
        {reply({"SOURCETABLE 2000 OK", "", "STR;MP1;x", "ENDSOURCETABLE"}), "51:"},
        {reply({"STR;MP1;x"}), "51:"},
        {reply({"SOURCETABLE 200 OK", "Server: caster", "STR;MP1;x"}), "51:"},
        {reply({"SOURCETABLE 200 OK", "Server: caster", "Content-Length: 30", "", "STR;MP1;x",
                "ENDSOURCETABLE"}),
         "8: STR;MP1;x\r\n ENDSOURCETABLE\r\n"},
        {reply({"STR;M\x1b[2JP1;x\a", "IP10>", "CAS;c\x7f;2101", "ENDSOURCETABLE"}),
         "8: STR;M[2JP1;x\r\n IP10>\r\n CAS;c;2101\r\n ENDSOURCETABLE\r\n"},
    };
    struct Lines : Poco::Channel {
        std::mutex m;
        std::string text;
        void log(const Poco::Message& msg) override {
            // A Poco channel may be called from several threads, so the text is guarded.
            std::lock_guard<std::mutex> lock(m);
            text += msg.getText() + "\n";
        }
    };
    // The print's logger is taken at its first refusal; the log is watched from the next.
    app.module->answers[command] = reply({"STR;MP1;x"});
    // The answer itself is of no interest here; the call is made for its effect on the logger.
    answer("/par/ntrip/caster/table");
    Poco::Logger& logger = Poco::Logger::get("TOLKCommand");
    // The true adds a reference of our own. Without it, setChannel below could release the last
    // reference, and the channel could not be put back afterwards.
    Poco::AutoPtr<Poco::Channel> previous(logger.getChannel(), true);
    Poco::AutoPtr<Lines> log(new Lines);
    const int level = logger.getLevel();
    logger.setChannel(log);
    logger.setLevel(Poco::Message::PRIO_ERROR);
    for (const auto& [lines, printed] : cases) {
        app.module->answers[command] = lines;
        EXPECT_EQ(answer("/par/ntrip/caster/table"), printed) << lines[3];
    }
    // Loggers are shared by name across the program, so the channel and level are restored before
    // the test ends.
    logger.setChannel(previous);
    logger.setLevel(level);
    // The caller sees just 51; the reason goes to the log. The first case must quote the caster's
    // status line, and the cases without an end line must say so.
    EXPECT_NE(
        log->text.find("No source table from the caster: the caster answered \"HTTP/1.1 404 Not Found\""),
        std::string::npos)
        << log->text;
    EXPECT_NE(log->text.find("the table ends without ENDSOURCETABLE"), std::string::npos) << log->text;
}

TEST_F(PrintParNet, SourceTableOnlyWhenNamed) {
    const std::string command = "lstNTRIPSourceTable,192.168.3.2,18000";
    // The body holds lines that look like the module's framing. The expected text keeps the bare
    // "$-- BLOCK" as table text and drops the second "$R: lnst".
    app.module->answers[command] = {"$R: lnst",  "---->",          "$-- BLOCK 1 / 1", "",
                                    "STR;MP1;x", "$-- BLOCK",      "$R: lnst",        "CAS;caster;2101",
                                    "ENDSOURCETABLE"};
    // A whole print never asks the module nor sets up the forward.
    const std::string caster = answer("/par/ntrip/caster", 1);
    EXPECT_EQ(caster.find("STR;"), std::string::npos) << caster;
    EXPECT_EQ(caster.find("cpw"), std::string::npos) << caster;
    EXPECT_EQ(app.module->timesSent(command), 0);
    // Taken after the caster print and before the whole print, so that a forward set up by the
    // latter would change the count.
    const auto before = runner.argumentVectors().size();
    answer("/par", 1);
    EXPECT_EQ(app.module->timesSent(command), 0);
    EXPECT_EQ(runner.argumentVectors().size(), before);

    EXPECT_EQ(answer("/par/ntrip/caster/table"), "8: STR;MP1;x\r\n $-- BLOCK\r\n CAS;caster;2101\r\n ENDSOURCETABLE\r\n");
    EXPECT_EQ(app.module->timesSent(command), 1);
    const auto argv = runner.argumentVectors();
    // Naming the table must start at least two commands. The check is an ASSERT because the next
    // line reads the last of them.
    ASSERT_GE(argv.size(), before + 2);
    // The first element is the program being run; only its arguments are compared.
    const std::vector<std::string> add(argv.back().begin() + 1, argv.back().end());
    EXPECT_EQ(add, (std::vector<std::string>{"add", "gps0", "18000", "127.0.0.1", "2101"}));
    EXPECT_EQ(answer("/par/ntrip/caster/table/x"), "3:");

    // No table is error 51, never an empty listing: the module refused (the caster could not be
    // reached), gave up within the link's wait, or answered with no record.
    const std::vector<std::pair<std::vector<std::string>, int>> noTable = {
        {{"$R? lstNTRIPSourceTable: Could not get the source table!"}, 1},
        {{}, 10},
        {{"$R: lnst", "---->", "$-- BLOCK 1 / 1"}, 0},
        {{}, 0},
    };
    // The four pairs are a refusal, a result of 10 without lines, a reply with framing only, and
    // an empty reply with result 0. The last two show that a successful send alone does not make a
    // table.
    for (const auto& [lines, result] : noTable) {
        app.module->answers[command] = lines;
        app.module->results[command] = result;
        EXPECT_EQ(answer("/par/ntrip/caster/table"), "51:") << result << ", " << lines.size() << " lines";
    }
    app.module->results.erase(command);
    // A name that does not resolve is no address: 51, and nothing is forwarded in its place.
    ConfigUtil::getInstance().setString("par.ntrip.caster.addr", "host.invalid", false);
    const auto forwardsBefore = runner.argumentVectors().size();
    EXPECT_EQ(answer("/par/ntrip/caster/table"), "51:");
    // An unchanged count of recorded commands shows that no forward was attempted for the name.
    EXPECT_EQ(runner.argumentVectors().size(), forwardsBefore);
    ConfigUtil::getInstance().setString("par.ntrip.caster.addr", "127.0.0.1", false);
}
