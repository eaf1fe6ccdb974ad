#include <poll.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <gtest/gtest.h>

#include "LogCapture.h"
#include "StrangerPort.h"
#include "TestSupport.h"
#include "WaitFor.h"
#include "config/ConfigUtil.h"
#include "mosaicCorrectionsSubsystem/CorrectionAgents.h"
#include "mosaicCorrectionsSubsystem/MosaicCorrectionsSubsystem.h"
#include "mosaicSubsystem/MosaicControllerIF.h"
#include "platform/Clock.h"
#include "platform/RootPath.h"
#include "util/LogStretch.h"
#include "zekLoggerSubsystem/loggers/StreamLoggers.h"

namespace {

using namespace std::chrono_literals;

class RecordingLink : public MosaicControllerIF {
  public:
    int sendMsg(const std::string& command, std::vector<std::string>&, bool) override {
        std::lock_guard<std::mutex> lock(m);
        commands.push_back(command);
        return refuse ? 1 : 0;
    }
    std::vector<std::string> sent() {
        std::lock_guard<std::mutex> lock(m);
        return commands;
    }
    std::mutex m;
    std::vector<std::string> commands;
    std::atomic<bool> refuse{false};
};

class RecordingDataLogger : public zeklog::CorrectionsLoggerIF {
  public:
    bool isEnabled() const override { return enabled; }
    void logCorrection(std::string_view bytes) override { logged += bytes; }
    void logCorrection(const std::string& bytes) override { logged += bytes; }
    bool enabled = true;
    std::string logged;
};

class CorrectionsInputTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        static testsupport::TempDir dir{"mosaiccorrections"};
        platform::setRootDirForTesting(dir.path());
        const std::string app = dir / "AppFwConfig.xml";
        testsupport::writeFile(
            app,
            "<config><mosaic_config><mosaic_present>true</mosaic_present><IP>127.0.0.1</IP>"
            "<RTCM_inPort><name>IPR1</name><number>0</number><address>127.0.0.1</address>"
            "<send_timeout_ms>300</send_timeout_ms></RTCM_inPort>"
            "</mosaic_config></config>");
        ASSERT_EQ(ConfigUtil::getInstance().ConfigInitialize(app), 0);
    }
    void SetUp() override {
        set("mosaic_config.mosaic_present", "true");
        set("mosaic_config.IP", "127.0.0.1");
    }
    static void set(const std::string& key, const std::string& value) {
        ASSERT_EQ(ConfigUtil::getInstance().setString(key, value, false), 0) << key;
    }
    // Dials in as the module does: until the listener is there, and again when a call is reset
    // (one placed while a closed listener was still being let go), until the input has taken one.
    Poco::Net::StreamSocket connectModule(MosaicCorrectionsSubsystem& input) {
        EXPECT_TRUE(waitFor([&] { return input.listeningPort() != 0; }));
        Poco::Net::StreamSocket module;
        EXPECT_TRUE(waitFor(
            [&] {
                try {
                    module = Poco::Net::StreamSocket(Poco::Net::SocketAddress(
                        "127.0.0.1", static_cast<Poco::UInt16>(input.listeningPort())));
                } catch (const Poco::Exception&) {
                    return false;
                }
                // The input sends nothing of its own: a readable call is one that was reset or closed.
                const auto ended = [&] {
                    pollfd fd{module.impl()->sockfd(), POLLIN, 0};
                    return ::poll(&fd, 1, 0) > 0;
                };
                EXPECT_TRUE(waitFor([&] { return input.isConnected() || ended(); }, 30000ms));
                return input.isConnected() && !ended();
            },
            60000ms));
        return module;
    }
    static std::string readExactly(Poco::Net::StreamSocket& s, std::size_t n) {
        std::string out;
        s.setReceiveTimeout(Poco::Timespan(3, 0));
        char buf[4096];
        while (out.size() < n) {
            const int got = s.receiveBytes(buf, static_cast<int>(std::min(sizeof buf, n - out.size())));
            if (got <= 0)
                break;
            out.append(buf, static_cast<std::size_t>(got));
        }
        return out;
    }

    RecordingLink link;
};

