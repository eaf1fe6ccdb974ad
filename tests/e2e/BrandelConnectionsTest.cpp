// Brandel's ports over loopback: TCP login and its refusals, the login-free loopback terminal,
// and a serial line on a pseudo-terminal that switches input modes and escapes back.
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "mcusim/SimulatedMcu.h"
#include "mcusim/SimulatorServer.h"

namespace {

using namespace std::chrono_literals;
using testsupport::readFile;

// Reads from one source until a text arrives, the source ends or the limit passes.
class Reader {
  public:
    virtual ~Reader() = default;
    std::string readUntil(const std::string& text, std::chrono::milliseconds limit = 10000ms) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (received.find(text) == std::string::npos && !ended && std::chrono::steady_clock::now() < end) {
            readSome();
        }
        return received;
    }
    bool waitEnded(std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!ended && std::chrono::steady_clock::now() < end) readSome();
        return ended;
    }
    std::string received;
    bool ended = false;

  protected:
    virtual void readSome() = 0;
};

class TcpClient : public Reader {
  public:
    explicit TcpClient(int port) {
        socket.connect(Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(port)), Poco::Timespan(5, 0));
        socket.setReceiveTimeout(Poco::Timespan(0, 200000));
    }
    void send(const std::string& text) { socket.sendBytes(text.data(), static_cast<int>(text.size())); }
    void login(const std::string& password) {
        readUntil("Login: ");
        send("\r\n");  // no login name, as the web back end logs in
        readUntil("Password: ");
        send(password + "\r\n");
    }

  private:
    void readSome() override {
        char buffer[4096];
        try {
            const int n = socket.receiveBytes(buffer, sizeof buffer);
            if (n <= 0) {
                ended = true;
            } else {
                received.append(buffer, static_cast<std::size_t>(n));
            }
        } catch (const Poco::TimeoutException&) {
        } catch (const Poco::Exception&) {
            ended = true;
        }
    }
    Poco::Net::StreamSocket socket;
};

// The receiver's side linked under the root folder's /dev.
class PtyLine : public Reader {
  public:
    explicit PtyLine(const std::string& link) {
        char name[256];
        if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) throw std::runtime_error("openpty");
        std::filesystem::create_symlink(name, link);
    }
    ~PtyLine() override {
        ::close(master);
        ::close(slave);
    }
    void send(const std::string& text) { ASSERT_EQ(::write(master, text.data(), text.size()), ssize_t(text.size())); }

  private:
    void readSome() override {
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 100) > 0 && (p.revents & POLLIN)) {
            char buffer[4096];
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n > 0) received.append(buffer, static_cast<std::size_t>(n));
        }
    }
    int master = -1;
    int slave = -1;
};

class BrandelConnectionsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root = dir / "root";
        tcpPort = testsupport::freeLoopbackPort();
        loopPort = testsupport::freeLoopbackPort();
        testsupport::makeRoot(root, {"--no-module", "--shell-port", std::to_string(testsupport::freeLoopbackPort()),
                                     "--tcp-port", std::to_string(tcpPort), "--tcp-loop-port",
                                     std::to_string(loopPort), "--tcp-password", kPassword,
                                     "--tcp-login-timeout", "1"});
        config = root + "/home/root/config";
        // Serial line a on a pseudo-terminal.
        line = std::make_unique<PtyLine>(root + "/dev/ttyS1");
        std::string tolk = readFile(config + "/TolkConfig.xml");
        const auto at = tolk.find("<dev>");
        ASSERT_NE(at, std::string::npos);
        tolk.insert(at + 5,
                    "<ser><a><addr>/dev/ttyS1</addr><imode>cmd</imode><echo>/dev/null</echo><dup></dup><dtp></dtp>"
                    "<rate>115200</rate><bits>8</bits><rtscts>off</rtscts><parity>N</parity><stops>1</stops>"
                    "</a></ser>");
        testsupport::writeFile(config + "/TolkConfig.xml", tolk);

        mcuServer = std::make_unique<mcusim::SimulatorServer>(mcu, root + "/dev/spidev1.0", root + "/dev/i2c-1");
        mcuServer->start();
        brandel = std::make_unique<testsupport::ChildProcess>(
            std::vector<std::string>{BRANDEL_PATH, "--config", config + "/AppFwConfig.xml", "--tolkConfig",
                                     config + "/TolkConfig.xml", "--tolkPersistConfig",
                                     config + "/TolkPersistConfig.xml"},
            std::map<std::string, std::string>{
                {"ZEK_ROOT", root}, {"ASAN_OPTIONS", "detect_leaks=0"}, {"ZEK_MCU_WAIT_SCALE", "0"}},
            dir.path());
        ASSERT_TRUE(brandel->waitForOutput("Main setup complete time", 60s)) << brandel->out() << brandel->err();
    }

    void TearDown() override {
        if (brandel) {
            brandel->signal(SIGTERM);
            EXPECT_EQ(brandel->wait(30s), SIGTERM);
        }
    }

    static constexpr const char* kPassword = "e2e-secret";
    testsupport::TempDir dir{"brandelports"};
    std::string root;
    std::string config;
    int tcpPort = 0;
    int loopPort = 0;
    std::unique_ptr<PtyLine> line;
    mcusim::SimulatedMcu mcu;
    std::unique_ptr<mcusim::SimulatorServer> mcuServer;
    std::unique_ptr<testsupport::ChildProcess> brandel;
};

