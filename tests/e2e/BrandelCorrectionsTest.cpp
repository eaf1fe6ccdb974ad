// Real correction streams sent into a TCP terminal of Brandel switched to correction input reach
// the simulated module's corrections input, which echoes what it decodes as DiffCorrIn.
#include <signal.h>

#include <fstream>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "BrandelHarness.h"
#include "ModuleSimSettings.h"
#include "GnssLogChecks.h"
#include "TolkFrames.h"
#include "gnsssim/Rtcm.h"
#include "gnsssim/Simulator.h"

namespace {

using namespace std::chrono_literals;

// Every CRC-valid RTCM 3 frame of a stream, in order; after a candidate that fails, the search
// goes on at the next byte.
std::string rtcm3Frames(const std::string& stream, int& count) {
    std::string frames;
    count = 0;
    for (std::size_t i = 0; i + 6 <= stream.size();) {
        const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(stream[at]); };
        if (byte(i) == 0xD3 && (byte(i + 1) & 0xFC) == 0) {
            const std::size_t length = ((byte(i + 1) & 0x03u) << 8) | byte(i + 2);
            const std::size_t total = 3 + length + 3;
            if (i + total <= stream.size()) {
                const std::uint32_t stated = (static_cast<std::uint32_t>(byte(i + 3 + length)) << 16) |
                                             (static_cast<std::uint32_t>(byte(i + 4 + length)) << 8) |
                                             byte(i + 5 + length);
                if (e2e::crc24q(stream, i, 3 + length) == stated) {
                    frames.append(stream, i, total);
                    ++count;
                    i += total;
                    continue;
                }
            }
        }
        ++i;
    }
    return frames;
}

class BrandelCorrectionsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ZEK_SHARED_DATA_OR_SKIP(data);
        dataDir = data;
        const int correctionsPort = testsupport::freeLoopbackPort();
        tcpPort = testsupport::freeLoopbackPort();

        gnsssim::SimSettings s = e2e::moduleSimSettings();
        s.correctionsPort = correctionsPort;
        s.correctionsRetry = 100ms;
        s.corrOutputPort = 0;
        s.correctionsTap = [this](const std::uint8_t* bytes, std::size_t size) {
            std::lock_guard<std::mutex> lock(tapMutex);
            tapped.append(reinterpret_cast<const char*>(bytes), size);
        };
        sim = std::make_unique<gnsssim::Simulator>(s);
        sim->start();

        root = dir / "root";
        testsupport::makeRoot(root, {"--module", "127.0.0.1:" + std::to_string(sim->commandPort()), "--sbf-port",
                                     std::to_string(sim->sbfPort()), "--corrections-port",
                                     std::to_string(correctionsPort), "--corr-output-port",
                                     std::to_string(sim->corrOutputPort()), "--tcp-port", std::to_string(tcpPort),
                                     "--tcp-password", "e2e-pw"});
        brandel = std::make_unique<e2e::BrandelUnderTest>(root);
        beforeStart();
        // "Mosaic connected" is an information line; a shipped receiver logs notices and up.
        ASSERT_TRUE(brandel->start(dir.path(), {"--loglevel", "6"})) << brandel->output();
        ASSERT_TRUE(logShows("Mosaic connected")) << "the module dials the corrections input\n" << brandel->output();
    }

    void TearDown() override {
        line.reset();
        if (brandel && brandel->running()) {
            EXPECT_TRUE(brandel->stop().has_value());
        }
        if (sim) {
            sim->stop();
        }
    }

    virtual void beforeStart() {}

    // Waits until Brandel's log holds the text, counting from a given place in it.
    bool logShows(const std::string& text, std::size_t from = 0, std::chrono::milliseconds limit = 30s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (brandel->process().err().find(text, from) == std::string::npos) {
            if (std::chrono::steady_clock::now() > end) {
                return false;
            }
            std::this_thread::sleep_for(50ms);
        }
        return true;
    }

    // Switches the logged-in terminal's own input mode and waits until the port runs in it.
    void switchTo(const std::string& mode, const std::string& tag) {
        const std::size_t logAt = brandel->process().err().size();
        line->send(tag + "set,/par/cur/term/imode," + mode + "\r\n");
        const std::string reply = line->take(tag);
        ASSERT_NE(reply.find("RE"), std::string::npos) << reply;
        ASSERT_TRUE(logShows("Setting mode to: " + mode + " for term", logAt)) << brandel->output();
    }

    // Logs in on the TCP terminal and switches it to RTCM 3 input; the station capture and its
    // CRC-valid frames.
    void openRtcm3Terminal(std::string& capture, std::string& frames) {
        line = std::make_unique<e2e::TcpLine>(tcpPort);
        ASSERT_TRUE(line->login("", "e2e-pw")) << line->received;
        capture = testsupport::readFile(dataDir + "/rtcm3/rtcm3_msm7_gps-glo-gal-bds_ntrip-station25_2024-08-18.rtcm3");
        int frameCount = 0;
        frames = rtcm3Frames(capture, frameCount);
        ASSERT_EQ(frameCount, 292) << "the capture's inventory";
        switchTo("rtcm3", "%r3%");
    }

    // Sends the stream in chunks of 1 to 1500 bytes, as a peer's writes would come.
    void sendInChunks(const std::string& stream, unsigned seed) {
        std::mt19937 random(seed);
        for (std::size_t pos = 0; pos < stream.size();) {
            const std::size_t n = std::min<std::size_t>(stream.size() - pos, 1 + random() % 1500);
            line->send(stream.substr(pos, n));
            pos += n;
            if (random() % 4 == 0) {
                std::this_thread::sleep_for(2ms);
            }
        }
    }

    // Sends a marker behind what was sent and waits until it reaches the module. Bytes are passed
    // on in order, so what the tap holds before the marker is all that the stream gave (surplus
    // included); the tap keeps only what came after the marker.
    std::string tappedBefore(const std::string& marker) {
        line->send(marker);
        const auto end = std::chrono::steady_clock::now() + 30s;
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(tapMutex);
                const auto at = tapped.find(marker);
                if (at != std::string::npos) {
                    std::string before = tapped.substr(0, at);
                    tapped.erase(0, at + marker.size());
                    return before;
                }
            }
            if (std::chrono::steady_clock::now() > end) {
                ADD_FAILURE() << "the marker never reached the module";
                std::lock_guard<std::mutex> lock(tapMutex);
                return std::exchange(tapped, {});
            }
            std::this_thread::sleep_for(20ms);
        }
    }

    testsupport::TempDir dir{"brandel-corrections"};
    std::string root;
    std::string dataDir;
    int tcpPort = 0;
    std::mutex tapMutex;
    std::string tapped;
    std::unique_ptr<gnsssim::Simulator> sim;
    std::unique_ptr<e2e::BrandelUnderTest> brandel;
    std::unique_ptr<e2e::TcpLine> line;
};

