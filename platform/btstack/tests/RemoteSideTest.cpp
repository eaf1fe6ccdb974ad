#include "btstack/RemoteSide.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "HeldLoopbackPort.h"

using platform::bt::RemoteSide;
using platform::bt::StandInStack;

namespace {

// A stack whose loop runs, with one RFCOMM service on channel 1 that accepts every connection and
// keeps what arrives.
struct RemoteFixture : ::testing::Test {
    RemoteFixture() {
        loop = std::thread([this] { stack.btstack_run_loop_execute(); });
        stack.waitUntilRunning();
        stack.rfcomm_register_service(
            [this](std::uint8_t type, std::uint16_t, const std::uint8_t* packet, std::uint16_t size) {
                if (type == platform::bt::RFCOMM_DATA_PACKET) {
                    std::lock_guard<std::mutex> g(mutex);
                    received.insert(received.end(), packet, packet + size);
                } else if (size >= 1 && packet[0] == platform::bt::RFCOMM_EVENT_CAN_SEND_NOW) {
                    ++canSend;
                } else if (size >= 11 && packet[0] == platform::bt::RFCOMM_EVENT_INCOMING_CONNECTION) {
                    stack.rfcomm_accept_connection(static_cast<std::uint16_t>(packet[9] | packet[10] << 8));
                }
            },
            1, 990);
    }
    ~RemoteFixture() override {
        side.stop();
        stack.btstack_run_loop_trigger_exit();
        loop.join();
    }
    std::string receivedText() {
        std::lock_guard<std::mutex> g(mutex);
        return std::string(received.begin(), received.end());
    }

