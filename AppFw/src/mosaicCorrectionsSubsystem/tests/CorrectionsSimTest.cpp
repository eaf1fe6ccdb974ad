#include <chrono>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include <Poco/AutoPtr.h>
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "WaitFor.h"
#include "config/ConfigUtil.h"
#include "gnsssim/Simulator.h"
#include "mosaicCorrectionsSubsystem/CorrectionAgents.h"
#include "mosaicCorrectionsSubsystem/MosaicCorrectionsSubsystem.h"
#include "mosaicSubsystem/MosaicControllerSubsystem.h"
#include "platform/RootPath.h"

namespace {

using namespace std::chrono_literals;

// Feeds `stream` to the agent in chunks of 1 to 1500 bytes, as a port's reads would.
void feed(CorrectionsAgentBase& agent, const std::string& stream, unsigned seed) {
    std::mt19937 random(seed);
    for (std::size_t pos = 0; pos < stream.size();) {
        const std::size_t n = std::min<std::size_t>(stream.size() - pos, 1 + random() % 1500);
        agent.processMsg(std::string_view(stream).substr(pos, n));
        pos += n;
    }
}

// Real correction streams through the agents and the corrections input into the simulated
// module, which frames RTCM 3 on its own and echoes what it decoded as DiffCorrIn.
TEST(CorrectionsSimTest, RealStreamsReachTheModuleByteForByte) {
    ZEK_SHARED_DATA_OR_SKIP(dataDir);
    testsupport::TempDir dir{"correctionssim"};
    platform::setRootDirForTesting(dir.path());
    const int inPort = testsupport::freeLoopbackPort();

    std::mutex tapMutex;
    std::string received;
    gnsssim::SimSettings s;
    s.commandPort = 0;
    s.sbfPort = 0;
    s.nmeaPort = 0;
    s.login.password1 = "pw1";
    s.login.password2 = "pw2";
    s.correctionsPort = inPort;
    s.correctionsRetry = 50ms;
    s.correctionsTap = [&](const std::uint8_t* data, std::size_t size) {
        std::lock_guard<std::mutex> lock(tapMutex);
        received.append(reinterpret_cast<const char*>(data), size);
    };
    gnsssim::Simulator sim(s);
    sim.start();

    const std::string app = dir / "AppFwConfig.xml";
    testsupport::writeFile(
        app,
        "<config><mosaic_config><mosaic_present>true</mosaic_present><IP>127.0.0.1</IP>"
        "<mosaic_ctrl_port><number>" +
            std::to_string(sim.commandPort()) +
            "</number></mosaic_ctrl_port>"
            "<rcvTimeoutMs>2000</rcvTimeoutMs><txTimeoutMs>2000</txTimeoutMs>"
            "<login><first_password>pw1</first_password><second_password>pw2</second_password>"
            "</login><RTCM_inPort><name>IPR1</name><number>" +
            std::to_string(inPort) +
            "</number><address>127.0.0.1</address></RTCM_inPort></mosaic_config></config>");
    ASSERT_EQ(ConfigUtil::getInstance().ConfigInitialize(app), 0);

    Poco::AutoPtr<MosaicControllerSubsystem> link(new MosaicControllerSubsystem(nullptr));
    link->connectLink();
    ASSERT_TRUE(link->isConnected());
    MosaicCorrectionsSubsystem input(*link);
    input.readSettings();
    input.start();
    ASSERT_TRUE(waitFor([&] { return input.isConnected(); }));
    auto agents = makeCorrectionAgents(input, correctionsPositioning());
    auto receivedSize = [&] {
        std::lock_guard<std::mutex> lock(tapMutex);
        return received.size();
    };

    // RTCM 3: every CRC-valid frame of the capture, in order; the partial frame it starts with
    // never reaches the module.
    const std::string rtcm3 =
        testsupport::readFile(dataDir + "/rtcm3/rtcm3_msm7_gps-glo-gal-bds_ntrip-station25_2024-08-18.rtcm3");
    const std::size_t firstFrame = 420;
    ASSERT_EQ(static_cast<unsigned char>(rtcm3[firstFrame]), 0xD3);
    const std::string frames = rtcm3.substr(firstFrame);
    const auto echoedBefore = sim.diffCorrInSent();
    feed(*agents.rtcm3Agent, rtcm3, 11);
    ASSERT_TRUE(waitFor([&] { return receivedSize() >= frames.size(); }));
    {
        std::lock_guard<std::mutex> lock(tapMutex);
        EXPECT_TRUE(received == frames) << received.size() << " bytes against " << frames.size();
    }
    EXPECT_EQ(sim.module().inputDecoder("IPR1"), "RTCMv3");
    // The capture's inventory: 292 whole frames, each echoed once.
    EXPECT_TRUE(waitFor([&] { return sim.diffCorrInSent() - echoedBefore >= 292; }));
    EXPECT_EQ(sim.diffCorrInSent() - echoedBefore, 292u);

    // RTCM 2: passed unchanged, console text at its head included.
    const std::string rtcm2 =
        testsupport::readFile(dataDir + "/rtcm2/rtcm2_rtk-18-19_gps-glo_testglo_2009-12-18.rtcm2");
    feed(*agents.rtcm2Agent, rtcm2, 12);
    ASSERT_TRUE(waitFor([&] { return receivedSize() >= frames.size() + rtcm2.size(); }));
    {
        std::lock_guard<std::mutex> lock(tapMutex);
        EXPECT_TRUE(received.substr(frames.size()) == rtcm2);
    }
    EXPECT_EQ(sim.module().inputDecoder("IPR1"), "RTCMv2");
    EXPECT_GT(sim.diffCorrInSent() - echoedBefore, 292u);
    // At most the one resynchronisation over the partial frame at the head.
    EXPECT_LE(input.getErrorCount(), 1);

    input.stop();
    sim.stop();
}

}  // namespace
