#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <future>
#include <thread>

#include <Poco/NObserver.h>
#include <fmt/format.h>

#include <Poco/Util/Application.h>

#include "ManualClock.h"
#include "PortFixture.h"
#include "notification/MsgNotification.h"
#include "notification/SysNotification.h"
#include "osActions/OsActions.h"
#include "tolkInterpreter/ReplyFraming.h"

namespace {

using namespace porttest;
using connections::INPUTMODES;

class PortTest : public ::testing::Test {
  protected:
    void SetUp() override {
        loadConfig();
        world = std::make_unique<PortWorld>();
    }
    void TearDown() override {
        for (const char* p : {"par.dev.ser.a", "par.dev.ser.b", "par.dev.ser.c"}) {
            ConfigUtil::getInstance().setString(std::string(p) + ".imode", "cmd", false);
            ConfigUtil::getInstance().setString(std::string(p) + ".echo", "/dev/null", false);
            ConfigUtil::getInstance().setString(std::string(p) + ".dup", "", false);
        }
        ConfigUtil::getInstance().setString("par.dev.cfg.ubs.len", "128", false);
        world.reset();
    }
    std::unique_ptr<PortWorld> world;
};

TEST(PortNamesTest, NumbersModesAndHandles) {
    EXPECT_EQ(ConnectionController::getPortEnum("tcpc_a"), 26);
    EXPECT_EQ(ConnectionController::getPortEnum("tcp_j"), 25);
    EXPECT_EQ(ConnectionController::getPortEnum(""), 0);
    EXPECT_EQ(ConnectionController::getPortEnum("ref_a"), 0);
    EXPECT_EQ(connections::getPortName(PORT_UNNAMED), "");
    EXPECT_EQ(connections::getModeEnum("rvs"), connections::MODE_RVS);
    EXPECT_FALSE(connections::getModeEnum("RTCM").has_value());
    EXPECT_FALSE(connections::getModeEnum("").has_value());
    const std::vector<std::pair<std::string, std::string>> handles{
        {"/dev/ser/a", "ser_a"}, {"dev/ser/a", "ser_a"}, {"/dev/usbh/a", "usbh_a"},
        {"ser_a", "ser_a"},      {"ser/a", "a"},         {"", ""}};
    for (const auto& [handle, name] : handles) {
        EXPECT_EQ(ConnectionController::convertHandleFromTOLK(handle), name) << handle;
    }
}

TEST_F(PortTest, NamesOfAPort) {
    TestPort port("tcpc_a");
    EXPECT_EQ(port.convertHandleToTOLK(), "/dev/tcpc/a");
    EXPECT_EQ(port.getCfxPrefix(), "par.dev.tcpc.a");
    EXPECT_EQ(port.term_tag(), "(tcpc_a) ");
    TestPort unnamed("");
    EXPECT_EQ(unnamed.term_tag(), "");
}

TEST_F(PortTest, CommandLinesAreAnsweredOnceWhole) {
    TestPort port("ser_a");
    port.proc("print,/par/no");
    EXPECT_EQ(port.written(), "");
    port.proc("ne\r\n");
    const std::string first = port.written();
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first.substr(0, 2), "ER");
    EXPECT_EQ(first.substr(first.size() - 2), "\r\n");
    EXPECT_EQ(first.find("\r\n"), first.size() - 2);  // one reply, one line end

    port.clear();
    port.proc("\r\n\r\n");
    port.proc(std::string(5, '\0'));
    EXPECT_EQ(port.written(), "");

    // A line split by a CR inside is joined; trailing NULs are dropped.
    port.proc(std::string("print,/par/no\rne\n\0\0", 19));
    EXPECT_EQ(port.written(), first);
}

TEST_F(PortTest, CommandEscapeIsRemovedEvenWhenSplit) {
    TestPort port("ser_a");
    TestPort reference("ser_b");
    reference.proc("print,/par/none\n");
    port.proc("print,/par/" + std::string(128, '\x02') + std::string(60, '\x01'));
    port.proc(std::string(68, '\x01') + "none\n");
    EXPECT_EQ(port.written(), reference.written());
    EXPECT_EQ(port.getMode(), connections::MODE_CMD);
}

TEST_F(PortTest, OverLongLineIsRefusedAndDiscardedToItsEnd) {
    testsupport::ManualClock clock;
    TestPort port("ser_a");
    LogCapture log("TestPort");
    port.proc(std::string(3000, 'x'));
    port.proc(std::string(3000, 'x'));
    const std::string refused = port.written();
    EXPECT_NE(refused.find("input is too long"), std::string::npos) << refused;
    port.clear();
    port.proc(std::string(100, 'x') + "\nprint,/par/none\n");
    const std::string after = port.written();
    EXPECT_EQ(after.substr(0, 2), "ER");
    EXPECT_EQ(after.find("too long"), std::string::npos);
    EXPECT_EQ(after.find("\r\n"), after.size() - 2);  // only the next line ran

    port.clear();
    port.proc(std::string(5000, 'y') + "\n");  // one chunk, line end included
    EXPECT_NE(port.written().find("input is too long"), std::string::npos);

    // A tagged line's refusal carries its tag, whether the line ends in the chunk or later.
    for (const bool lineEndInChunk : {true, false}) {
        port.clear();
        port.proc("%t7%print,/par/" + std::string(5000, 'z') + (lineEndInChunk ? "\n" : ""));
        if (!lineEndInChunk)
            port.proc("zz\n");
        EXPECT_EQ(port.written(), zek::tolk::er_string(zek::tolk::ER_INPUT_TOO_LONG, "%t7%") + "\r\n");
    }
    // Each refused, the stretch said once: a client may send them as fast as it likes.
    EXPECT_EQ(log.count("command line longer than"), 1u) << log.all();
    clock.advance(std::chrono::seconds(2));
    port.proc(std::string(5000, 'y') + "\n");
    EXPECT_EQ(log.count("command line longer than 4096 bytes dropped (4 in the stretch before this one)"), 1u)
        << log.all();
}

TEST_F(PortTest, CorrectionModesFeedTheirAgentsAndEscapeBack) {
    TestPort port("ser_a");
    setAndNotify("par.dev.ser.a.imode", "rtcm3");
    EXPECT_EQ(port.getMode(), connections::MODE_RTCM3);
    EXPECT_EQ(cfg("par.rover.mode.rtcm3"), "on");
    EXPECT_EQ(ConnectionController::currentRtcm3Port(), PORT_SER_A);

    const std::string frame("\xd3\x00\x13\x3e\xd0\x00\x03", 7);
    port.proc(frame);
    EXPECT_EQ(world->rtcm3["ser_a"]->all(), frame);
    EXPECT_EQ(port.written(), "");

    // An escape split across two reads is still found; what follows it is command input.
    port.proc("ab#OF");
    port.proc("F#print,/par/none\n");
    EXPECT_EQ(port.getMode(), connections::MODE_CMD);
    EXPECT_EQ(cfg("par.dev.ser.a.imode"), "cmd");
    EXPECT_EQ(cfg("par.rover.mode.rtcm3"), "off");
    EXPECT_EQ(world->rtcm3["ser_a"]->all(), frame + "ab#OF");
    EXPECT_EQ(port.written().substr(0, 2), "ER");
}