    StandInStack stack;
    std::thread loop;
    RemoteSide side{stack};
    std::mutex mutex;
    std::vector<std::uint8_t> received;
    std::atomic<int> canSend{0};
};

// A phone that stalls grants no send until it gives credits: each credit lets one frame through,
// and "off" lets everything through again.
TEST_F(RemoteFixture, APhoneThatStallsTakesOnlyTheFramesItGivesCreditsFor) {
    const std::string opened = side.execute("connect 11:22:33:44:55:66 1");
    ASSERT_EQ(opened.substr(0, 3), "OK ");
    const auto cid = static_cast<std::uint16_t>(std::stoi(opened.substr(3)));
    const std::uint8_t frame[] = {'d', 'a', 't', 'a'};
    // Asks to send and sends when granted; true when the frame went.
    const auto sendOne = [&] {
        const int before = canSend.load();
        stack.rfcomm_request_can_send_now_event(cid);
        stack.settle();
        return canSend.load() > before && stack.rfcomm_send(cid, frame, 4) == 0;
    };
    EXPECT_EQ(side.execute("rfcomm-stall on"), "OK");
    EXPECT_FALSE(sendOne());
    EXPECT_NE(stack.rfcomm_send(cid, frame, 4), 0) << "no send without a credit";
    EXPECT_EQ(side.execute("rfcomm-credits 2"), "OK");
    stack.settle();
    EXPECT_EQ(canSend.load(), 1) << "the waiting request is granted";
    EXPECT_EQ(stack.rfcomm_send(cid, frame, 4), 0);
    EXPECT_TRUE(sendOne());
    EXPECT_FALSE(sendOne()) << "the credits are spent";
    EXPECT_EQ(side.execute("rfcomm-stall off"), "OK");
    stack.settle();
    EXPECT_EQ(stack.rfcomm_send(cid, frame, 4), 0);
    EXPECT_TRUE(sendOne());
    EXPECT_EQ(side.execute("read " + std::to_string(cid)), "OK 64617461646174616461746164617461")
        << "four frames";
    EXPECT_EQ(side.execute("rfcomm-credits -1"), "ERR bad frames '-1'");
    EXPECT_EQ(side.execute("rfcomm-stall"), "ERR missing on|off");
}

TEST_F(RemoteFixture, APhoneConnectsSendsAndReadsWhatWeSent) {
    const std::string opened = side.execute("connect 11:22:33:44:55:66 1");
    ASSERT_EQ(opened.substr(0, 3), "OK ");
    const std::string cid = opened.substr(3);
    stack.settle();
    EXPECT_EQ(side.execute("channels"), "OK " + cid);

    EXPECT_EQ(side.execute("send " + cid + " 7072696E740D0A"), "OK");
    stack.settle();
    EXPECT_EQ(receivedText(), "print\r\n");

    const std::uint8_t reply[] = {'R', 'E', '\r', '\n'};
    const auto channel = static_cast<std::uint16_t>(std::stoi(cid));
    stack.rfcomm_request_can_send_now_event(channel);
    stack.settle();
    ASSERT_EQ(stack.rfcomm_send(channel, reply, 4), 0);
    EXPECT_EQ(side.execute("read " + cid), "OK 52450D0A");
    EXPECT_EQ(side.execute("read " + cid), "OK");  // each byte once

    EXPECT_EQ(side.execute("disconnect " + cid), "OK");
    stack.settle();
    EXPECT_EQ(side.execute("channels"), "OK");
    EXPECT_EQ(side.execute("send " + cid + " 41"), "ERR no channel " + cid);
    EXPECT_EQ(side.execute("read " + cid), "ERR no channel " + cid);

    const std::string calls = side.execute("calls rfcomm_register");
    EXPECT_EQ(calls, "OK 1\nrfcomm_register_service 1 990");
}

TEST_F(RemoteFixture, BadCommandsAreRefusedWithTheReason) {
    const struct {
        const char* line;
        const char* answer;
    } cases[] = {
        {"", "ERR empty command"},
        {"fly", "ERR unknown command 'fly'"},
        {"connect 11:22:33:44:55:66 9", "ERR no service on that channel"},
        {"connect 11:22:33:44:55 1", "ERR bad address '11:22:33:44:55'"},
        {"connect 11:22:33:44:55:66", "ERR missing channel"},
        {"connect 11:22:33:44:55:66 256", "ERR bad channel '256'"},
        {"send 65 ABC", "ERR odd hex length in data"},
        {"send 65 ZZ", "ERR bad hex in data"},
        {"send 65 41", "ERR no channel 65"},
        {"read 65", "ERR no channel 65"},
        {"rssi -129", "ERR bad rssi '-129'"},
        {"gatt-peer 11:22:33:44:55:66 100 1:2", "ERR bad service '1:2'"},
        {"gatt-peer 11:22:33:44:55:66 100 1:2:00FF", "ERR a service UUID has 16 bytes"},
        {"le-pair 64 1000000", "ERR bad passkey '1000000'"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(side.execute(c.line), c.answer) << c.line;
    }
    EXPECT_EQ(side.execute("responder 11:22:33:44:55:66 0x1F00 -50 " + std::string(482, 'A')),
              "ERR an EIR holds at most 240 bytes");
}

TEST_F(RemoteFixture, ABleAppConnectsOnlyToWhatIsAdvertised) {
    stack.hci_power_control(true);
    stack.settle();
    EXPECT_EQ(side.execute("advertising"), "OK");
    EXPECT_EQ(side.execute("att-connect 5A:01:02:03:04:05"), "ERR not advertising");
    const std::uint8_t flags[] = {0x02, 0x01, 0x06};
    const std::uint8_t name[] = {0x03, 0x09, 'r', 'x'};
    const std::uint8_t noAddress[6] = {};
    stack.gap_advertisements_set_params(160, 240, 0, 0, noAddress, 7, 0);
    stack.gap_advertisements_set_data(3, flags);
    stack.gap_scan_response_set_data(4, name);
    stack.gap_advertisements_enable(true);
    platform::bt::LeExtendedAdvertisingParameters broadcast;  // not connectable
    std::uint8_t set = 255;
    stack.gap_extended_advertising_setup(broadcast, &set);
    stack.gap_extended_advertising_start(set, 0, 0);
    stack.gap_periodic_advertising_set_data(set, 3, flags);
    stack.gap_periodic_advertising_start(set, 0);
    EXPECT_EQ(side.execute("advertising"), "OK legacy:0:020106:03097278 ext:0:0000: periodic:0:020106");
    EXPECT_EQ(side.execute("att-connect 5A:01:02:03:04:05").substr(0, 3), "OK ");
    EXPECT_EQ(side.execute("scanning"), "OK off");
}

TEST_F(RemoteFixture, LeAndPanPeersAnswer) {
    EXPECT_EQ(side.execute("gatt-peer 11:22:33:44:55:66 247 1:9:" + std::string(32, 'A')), "OK");
    EXPECT_EQ(side.execute("gatt-connection 11:22:33:44:55:66"), "OK 65535");  // not connected yet
    EXPECT_EQ(side.execute("network"), "OK down");
    EXPECT_EQ(side.execute("gatt-writes 64 3"), "OK");
}

TEST_F(RemoteFixture, ServesLinesOverLoopback) {
    const std::uint16_t port = side.start(0);
    ASSERT_NE(port, 0);
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // Two commands in one write, the second split over two.
    const std::string first = "channels\r\npair";
    ASSERT_EQ(::send(fd, first.data(), first.size(), 0), static_cast<ssize_t>(first.size()));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(::send(fd, "ings\n", 5, 0), 5);
    std::string answer;
    char buffer[256];
    while (std::count(answer.begin(), answer.end(), '\n') < 2) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        ASSERT_GT(n, 0);
        answer.append(buffer, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(answer, "OK\nOK 0\n");
    ::close(fd);
    side.stop();
    side.stop();
}

}  // namespace

namespace {

// A port another program holds at the start costs the remote side only until it is let go: it
// is bound again, and then answers.
TEST_F(RemoteFixture, APortHeldAtTheStartIsBoundOnceLetGo) {
    testsupport::HeldLoopbackPort holder;
    ASSERT_NE(holder.port(), 0);
    const auto port = static_cast<std::uint16_t>(holder.port());
    std::string why;
    EXPECT_EQ(side.start(port, true, &why), 0);
    EXPECT_NE(why.find("(another program holds it)"), std::string::npos) << why;
    holder.release();
    for (int i = 0; i < 600 && side.port() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(side.port(), port);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const char line[] = "network\n";
    ASSERT_EQ(::send(client, line, sizeof line - 1, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof line - 1));
    char answer[64] = {};
    EXPECT_GT(::recv(client, answer, sizeof answer - 1, 0), 0);
    EXPECT_EQ(std::string(answer).substr(0, 3), "OK ") << answer;
    ::close(client);
}

}  // namespace
