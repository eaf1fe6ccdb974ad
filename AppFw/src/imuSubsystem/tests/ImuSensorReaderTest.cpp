#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "LogCapture.h"
#include "TestSupport.h"
#include "imuSubsystem/ImuSensorReader.h"
#include "imuSubsystem/tools/xmhost.h"
#include "imusim/ImuSimServer.h"
#include "imusim/SimulatedLiraImu.h"
#include "platform/RootPath.h"
#include "util/TimeConversion.h"

namespace {

struct Handed {
    std::vector<unsigned char> bytes;
    unsigned int time = 0;
    int calls = 0;
};
Handed& handed() {
    static Handed h;
    return h;
}
void record(unsigned char* bytes, int size, unsigned int time) {
    handed().bytes.assign(bytes, bytes + size);
    handed().time = time;
    ++handed().calls;
}

// The reader over the simulated board under a scratch root: one per process, as on the receiver.
// The board and its server are never destroyed: the IMU library's tasks never end and go on
// sending to the board while the process exits, and a send to a board already gone threw out of
// a task late enough that the thread's error handler had been destroyed too (terminate).
struct Reader : testing::Test {
    static testsupport::TempDir& dir() {
        static testsupport::TempDir d{"imureader"};
        return d;
    }
    static imusim::SimulatedLiraImu& board() {
        static imusim::SimulatedLiraImu* const b = new imusim::SimulatedLiraImu();
        return *b;
    }
    static imusim::ImuSimServer& server() {
        static imusim::ImuSimServer* const s = [] {
            platform::setRootDirForTesting(dir().path());
            testsupport::writeFile(dir() / "dev/.keep", "");
            auto* server = new imusim::ImuSimServer(board(), dir() / "dev/spidev2.0", dir() / "sys/class/gpio");
            server->start();
            return server;
        }();
        return *s;
    }
    ImuSensorReader& reader() {
        server();
        return ImuSensorReader::getInstance();
    }
    void TearDown() override { ImuSensorReader::setProcessDataForTesting(nullptr); }
};

std::vector<unsigned char> frameOf(int dataBytes, unsigned char type = 0x60) {
    auto f = imusim::SimulatedLiraImu::frame(type, std::vector<std::uint8_t>(static_cast<std::size_t>(dataBytes), 0x5A));
    return std::vector<unsigned char>(f.begin(), f.end());
}

}  // namespace

TEST_F(Reader, HeaderChecks) {
    ImuSensorReader& r = reader();
    testsupport::LogCapture log("ImuSensorReader");
    struct Case {
        unsigned char h0, h1;
        int length;
        const char* line;
    };
    for (const Case& c : {Case{0xA0, 0x00, 0, nullptr}, Case{0xB0, 0x01, 1, nullptr}, Case{0xA0, 0x01, -1, "wrong parity"},
                          Case{0xE0, 0x00, -1, "wrong magic"}, Case{0xA4, 0x01, -1, nullptr},
                          Case{0xB4, 0x00, 1024, nullptr}}) {
        const std::string before = log.all();
        const unsigned char header[2] = {c.h0, c.h1};
        EXPECT_EQ(r.getRespondFlen(header), c.length) << int(c.h0) << " " << int(c.h1);
        const std::string added = log.all().substr(before.size());
        if (c.line != nullptr) {
            EXPECT_NE(added.find(c.line), std::string::npos) << added;
        } else {
            EXPECT_EQ(added, "");
        }
    }
    EXPECT_EQ(ImuSensorReader::calcCrc16("123456789", 9), 0x31C3) << "CRC-16/XMODEM check value";
    EXPECT_EQ(ImuSensorReader::calcCrc16("", 0), 0);
}

