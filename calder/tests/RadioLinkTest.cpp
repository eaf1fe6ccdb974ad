// The radio link over TCP and on a pty, the drivers against the stand-in radio, and the modem
// configuration files.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "LogCapture.h"
#include "ModemAlinco.h"
#include "ModemAlincoXE9030EP.h"
#include "ModemSatel.h"
#include "ModemUtils.h"
#include "radiosim/RadioSim.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

fs::path scratch(const std::string& name) {
    fs::path dir = fs::temp_directory_path() / ("calder-radio-" + std::to_string(::getpid()) + "-" + name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// A loopback peer that accepts one connection and runs a script on it.
class LoopbackPeer {
  public:
    explicit LoopbackPeer(std::function<void(int)> script) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listener_, 1);
        socklen_t len = sizeof a;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this, script] {
            const int c = ::accept(listener_, nullptr, nullptr);
            if (c >= 0) {
                script(c);
                while (!done_) {
                    std::this_thread::sleep_for(10ms);
                }
                ::close(c);
            }
        });
    }
    ~LoopbackPeer() {
        done_ = true;
        thread_.join();
        ::close(listener_);
    }
    std::string address() const { return "tcp:127.0.0.1:" + std::to_string(port_); }

  private:
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

std::string readLine(int fd) {
    std::string line;
    char c = 0;
    while (::read(fd, &c, 1) == 1) {
        line += c;
        if (c == '\n') {
            break;
        }
    }
    return line;
}

void send(int fd, const std::string& s) { ASSERT_EQ(::write(fd, s.data(), s.size()), static_cast<ssize_t>(s.size())); }

TEST(RadioLink, TcpAnswerInTwoPartsAndSilence) {
    std::atomic<bool> secondSent{false};
    LoopbackPeer peer([&](int c) {
        EXPECT_EQ(readLine(c), "SL%B?\r\n");
        send(c, "96");
        std::this_thread::sleep_for(500ms);
        send(c, "00\r\n");
        secondSent = true;
        EXPECT_EQ(readLine(c), "quiet\r\n");
    });
    AdapterConnection link(peer.address(), 200ms);
    const std::string first = link.writeModemWithResponse("SL%B?\r\n");
    EXPECT_EQ(first, "96");
    while (!secondSent) {
        std::this_thread::sleep_for(10ms);
    }
    std::string rest;
    for (int i = 0; i < 500 && rest.size() < 4; ++i) {
        rest += link.readModem();
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(rest, "00\r\n");
    EXPECT_EQ(link.writeModemWithResponse("quiet\r\n"), "");
    EXPECT_EQ(link.readModem(), "");
}

// A reply that comes after its exchange gave up is dropped, not taken as the next one's.
TEST(RadioLink, ALateAnswerIsNoAnswerToTheNextRequest) {
    LogCapture log;
    std::atomic<bool> gaveUp{false};
    LoopbackPeer peer([&](int c) {
        EXPECT_EQ(readLine(c), "LINK CHAN E05\r\n");
        while (!gaveUp) {
            std::this_thread::sleep_for(5ms);
        }
        send(c, "@00\r\n");
        EXPECT_EQ(readLine(c), "LINK CHAN\r\n");
        send(c, "E05\r\n");
    });
    AdapterConnection link(peer.address(), 200ms);
    EXPECT_EQ(link.writeModemWithResponse("LINK CHAN E05\r\n"), "");
    gaveUp = true;
    pollfd p{link.fd, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 30000), 1);
    EXPECT_EQ(link.writeModemWithResponse("LINK CHAN\r\n"), "E05\r\n");
    EXPECT_EQ(log.count("Stray radio reply dropped (5 bytes)"), 1);
}

TEST(RadioLink, AddressForms) {
    EXPECT_THROW(AdapterConnection("", 200ms), std::runtime_error);
    EXPECT_THROW(AdapterConnection(":::", 200ms), std::runtime_error);
    try {
        AdapterConnection("tcp:not-an-address:19002", 200ms);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Error: Unable connect to tcp port not-an-address19002");
    }
    try {
        AdapterConnection("tcp:127.0.0.1:port", 200ms);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Error: Unable connect to tcp port 127.0.0.10");
    }
    // Keyword case-sensitive, two fields a device path: neither exists here.
    const auto dir = scratch("forms");
    const std::string cwd = fs::current_path();
    fs::current_path(dir);
    EXPECT_THROW(AdapterConnection("TCP:127.0.0.1:1", 200ms), std::runtime_error);
    try {
        AdapterConnection("tcp::1", 200ms);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Error: Unable connect to serial port tcp");
    }
    fs::current_path(cwd);
    LoopbackPeer peer([](int) {});
    const std::string port = peer.address().substr(14);
    AdapterConnection trailing("tcp:127.0.0.1:" + port + "abc", 200ms);
    EXPECT_GE(trailing.fd, 0);
}

