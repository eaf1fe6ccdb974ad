#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "imusim/ImuSimServer.h"
#include "imusim/SimulatedLiraImu.h"
#include "platform/DeviceAccess.h"

using imusim::SimulatedLiraImu;

namespace {

float floatAt(const std::vector<std::uint8_t>& f, std::size_t at) {
    std::uint32_t bits = f[at] | (f[at + 1] << 8) | (f[at + 2] << 16) | (static_cast<std::uint32_t>(f[at + 3]) << 24);
    float v;
    std::memcpy(&v, &bits, 4);
    return v;
}

void send(SimulatedLiraImu& b, std::uint8_t type, const std::vector<std::uint8_t>& data = {}) {
    auto f = SimulatedLiraImu::frame(type, data);
    b.receive(f.data(), f.size());
}

}  // namespace

TEST(SimulatedLiraImu, CrcIsXmodem) {
    const std::uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(SimulatedLiraImu::crc16(check, 9), 0x31C3);
}

TEST(SimulatedLiraImu, AnswersIdentityAndStreamsAtTheOutputRate) {
    SimulatedLiraImu b;
    send(b, 0x30);
    auto out = b.takeOutput();
    ASSERT_GE(out.size(), 10u);
    EXPECT_EQ(out[6], 0x60);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.data() + 7)), "LIRA-SIM-0001");

    // Static and level: gravity on z, nothing on the gyroscopes; one frame per 10 ms.
    send(b, 0x05, {0x80});
    b.advanceTo(1000);
    out = b.takeOutput();
    const std::size_t frameSize = 49 + 10;
    ASSERT_EQ(out.size(), 100 * frameSize);
    EXPECT_NEAR(floatAt(out, 7 + 5 + 8), 9.80665 * 0.01, 1e-7);
    EXPECT_NEAR(floatAt(out, 7 + 21), 0.0, 1e-12);
    // The inclinometer too gives velocity increments per sample, not specific force.
    EXPECT_NEAR(floatAt(out, 7 + 33 + 8), 9.80665 * 0.01, 1e-7);
    send(b, 0x05, {0x00});
    b.advanceTo(2000);
    EXPECT_TRUE(b.takeOutput().empty());
}

TEST(SimulatedLiraImu, RotationIntegratesExactly) {
    SimulatedLiraImu b;
    imusim::MotionSegment rot;
    rot.kind = imusim::MotionSegment::Rotation;
    rot.durationS = 10;
    rot.bodyAxis = {1, 0, 0};
    rot.rateRadPerS = 2 * M_PI / 10;
    b.setMotion({rot});
    send(b, 0x05, {0x80});
    b.advanceTo(10000);
    auto out = b.takeOutput();
    ASSERT_EQ(out.size(), 1000u * 59);
    // Over a whole turn about x the velocity increments on y and z add up to nothing.
    double sum[3] = {0, 0, 0}, angle = 0;
    for (std::size_t at = 0; at < out.size(); at += 59) {
        for (int i = 0; i < 3; ++i) {
            sum[i] += floatAt(out, at + 12 + 4 * i);
        }
        angle += floatAt(out, at + 28);
    }
    EXPECT_NEAR(sum[1], 0.0, 1e-4);
    EXPECT_NEAR(sum[2], 0.0, 1e-4);
    EXPECT_NEAR(angle, 2 * M_PI, 1e-5);
}

// Scripted samples are taken by their time: output switched on late, or off for a while, still
// gives each period its own increments.
TEST(SimulatedLiraImu, ScriptedSamplesFollowTheBoardsClock) {
    SimulatedLiraImu b;
    imusim::MotionSegment still;
    still.durationS = 1;
    imusim::MotionSegment samples;
    samples.kind = imusim::MotionSegment::Samples;
    samples.durationS = 3;
    for (int i = 0; i < 300; ++i) {
        samples.increments.push_back({0, 0, 0.001 * i, 0, 0, 0});
    }
    b.setMotion({still, samples});
    b.advanceTo(1500);
    send(b, 0x05, {0x80});
    b.advanceTo(1510);
    EXPECT_NEAR(b.lastTrueIncrements()[2], 0.001 * 50, 1e-12) << "the period from 1.5 to 1.51 s";
    send(b, 0x05, {0x00});
    b.advanceTo(2000);
    send(b, 0x05, {0x80});
    b.advanceTo(2010);
    EXPECT_NEAR(b.lastTrueIncrements()[2], 0.001 * 100, 1e-12);
}

TEST(SimulatedLiraImu, StorageAndPassportRoundTrip) {
    SimulatedLiraImu b;
    send(b, 0x15, {0x10, 0x00, 1, 2, 3});
    send(b, 0x16, {0x10, 0x00, 3, 0});
    auto out = b.takeOutput();
    ASSERT_EQ(out.size(), 13u);
    EXPECT_EQ(out[6], 0x46);
    EXPECT_EQ(std::vector<std::uint8_t>(out.begin() + 7, out.begin() + 10), (std::vector<std::uint8_t>{1, 2, 3}));
    std::vector<std::uint8_t> psp{0, 0};
    for (int i = 0; i < 954; ++i) {
        psp.push_back(static_cast<std::uint8_t>(i * 7));
    }
    send(b, 0x17, psp);
    EXPECT_EQ(b.passport(), std::vector<std::uint8_t>(psp.begin() + 2, psp.end()));
}

