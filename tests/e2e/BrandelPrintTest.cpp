// print over a TCP terminal of Brandel: log in, read values, branches and the whole tree.
#include <signal.h>

#include <chrono>
#include <memory>
#include <string>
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

class BrandelPrintTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root = dir / "root";
        tcpPort = testsupport::freeLoopbackPort();
        testsupport::makeRoot(root, {"--no-module", "--shell-port", std::to_string(testsupport::freeLoopbackPort())});
        config = root + "/home/root/config";
        // One TCP terminal with a login; the clear password is hashed by the receiver.
        std::string tolk = readFile(config + "/TolkConfig.xml");
        const auto at = tolk.find("<net>");
        ASSERT_NE(at, std::string::npos);
        tolk.insert(at + 5, "<tcp><port>" + std::to_string(tcpPort) +
                                "</port><login>admin</login><pass>e2e-pw</pass></tcp>");
        testsupport::writeFile(config + "/TolkConfig.xml", tolk);
        // The product description's user id, which /par/UserID prints (a whole /par fails without it).
        std::string app = readFile(config + "/AppFwConfig.xml");
        const auto toml = app.find("<product_toml>");
        ASSERT_NE(toml, std::string::npos);
        app.insert(toml + 14, "<id><user_id>17</user_id></id>");
        testsupport::writeFile(config + "/AppFwConfig.xml", app);
        mcuServer =
            std::make_unique<mcusim::SimulatorServer>(mcu, root + "/dev/spidev1.0", root + "/dev/i2c-1");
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

    // Reads until the text has arrived; what was read, or what came before the time-out.
    std::string readUntil(const std::string& text) {
        const auto end = std::chrono::steady_clock::now() + 30s;
        while (received.find(text) == std::string::npos && std::chrono::steady_clock::now() < end) {
            char buffer[4096];
            int n = 0;
            try {
                n = socket->receiveBytes(buffer, sizeof buffer);
            } catch (const Poco::TimeoutException&) {
                continue;
            }
            if (n <= 0) {
                break;
            }
            received.append(buffer, static_cast<std::size_t>(n));
        }
        const auto found = received.find(text);
        if (found == std::string::npos) {
            return received;
        }
        std::string head = received.substr(0, found + text.size());
        received.erase(0, found + text.size());
        return head;
    }

    void send(const std::string& line) { socket->sendBytes(line.data(), static_cast<int>(line.size())); }

    void login() {
        socket = std::make_unique<Poco::Net::StreamSocket>(
            Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(tcpPort)));
        socket->setReceiveTimeout(Poco::Timespan(1, 0));
        ASSERT_NE(readUntil("Login: ").find("Login: "), std::string::npos) << received << brandel->out() << brandel->err();
        send("admin\r\n");
        ASSERT_NE(readUntil("Password: ").find("Password: "), std::string::npos) << received;
        send("e2e-pw\r\n");
        ASSERT_NE(readUntil("%Logged in on ").find("%Logged in on "), std::string::npos) << received;
        readUntil("\r\n");
    }

    // One command and its whole answer: the reply frames up to the marker command's reply.
    std::string ask(const std::string& line) {
        send(line + "\r\n%end%print,/par/power\r\n");
        std::string answer = readUntil("%end% on\r\n");
        const auto marker = answer.rfind("RE");
        return marker == std::string::npos ? answer : answer.substr(0, marker);
    }

    testsupport::TempDir dir{"brandelprint"};
    std::string root;
    std::string config;
    int tcpPort = 0;
    mcusim::SimulatedMcu mcu;
    std::unique_ptr<mcusim::SimulatorServer> mcuServer;
    std::unique_ptr<testsupport::ChildProcess> brandel;
    std::unique_ptr<Poco::Net::StreamSocket> socket;
    std::string received;
};

TEST_F(BrandelPrintTest, PrintsValuesBranchesErrorsAndTheWholeTree) {
    login();
    EXPECT_EQ(ask("%a%print,/par/com/c/id"), "RE022%a% /dev/modem/a;SATEL|TR4+@115200\r\n");
    EXPECT_EQ(ask("%b%print,com/c/id:on"), "RE02F%b%/par/com/c/id=/dev/modem/a;SATEL|TR4+@115200\r\n");
    EXPECT_EQ(ask("%c%print,/par/rcvx"), "ER01B%c%{3,,wrong 1st parameter}\r\n");
    EXPECT_EQ(ask("%d%print,/par/stat:on"), "RE01F%d%/par/stat={fsinit={100,100}}\r\n");

    // The whole tree: every frame a reply of its own, the secret TCP password nowhere.
    const std::string all = ask("%e%print,/:on");
    EXPECT_EQ(all.rfind("RE", 0), 0u) << all;
    EXPECT_NE(all.find("par={UserID=17,"), std::string::npos) << all;
    EXPECT_NE(all.find("com={c={id=/dev/modem/a;SATEL|TR4+@115200}}"), std::string::npos) << all;
    EXPECT_EQ(all.find("ER"), std::string::npos) << all;
    EXPECT_EQ(all.find("e2e-pw"), std::string::npos);
    EXPECT_EQ(all.find("pass"), std::string::npos);
}

}  // namespace