// A module that refuses the decoder fails every chunk of a correction stream: the port says it
// once a stretch, and the count once chunks go through again.
TEST_F(PortTest, ChunksWhoseHandlingFailsAreSaidOnceAStretch) {
    testsupport::ManualClock clock;
    TestPort port("ser_a");
    LogCapture log("TestPort");
    setAndNotify("par.dev.ser.a.imode", "rtcm3");
    world->rtcm3["ser_a"]->refuse = true;
    for (int i = 0; i < 200; ++i) {
        port.proc("chunk");
        clock.advance(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(log.count("(ser_a) input handling failed: Mosaic sendMsg failed with 1 error code"), 1u)
        << log.all();
    world->rtcm3["ser_a"]->refuse = false;
    port.proc("kept");
    clock.advance(std::chrono::seconds(2));
    port.proc("kept");
    EXPECT_EQ(world->rtcm3["ser_a"]->all(), "keptkept");
    EXPECT_EQ(log.count("(ser_a) 200 chunks whose handling failed since the first was logged"), 1u)
        << log.all();
}

TEST_F(PortTest, LBandStreamGoesToTheDecoderWithoutEscapes) {
    TestPort port("ser_a");
    setAndNotify("par.dev.ser.a.imode", "rtcm");
    ConfigUtil::getInstance().setString("par.lband.stream", "on", false);
    port.proc("ab#OFF#cd");
    EXPECT_EQ(port.getMode(), connections::MODE_RTCM);
    EXPECT_EQ(world->lbandDecoded->all(), "ab#OFF#cd");
    EXPECT_EQ(world->rtcm2["ser_a"]->all(), "");

    ConfigUtil::getInstance().setString("par.lband.stream", "off", false);
    port.proc("ef");
    port.proc("#OFF#");
    EXPECT_EQ(world->rtcm2["ser_a"]->all(), "ef");
    EXPECT_EQ(port.getMode(), connections::MODE_CMD);
}

// An application that is not the receiver's controller must not run ports: it is stopped.
TEST_F(PortTest, PortInAForeignApplicationStopsTheProgram) {
    zek::os::RecordingSystemActions actions;
    zek::os::setSystemActions(&actions);
    {
        struct ForeignApplication : Poco::Util::Application {
        } app;
        TestPort port("ser_a");
    }
    zek::os::setSystemActions(nullptr);
    const auto done = actions.actions();
    EXPECT_NE(std::find(done.begin(), done.end(), "suspend"), done.end());
    TestPort port("ser_b");  // without an application object: a tool, nothing stopped
    EXPECT_EQ(actions.actions().size(), done.size());
}

TEST_F(PortTest, RoverCountsFollowEveryPortInTheMode) {
    TestPort a("ser_a");
    TestPort b("ser_b");
    setAndNotify("par.dev.ser.a.imode", "rtcm");
    setAndNotify("par.dev.ser.b.imode", "rtcm");
    setAndNotify("par.dev.ser.a.imode", "cmd");
    EXPECT_EQ(cfg("par.rover.mode.rtcm"), "on");
    setAndNotify("par.dev.ser.b.imode", "cmr");
    EXPECT_EQ(cfg("par.rover.mode.rtcm"), "off");
    EXPECT_EQ(cfg("par.rover.mode.cmr"), "on");
    b.proc("!QUIT!");
    EXPECT_EQ(cfg("par.rover.mode.cmr"), "off");
}

TEST_F(PortTest, CrypIsRoutedAsRtcm3WithoutARoverCount) {
    TestPort port("ser_a");
    setAndNotify("par.dev.ser.a.imode", "cryp");
    port.proc("enc");
    EXPECT_EQ(world->rtcm3["ser_a"]->all(), "enc");
    EXPECT_EQ(cfg("par.rover.mode.rtcm3"), "off");
    EXPECT_EQ(ConnectionController::currentRtcm3Port(), PORT_SER_A);
}

TEST_F(PortTest, BadModeSettingsKeepTheCurrentMode) {
    TestPort port("ser_a");
    setAndNotify("par.dev.ser.a.imode", "bogus");
    EXPECT_EQ(port.getMode(), connections::MODE_CMD);
    ConfigUtil::getInstance().setString("par.dev.cfg.ubs.len", "64", false);
    setAndNotify("par.dev.ser.a.imode", "rtcm3");
    EXPECT_EQ(port.getMode(), connections::MODE_CMD);
    EXPECT_EQ(cfg("par.rover.mode.rtcm3"), "off");
}

TEST_F(PortTest, EchoCopiesInputAndEscapesSwitchItOff) {
    TestPort a("ser_a");
    TestPort b("ser_b");
    ConfigUtil::getInstance().setString("par.dev.ser.a.echo", "/dev/ser/b", false);
    setAndNotify("par.dev.ser.a.imode", "echo");
    EXPECT_EQ(a.getMode(), connections::MODE_ECHO);
    a.proc("hello");
    EXPECT_EQ(b.written(), "hello");
    a.proc("x#OFF#print,/par/none\n");
    EXPECT_EQ(b.written(), "hello");
    EXPECT_EQ(cfg("par.dev.ser.a.echo"), "/dev/null");
    EXPECT_EQ(a.getMode(), connections::MODE_CMD);
    EXPECT_EQ(a.written().substr(0, 2), "ER");
    // Echo configured while the target is /dev/null waits; a target brings it back.
    setAndNotify("par.dev.ser.a.echo", "/dev/ser/b");
    EXPECT_EQ(a.getMode(), connections::MODE_ECHO);
    EXPECT_EQ(cfg("par.dev.ser.a.imode"), "echo");
}

// With an echo target, the echo of a chunk meets its escape again: the lines behind it run once.
TEST_F(PortTest, TheLinesBehindAnEscapeRunOnceWithAnEchoTarget) {
    for (const char* mode : {"echo", "rtcm3"}) {
        SCOPED_TRACE(mode);
        TestPort a("ser_a");
        TestPort b("ser_b");
        ConfigUtil::getInstance().setString("par.dev.ser.a.echo", "/dev/ser/b", false);
        setAndNotify("par.dev.ser.a.imode", mode);
        a.proc("x!QUIT!%q%print,/par/none\r\n");
        EXPECT_EQ(a.getMode(), connections::MODE_CMD);
        const std::string written = a.written();
        EXPECT_NE(written.find("%q%"), std::string::npos) << written;
        EXPECT_EQ(written.find("%q%"), written.rfind("%q%")) << written;
        setAndNotify("par.dev.ser.a.echo", "/dev/null");
    }
}

TEST_F(PortTest, NoneModeDropsInputButStillEchoes) {
    TestPort a("ser_a");
    TestPort b("ser_b");
    ConfigUtil::getInstance().setString("par.dev.ser.a.echo", "/dev/ser/b", false);
    setAndNotify("par.dev.ser.a.imode", "none");
    a.proc("print,/par/none\n");
    EXPECT_EQ(a.written(), "");
    EXPECT_EQ(b.written(), "print,/par/none\n");
}

TEST_F(PortTest, RepliesAreDuplicatedWithoutDeadlockBetweenMutualDuplicates) {
    TestPort a("ser_a");
    TestPort b("ser_b");
    setAndNotify("par.dev.ser.a.dup", "/dev/ser/b");
    setAndNotify("par.dev.ser.b.dup", "/dev/ser/a");
    a.proc("print,/par/none\n");
    EXPECT_FALSE(a.written().empty());
    EXPECT_EQ(b.written(), a.written());
    a.clear();
    b.clear();
    a.writeInto("direct");
    EXPECT_EQ(b.written(), "");
}

TEST_F(PortTest, SubscribedMessagesSkipDtpModeAndSurviveWriteFailures) {
    TestPort port("ser_a");
    auto* out = world->outputs["ser_a"];
    ASSERT_NE(out, nullptr);
    Poco::AutoPtr<MsgNotification> msg(new ZekMsgNotification(static_cast<util::notification::TYPE>(1), "PV0001", Poco::Timestamp()));
    port.failWrites = true;
    out->write(msg);
    port.failWrites = false;
    out->write(msg);
    EXPECT_EQ(port.written(), "PV0001");
    EXPECT_THROW(out->write(Poco::AutoPtr<MsgNotification>()), Poco::NullPointerException);
}

TEST_F(PortTest, UnnamedPortLoadsItsModeWhenNamed) {
    TestPort port("");
    ConfigUtil::getInstance().setString("par.dev.ser.c.imode", "auto", false);
    port.setTerm("ser_c");
    EXPECT_EQ(port.getMode(), connections::MODE_AUTO);
    EXPECT_EQ(world->outputs[""]->name, "ser_c");
    port.proc("bytes");
    EXPECT_EQ(world->autoIn[""]->all(), "bytes");
}

}  // namespace

#include <Poco/Net/NetException.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>
#include <thread>
#include "StrangerPort.h"
#include "TestSupport.h"

namespace {

std::string receiveSome(Poco::Net::StreamSocket& s, std::size_t want) {
    std::string got;
    char buf[1024];
    s.setReceiveTimeout(Poco::Timespan(5, 0));
    while (got.size() < want) {
        const int n = s.receiveBytes(buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
}

TEST_F(PortTest, DataTransferRelaysBothWaysAndReturnsToCommandMode) {
    Poco::Net::ServerSocket server(Poco::Net::SocketAddress("127.0.0.1", 0));
    connections::PortServices::instance().dtpPort = server.address().port();
    TestPort port("ser_a");
    setAndNotify("par.dev.ser.a.dtp", "get,/log/x\r\ntrailing");
    EXPECT_EQ(port.getMode(), connections::MODE_DTP);
    EXPECT_EQ(cfg("par.dev.ser.a.imode"), "dtp");
    Poco::Net::StreamSocket peer = server.acceptConnection();
    EXPECT_EQ(receiveSome(peer, 12), "get,/log/x\r\n");

    port.startTransfer();
    peer.sendBytes("BLOCK1", 6);
    EXPECT_TRUE(eventually([&] { return port.written() == "BLOCK1"; }));
    port.proc("ACK");
    EXPECT_EQ(receiveSome(peer, 3), "ACK");

    peer.close();
    EXPECT_TRUE(eventually([&] { return port.getMode() == connections::MODE_CMD; }));
    EXPECT_EQ(cfg("par.dev.ser.a.dtp"), "");
    EXPECT_EQ(cfg("par.dev.ser.a.imode"), "cmd");
}

// Reads from the server's side up to and including the first CR LF.
std::string receiveLine(Poco::Net::StreamSocket& s) {
    std::string got;
    s.setReceiveTimeout(Poco::Timespan(10, 0));
    char c = 0;
    while (got.size() < 2 || got.compare(got.size() - 2, 2, "\r\n") != 0) {
        if (s.receiveBytes(&c, 1) <= 0)
            break;
        got.push_back(c);
    }
    return got;
}

// What follows a put's command line in the same read is the file's, byte for byte: CRs, a
// command escape, NULs and lines that look like commands are not touched.
TEST_F(PortTest, BytesBehindATransferCommandReachTheServerAsSent) {
    Poco::Net::ServerSocket server(Poco::Net::SocketAddress("127.0.0.1", 0));
    connections::PortServices::instance().dtpPort = server.address().port();
    TestPort port("ser_a");
    const std::string file = std::string("a\r\nb\rc") + std::string(128, '\x02') + std::string(128, '\x01') +
                             "\r\n%x%print,/par/none\r\n" + std::string(3, '\0');
    port.proc("%u%put,/up.bin:{3,4096}\r\n" + file);
    Poco::Net::StreamSocket peer = server.acceptConnection();
    EXPECT_EQ(receiveLine(peer).substr(0, 19), "1:/up.bin:4096:3:0:");
    EXPECT_EQ(receiveSome(peer, file.size()), file);
    port.proc(file);
    EXPECT_EQ(receiveSome(peer, file.size()), file);
    EXPECT_EQ(port.written(), "RE003%u%\r\n");
    peer.close();
    EXPECT_TRUE(eventually([&] { return port.getMode() == connections::MODE_CMD; }));
}

// A put that ends without being stored: the client reads why (the server's error line, or the
// port's own when the server cannot be reached or closes while the client is still sending), and
// what it still sends for that put is dropped, never run, until it has sent nothing for the put's
// time-out (for one of years, until another terminal sets the port's mode: a serial or USB host
// cannot close its link). A put stored
// (the server closes without a word once the client is quiet for the time-out) gives the port back
// without a line, also when the client sends again before the port has seen the close: those
// bytes came after the put's end and are dropped, never run.
TEST_F(PortTest, AFailedPutsRestIsDroppedUntilTheClientIsQuiet) {
    const std::string busy = "ERROR: the file is being written by another transfer\r\n";
    const std::string noRoom = "ERROR: not enough room on the disk\r\n";
    const std::string early = "ERROR: the transfer server ended the transfer early\r\n";
    const std::string unreachable = "ERROR: the transfer server cannot be reached\r\n";
    struct Case {
        const char* name;
        std::string command;
        std::string before;     // taken by the server before it ends
        std::string line;       // what the server ends with
        std::string told;       // what the client reads after the command's reply
        bool listening = true;  // false: nothing answers on the transfer port
        int closeAfterMs = 0;   // the server's wait between the last byte and its close
        // Sent by the client after that wait and taken by the server before it closes: what
        // follows it may be a paused file's rest, so it is dropped too.
        std::string late = {};
        // The client never falls quiet that long: another terminal sets the port's mode.
        bool freedBySet = false;
    };
    for (const Case& c :
         {Case{"refused at once", "%u%put,/r.bin:{3,4096}\r\n", "", busy, busy},
          Case{"refused with a time-out of years", "%u%put,/r.bin:{4294967295,4096}\r\n", "", busy, busy,
               true, 0, "", true},
          Case{"failed mid-put", "%u%put,/r.bin:{3,4096},100\r\n", "first bytes", noRoom, noRoom},
          Case{"closed while the client sends", "%u%put,/r.bin:{3,4096}\r\n", "first bytes", "", early},
          Case{"server unreachable", "%u%put,/r.bin:{3,4096}\r\n", "first bytes", "", unreachable, false},
          Case{"stored", "%u%put,/r.bin:{1,4096}\r\n", "all bytes", "", "", true, 1500},
          Case{"stored, the client's next line reaching the server", "%u%put,/r.bin:{1,4096}\r\n",
               "all bytes", "", "", true, 1500, "%inj%print,/par/none\r\n"}}) {
        SCOPED_TRACE(c.name);
        auto server = std::make_unique<Poco::Net::ServerSocket>(Poco::Net::SocketAddress("127.0.0.1", 0));
        connections::PortServices::instance().dtpPort = server->address().port();
        if (!c.listening)
            server.reset();
        TestPort port("ser_a");
        port.proc(c.command + c.before);
        if (server) {
            Poco::Net::StreamSocket peer = server->acceptConnection();
            receiveLine(peer);
            EXPECT_EQ(receiveSome(peer, c.before.size()), c.before);
            std::this_thread::sleep_for(std::chrono::milliseconds(c.closeAfterMs));
            if (!c.late.empty()) {
                port.proc(c.late);
                EXPECT_EQ(receiveSome(peer, c.late.size()), c.late);
            }
            if (!c.line.empty())
                peer.sendBytes(c.line.data(), static_cast<int>(c.line.size()));
            peer.close();
        }
        if (c.told.empty() && c.late.empty()) {
            EXPECT_TRUE(eventually([&] { return port.getMode() == connections::MODE_CMD; },
                                   std::chrono::seconds(20)));
        } else {
            ASSERT_TRUE(eventually([&] { return port.written().find(c.told) != std::string::npos; }));
            // The rest of a file of command lines, sent without a pause.
            for (int i = 0; i < 200 && port.getMode() == connections::MODE_DTP; ++i) {
                port.proc("%inj%print,/par/none\r\n");
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            EXPECT_EQ(port.getMode(), connections::MODE_DTP) << "the put's end is a quiet client";
            if (c.freedBySet)
                setAndNotify("par.dev.ser.a.imode", "cmd");
            EXPECT_TRUE(eventually([&] { return port.getMode() == connections::MODE_CMD; },
                                   std::chrono::seconds(30)));
        }
        port.proc("%ok%print,/par/none\r\n");
        const std::string written = port.written();
        EXPECT_EQ(written.substr(0, 10 + c.told.size()), "RE003%u%\r\n" + c.told)
            << "the client learns it first";
        EXPECT_EQ(written.find("ERROR"), c.told.empty() ? std::string::npos : 10) << written;
        EXPECT_EQ(written.find("%inj%"), std::string::npos) << written;
        EXPECT_NE(written.find("%ok%"), std::string::npos) << written;
        EXPECT_EQ(cfg("par.dev.ser.a.dtp"), "");
    }
}

// A put that its command refuses, for each reason it has, and one that does not parse: the reply
// says so, and what the client sends behind the line is the file's, dropped (not run) until the
// client has been quiet for the time-out the put asked for (the fast one when it named none that
// can be read); then it is heard again.
TEST_F(PortTest, ACommandsRefusalOfAPutRunsNoneOfItsFile) {
    testsupport::ManualClock clock;
    connections::PortServices::instance().dtpFastTimeoutSeconds = 1;
    const std::string body = "%inj%print,/par/none\r\n%inj%set,/par/dev/ser/b/addr,injected\r\n";
    struct Case {
        const char* name;
        std::string line;
        int quiet;            // seconds the client must send nothing before it is heard
        bool spaced = false;  // the file in writes a moment apart, not in the line's own
    };
    for (const Case& c : {Case{"a block size of 0", "%r%put,/r.bin:{3,0}", 3},
                          Case{"a block size above the largest", "%r%put,/r.bin:{3,4097}", 3, true},
                          Case{"a time-out beyond 32 bits", "%r%put,/r.bin:{4294967296,512}", 1},
                          Case{"a negative time-out", "%r%put,/r.bin:{-1,512}", 1},
                          Case{"a time-out of 0", "%r%put,/r.bin:{0,0}", 1},
                          Case{"a time-out of 30 s", "%r%put,/r.bin:{30,0}", 30},
                          Case{"the default time-out", "%r%put,/../r.bin:{}", 10},
                          Case{"an offset beyond 32 bits", "%r%put,/r.bin:{3,512},4294967296", 3},
                          Case{"an offset that is no number", "%r%put,/r.bin:{3,512},abc", 3},
                          Case{"a time-out that is no number", "%r%put,/r.bin:{abc,512}", 1},
                          Case{"a real that is no number", "%r%put,/r.bin:{3,512,x}", 3},
                          Case{"options that are no list", "%r%put,/r.bin:3", 1},
                          Case{"a name that leaves its folder", "%r%put,/../r.bin:{3,512}", 3},
                          Case{"no name", "%r%put,:{3,512}", 3},
                          Case{"a line cut inside its options", "%r%put,/r.bin:{3,512", 1},
                          Case{"a wrong checksum", "%r%put,/r.bin:{3,512}@00", 3},
                          Case{"a put that its chain skips", "%r%print,/par/none&&put,/r.bin:{3,512}", 3},
                          Case{"the longest of two puts", "%r%put,/r.bin:{3,0};put,/s.bin:{5,0}", 5}}) {
        SCOPED_TRACE(c.name);
        ConfigUtil::getInstance().setString("par.dev.ser.b.addr", "", false);
        TestPort port("ser_a");
        port.proc(c.line + "\r\n" + (c.spaced ? std::string() : body));
        for (int i = 0; i < 4; ++i) {
            if (c.spaced)
                clock.advance(std::chrono::milliseconds(200));
            port.proc(body);
        }
        const std::string refused = port.written();
        // The refusal alone: a line of "ER" for each put of the line (or "RE" for a command before).
        EXPECT_EQ(refused.rfind("ER", 0), 0u) << refused;
        EXPECT_EQ(refused.find("%inj%"), std::string::npos) << refused;
        EXPECT_EQ(refused.substr(refused.size() - 2), "\r\n") << refused;
        EXPECT_EQ(port.getMode(), connections::MODE_CMD);
        // Quiet for just less than the put's time-out: still its file's, and the quiet starts again.
        clock.advance(std::chrono::seconds(c.quiet) - std::chrono::milliseconds(100));
        port.proc(body);
        clock.advance(std::chrono::seconds(c.quiet) - std::chrono::milliseconds(100));
        EXPECT_EQ(port.written(), refused);
        // Quiet for the time-out: the next line is the client's own.
        clock.advance(std::chrono::milliseconds(100));
        port.proc("%ok%print,/par/none\r\n");
        const std::string written = port.written();
        EXPECT_EQ(written.find("%inj%"), std::string::npos) << written;
        EXPECT_NE(written.find("%ok%", refused.size()), std::string::npos) << written;
        EXPECT_EQ(cfg("par.dev.ser.b.addr"), "");
    }
}

// What a client leaves unfinished (a line's start, the rest of a refused put) goes with it: when the
// port's client goes, its link closes or another link sends. A link's close that left nothing of
// its own cuts no other link's line.
TEST_F(PortTest, WhatAClientLeftUnfinishedGoesWithIt) {
    using Link = ConnectionController::LinkId;
    struct Case {
        const char* name;
        std::function<void(TestPort&)> between;
        Link next;    // the link the next line comes from
        bool joined;  // the next bytes complete the first client's line
    };
    const std::string first = "%x%print,/par/no";
    for (const Case& c : {Case{"its client gone", [](TestPort& p) { p.clientGone(); }, 1, false},
                          Case{"another client may follow", [](TestPort& p) { p.newClient(); }, 1, false},
                          Case{"its link closed", [](TestPort& p) { p.linkClosed(1); }, 1, false},
                          Case{"another link sending", [](TestPort&) {}, 2, false},
                          Case{"another link closed", [](TestPort& p) { p.linkClosed(2); }, 1, true},
                          Case{"nothing", [](TestPort&) {}, 1, true}}) {
        SCOPED_TRACE(c.name);
        for (const bool refusedPut : {false, true}) {
            TestPort port("ser_a");
            port.proc(refusedPut ? "%r%put,/r.bin:{3,0}\r\n" + first : first, 1);
            port.clear();
            c.between(port);
            port.proc("ne\r\n%p%print,/par/none\r\n", c.next);
            const std::string written = port.written();
            // Joined, the line is the first client's, or the put's file.
            const bool heard = written.find("%p%") != std::string::npos;
            EXPECT_EQ(heard, !(c.joined && refusedPut)) << refusedPut << ": " << written;
            EXPECT_EQ(written.find("%x%") != std::string::npos, c.joined && !refusedPut) << written;
        }
    }
}

// Whether the server's end of a transfer link is reset (not closed) within the limit.
bool resetByThePort(Poco::Net::StreamSocket& peer) {
    peer.setReceiveTimeout(Poco::Timespan(20, 0));
    char buffer[256];
    try {
        while (peer.receiveBytes(buffer, sizeof buffer) > 0) {
        }
    } catch (const Poco::Net::ConnectionResetException&) {
        return true;
    } catch (const Poco::Exception&) {
    }
    return false;
}

// A transfer that another terminal ends by setting the port's mode, or that the port's gone link
// ends: the server's link is reset, so that a put is not stored as if the client had sent it all,
// and the port then takes the mode that was set. Ended by a set, the client reads why, and what it
// still sends for a put is dropped until it is quiet; with its link gone, nothing is said or dropped.
TEST_F(PortTest, ASetModeOrAGoneLinkEndsAPortsTransfer) {
    const std::string ended = "ERROR: the transfer was ended on the receiver\r\n";
    struct Case {
        const char* name;
        std::string command;
        std::string mode;  // set from elsewhere; empty: the link went
        INPUTMODES after;
    };
    for (const Case& c :
         {Case{"put, command mode set", "%u%put,/r.bin:{300,4096}\r\n", "cmd", connections::MODE_CMD},
          Case{"get, another mode set", "%u%get,/r.bin:{300,4096}\r\n", "auto", connections::MODE_AUTO},
          Case{"put, link gone", "%u%put,/r.bin:{300,4096}\r\n", "", connections::MODE_CMD}}) {
        SCOPED_TRACE(c.name);
        Poco::Net::ServerSocket server(Poco::Net::SocketAddress("127.0.0.1", 0));
        connections::PortServices::instance().dtpPort = server.address().port();
        TestPort port("ser_a");
        const bool get = c.command.find("get") != std::string::npos;
        port.proc(c.command + (get ? "" : "first bytes"));
        Poco::Net::StreamSocket peer = server.acceptConnection();
        receiveLine(peer);
        if (get) {
            peer.sendBytes("BLOCK", 5);
            ASSERT_TRUE(eventually([&] { return port.written().find("BLOCK") != std::string::npos; }));
        } else {
            EXPECT_EQ(receiveSome(peer, 11), "first bytes");
        }
        ASSERT_EQ(port.getMode(), connections::MODE_DTP);
        if (c.mode.empty()) {
            port.endTransfer(true);
        } else {
            setAndNotify("par.dev.ser.a.imode", c.mode);
        }
        EXPECT_TRUE(resetByThePort(peer));
        if (!c.mode.empty()) {
            ASSERT_TRUE(eventually([&] { return port.written().find(ended) != std::string::npos; }));
            for (int i = 0; i < 100 && !get && port.getMode() == connections::MODE_DTP; ++i) {
                port.proc("%inj%print,/par/none\r\n");
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        EXPECT_TRUE(eventually([&] { return port.getMode() == c.after; }, std::chrono::seconds(30)));
        EXPECT_EQ(cfg("par.dev.ser.a.dtp"), "");
        EXPECT_EQ(cfg("par.dev.ser.a.imode"), c.mode.empty() ? "cmd" : c.mode);
        if (c.after == connections::MODE_CMD) {
            port.proc("%ok%print,/par/none\r\n");
            EXPECT_NE(port.written().find("%ok%"), std::string::npos);
        }
        EXPECT_EQ(port.written().find("%inj%"), std::string::npos) << port.written();
        EXPECT_EQ(port.written().find("ERROR") != std::string::npos, !c.mode.empty()) << port.written();
        ConfigUtil::getInstance().setString("par.dev.ser.a.imode", "cmd", false);
    }
}

// What settings kept of a transfer (its line, its mode) is dropped at start, before any port is
// made: no port resumes a transfer without its client. Other modes stay; a transfer mode without
// a line is command mode.
TEST_F(PortTest, AStartDropsTheTransfersThatSettingsKept) {
    ConfigUtil& config = ConfigUtil::getInstance();
    config.setString("par.dev.ser.b.dtp", "1:/keep.bin:4096:30:0:0:0\r\n", false);
    config.setString("par.dev.ser.b.imode", "dtp", false);
    config.setString("par.dev.usb.a.dtp", "2:/x.bin:512:10:0:0:0\r\n", false);
    config.setString("par.dev.usb.a.imode", "dtp", false);
    config.setString("par.dev.ser.c.imode", "auto", false);
    LogCapture log("PortTest");
    ConnectionController::clearStoredTransfers(Poco::Logger::get("PortTest"));
    EXPECT_EQ(log.count("par.dev.ser.b: the transfer that ran when the receiver stopped is not resumed "
                        "(1:/keep.bin:4096:30:0:0:0)"),
              1u);
    EXPECT_EQ(cfg("par.dev.ser.b.dtp"), "");
    EXPECT_EQ(cfg("par.dev.ser.b.imode"), "cmd");
    EXPECT_EQ(cfg("par.dev.usb.a.dtp"), "");
    EXPECT_EQ(cfg("par.dev.usb.a.imode"), "cmd");
    EXPECT_EQ(cfg("par.dev.ser.c.imode"), "auto");

    config.setString("par.dev.ser.a.imode", "dtp", false);
    TestPort port("ser_a");
    EXPECT_EQ(port.getMode(), connections::MODE_CMD);
    EXPECT_EQ(cfg("par.dev.ser.a.imode"), "cmd");
    port.proc("%ok%print,/par/none\r\n");
    EXPECT_NE(port.written().find("%ok%"), std::string::npos);
}

// What settings kept of an echo or an output copy towards a TCP terminal is dropped at start,
// one line a port: that terminal's connection ended with the last run, and the next client of its
// name is someone else. An echo into it leaves the port in command mode. Echoes between fixed ports
// stay, and so do the TCP terminals' own settings, which each connection resets.
TEST_F(PortTest, AStartDropsEchoesAndCopiesTowardsTcpTerminals) {
    ConfigUtil& config = ConfigUtil::getInstance();
    const std::vector<std::pair<std::string, std::string>> stored{
        {"par.dev.modem.a.echo", "/dev/tcp/j"}, {"par.dev.modem.a.imode", "echo"},
        {"par.dev.usb.a.dup", "/dev/tcp/a"},    {"par.dev.usb.a.echo", "/dev/ser/a"},
        {"par.dev.usb.a.imode", "echo"},        {"par.dev.ser.b.echo", "/dev/tcp/c"},
        {"par.dev.ser.b.dup", "/dev/tcp/b"},    {"par.dev.ser.c.echo", "/dev/ser/a"},
        {"par.dev.ser.c.imode", "echo"},        {"par.dev.usbh.a.echo", "/dev/tcpc/a"},
        {"par.dev.tcp.a.echo", "/dev/modem/a"}, {"par.dev.tcp.a.imode", "echo"}};
    for (const auto& [key, value] : stored)
        config.setString(key, value, false);
    LogCapture log("PortTest");
    ConnectionController::clearStoredConnectionModes(Poco::Logger::get("PortTest"));
    const std::vector<std::pair<std::string, std::string>> after{
        {"par.dev.modem.a.echo", "/dev/null"},  {"par.dev.modem.a.imode", "cmd"},
        {"par.dev.usb.a.dup", "/dev/null"},     {"par.dev.usb.a.echo", "/dev/ser/a"},
        {"par.dev.usb.a.imode", "echo"},        {"par.dev.ser.b.echo", "/dev/null"},
        {"par.dev.ser.b.dup", "/dev/null"},     {"par.dev.ser.b.imode", "cmd"},
        {"par.dev.ser.c.echo", "/dev/ser/a"},   {"par.dev.ser.c.imode", "echo"},
        {"par.dev.usbh.a.echo", "/dev/tcpc/a"}, {"par.dev.tcp.a.echo", "/dev/modem/a"},
        {"par.dev.tcp.a.imode", "echo"}};
    for (const auto& [key, value] : after)
        EXPECT_EQ(cfg(key), value) << key;
    EXPECT_EQ(
        log.count("par.dev.modem.a: the echo towards /dev/tcp/j (the port is in command mode), set for a "
                  "connection that ended with the last run, is not resumed"),
        1u)
        << log.all();
    EXPECT_EQ(
        log.count("par.dev.ser.b: the echo towards /dev/tcp/c and the copy of its output to /dev/tcp/b, set "
                  "for a connection that ended with the last run, is not resumed"),
        1u)
        << log.all();
    EXPECT_EQ(log.count("par.dev.usb.a: the copy of its output to /dev/tcp/a"), 1u) << log.all();
    EXPECT_EQ(log.count("is not resumed"), 3u) << log.all();

    TestPort port("modem_a");
    EXPECT_EQ(port.getMode(), connections::MODE_CMD);
    port.proc("%ok%print,/par/none\r\n");
    EXPECT_NE(port.written().find("%ok%"), std::string::npos);
    for (const char* key :
         {"par.dev.usb.a.echo", "par.dev.ser.c.echo", "par.dev.usbh.a.echo", "par.dev.tcp.a.echo"})
        config.setString(key, "/dev/null", false);
    for (const char* key : {"par.dev.usb.a.imode", "par.dev.ser.c.imode", "par.dev.tcp.a.imode"})
        config.setString(key, "cmd", false);
}

// A get has no bytes behind it: without a server the client reads why and the port is back in
// command mode.
TEST_F(PortTest, AGetWithoutServerTellsTheClientAndReturnsToCommandMode) {
    // Claimed and never listened on: refused, whoever else runs beside.
    const auto closedPort = static_cast<unsigned short>(testsupport::freeLoopbackPort());
    connections::PortServices::instance().dtpPort = closedPort;
    TestPort port("ser_a");
    port.proc("%g%get,/x.bin:{3,4096}\r\n");
    ASSERT_TRUE(eventually([&] { return port.getMode() == connections::MODE_CMD; }));
    EXPECT_EQ(port.written(), "RE003%g%\r\nERROR: the transfer server cannot be reached\r\n");
    EXPECT_EQ(cfg("par.dev.ser.a.dtp"), "");
    port.proc("%ok%print,/par/none\r\n");
    EXPECT_NE(port.written().find("%ok%"), std::string::npos);
}

// Another account listens at the transfer port (say, while our server could not bind it): the
// relay asks who holds the far end and sends it nothing, neither the transfer line nor a file.
TEST_F(PortTest, ATransferPortOfAnotherAccountGetsNoByte) {
    if (const std::string why = testsupport::StrangerPort::impossible(); !why.empty()) {
        if (testsupport::runningInCi())
            FAIL() << why;
        GTEST_SKIP() << why;
    }
    testsupport::StrangerPort stranger;
    std::string problem;
    ASSERT_TRUE(stranger.start("127.0.0.1", 0, problem, "THE ACCOUNT'S BYTES")) << problem;
    connections::PortServices::instance().dtpPort = static_cast<unsigned short>(stranger.port());
    TestPort port("ser_a");
    for (const std::string command : {"%g%get,/x.bin:{3,4096}\r\n", "%u%put,/y.bin:{3,4096}\r\nDATA"}) {
        SCOPED_TRACE(command);
        port.clear();
        port.proc(command);
        ASSERT_TRUE(eventually([&] {
            return port.written().find("ERROR: the transfer server cannot be reached\r\n") !=
                   std::string::npos;
        })) << port.written();
        EXPECT_EQ(port.written().find("THE ACCOUNT"), std::string::npos) << port.written();
        ASSERT_TRUE(
            eventually([&] { return port.getMode() == connections::MODE_CMD; }, std::chrono::seconds(30)));
    }
    const auto count = stranger.count();
    EXPECT_GE(count.connections, 2u) << "each transfer dialled the port";
    EXPECT_EQ(count.bytes, 0u) << "the account got a transfer's bytes";
}

// Bytes shown with those that are not printable as \xHH, a run of more than 8 of one byte counted.
std::string shown(const std::string& bytes) {
    std::string out;
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t end = std::min(bytes.find_first_not_of(bytes[i], i), bytes.size());
        const auto u = static_cast<unsigned char>(bytes[i]);
        const std::string one =
            u >= 0x20 && u < 0x7F ? std::string(1, bytes[i]) : fmt::format("\\x{:02X}", u);
        for (std::size_t k = i; k < end && (end - i <= 8 || k == i); ++k)
            out += end - i > 8 ? fmt::format("{}x{}", end - i, one) : one;
        i = end;
    }
    return out;
}

// Every path by which a terminal's bytes reach its command reader stops at a put's line as
// command mode does: behind each escape of each data mode, in echo mode (behind each of its
// escapes, waiting for a target, its target gone and then set to none) and in command mode with
// an echo target, and
// in receiver-format frames (the port's own, and another port's command input). An accepted
// put's transfer takes exactly the bytes that followed its line (the file's escapes included);
// a refused put's are dropped until the client has been quiet for the put's time-out; none of
// them runs, and the next command is answered.
TEST_F(PortTest, EveryPathToTheCommandReaderStopsAtAPutsLine) {
    testsupport::ManualClock clock;
    Poco::Net::ServerSocket server(Poco::Net::SocketAddress("127.0.0.1", 0));
    connections::PortServices::instance().dtpPort = server.address().port();
    ConfigUtil& config = ConfigUtil::getInstance();
    std::vector<std::string> lines;
    for (int i = 0; i < 20; ++i)
        lines.push_back(fmt::format("%s{}%set,/par/dev/ser/b/addr,inj{}\r\n", i, i));
    // A file may hold every escape as well (not in a receiver-format stream, where one ends the
    // mode before its frames are read).
    const std::string escapes = "#OFF#!QUIT!" + std::string(128, '\x01') + "\r\n";
    struct Path {
        std::string name;
        std::function<void()> setUp;
        std::string lead;          // what the write starts with, before the put's line
        std::string framing = {};  // each line of the write is a frame that begins so
        bool routed = false;       // the frames are another port's (ser_a's) command input
        bool echoedWhole = false;  // the echo target gets the write as it came
    };
    const auto echoTo = [&](const char* target) {
        config.setString("par.dev.ser.a.echo", target, false);
        setAndNotify("par.dev.ser.a.imode", "echo");
    };
    std::vector<Path> paths{{"command mode", [] {}, ""}};
    const std::vector<std::pair<std::string, std::string>> dataEscapes{
        {"!QUIT!", "!QUIT!"}, {"#OFF#", "#OFF#"},   {"#EOFF#", "#EOFF#"},
        {"#MOFF#", "#MOFF#"}, {"#POFF#", "#POFF#"}, {"128 bytes 0x01", std::string(128, '\x01')}};
    // A client that thinks the port is still in a data mode (another terminal moved it).
    for (const auto& [name, escape] : dataEscapes)
        paths.push_back({"command mode, behind " + name, [] {}, escape});
    for (const char* mode : {"rtcm", "rtcm3", "cryp", "cmr", "auto", "rvs"})
        for (const auto& [name, escape] : dataEscapes)
            paths.push_back({fmt::format("{} mode, behind {}", mode, name),
                             [mode] { setAndNotify("par.dev.ser.a.imode", mode); },
                             std::string("\xd3\x00\x13\x3e", 4) + escape});
    for (const auto& [name, escape] : dataEscapes)
        paths.push_back({"echo mode, behind " + name, [&] { echoTo("/dev/ser/b"); }, "echoed" + escape});
    paths.push_back({"echo mode waiting for a target", [&] { echoTo("/dev/null"); }, ""});
    paths.push_back({"echo mode, its target gone, behind !QUIT!", [&] { echoTo("/dev/tcp/c"); }, "!QUIT!"});
    // The input finds no target and reloads the mode: the settings name none by now.
    paths.push_back({"echo mode, its gone target set to none",
                     [&] {
                         echoTo("/dev/tcp/c");
                         config.setString("par.dev.ser.a.echo", "/dev/null", false);
                     },
                     ""});
    paths.push_back({"command mode with an echo target",
                     [] { setAndNotify("par.dev.ser.a.echo", "/dev/ser/b"); }, "", "", false, true});
    // The echo of the chunk meets the escape again: it leaves echo as it is, and the reader has had
    // the bytes behind it once.
    paths.push_back({"rtcm3 mode with an echo target, behind !QUIT!",
                     [&] {
                         config.setString("par.dev.ser.a.echo", "/dev/ser/b", false);
                         setAndNotify("par.dev.ser.a.imode", "rtcm3");
                     },
                     "\xd3!QUIT!"});
    const auto rvs = [] { setAndNotify("par.dev.ser.c.imode", "rvs"); };
    paths.push_back({"a receiver-format frame", rvs, "", "#"});
    paths.push_back({"a receiver-format frame for another port", rvs, "", "$", true});

    for (const Path& p : paths) {
        for (const bool accepted : {true, false}) {
            SCOPED_TRACE(p.name + (accepted ? ", accepted" : ", refused"));
            config.setString("par.dev.ser.b.addr", "", false);
            [&] {
                TestPort a("ser_a"), b("ser_b"), c("ser_c");
                p.setUp();
                const bool frames = !p.framing.empty();
                TestPort& sender = frames ? c : a;
                TestPort& taker = frames && !p.routed ? c : a;
                std::string file;
                std::string given;  // what the taker's own input holds behind the put's line
                for (const std::string& line : lines) {
                    file += p.framing + line;
                    given += p.routed ? line : p.framing + line;
                }
                if (!frames) {
                    file += escapes;
                    given += escapes;
                }
                const std::string write = p.lead + p.framing +
                                          (accepted ? "%u%put,/keep.txt:{7,512}" : "%r%put,/keep.txt:{7,0}") +
                                          "\r\n" + file;
                sender.proc(write);
                if (accepted) {
                    ASSERT_TRUE(eventually([&] { return taker.written() == "RE003%u%\r\n"; }))
                        << taker.written();
                    ASSERT_TRUE(server.poll(Poco::Timespan(20, 0), Poco::Net::Socket::SELECT_READ));
                    Poco::Net::StreamSocket peer = server.acceptConnection();
                    EXPECT_EQ(receiveLine(peer).substr(0, 20), "1:/keep.txt:512:7:0:");
                    EXPECT_EQ(shown(receiveSome(peer, given.size())), shown(given));
                    EXPECT_EQ(taker.getMode(), connections::MODE_DTP);
                    taker.endTransfer(true);
                    ASSERT_TRUE(eventually([&] { return taker.getMode() != connections::MODE_DTP; }));
                } else {
                    const std::string told = taker.written();
                    EXPECT_EQ(told.rfind("ER", 0), 0u) << told;
                    EXPECT_NE(told.find("%r%"), std::string::npos) << told;
                    // The put's time-out, less a little, twice: a line then is still its file's.
                    clock.advance(std::chrono::milliseconds(6900));
                    sender.proc(p.framing + lines.front());
                    clock.advance(std::chrono::milliseconds(6900));
                    EXPECT_EQ(taker.written(), told);
                    EXPECT_FALSE(server.poll(Poco::Timespan(0), Poco::Net::Socket::SELECT_READ))
                        << "no transfer";
                    clock.advance(std::chrono::milliseconds(100));
                }
                // The next command, as the client now sends it.
                const std::string ok = "%ok%print,/par/none\r\n";
                sender.proc(sender.getMode() == connections::MODE_RVS ? p.framing + ok : ok);
                EXPECT_NE(taker.written().find("%ok%"), std::string::npos) << taker.written();
                EXPECT_EQ(taker.written().find("%s"), std::string::npos) << taker.written();
                EXPECT_EQ(cfg("par.dev.ser.b.addr"), "");
                if (p.echoedWhole) {
                    EXPECT_EQ(shown(b.written().substr(0, write.size())), shown(write));
                    EXPECT_EQ(cfg("par.dev.ser.a.echo"), "/dev/ser/b")
                        << "the file's escapes are not the client's";
                } else {
                    EXPECT_EQ(b.written().find("keep.txt"), std::string::npos) << shown(b.written());
                }
            }();
            // A transfer asked for in echo mode leaves the port's mode as it was.
            if (p.name.rfind("echo mode waiting", 0) == 0 || p.name.rfind("echo mode, its gone", 0) == 0)
                EXPECT_EQ(cfg("par.dev.ser.a.imode"), "echo");
            for (const char* port : {"par.dev.ser.a", "par.dev.ser.c"}) {
                config.setString(std::string(port) + ".imode", "cmd", false);
                config.setString(std::string(port) + ".echo", "/dev/null", false);
                config.setString(std::string(port) + ".dtp", "", false);
            }
        }
    }
}

// A refused put whose client paces its file, or starts it once it has read the reply, within the
// put's own time-out: no line of it runs, however long that takes; a command after the time-out
// of quiet is answered. The fast time-out holds only for a put that named none that can be read.
TEST_F(PortTest, ARefusedPutsPacedFileIsDroppedForThePutsOwnTimeOut) {
    testsupport::ManualClock clock;
    connections::PortServices::instance().dtpFastTimeoutSeconds = 2;
    using std::chrono::seconds;
    const std::string file = "%s1%set,/par/dev/ser/b/addr,injected\r\n%s2%print,/par/none\r\n";
    struct Case {
        const char* name;
        std::string put;
        seconds start;  // before the file's first byte
        seconds every;  // between its 10-byte pieces
        seconds quiet;  // the put's time-out
    };
    for (const Case& c :
         {Case{"a block size of 0, 10 s, pieces every 5 s", "%r%put,/f.txt:{10,0}", seconds(0), seconds(5),
               seconds(10)},
          Case{"a name refused, 10 s, pieces every 5 s", "%r%put,/../x.txt:{10,4096}", seconds(0), seconds(5),
               seconds(10)},
          Case{"30 s, pieces every 20 s", "%r%put,/f.txt:{30,0}", seconds(0), seconds(20), seconds(30)},
          Case{"10 s, the file 3 s after the line", "%r%put,/f.txt:{10,0}", seconds(3), seconds(0),
               seconds(10)},
          Case{"no time-out that can be read", "%r%put,/f.txt:{x,0}", seconds(0), seconds(1), seconds(2)}}) {
        for (const bool framed : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (framed ? ", in receiver-format frames" : ""));
            ConfigUtil::getInstance().setString("par.dev.ser.b.addr", "", false);
            TestPort port(framed ? "ser_c" : "ser_a");
            if (framed)
                setAndNotify("par.dev.ser.c.imode", "rvs");
            const std::string frame = framed ? "#" : "";
            port.proc(frame + c.put + "\r\n");
            const std::string told = port.written();
            EXPECT_EQ(told.rfind("ER", 0), 0u) << told;
            clock.advance(c.start);
            for (std::size_t at = 0; at < file.size(); at += 10) {
                port.proc(file.substr(at, 10));
                clock.advance(c.every);
            }
            clock.advance(c.quiet - c.every - std::chrono::milliseconds(100));
            port.proc(frame + "%s3%print,/par/none\r\n");
            clock.advance(c.quiet - std::chrono::milliseconds(100));
            EXPECT_EQ(port.written(), told) << "no line of the file ran";
            clock.advance(std::chrono::milliseconds(100));
            port.proc(frame + "%ok%print,/par/none\r\n");
            EXPECT_NE(port.written().find("%ok%", told.size()), std::string::npos) << port.written();
            EXPECT_EQ(port.written().find("%s"), std::string::npos) << port.written();
            EXPECT_EQ(cfg("par.dev.ser.b.addr"), "");
            setAndNotify("par.dev.ser.c.imode", "cmd");
        }
    }
}

// A host that cannot close its link (a serial line, USB) and whose put was refused with a time-out
// of years gets its terminal back when another terminal sets the port's mode; a set of the mode on
// the put's own line, run before the put, does not end the drop.
TEST_F(PortTest, AnotherTerminalsSetOfThePortsModeEndsARefusedPutsDrop) {
    testsupport::ManualClock clock;
    const std::string file = "%s%set,/par/dev/ser/b/addr,injected\r\n";
    ConfigUtil::getInstance().setString("par.dev.ser.b.addr", "", false);
    TestPort port("ser_a");
    port.proc("%m%set,/cur/term/imode,cmd;put,/f.txt:{4294967295,0}\r\n" + file);
    clock.advance(std::chrono::hours(24 * 365));
    port.proc(file);
    EXPECT_EQ(port.written().find("%s%"), std::string::npos) << port.written();
    TestPort other("ser_b");
    other.proc("%e%set,/par/dev/ser/a/imode,cmd\r\n");
    EXPECT_EQ(other.written(), "RE003%e%\r\n");
    port.proc("%ok%print,/par/none\r\n");
    EXPECT_NE(port.written().find("%ok%"), std::string::npos) << port.written();
    EXPECT_EQ(cfg("par.dev.ser.b.addr"), "");
}

// A port that another terminal moves to command mode tells its client so, in one line; its own
// change is answered as any command.
TEST_F(PortTest, APortMovedByAnotherTerminalTellsItsClient) {
    TestPort port("ser_a");
    TestPort other("ser_b");
    port.proc("%m%set,/cur/term/imode,rtcm3\r\n");
    EXPECT_EQ(port.written(), "RE003%m%\r\n");
    EXPECT_EQ(port.getMode(), connections::MODE_RTCM3);
    port.clear();
    // Only one port takes rtcm3: the first is moved to command mode.
    other.proc("%e%set,/cur/term/imode,rtcm3\r\n");
    EXPECT_EQ(other.written(), "RE003%e%\r\n");
    ASSERT_TRUE(eventually([&] { return port.getMode() == connections::MODE_CMD; }));
    const auto told = [](const std::string& text) {
        return fmt::format("RE{:03X}{}\r\n", text.size(), text);
    };
    EXPECT_EQ(port.written(), told("input mode cmd (was rtcm3): set by another terminal"));
    port.clear();
    // Into a data mode the client is sent nothing it would not read; back to command mode it is told.
    TestPort third("ser_c");
    third.proc("%c%set,/par/dev/ser/a/imode,rtcm\r\n");
    ASSERT_TRUE(eventually([&] { return port.getMode() == connections::MODE_RTCM; }));
    EXPECT_EQ(third.written(), "RE003%c%\r\n");
    EXPECT_EQ(port.written(), "");
    third.proc("%d%set,/par/dev/ser/a/imode,cmd\r\n");
    ASSERT_TRUE(eventually([&] { return port.getMode() == connections::MODE_CMD; }));
    EXPECT_EQ(port.written(), told("input mode cmd (was rtcm): set by another terminal"));
    setAndNotify("par.dev.ser.b.imode", "cmd");
}

}  // namespace

namespace {

TEST_F(PortTest, ReceiverFormatInputIsCutAndRoutedBySpecification) {
    TestPort a("ser_a");
    TestPort c("ser_c");
    setAndNotify("par.dev.ser.c.imode", "rvs");
    ASSERT_EQ(c.getMode(), connections::MODE_RVS);
    EXPECT_EQ(cfg("par.rover.mode.rvs"), "on");

    c.proc("#print,/par/none\r\n");  // own command line
    EXPECT_EQ(c.written().substr(0, 2), "ER");
    c.proc("$print,/par/none\n");  // a command line for ser_a
    EXPECT_EQ(a.written().substr(0, 2), "ER");
    const std::string frame = ">>00Aabcdefghij";
    c.proc(frame.substr(0, 8));  // incomplete: kept for the next chunk
    c.proc(frame.substr(8));
    EXPECT_EQ(world->rtcm3["ser_c"]->all(), "abcdefg");
    EXPECT_EQ(world->rvs["ser_c"]->all(), "#print,/par/none\r\n$print,/par/none\n" + frame);

    c.proc("!QUIT!");
    EXPECT_EQ(c.getMode(), connections::MODE_CMD);
    EXPECT_EQ(cfg("par.rover.mode.rvs"), "off");
}

}  // namespace

namespace {

// Watches the re-initialisation notices of one key while a port runs a command.
struct NoticeWatch {
    explicit NoticeWatch(std::string k) : key(std::move(k)) {
        ConfigUtil::getInstance().getNotificationCenter(eMsgType::SYSTEM, centre);
        centre->addObserver(observer);
    }
    ~NoticeWatch() { centre->removeObserver(observer); }
    void onReinit(const Poco::AutoPtr<SysReinitNotification>& n) {
        if (n->getKey() == key && onNotice)
            onNotice();
    }
    std::string key;
    std::function<void()> onNotice;
    std::shared_ptr<zek::NotificationCenter> centre;
    Poco::NObserver<NoticeWatch, SysReinitNotification> observer{*this, &NoticeWatch::onReinit};
};

// Run at a notice's delivery: another thread runs a command on the port, which finishes only
// when the port's lock is free; notes what the port had written by then.
struct CommandDuringNotice {
    explicit CommandDuringNotice(TestPort& p) : port(p) {}
    ~CommandDuringNotice() {
        if (peer.joinable())
            peer.join();  // a blocked peer goes on once the lock is released
    }
    void operator()() {
        writtenAtNotice = port.written();
        peer = std::thread([this] {
            port.proc("%p%print,/par/none\r\n");
            done.set_value();
        });
        ran = done.get_future().wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    }
    TestPort& port;
    std::string writtenAtNotice = "(no notice)";
    bool ran = false;
    std::promise<void> done;
    std::thread peer;
};

}  // namespace

// A set's notices reach their observers after the port's lock is released (another thread can
// run a command on that port meanwhile) and before its reply, so an answered set has taken effect.
TEST_F(PortTest, NoticesOfACommandArePostedOutsideThePortsLockAndBeforeItsReply) {
    TestPort port("ser_a");
    TestPort other("ser_b");
    NoticeWatch watch("par.dev.ser.b.imode");
    CommandDuringNotice during(port);
    watch.onNotice = [&] { during(); };
    port.proc("%s%set,/par/dev/ser/b/imode,none\r\n");
    if (during.peer.joinable())
        during.peer.join();
    EXPECT_TRUE(during.ran) << "the notice was delivered under the port's lock";
    EXPECT_EQ(during.writtenAtNotice.find("%s%"), std::string::npos) << "the set was answered before its notice";
    EXPECT_NE(port.written().find("RE003%s%"), std::string::npos) << port.written();
    EXPECT_EQ(other.getMode(), connections::MODE_NONE);
    watch.onNotice = nullptr;
    setAndNotify("par.dev.ser.b.imode", "cmd");
}

// What follows a command that changed the port's own mode, in the same read, is taken in the new mode.
TEST_F(PortTest, LinesAfterAModeChangeInOneReadFollowTheNewMode) {
    TestPort port("ser_a");
    port.proc("%s%set,/cur/term/imode,none\r\n%p%print,/par/none\r\n");
    EXPECT_EQ(port.getMode(), connections::MODE_NONE);
    EXPECT_NE(port.written().find("RE003%s%"), std::string::npos) << port.written();
    EXPECT_EQ(port.written().find("%p%"), std::string::npos) << "dropped in mode none: " << port.written();
    setAndNotify("par.dev.ser.a.imode", "cmd");
    EXPECT_EQ(port.getMode(), connections::MODE_CMD);
}

// The session's next time is computed by the job monitor on the print's own notice: that one is
// delivered while the print runs, so the answer holds the time just computed, not the stale one.
TEST_F(PortTest, APrintOfTheNextSessionTimeAnswersWhatItsNoticeComputed) {
    TestPort port("ser_a");
    NoticeWatch watch("par.sess.stat.time.next");
    watch.onNotice = [] {
        ConfigUtil::getInstance().setString("par.sess.stat.time.next", "01d02h03m04s", false);
    };
    port.proc("%n%print,/par/sess/stat/time/next\r\n");
    watch.onNotice = nullptr;
    EXPECT_NE(port.written().find("%n% 01d02h03m04s"), std::string::npos) << port.written();
    ConfigUtil::getInstance().setString("par.sess.stat.time.next", "__d__h__m__s", false);
}

namespace {

// Watches the notices of one class on one centre while a port runs a command.
template <class N>
struct PostWatch {
    explicit PostWatch(eMsgType type) {
        ConfigUtil& config = ConfigUtil::getInstance();
        if (config.getNotificationCenter(type, centre) != 0 || !centre) {
            centre = std::make_shared<zek::NotificationCenter>();
            config.setNotificationCenter(type, centre);
        }
        centre->addObserver(observer);
    }
    ~PostWatch() { centre->removeObserver(observer); }
    void onPost(const Poco::AutoPtr<N>&) {
        ++posted;
        if (onNotice)
            onNotice();
    }
    int posted = 0;
    std::function<void()> onNotice;
    std::shared_ptr<zek::NotificationCenter> centre;
    Poco::NObserver<PostWatch, N> observer{*this, &PostWatch::onPost};
};

}  // namespace

// A receiver message that a command makes (the event mark "==") reaches the terminals after the
// issuing port's lock is released: another command on that port runs meanwhile.
TEST_F(PortTest, AReceiverMessageOfACommandIsPostedOutsideThePortsLock) {
    TestPort port("ser_a");
    PostWatch<ZekNotification<184>> watch(eMsgType::ZEK);
    CommandDuringNotice during(port);
    watch.onNotice = [&] { during(); };
    port.proc("%e%event,mark\r\n");
    if (during.peer.joinable())
        during.peer.join();
    EXPECT_EQ(watch.posted, 1);
    EXPECT_TRUE(during.ran) << "the message was posted under the port's lock";
    EXPECT_EQ(during.writtenAtNotice.find("%e%"), std::string::npos) << "the event was answered before its message";
    EXPECT_NE(port.written().find("%e%"), std::string::npos) << port.written();
    watch.onNotice = nullptr;
}