TEST_F(Reader, BodiesAreHandedOverWholeOrNotAtAll) {
    ImuSensorReader& r = reader();
    ImuSensorReader::setProcessDataForTesting(&record);
    testsupport::LogCapture log("ImuSensorReader");
    // Frames of 30, 40 and 30 bytes in one body: one hand-over with one time stamp.
    std::vector<unsigned char> body;
    for (int size : {30, 40, 30}) {
        auto f = frameOf(size - 10);
        body.insert(body.end(), f.begin(), f.end());
    }
    ASSERT_EQ(body.size(), 100u);
    handed() = {};
    EXPECT_TRUE(r.handOverBody(body.data(), 100, 1234));
    EXPECT_EQ(handed().calls, 1);
    EXPECT_EQ(handed().bytes, body);
    EXPECT_EQ(handed().time, 1234u);
    EXPECT_TRUE(r.handOverBody(body.data(), 0, 5)) << "an empty body passes";
    EXPECT_EQ(handed().calls, 2);

    struct Case {
        const char* what;
        std::vector<unsigned char> body;
        const char* line;
    };
    auto good = frameOf(10);
    auto extra = good;
    extra.push_back(0);
    extra.push_back(0);
    auto flipped = good;
    flipped[8] ^= 0x01;
    auto suffix = good;
    suffix.back() = 0x0A;
    auto prefix = good;
    prefix[0] = 0x58;
    auto longer = good;
    longer[4] = 0xFF;  // the frame would reach past the body
    for (const Case& c : {Case{"two extra bytes", extra, nullptr}, Case{"a flipped data bit", flipped, "wrong crc"},
                          Case{"end mark 0x0A", suffix, "wrong suffix magic"},
                          Case{"prefix XIMU", prefix, "wrong QIMU prefix: 0x58 0x49 0x4D 0x55"},
                          Case{"a length past the body", longer, nullptr}}) {
        handed() = {};
        const std::string before = log.all();
        auto bytes = c.body;
        EXPECT_FALSE(r.handOverBody(bytes.data(), static_cast<int>(bytes.size()), 1)) << c.what;
        EXPECT_EQ(handed().calls, 0) << c.what;
        if (c.line != nullptr) {
            EXPECT_NE(log.all().substr(before.size()).find(c.line), std::string::npos) << c.what << log.all();
        }
    }
}

// The controller takes the bytes under its API mutex, under which the library's tasks send to
// the board: a hand-over that still held the transfer lock waited on such a send for ever.
namespace {
std::atomic<bool> g_sendWentThrough{false};
void sendWhileHandedOver(unsigned char*, int, unsigned int) {
    auto request = imusim::SimulatedLiraImu::frame(0x30, {});
    auto sent = std::make_shared<std::promise<void>>();
    auto done = sent->get_future();
    // Detached: with the fault the send only goes through once the read has returned.
    std::thread([sent, bytes = std::vector<unsigned char>(request.begin(), request.end())]() mutable {
        xmSendDataToImu(bytes.data(), static_cast<int>(bytes.size()));
        sent->set_value();
    }).detach();
    g_sendWentThrough = done.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
}
}  // namespace

TEST_F(Reader, ASendDuringTheHandOverGoesThrough) {
    ImuSensorReader& r = reader();
    ImuSensorReader::setProcessDataForTesting(&sendWhileHandedOver);
    EXPECT_TRUE(r.readRespond()) << "an empty answer is handed over too";
    EXPECT_TRUE(g_sendWentThrough.load());
}

TEST_F(Reader, FindsTheSimulatedBoardAndReadsItsSamples) {
    board().setIdentity("SN-4711", "FW 2.1", "HW 3", "UID-9");
    // The driver binds the library's clock before it starts the reader.
    setGetTimeCallback([] { return TimeConversion::GetTimeOfWeek(); });
    ImuSensorReader& r = reader();
    r.start();
    // The simulated board sees the reset lines on its own thread, late on a loaded machine.
    const auto reset = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (server().resets() == 0 && std::chrono::steady_clock::now() < reset) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(server().resets(), 1) << "the reset lines in the reader's order";
    bool found = false;
    for (int i = 0; i < 10 && !found; ++i) {
        found = r.finalizeInit();
    }
    ASSERT_TRUE(found);
    EXPECT_EQ(r.getIMUInfo().serialNumber, "SN-4711");
    EXPECT_EQ(r.getIMUInfo().fwVersion, "FW 2.1");
    EXPECT_EQ(r.getIMUInfo().hwVersion, "HW 3");
    // The controller takes the board's parameters after its identity; a start before that is refused.
    const auto ready = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!xm_imu_controller__imu_params_ready() && std::chrono::steady_clock::now() < ready) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    r.setDebugMode(true);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (r.getIMUDebugInfo(ImuSensorReader::Imu).received < 50 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const ImuSensorReader::ImuDebugInfo info = r.getIMUDebugInfo(static_cast<ImuSensorReader::ImuDataSource>(5));
    EXPECT_GE(info.received, 50) << "board output " << board().outputOn() << ", sent " << board().measurementsSent()
                                 << ", reads " << ImuSensorReader::getImuSensorReaderActivityCounters().processDataEnterCount;
    EXPECT_FALSE(info.noData);
    EXPECT_NEAR(std::abs(info.acceleration[2]), 9.8, 0.3) << "a board standing level";
    const auto counters = ImuSensorReader::getImuSensorReaderActivityCounters();
    EXPECT_GT(counters.pollCount, 0u);
    EXPECT_EQ(counters.processDataEnterCount, counters.processDataExitCount);
    r.setDebugMode(false);
    r.stop();
    r.stop();  // a second stop only logs
}