TEST_F(BrandelCorrectionsTest, RealStreamsFromATcpTerminalReachTheModule) {
    // RTCM 3: every CRC-valid frame, byte for byte and in order; the cut frame the capture starts
    // with never reaches the module.
    std::string rtcm3, frames;
    ASSERT_NO_FATAL_FAILURE(openRtcm3Terminal(rtcm3, frames));
    const auto echoedBefore = sim->diffCorrInSent();
    sendInChunks(rtcm3, 3);
    // A valid frame of a station the capture does not have marks the end.
    const auto marker3 = gnsssim::rtcm1005(4095, 1000.0, 2000.0, 3000.0);
    ASSERT_EQ(rtcm3.find(std::string(marker3.begin(), marker3.end())), std::string::npos);
    const std::string afterRtcm3 = tappedBefore(std::string(marker3.begin(), marker3.end()));
    EXPECT_EQ(afterRtcm3.size(), frames.size());
    EXPECT_TRUE(afterRtcm3 == frames) << "the frames arrive unchanged and in order";
    EXPECT_EQ(sim->module().inputDecoder("IPR1"), "RTCMv3");
    // Each frame decoded by the module comes back once as DiffCorrIn, the marker too.
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (sim->diffCorrInSent() - echoedBefore < 293 && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(sim->diffCorrInSent() - echoedBefore, 293u);

    // Back to commands with the escape, then RTCM 2: passed on unchanged, the logging receiver's
    // console text at its head included.
    line->send("!QUIT!");
    switchTo("rtcm", "%r2%");
    const std::string rtcm2 =
        testsupport::readFile(dataDir + "/rtcm2/rtcm2_rtk-18-19_gps-glo_testglo_2009-12-18.rtcm2");
    const auto echoedBeforeRtcm2 = sim->diffCorrInSent();
    sendInChunks(rtcm2, 2);
    const std::string marker2 = "<end of the RTCM 2 stream>";
    ASSERT_EQ(rtcm2.find(marker2), std::string::npos);
    const std::string afterRtcm2 = tappedBefore(marker2);
    EXPECT_EQ(afterRtcm2.size(), rtcm2.size());
    EXPECT_TRUE(afterRtcm2 == rtcm2) << "the RTCM 2 stream arrives unchanged";
    EXPECT_EQ(sim->module().inputDecoder("IPR1"), "RTCMv2");
    EXPECT_GT(sim->diffCorrInSent(), echoedBeforeRtcm2) << "the module decodes RTCM 2 as well";
}

TEST_F(BrandelCorrectionsTest, TheModulesCorrectionOutputReachesASubscribedTerminalFrameByFrame) {
    // Brandel reads the module's correction output from its start.
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (sim->corrOutputClients() < 1 && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_EQ(sim->corrOutputClients(), 1);
    line = std::make_unique<e2e::TcpLine>(tcpPort);
    ASSERT_TRUE(line->login("", "e2e-pw")) << line->received;
    line->send("%em%em,/cur/term,/msg/rtcm3/{1006,1013,1019,1020,1033,1042,1046,1077,1087,1097,1127,1230}\r\n");
    const std::string reply = line->take("%em%");
    if (reply.find("RE") == std::string::npos) line->readFor(500ms);
    ASSERT_NE(reply.find("RE"), std::string::npos) << reply << line->received;

    const std::string rtcm3 =
        testsupport::readFile(dataDir + "/rtcm3/rtcm3_msm7_gps-glo-gal-bds_ntrip-station25_2024-08-18.rtcm3");
    int frameCount = 0;
    const std::string frames = rtcm3Frames(rtcm3, frameCount);
    ASSERT_EQ(frameCount, 292) << "the capture's inventory";
    // What the terminal should get: every frame with a TYPE (not the seven 4094), 1033 naming us.
    std::vector<std::string> expected;
    for (std::size_t at = 0; at < frames.size();) {
        const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(frames[i]); };
        const std::size_t total = (((byte(at + 1) & 3u) << 8) | byte(at + 2)) + 6;
        const unsigned number = byte(at + 3) << 4 | byte(at + 4) >> 4;
        if (number != 4094) expected.push_back(frames.substr(at, total));
        at += total;
    }
    ASSERT_EQ(expected.size(), 285u);

    std::mt19937 random(5);
    for (std::size_t pos = 0; pos < rtcm3.size();) {
        const std::size_t n = std::min<std::size_t>(rtcm3.size() - pos, 1 + random() % 1500);
        sim->sendCorrOutput(rtcm3.data() + pos, n);
        pos += n;
    }
    // The terminal's bytes are the frames themselves: read until as many have come.
    std::vector<std::string> got;
    std::size_t at = 0, stray = 0;
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (got.size() < expected.size() && std::chrono::steady_clock::now() < until && !line->ended) {
        line->readFor(100ms);
        const std::string& r = line->received;
        while (at + 3 <= r.size()) {
            if (static_cast<unsigned char>(r[at]) != 0xD3) {
                ++at;  // the reply's line end at most
                ++stray;
                continue;
            }
            const std::size_t total = (((static_cast<unsigned char>(r[at + 1]) & 3u) << 8) |
                                       static_cast<unsigned char>(r[at + 2])) + 6;
            if (at + total > r.size()) break;
            got.push_back(r.substr(at, total));
            at += total;
        }
    }
    ASSERT_EQ(got.size(), expected.size()) << brandel->output();
    int rewritten = 0;
    for (std::size_t i = 0; i < got.size(); ++i) {
        const auto number = [](const std::string& f) {
            return static_cast<unsigned char>(f[3]) << 4 | static_cast<unsigned char>(f[4]) >> 4;
        };
        ASSERT_EQ(number(got[i]), number(expected[i])) << "frame " << i;
        if (number(got[i]) == 1033) {
            // Rebuilt: our receiver type, a right CRC over the new length.
            EXPECT_NE(got[i].find("ZEK STELLAN_QUOR"), std::string::npos) << "frame " << i;
            EXPECT_EQ(e2e::crc24q(got[i], 0, got[i].size() - 3),
                      (static_cast<std::uint32_t>(static_cast<unsigned char>(got[i][got[i].size() - 3])) << 16) |
                          (static_cast<std::uint32_t>(static_cast<unsigned char>(got[i][got[i].size() - 2])) << 8) |
                          static_cast<unsigned char>(got[i].back()));
            ++rewritten;
        } else {
            ASSERT_TRUE(got[i] == expected[i]) << "frame " << i << " byte for byte";
        }
    }
    EXPECT_EQ(rewritten, 7);
    EXPECT_LE(stray, 2u) << "nothing but the frames";
}

TEST_F(BrandelCorrectionsTest, TheCorrectionsLogHoldsEveryFrameSentToTheModule) {
    std::string rtcm3, frames;
    ASSERT_NO_FATAL_FAILURE(openRtcm3Terminal(rtcm3, frames));
    sendInChunks(rtcm3, 7);
    const auto marker = gnsssim::rtcm1005(4095, 1000.0, 2000.0, 3000.0);
    const std::string markerFrame(marker.begin(), marker.end());
    ASSERT_EQ(tappedBefore(markerFrame).size(), frames.size());
    EXPECT_EQ(brandel->stop(), SIGTERM);

    // What reached the module, in order: the capture's frames without its cut first one, the marker.
    std::size_t files = 0;
    const std::string logged = testsupport::joinedFiles(root + "/home/root/log/internal/rtcm_cmr", &files);
    EXPECT_EQ(files, 1u);
    EXPECT_EQ(logged.size(), frames.size() + markerFrame.size());
    EXPECT_TRUE(logged == frames + markerFrame);

    testsupport::expectConvbinGives(
        logged, {"-r", "rtcm3", "-tr", "2024/08/18", "21:00:00"},
        dataDir + "/reference/rtcm3_msm7_gps-glo-gal-bds_ntrip-station25_2024-08-18.convbin.obs", 33, dir.path());
}

}  // namespace