TEST_F(CorrectionsInputTest, WithoutAModuleEveryMessageIsDroppedAndCounted) {
    set("mosaic_config.mosaic_present", "false");
    MosaicCorrectionsSubsystem input(link);
    input.readSettings();
    input.start();
    input.processCorrectionMessage("abc");
    input.processCorrectionMessage("def");
    EXPECT_EQ(input.getErrorCount(), 2);
    input.clearErrorCount();
    EXPECT_EQ(input.getErrorCount(), 0);
    EXPECT_EQ(input.listeningPort(), 0);
    input.stop();
}

// The RTCM 2 and CMR agents hand on every chunk: a module that is away, or one that refuses the
// decoder, meets every one of them. Each is said once a stretch, with its count once the input
// works again for the merge time; every chunk is still counted as an error.
TEST_F(CorrectionsInputTest, ChunksThatCannotReachTheModuleAreSaidOnceAStretch) {
    struct StepClock : platform::Clock {
        std::chrono::steady_clock::time_point now() override { return t; }
        void sleepFor(std::chrono::milliseconds d) override { t += d; }
        std::chrono::steady_clock::time_point t = std::chrono::steady_clock::now();
    } clock;
    MosaicCorrectionsSubsystem input(link);
    Rtcm2CorrectionsAgent rtcm2(input);
    CmrCorrectionsAgent cmr(input);
    input.readSettings();
    input.start();
    testsupport::LogCapture log("MosaicCorrectionsSubsystem");
    constexpr int kChunks = 500;
    platform::setClock(&clock);
    for (int i = 0; i < kChunks; ++i) {
        (i % 2 == 0 ? static_cast<CorrectionsAgentBase&>(rtcm2) : cmr).processMsg("chunk");
        clock.sleepFor(10ms);
    }
    platform::setClock(nullptr);
    EXPECT_EQ(input.getErrorCount(), kChunks);
    EXPECT_EQ(log.count("client is not connected, message dropped"), 1u) << log.all().substr(0, 2000);

    auto module = connectModule(input);
    platform::setClock(&clock);
    link.refuse = true;
    for (int i = 0; i < kChunks; ++i) {
        // The decoder of the CMR chunks before is still set: RTCM 2 asks for its own.
        EXPECT_THROW(rtcm2.processMsg("lost"), std::runtime_error);
        clock.sleepFor(10ms);
    }
    EXPECT_EQ(log.count("_mci.sendMsg() failed with 1 error code"), 1u) << log.all().substr(0, 2000);
    link.refuse = false;
    cmr.processMsg("kept");
    clock.sleepFor(61s);
    cmr.processMsg("kept");
    platform::setClock(nullptr);
    EXPECT_EQ(readExactly(module, 8), "keptkept");
    EXPECT_EQ(log.count("client is not connected, message dropped (" + std::to_string(kChunks) +
                        " times since the first was logged)"),
              1u)
        << log.all().substr(0, 2000);
    EXPECT_EQ(
        log.count("sendMsg() failed (" + std::to_string(kChunks) + " times since the first was logged)"), 1u)
        << log.all().substr(0, 2000);
    input.stop();
}

TEST_F(CorrectionsInputTest, MessagesReachTheModuleWholeWithOneDecoderCommandPerChange) {
    MosaicCorrectionsSubsystem input(link);
    input.readSettings();
    input.start();
    // Before the module dials in: dropped and counted, the listener untouched.
    input.processCorrectionMessage("early");
    EXPECT_EQ(input.getErrorCount(), 1);
    auto module = connectModule(input);

    RecordingDataLogger dataLogger;
    zeklog::CorrectionsLogger::_correctionsLoggerIF = &dataLogger;
    const std::string big(200000, '\x42');
    input.sendCorrection(eMsgType::RTCMv3, "one");
    input.sendCorrection(eMsgType::RTCMv3, "two");
    input.sendCorrection(eMsgType::CMR, "three");
    input.sendCorrection(eMsgType::RTCMv3, big);
    input.setMosaicDecoder(eMsgType::NONE);
    EXPECT_EQ(readExactly(module, 11 + big.size()), "onetwothree" + big);
    zeklog::CorrectionsLogger::_correctionsLoggerIF = nullptr;
    EXPECT_EQ(dataLogger.logged, "onetwothree" + big);
    EXPECT_EQ(link.sent(),
              (std::vector<std::string>{"setDataInOut,IPR1,RTCMv3,none", "setDataInOut,IPR1,CMRv2,none",
                                        "setDataInOut,IPR1,RTCMv3,none"}));
    input.stop();
}

