/*
 * Runs the start-up probe against a scripted TCP server on the loopback address and checks its
 * result and the exact bytes it sends. Each test writes the server's port into the shared
 * configuration first, since the probe reads its target from there. A server thread collects what
 * arrived, and the test reads it only after that thread has been joined.
 */
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "config/ConfigUtil.h"
#include "mosaicSubsystem/MosaicControllerSubsystem.h"
#include "platform/RootPath.h"

namespace {

// A module's command port: answers each connection's login with the next greeting of the list.
class FakeModule {
public:
    // Port 0 lets the system choose a free port, which port() then reports.
    explicit FakeModule(std::vector<std::string> greetings)
        : _server(Poco::Net::SocketAddress("127.0.0.1", 0)), _greetings(std::move(greetings)) {
        // Started in the body, when all members exist: serve() uses _received, which is declared
        // after _thread.
        _thread = std::thread([this] { serve(); });
    }
    ~FakeModule() {
        _server.close();
        if (_thread.joinable()) {
            _thread.join();
        }
    }
    int port() const { return _server.address().port(); }
    // What each connection sent, once every greeting has been served.
    std::vector<std::string> received() {
        // The join makes reading _received possible without a lock. It waits for one connection
        // per greeting, so call it only after the probe has made them all.
        if (_thread.joinable()) {
            _thread.join();
        }
        return _received;
    }

private:
    void serve() {
        for (const auto& greeting : _greetings) {
            Poco::Net::StreamSocket peer;
            try {
                peer = _server.acceptConnection();
            } catch (...) {
                return;
            }
            // A client that never ends its line holds the thread for two seconds per read at most;
            // the bytes that did arrive are still recorded.
            peer.setReceiveTimeout(Poco::Timespan(2, 0));
            std::string bytes = readUntilLf(peer);
            peer.sendBytes(greeting.data(), static_cast<int>(greeting.size()));
            // After this greeting the probe sends its reset command on the same connection, so a
            // second line belongs to the same entry.
            if (greeting.find("SUF") != std::string::npos) {
                bytes += readUntilLf(peer);
            }
            _received.push_back(bytes);
        }
    }
    // Reads one byte at a time so that nothing beyond the line feed is taken from a following
    // command.
    static std::string readUntilLf(Poco::Net::StreamSocket& peer) {
        std::string text;
        char c = 0;
        try {
            while (peer.receiveBytes(&c, 1) == 1) {
                text += c;
                if (c == '\n') {
                    break;
                }
            }
        } catch (...) {
        }
        return text;
    }

    Poco::Net::ServerSocket _server;
    std::vector<std::string> _greetings;
    std::thread _thread;
    std::vector<std::string> _received;
};

// The configuration is one store for all tests here, so a key changed by one test keeps its value
// in the next.
class WaitForMosaicTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static testsupport::TempDir dir{"waitformosaic"};
        // The store creates its folders under the root folder: keep them inside the test's own.
        platform::setRootDirForTesting(dir.path());
        const std::string app = dir / "AppFwConfig.xml";
        testsupport::writeFile(app,
                               "<config><mosaic_config><mosaic_present>true</mosaic_present><IP>127.0.0.1</IP>"
                               "<mosaic_ctrl_port><number>1</number></mosaic_ctrl_port>"
                               "<probe_retry_wait_ms>0</probe_retry_wait_ms>"
                               "<probe_reset_wait_ms>0</probe_reset_wait_ms>"
                               "<login><first_password>pw1</first_password>"
                               "<second_password>pw2</second_password></login>"
                               "</mosaic_config></config>");
        ASSERT_EQ(ConfigUtil::getInstance().ConfigInitialize(app), 0);
    }
    static void set(const std::string& key, const std::string& value) {
        ASSERT_EQ(ConfigUtil::getInstance().setString(key, value, false), 0) << key;
    }
};

TEST_F(WaitForMosaicTest, AbsentModuleIsNotProbed) {
    set("mosaic_config.mosaic_present", "off");
    set("mosaic_config.mosaic_ctrl_port.number", std::to_string(testsupport::freeLoopbackPort()));
    // Nothing listens on this port, so 0 can only mean that no connection was tried; a module
    // marked present gives 4 in the last test.
    EXPECT_EQ(MosaicControllerSubsystem::WaitForMosaic(), 0);
    set("mosaic_config.mosaic_present", "on");
}

TEST_F(WaitForMosaicTest, LogsInAndAcceptsTheGreeting) {
    FakeModule module({"IP10>\r\n"});
    set("mosaic_config.mosaic_ctrl_port.number", std::to_string(module.port()));
    EXPECT_EQ(MosaicControllerSubsystem::WaitForMosaic(), 0);
    EXPECT_EQ(module.received(), std::vector<std::string>{"login, admin, pw1, RxAdmin, pw2\r\r\n"});
}

TEST_F(WaitForMosaicTest, ModuleWaitingForFirmwareIsResetAndProbedAgain) {
    FakeModule module({"Ready for SUF download\r\n", "IP10>\r\n"});
    set("mosaic_config.mosaic_ctrl_port.number", std::to_string(module.port()));
    EXPECT_EQ(MosaicControllerSubsystem::WaitForMosaic(), 0);
    auto received = module.received();
    ASSERT_EQ(received.size(), 2u);
    // Login and reset arrive on the first connection and are joined in one entry; the second entry
    // comes from the new probe.
    EXPECT_EQ(received[0], "login, admin, pw1, RxAdmin, pw2\r\r\nerst, soft, none\r\r\n");
}

TEST_F(WaitForMosaicTest, UnreachableModuleFailsAfterItsTries) {
    set("mosaic_config.mosaic_ctrl_port.number", std::to_string(testsupport::freeLoopbackPort()));
    EXPECT_EQ(MosaicControllerSubsystem::WaitForMosaic(), 4);
}

}  // namespace