namespace {

using testsupport::residentKiB;

class BrandelCorrectionsFloodTest : public BrandelCorrectionsTest {
  protected:
    // The sanitizer's quarantine of freed memory would grow with any traffic: small, so that what
    // grows is the program's own.
    void beforeStart() override { brandel->extraEnv["ASAN_OPTIONS"] = "detect_leaks=0:quarantine_size_mb=4"; }
};

// Anyone who can write to a correction port may send it 0xD3 bytes as fast as it takes them: the
// receiver counts the framing errors, its log gets a line a second at most, its memory stays
// flat and its epochs keep coming.
TEST_F(BrandelCorrectionsFloodTest, AFloodOfPreamblesKeepsMemoryFlatAndEpochsComing) {
    std::string capture, frames;
    ASSERT_NO_FATAL_FAILURE(openRtcm3Terminal(capture, frames));
    e2e::TcpLine watch(tcpPort);
    ASSERT_TRUE(watch.login("", "e2e-pw")) << watch.received;
    watch.send("%e%em,/cur/term,rvs/ET:1\r\n");
    e2e::Received watched;
    // Epoch ends (ET) counted as they arrive.
    const auto epochs = [&](std::chrono::milliseconds time) {
        const int before = watched.frames["::"];
        watch.readFor(time, [&] {
            e2e::cut(watch.received, watched);
            return false;
        });
        return watched.frames["::"] - before;
    };
    const auto end0 = std::chrono::steady_clock::now() + 60s;
    while (epochs(1s) == 0) {
        ASSERT_LT(std::chrono::steady_clock::now(), end0) << "no epochs before the flood";
    }
    // A first flood warms the buffers up; memory is measured from its end.
    const std::string flood(64 * 1024, '\xD3');
    for (int i = 0; i < 32; ++i)
        line->send(flood);
    const std::size_t logAt = brandel->process().err().size();
    epochs(2s);
    const long start = residentKiB(brandel->process().pid());
    ASSERT_GT(start, 0);
    std::size_t sent = 0;
    long highest = start;
    int duringFlood = 0;
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < end) {
        for (int i = 0; i < 16; ++i) {
            line->send(flood);
            sent += flood.size();
        }
        highest = std::max(highest, residentKiB(brandel->process().pid()));
        duringFlood += epochs(10ms);
    }
    int after = 0;
    const auto end1 = std::chrono::steady_clock::now() + 30s;
    while (after == 0 && std::chrono::steady_clock::now() < end1)
        after += epochs(1s);
    EXPECT_GT(after, 0) << "epochs stopped after the flood";
    const std::string log = brandel->process().err().substr(logAt);
    std::size_t lines = 0;
    for (auto at = log.find("framing errors"); at != std::string::npos;
         at = log.find("framing errors", at + 1))
        ++lines;
    std::printf("flood: %zu bytes absorbed in 10 s; resident %ld KiB, at most %ld KiB; %zu framing lines\n",
                sent, start, highest, lines);
    EXPECT_LT(highest - start, 8 * 1024) << "KiB grown while " << sent << " bytes were absorbed";
    EXPECT_GE(duringFlood, 3) << "epochs during the flood";
    // Ten seconds of flood: about ten lines, never one per byte.
    EXPECT_GE(lines, 1u);
    EXPECT_LE(lines, 15u) << "framing lines for " << sent << " bytes";
    EXPECT_EQ(log.find("invalid length"), std::string::npos);
}

}  // namespace