TEST_F(CorrectionsInputTest, ARefusedDecoderIsAskedForAgainAndItsMessageNotWritten) {
    MosaicCorrectionsSubsystem input(link);
    input.readSettings();
    input.start();
    auto module = connectModule(input);
    link.refuse = true;
    EXPECT_THROW(input.sendCorrection(eMsgType::RTCMv2, "lost"), std::runtime_error);
    link.refuse = false;
    input.sendCorrection(eMsgType::RTCMv2, "kept");
    EXPECT_EQ(readExactly(module, 4), "kept");
    EXPECT_EQ(link.sent().size(), 2u);
    input.stop();
}

TEST_F(CorrectionsInputTest, TheModuleCanDialInAgainAfterItClosedTheConnection) {
    // The module dials the same port again.
    set("mosaic_config.RTCM_inPort.number", std::to_string(testsupport::freeLoopbackPort()));
    MosaicCorrectionsSubsystem input(link);
    input.readSettings();
    input.start();
    {
        auto module = connectModule(input);
        module.close();
    }
    // Writes into the closed connection fail within a few tries.
    EXPECT_TRUE(waitFor([&] {
        input.sendCorrection(eMsgType::RTCMv3, "probe");
        return !input.isConnected();
    }));
    auto module = connectModule(input);
    input.sendCorrection(eMsgType::RTCMv3, "again");
    EXPECT_EQ(readExactly(module, 5), "again");
    input.stop();
    set("mosaic_config.RTCM_inPort.number", "0");
}

// Whatever a client sends and however it ends, the next dial-in is served: a closed connection is
// let go at once, without a write to find it out, and a new one takes over from a live one.
TEST_F(CorrectionsInputTest, EveryLaterDialInIsServedHoweverTheLastEnded) {
    MosaicCorrectionsSubsystem input(link);
    input.readSettings();
    input.start();
    for (int round = 0; round < 3; ++round) {
        auto client = connectModule(input);
        std::string noise(3000, '\0');
        for (std::size_t i = 0; i < noise.size(); ++i)
            noise[i] = static_cast<char>(i * 37 + round);
        client.sendBytes(noise.data(), static_cast<int>(noise.size()));
        client.close();
        EXPECT_TRUE(waitFor([&] { return !input.isConnected(); })) << "round " << round;
    }
    auto old = connectModule(input);
    Poco::Net::StreamSocket fresh(
        Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(input.listeningPort())));
    // The old connection is closed for the new one.
    char byte = 0;
    old.setReceiveTimeout(Poco::Timespan(10, 0));
    EXPECT_EQ(old.receiveBytes(&byte, 1), 0);
    input.sendCorrection(eMsgType::RTCMv3, "fresh");
    EXPECT_EQ(readExactly(fresh, 5), "fresh");
    input.stop();
}

// A failed write ends the connection, never the listener: closed, the port would be free for another
// program until it is bound again, and the module would dial that one.
TEST_F(CorrectionsInputTest, AnIoErrorKeepsTheListener) {
    set("mosaic_config.RTCM_inPort.number", std::to_string(testsupport::freeLoopbackPort()));
    MosaicCorrectionsSubsystem input(link);
    input.readSettings();
    input.start();
    ASSERT_TRUE(waitFor([&] { return input.listeningPort() != 0; }));
    // As a failed write on a port's thread does, while the accept loop waits on the listener.
    input.onIoError();
    Poco::Net::ServerSocket other;
    EXPECT_THROW(
        other.bind(Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(input.listeningPort())),
                   true, false),
        Poco::Exception)
        << "the port was free after the error";
    auto module = connectModule(input);
    input.sendCorrection(eMsgType::RTCMv3, "after");
    EXPECT_EQ(readExactly(module, 5), "after");
    input.stop();
    set("mosaic_config.RTCM_inPort.number", "0");
}