TEST(RadioLink, DeviceFormOnAPty) {
    const auto dir = scratch("pty");
    radiosim::RadioSim radio(radiosim::Model::satel, (dir / "radio").string());
    RadioManager link("XE9030P", (dir / "radio").string(), 200ms);
    // No generator for Satel ids on an Alinco frame: a bare line end goes out.
    EXPECT_EQ(link.writeToModem(radio::satelChannelCount, radio::get), "");
    EXPECT_TRUE(radio.waitReceived("\r\n"));
    EXPECT_EQ(link.connection->writeModemWithResponse("SL+++\r\nSL%B?\r\n"), "9600,8,N,1\r\n");
    // An answer in two bursts: the second waits for the next read.
    radio.setSplit(500ms);
    const std::string first = link.connection->writeModemWithResponse("SL%B?\r\n");
    EXPECT_EQ(first, "9600,8");
    std::string rest;
    for (int i = 0; i < 500 && rest.size() < 6; ++i) {
        rest += link.connection->readModem();
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(rest, ",N,1\r\n");
    // A late answer still comes within the time-out.
    radio.setSplit(0ms);
    radio.setDelay(50ms);
    EXPECT_EQ(link.connection->writeModemWithResponse("SL%Z?\r\n"), "3\r\n");
}

// A driver's rig: the stand-in radio on a pty and a link to it in device form.
struct DriverRig {
    fs::path dir;
    radiosim::RadioSim radio;
    std::unique_ptr<RadioManager> link;

    DriverRig(radiosim::Model model, const std::string& modelName, const std::string& name)
        : dir(scratch(name)), radio(model, (dir / "radio").string()) {
        link = std::make_unique<RadioManager>(modelName, (dir / "radio").string(), 200ms);
    }
};

// Stands at a link's place and keeps every write as it was made: a packet socket holds each
// write apart whatever the pace of the reader. Answers "OK" to the lines it is given.
class WriteRecorder {
  public:
    WriteRecorder(AdapterConnection& link, std::vector<std::string> answered)
        : m_answered(std::move(answered)) {
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
            throw std::runtime_error("socketpair");
        }
        ::fcntl(pair[0], F_SETFL, ::fcntl(pair[0], F_GETFL) | O_NONBLOCK);
        ::close(link.fd);
        link.fd = pair[0];
        m_peer = pair[1];
        m_thread = std::thread([this] {
            char buffer[512];
            for (;;) {
                const ssize_t n = ::recv(m_peer, buffer, sizeof buffer, 0);
                if (n <= 0) {
                    return;
                }
                const std::string write(buffer, static_cast<std::size_t>(n));
                {
                    std::lock_guard<std::mutex> guard(m_mutex);
                    m_writes.push_back(write);
                }
                if (std::find(m_answered.begin(), m_answered.end(), write) != m_answered.end()) {
                    ::send(m_peer, "OK\r\n", 4, 0);
                }
            }
        });
    }
    ~WriteRecorder() {
        ::shutdown(m_peer, SHUT_RDWR);
        m_thread.join();
        ::close(m_peer);
    }
    std::vector<std::string> writes() {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_writes;
    }

  private:
    std::vector<std::string> m_answered;
    int m_peer = -1;
    std::mutex m_mutex;
    std::vector<std::string> m_writes;
    std::thread m_thread;
};