TEST_F(BrandelConnectionsTest, TcpLoginAcceptsRefusesAndTimesOut) {
    TcpClient good(tcpPort);
    good.login(kPassword);
    EXPECT_NE(good.readUntil("%\r\n").find("%Logged in on /dev/tcp/a%"), std::string::npos) << good.received;
    good.send("%t1%print,/par/none\r\n");
    EXPECT_NE(good.readUntil("%t1%").find("ER"), std::string::npos) << good.received;
    // The stored clear password was replaced by its hash at the first login (the file is written
    // within the store's flush interval).
    const auto flushEnd = std::chrono::steady_clock::now() + 10s;
    while (readFile(config + "/TolkConfig.xml").find(kPassword) != std::string::npos &&
           std::chrono::steady_clock::now() < flushEnd) {
        std::this_thread::sleep_for(100ms);
    }
    const std::string stored = readFile(config + "/TolkConfig.xml");
    EXPECT_EQ(stored.find(kPassword), std::string::npos);
    EXPECT_NE(stored.find("<pass>$"), std::string::npos);

    for (const std::string wrong : {"not-it", ""}) {
        TcpClient bad(tcpPort);
        bad.login(wrong);
        EXPECT_TRUE(bad.waitEnded(10s)) << wrong;
        EXPECT_NE(bad.received.find("Incorrect"), std::string::npos) << wrong << ": " << bad.received;
        EXPECT_EQ(bad.received.find("Logged in"), std::string::npos) << wrong;
    }

    TcpClient silent(tcpPort);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(silent.waitEnded(10s));
    EXPECT_EQ(silent.received, "Login: ");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);  // the configured second, not the default half minute

    // The loopback terminal needs no login.
    TcpClient local(loopPort);
    local.send("%t2%print,/par/none\r\n");
    EXPECT_NE(local.readUntil("%t2%").find("ER"), std::string::npos) << local.received;
}

TEST_F(BrandelConnectionsTest, SerialLineSwitchesToCorrectionsAndEscapesBack) {
    line->send("%s1%print,/par/none\r\n");
    EXPECT_NE(line->readUntil("%s1%").find("ER"), std::string::npos) << line->received;

    line->send("%s2%set,/par/dev/ser/a/imode,rtcm3\r\n");
    EXPECT_NE(line->readUntil("%s2%").find("RE"), std::string::npos) << line->received;
    // In correction mode a command line is data: no reply.
    line->received.clear();
    line->send(std::string("\xd3\x00\x02\x01\x02", 5) + "%s3%print,/par/none\r\n");
    EXPECT_EQ(line->readUntil("%s3%", 1500ms), "");

    line->send("!QUIT!");
    line->send("%s4%print,/par/none\r\n");
    EXPECT_NE(line->readUntil("%s4%").find("ER"), std::string::npos) << line->received;
}

}  // namespace