TEST(SimulatedLiraImu, FaultsShowOnTheWire) {
    SimulatedLiraImu b;
    b.injectFault(imusim::Fault::DropAnswer, 1, 0x30);
    send(b, 0x30);
    EXPECT_TRUE(b.takeOutput().empty());
    send(b, 0x30);
    EXPECT_FALSE(b.takeOutput().empty());
    b.injectFault(imusim::Fault::BadCrc, 1);
    send(b, 0x31);
    auto bad = b.takeOutput();
    EXPECT_NE(bad[bad.size() - 3] | (bad[bad.size() - 2] << 8), SimulatedLiraImu::crc16(bad.data(), bad.size() - 3));
    b.injectFault(imusim::Fault::Silent);
    send(b, 0x32);
    EXPECT_TRUE(b.takeOutput().empty());
    EXPECT_EQ(b.requests().back(), 0x32);
    b.clearFaults();
    b.setAnswerFrom(500);
    send(b, 0x33);
    EXPECT_TRUE(b.takeOutput().empty()) << "a board that starts late does not answer yet";
    b.advanceTo(500);
    send(b, 0x33);
    EXPECT_FALSE(b.takeOutput().empty());
}

TEST(ImuSimServer, ReadsThroughTheDeviceProtocolWithReadinessAndReset) {
    const auto root = std::filesystem::temp_directory_path() / ("imusim-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root / "dev");
    SimulatedLiraImu board;
    imusim::ImuSimServer server(board, (root / "dev/spidev2.0").string(), (root / "sys/class/gpio").string());
    server.start();
    const int fd = platform::dev::openDevice((root / "dev/spidev2.0").string());
    ASSERT_GE(fd, 0);
    pollfd p{fd, POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 50), 0) << "nothing waits yet";

    auto request = SimulatedLiraImu::frame(0x30, {});
    platform::dev::SpiTransfer send;
    send.tx = request.data();
    send.len = static_cast<std::uint32_t>(request.size());
    ASSERT_EQ(platform::dev::spiTransfer(fd, send), static_cast<int>(request.size()));
    ASSERT_EQ(::poll(&p, 1, 2000), 1) << "the answer makes the device readable";

    std::uint8_t head[2] = {};
    platform::dev::SpiTransfer h;
    h.rx = head;
    h.len = 2;
    ASSERT_EQ(platform::dev::spiTransfer(fd, h), 2);
    EXPECT_EQ(head[0] & 0xE0, 0xA0);
    const std::size_t len = ((head[0] & 0x0F) << 8) | head[1];
    EXPECT_EQ(imusim::ImuSimServer::header(len)[0], head[0]) << "parity bit";
    std::vector<std::uint8_t> body(len);
    platform::dev::SpiTransfer b;
    b.rx = body.data();
    b.len = static_cast<std::uint32_t>(len);
    ASSERT_EQ(platform::dev::spiTransfer(fd, b), static_cast<int>(len));
    ASSERT_GE(len, 10u);
    EXPECT_EQ(std::string(body.begin(), body.begin() + 4), "QIMU");
    EXPECT_EQ(body[6], 0x60);

    // The reset lines in the reader's order: 167 low, 164 high, 164 low, 167 high.
    auto start = SimulatedLiraImu::frame(0x05, {0x80});
    send.tx = start.data();
    send.len = static_cast<std::uint32_t>(start.size());
    platform::dev::spiTransfer(fd, send);
    for (auto [line, value] : {std::pair{167, "0"}, {164, "1"}, {164, "0"}, {167, "1"}}) {
        std::ofstream(root / "sys/class/gpio" / ("gpio" + std::to_string(line)) / "value") << value << "\n";
    }
    for (int i = 0; i < 2000 && server.resets() == 0; ++i) {
        ::usleep(5000);
    }
    EXPECT_EQ(server.resets(), 1);
    EXPECT_FALSE(board.outputOn());

    // A read after the reset finds nothing (length 0, no body transfer); the next answer still
    // makes the device readable.
    ASSERT_EQ(platform::dev::spiTransfer(fd, h), 2);
    EXPECT_EQ(((head[0] & 0x0F) << 8) | head[1], 0);
    send.tx = request.data();
    send.len = static_cast<std::uint32_t>(request.size());
    ASSERT_EQ(platform::dev::spiTransfer(fd, send), static_cast<int>(request.size()));
    EXPECT_EQ(::poll(&p, 1, 10000), 1) << "an empty read left the server waiting for its body";

    // A busy server meets the two writes of 164 as one event (the kernel merges an unread event
    // with an identical next one): that is still a reset.
    for (auto [line, value] : {std::pair{167, "0"}, {164, "0"}, {167, "1"}}) {
        std::ofstream(root / "sys/class/gpio" / ("gpio" + std::to_string(line)) / "value") << value << "\n";
    }
    for (int i = 0; i < 2000 && server.resets() < 2; ++i) {
        ::usleep(5000);
    }
    EXPECT_EQ(server.resets(), 2);
    ::close(fd);
    server.stop();
    std::filesystem::remove_all(root);
}