TEST(RadioSatelDriver, ConnectsInTheOrderOfWrites) {
    DriverRig rig(radiosim::Model::satel, "SATELTR489", "satel-con");
    ModemSatel driver;
    {
        // The escape goes out one "+" a write, apart from the line that follows it.
        WriteRecorder recorder(*rig.link->connection, {"SL%Z=3\r\n"});
        EXPECT_TRUE(driver.conSettings(rig.link));
        EXPECT_EQ(recorder.writes(),
                  (std::vector<std::string>{"+", "+", "+", "+", "\r\n", "SL+++\r\n", "SL%Z=3\r\n"}));
    }
    rig.link = std::make_unique<RadioManager>("SATELTR489", (rig.dir / "radio").string(), 200ms);
    EXPECT_TRUE(driver.conSettings(rig.link));
    EXPECT_EQ(rig.radio.received(), "++++\r\nSL+++\r\nSL%Z=3\r\n");
    rig.radio.clearReceived();
    EXPECT_TRUE(driver.disconSettings(rig.link));
    EXPECT_TRUE(rig.radio.waitReceived("ATO\r\n"));
    EXPECT_EQ(rig.radio.received(), "SL++O\r\n---\r\nATO\r\n");
    EXPECT_FALSE(rig.radio.commandMode());

    rig.radio.setReply("SL%Z=3", "ERROR");
    EXPECT_FALSE(driver.conSettings(rig.link));
    rig.radio.setSilent(true);
    EXPECT_FALSE(driver.conSettings(rig.link));
    rig.radio.setSilent(false);
    rig.radio.setReply("SL%Z=3", "OK");
    EXPECT_TRUE(driver.reset(rig.link));
    EXPECT_TRUE(rig.radio.commandMode());
}

TEST(RadioSatelDriver, FieldsChannelsAndAddresses) {
    DriverRig rig(radiosim::Model::satel, "SATELTR489", "satel-fields");
    ModemSatel driver;
    ASSERT_TRUE(driver.conSettings(rig.link));
    rig.radio.setChannelCount(3);
    EXPECT_EQ(driver.getChannelsList(rig.link),
              "1,438.125,438.125,12.5,1000|2,438.125,438.125,12.5,1000|3,438.125,438.125,12.5,1000|");
    rig.radio.setChannelCount(0);
    EXPECT_EQ(driver.getChannelsList(rig.link), "null");
    rig.radio.setReply("SL$C?", "12abc");
    rig.radio.setChannelCount(12);
    EXPECT_NE(driver.getChannelsList(rig.link), "null");
    rig.radio.setReply("SL$C?", "none");
    EXPECT_EQ(driver.getChannelsList(rig.link), "null");

    rig.radio.clearReceived();
    auto r = driver.radioInfo(rig.link, "SL#A=00AA\r\n", "tx1");
    EXPECT_EQ(r->getResponse().sgsId, "RE");
    EXPECT_TRUE(rig.radio.waitReceived("SL**>\r\n"));
    EXPECT_NE(rig.radio.received().find("SL#A?\r\nSL#A=0001,0002,00AA,0004\r\n"), std::string::npos);
    rig.radio.clearReceived();
    driver.setRxTx(rig.link, "SL#A=00BB", "rx3");
    EXPECT_NE(rig.radio.received().find("SL#A=,,,\r\n"), std::string::npos);
    // The radio's own addresses go back out only when they are plain text.
    for (const char* addresses : {"0001,#OFF#,0003,0004", "0001,00\r\nSL++O,0003,0004"}) {
        rig.radio.setReply("SL#A?", addresses);
        rig.radio.clearReceived();
        EXPECT_EQ(driver.setRxTx(rig.link, "SL#A=00BB", "tx1"), "") << addresses;
        EXPECT_EQ(rig.radio.received().find("SL#A="), std::string::npos) << rig.radio.received();
    }
    rig.radio.setReply("SL#A?", "0001,0002,0003,0004");
    rig.radio.clearReceived();
    EXPECT_NE(driver.setRxTx(rig.link, "SL#A=00BB", "tx1"), "");
    EXPECT_NE(rig.radio.received().find("SL#A=0001,0002,00BB,0004\r\n"), std::string::npos)
        << rig.radio.received();

    rig.radio.clearReceived();
    EXPECT_NE(driver.saveChannelAsDef(rig.link, "SL$F=2\r\n").find("OK"), std::string::npos);
    EXPECT_EQ(rig.radio.received(), "SL$F=2\r\n\r\nSL$D=2\r\n\r\n");

    rig.radio.clearReceived();
    r = driver.radioInfo(rig.link, "SL%B?\r\n", "a/b/brate");
    EXPECT_EQ(r->getResponse().text(), "9600");
    EXPECT_TRUE(rig.radio.waitReceived("SL**>\r\n"));
    rig.radio.clearReceived();
    r = driver.radioInfo(rig.link, "print,modem/fh/power\r\n", "modem/fhpower");
    EXPECT_EQ(r->getResponse().text(), "0");
    r = driver.radioInfo(rig.link, "print,modem/fh/base\r\n", "x/fhbase");
    EXPECT_EQ(r->getResponse().text(), "5");
    EXPECT_EQ(rig.radio.received().find("SL**>"), std::string::npos);

    std::unique_ptr<RadioManager> none;
    EXPECT_EQ(driver.radioInfo(none, "SL%B?\r\n", "brate")->getResponse().sgsId, "ER");
    EXPECT_EQ(driver.radioInfo(rig.link, "SL%B?\r\n", "///")->getResponse().sgsId, "ER");
    EXPECT_FALSE(driver.conSettings(none));
    EXPECT_FALSE(driver.reset(none));
    EXPECT_EQ(driver.getChannelsList(none), "null");
    EXPECT_EQ(driver.setRxTx(none, "SL#A=1", "tx1"), "");
    EXPECT_EQ(driver.saveChannelAsDef(none, "SL$F=1"), "");
}

