#include "dtpserver/dtpserver.h"

#include <string>

#include <gtest/gtest.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Util/Application.h>

#include "config/tests/ConfigTestSupport.h"

namespace {

class TestApp : public Poco::Util::Application {};

int freePort() {
    Poco::Net::ServerSocket probe(Poco::Net::SocketAddress("127.0.0.1", 0));
    return probe.address().port();
}

// Sends one command line and reads the reply until the server closes the transfer.
std::string exchange(int port, const std::string& line) {
    Poco::Net::StreamSocket s(Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(port)));
    s.setReceiveTimeout(Poco::Timespan(60, 0));
    s.sendBytes(line.data(), static_cast<int>(line.size()));
    std::string reply;
    char buffer[256];
    for (int n; (n = s.receiveBytes(buffer, sizeof buffer)) > 0;)
        reply.append(buffer, static_cast<std::size_t>(n));
    return reply;
}

}  // namespace

// The accept loop sleeps until a transfer comes, one ends or the server stops: more transfers
// one after another than may run at once are all served, and the stop ends a waiting loop.
TEST(DtpServer, ServesTransfersOneAfterAnotherAndStopsWhileWaiting) {
    const int port = freePort();
    ASSERT_TRUE(configtest::loadProcessStore(
        "dtp", configtest::xml(""),
        configtest::xml("<velcor_config><dtp_port>" + std::to_string(port) + "</dtp_port></velcor_config>")));
    TestApp app;
    dtpserver server;
    server.initialize(app);
    for (int i = 0; i < 12; ++i) {
        const std::string reply = exchange(port, "\r\n");
        ASSERT_EQ(reply.rfind("ERROR: ", 0), 0u) << "transfer " << i << ": " << reply;
        ASSERT_EQ(reply.find("too many"), std::string::npos) << "transfer " << i;
    }
    server.uninitialize();
    EXPECT_THROW(exchange(port, "\r\n"), Poco::Exception) << "no longer listening";
}