TEST_F(CorrectionsInputTest, AModuleThatStopsReadingIsDroppedAfterTheSendTimeOut) {
    MosaicCorrectionsSubsystem input(link);
    input.readSettings();
    input.start();
    auto module = connectModule(input);
    const std::string chunk(64 * 1024, '\x11');
    bool dropped = false;
    for (int i = 0; i < 2000 && !dropped; ++i) {
        input.sendCorrection(eMsgType::RTCMv3, chunk);
        dropped = !input.isConnected();
    }
    EXPECT_TRUE(dropped);
    input.stop();
}

// A second program of the same account that asks to share the port cannot bind it.
TEST_F(CorrectionsInputTest, ThePortIsSharedWithNobody) {
    MosaicCorrectionsSubsystem input(link);
    input.readSettings();
    input.start();
    ASSERT_TRUE(waitFor([&] { return input.listeningPort() != 0; }));
    EXPECT_FALSE(testsupport::portShareable(input.listeningPort()));
    input.stop();
}

TEST_F(CorrectionsInputTest, OnlyTheModuleAddressMayConnect) {
    set("mosaic_config.IP", "127.0.0.2");
    MosaicCorrectionsSubsystem input(link);
    input.readSettings();
    input.start();
    ASSERT_TRUE(waitFor([&] { return input.listeningPort() != 0; }));
    Poco::Net::StreamSocket stranger;
    stranger.connect(Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(input.listeningPort())));
    // Refused: the listener closes the connection and stays unconnected.
    char c;
    stranger.setReceiveTimeout(Poco::Timespan(3, 0));
    EXPECT_EQ(stranger.receiveBytes(&c, 1), 0);
    EXPECT_FALSE(input.isConnected());
    input.stop();
}

// Another account dialling from the module's address (here the loopback, as in the simulation)
// is refused, over and over, while the module's link carries every byte.
TEST_F(CorrectionsInputTest, AnotherAccountFromTheModulesAddressNeverTakesOver) {
    if (const std::string why = testsupport::StrangerPort::impossible(); !why.empty()) {
        if (testsupport::runningInCi())
            FAIL() << why;
        GTEST_SKIP() << why;
    }
    set("mosaic_config.RTCM_inPort.number", std::to_string(testsupport::freeLoopbackPort()));
    MosaicCorrectionsSubsystem input(link);
    input.readSettings();
    input.start();
    testsupport::LogCapture log("MosaicCorrectionsSubsystem");
    auto module = connectModule(input);
    // A refusal of a test before may still be in its stretch, which would leave this one unsaid.
    std::this_thread::sleep_for(LogStretch::kMerge + 200ms);
    long strangersBytes = -1;
    std::string problem;
    std::atomic<bool> done{false};
    std::thread stranger([&] {
        strangersBytes = testsupport::strangerDials("127.0.0.1", input.listeningPort(), 100, problem, 2000ms);
        done = true;
    });
    std::string sent;
    for (int i = 0; !done; ++i) {
        const std::string chunk = "chunk " + std::to_string(i) + ";";
        input.sendCorrection(eMsgType::RTCMv3, chunk);
        sent += chunk;
        std::this_thread::sleep_for(1ms);
    }
    stranger.join();
    ASSERT_TRUE(problem.empty()) << problem;
    EXPECT_EQ(strangersBytes, 0);
    EXPECT_TRUE(input.isConnected());
    EXPECT_EQ(readExactly(module, sent.size()), sent);
    // A line a stretch, not one a dial (a busy machine may part the dials into a few stretches).
    EXPECT_LT(log.count("refused corrections connection from 127.0.0.1"), 10u) << log.all();
    EXPECT_NE(log.all().find("held by another account (uid 65534)"), std::string::npos) << log.all();
    input.stop();
    set("mosaic_config.RTCM_inPort.number", "0");
}

}  // namespace