TEST(RadioAlincoDrivers, CommandModeAttemptsAndReset) {
    for (const auto model : {radiosim::Model::xe9030p, radiosim::Model::xe9030ep}) {
        const bool ep = model == radiosim::Model::xe9030ep;
        DriverRig rig(model, ep ? "XE9030EP" : "XE9030P", ep ? "ep" : "p");
        std::unique_ptr<IModem> driver;
        if (ep) {
            driver = std::make_unique<ModemAlincoXE9030EP>();
        } else {
            driver = std::make_unique<ModemAlinco>();
        }
        rig.radio.setReply("++++", "", 2);
        EXPECT_TRUE(driver->conSettings(rig.link));
        EXPECT_EQ(rig.radio.received(), "++++\r\n++++\r\n++++\r\n");
        EXPECT_TRUE(rig.radio.commandMode());
        auto r = driver->radioInfo(rig.link, "LINK CHAN\r\n", "modem/channel");
        EXPECT_EQ(r->getResponse().text(), "12");
        r = driver->radioInfo(rig.link, "LINK NONE\r\n", "x");
        EXPECT_EQ(r->getResponse().sgsId, "ER");

        rig.radio.clearReceived();
        EXPECT_TRUE(driver->reset(rig.link));
        EXPECT_EQ(rig.radio.received(), "LINK RST\r\n++++\r\n");
        EXPECT_TRUE(rig.radio.commandMode());
        EXPECT_TRUE(driver->disconSettings(rig.link));
        EXPECT_FALSE(rig.radio.commandMode());

        // A silent radio is given a few reply time-outs in all, not twenty attempts of one each.
        rig.radio.clearReceived();
        rig.radio.setSilent(true);
        EXPECT_FALSE(driver->conSettings(rig.link));
        const std::string sent = rig.radio.received();
        std::size_t switches = 0;
        for (auto at = sent.find("++++\r\n"); at != std::string::npos; at = sent.find("++++\r\n", at + 1)) ++switches;
        EXPECT_GE(switches, 1u) << sent;
        EXPECT_LE(switches, 3u) << sent;
        EXPECT_EQ(sent.size(), switches * 6) << sent;
        EXPECT_TRUE(driver->disconSettings(rig.link));

        std::unique_ptr<RadioManager> none;
        EXPECT_FALSE(driver->reset(none));
        EXPECT_FALSE(driver->conSettings(none));
        EXPECT_FALSE(driver->disconSettings(none));
        EXPECT_EQ(driver->radioInfo(none, "x\r\n", "x")->getResponse().sgsId, "ER");
    }
}

struct McfFile {
    fs::path path;
    explicit McfFile(const std::string& text) : path(scratch("mcf") / "radio.mcf") { std::ofstream(path) << text; }
};

std::string mcf(const std::string& version, const std::string& body) {
    return "<MCF" + (version.empty() ? std::string() : " Version=\"" + version + "\"") + ">" + body + "</MCF>";
}

const std::string oneChannel =
    "<CallSign>ABC1</CallSign><Channels><Channel Number=\"1\" Frequency=\"438125000\" Spacing=\"12500\" "
    "Power=\"500\"/></Channels>";

TEST(RadioMcf, Examples) {
    using V = std::vector<std::string>;
    EXPECT_EQ(getLoadMcfCmds(McfFile(mcf("1.0", oneChannel)).path, "SATELTR489"),
              (V{"SL$C=0\r\n", "SL$C=1\r\n", "SL$L=I0,N1,FT438.125000,FR438.125000,W12.500,P500\r\n",
                 "SL@C=1,15,ABC1\r\n"}));
    EXPECT_EQ(getLoadMcfCmds(McfFile(mcf("1.1", oneChannel)).path, "SATELTR489"),
              (V{"SL$C=0\r\n", "SL$C=0\r\n", "SL@C=1,15,ABC1\r\n"}));
    const std::string noCall =
        "<Channels><Channel Number=\"1\" Frequency=\"438.125\" Spacing=\"12500\" Power=\"500\"/>"
        "<Channel Number=\"2\" Frequency=\"438125000\" Spacing=\"12500\" Power=\"abc\"/>"
        "<Channel Number=\"3\" Frequency=\"-5\" Spacing=\"12500\" Power=\"1\"/>"
        "<Channel Number=\"4\" TXFrequency=\"1\" Frequency=\"99999999999\" Spacing=\"1\" Power=\"1\"/>"
        "<Channel Number=\"5\" Frequency=\"400000000\" Spacing=\"25000\" Power=\"1\"/></Channels>"
        "<CallSign>LATE</CallSign>";
    EXPECT_EQ(getLoadMcfCmds(McfFile(mcf("1.2", "<Channels><Channel Number=\"1\" TXFrequency=\"438125000\" "
                                                "RXFrequency=\"438000000\" Spacing=\"6250\" Power=\"1\"/></Channels>"))
                                 .path,
                             "SATELTR489"),
              (V{"SL$C=0\r\n", "SL$C=1\r\n", "SL$L=I0,N1,FT438.125000,FR438.000000,W6.250,P1\r\n",
                 "SL@C=0,15,ABCDEF\r\n"}));
    EXPECT_EQ(getLoadMcfCmds(McfFile(mcf("1.0", noCall)).path, "SATELTR489"),
              (V{"SL$C=0\r\n", "SL$C=2\r\n", "SL$L=I0,N1,FT0.000438,FR0.000438,W12.500,P500\r\n",
                 "SL$L=I1,N5,FT400.000000,FR400.000000,W25.000,P1\r\n", "SL@C=0,15,ABCDEF\r\n"}));
    EXPECT_EQ(getLoadMcfCmds(McfFile(mcf("1.0", oneChannel)).path, "XE9030P"), V(4, "\r\n"));
    EXPECT_EQ(getLoadMcfCmds(McfFile(mcf("1.0", oneChannel + oneChannel)).path, "SATELTR489").size(), 8U);
    for (const auto& refused : {mcf("2.0", oneChannel), mcf("", oneChannel), std::string("<MCF"), std::string(""),
                                mcf("1.0", "<CallSign>ABC</CallSign>")}) {
        EXPECT_TRUE(getLoadMcfCmds(McfFile(refused).path, "SATELTR489").empty()) << refused;
    }
    EXPECT_TRUE(getLoadMcfCmds("/nonexistent/radio.mcf", "SATELTR489").empty());
    EXPECT_TRUE(isCallSignCMD("SL@C=1,15,ABC1\r\n"));
    EXPECT_FALSE(isCallSignCMD("SL$C=1\r\n"));
}

TEST(RadioMcf, CallSignThatWouldEscapeTheBridgeIsRefused) {
    for (const char* sign : {"AB&#10;print,/par", "AB,CD", "#OFF#", "!QUIT!", "A&#1;B", "caf\xc3\xa9"}) {
        const std::string body = std::string("<CallSign>") + sign + "</CallSign>" + oneChannel.substr(25);
        EXPECT_TRUE(getLoadMcfCmds(McfFile(mcf("1.0", body)).path, "SATELTR489").empty()) << sign;
    }
    const std::string fine = std::string("<CallSign>OH2 AB-1/x</CallSign>") + oneChannel.substr(25);
    EXPECT_EQ(getLoadMcfCmds(McfFile(mcf("1.0", fine)).path, "SATELTR489").back(), "SL@C=1,15,OH2 AB-1/x\r\n");
}

}  // namespace
