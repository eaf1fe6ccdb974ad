// The base station side against the simulated module: the automatic base on the replayed 42-second
// log (30 epochs of the module's own position averaged, AV reported, the ARP given to the module as
// its static position, the point kept across a restart), the stability mode on the built-in
// scenario, and the integrity monitor holding the base's RTCM 3 output back while in doubt.
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <GeographicLib/Geocentric.hpp>
#include <fmt/format.h>

#include "BrandelHarness.h"
#include "ModuleSimSettings.h"
#include "TolkFrames.h"
#include "gnsssim/Blocks.h"
#include "gnsssim/Simulator.h"
#include "rtkpair/RtkPair.h"

namespace {

using namespace std::chrono_literals;

std::uint16_t u2(const std::string& b, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}
std::uint32_t u4(const std::string& b, std::size_t at) { return u2(b, at) | static_cast<std::uint32_t>(u2(b, at + 2)) << 16; }
template <class T>
T raw(const std::string& b, std::size_t at) {
    T v;
    std::memcpy(&v, b.data() + at, sizeof v);
    return v;
}

// PVTCartesian positions and PDOP of the log's whole seconds, by ms of day.
struct LogEpoch {
    double xyz[3] = {};
    float pdop = 0;
    bool pvt = false, dop = false;
};

std::map<std::uint32_t, LogEpoch> logEpochs(const std::string& log) {
    std::map<std::uint32_t, LogEpoch> epochs;
    for (std::size_t at = 0; at + 8 <= log.size();) {
        if (log[at] != '$' || log[at + 1] != '@') {
            ++at;
            continue;
        }
        const std::size_t length = u2(log, at + 6);
        if (length < 14 || at + length > log.size()) {
            ++at;
            continue;
        }
        const std::string b = log.substr(at, length);
        const std::uint32_t tow = u4(b, 8);
        const std::uint16_t id = u2(b, 4);
        if (tow % 1000 == 0) {
            LogEpoch& e = epochs[tow % 86400000];
            if (id == 0x4FA6 && length >= 40 && b[15] == 0) {
                for (int k = 0; k < 3; ++k)
                    e.xyz[k] = raw<double>(b, 16 + 8 * k);
                e.pvt = true;
            } else if ((id & 0x1FFF) == 4001 && length >= 24) {
                e.pdop = static_cast<float>(u2(b, 16)) * 0.01f;
                e.dop = true;
            }
        }
        at += length;
    }
    return epochs;
}

bool replace(std::string& text, const std::string& from, const std::string& to, std::size_t after = 0) {
    const auto at = text.find(from, after);
    if (at == std::string::npos)
        return false;
    text.replace(at, from.size(), to);
    return true;
}

}  // namespace

TEST(BrandelAutoBase, AveragesSetsUpTheBaseAndKeepsThePoint) {
    ZEK_SHARED_DATA_OR_SKIP(data);
    testsupport::TempDir dir{"brandel-autobase"};
    const std::string logFile = data + "/sbf/sbf_mosaic_2020-09-18_all-streams_42s.sbf";
    const int tcpPort = testsupport::freeLoopbackPort();
    gnsssim::SimSettings s = e2e::moduleSimSettings();
    s.replayFile = logFile;
    s.pace = 1.0;
    s.loop = false;
    s.replayWaitsForClient = true;
    s.replayStreams = true;
    gnsssim::Simulator sim(s);
    sim.start();

    const std::string root = dir / "root";
    testsupport::makeRoot(root, {"--module", "127.0.0.1:" + std::to_string(sim.commandPort()), "--sbf-port",
                                 std::to_string(sim.sbfPort()), "--tcp-port", std::to_string(tcpPort),
                                 "--tcp-password", "e2e-pw"});
    e2e::BrandelUnderTest brandel(root);
    const std::string tolkFile = brandel.config("TolkConfig.xml");
    std::string tolk = testsupport::readFile(tolkFile);
    const auto avg = tolk.find("<avg>");
    ASSERT_NE(avg, std::string::npos);
    ASSERT_TRUE(replace(tolk, "<mode>off</mode>", "<mode>on</mode>", avg));
    ASSERT_TRUE(replace(tolk, "<span>60</span>", "<span>30</span>", avg));
    const auto ant = tolk.rfind("<ant>", avg);
    ASSERT_TRUE(replace(tolk, "<id></id>", "<id>TEST</id>", ant));
    ASSERT_TRUE(replace(tolk, "<du>0</du></currentantennaoffset>", "<du>0.1</du></currentantennaoffset>", ant));
    testsupport::writeFile(tolkFile, tolk);

    ASSERT_TRUE(brandel.start(dir.path())) << brandel.output();
    auto line = std::make_unique<e2e::TcpLine>(tcpPort);
    ASSERT_TRUE(line->login("", "e2e-pw")) << line->received;
    line->send("em,/cur/term,/msg/rvs/ET,/msg/rvs/AV\r\n");

    // AV frames with the epoch time named before each.
    struct Av {
        unsigned status, remaining;
        std::uint32_t epoch;
        bool timed;
    };
    std::vector<Av> avs;
    e2e::Received got;
    std::string buffer;
    std::size_t taken = 0;
    const auto deadline = std::chrono::steady_clock::now() + 150s;
    while (std::chrono::steady_clock::now() < deadline && (avs.empty() || avs.back().status == 1 || !avs.back().timed)) {
        line->readFor(200ms);
        buffer += line->received;
        line->received.clear();
        e2e::cut(buffer, got);
        for (; taken < got.sequence.size(); ++taken) {
            const auto& [id, payload] = got.sequence[taken];
            // AV goes out as its epoch is released; the epoch's time follows at the epoch's end.
            if (id == "::" && payload.size() >= 4)
                for (Av& a : avs)
                    if (!a.timed) {
                        a.epoch = u4(payload, 0);
                        a.timed = true;
                    }
            if (id == "AV" && payload.size() >= 4)
                avs.push_back({static_cast<unsigned char>(payload[0]), u2(payload, 1), 0, false});
        }
    }
    ASSERT_FALSE(avs.empty()) << brandel.output().substr(0, 4000);
    EXPECT_EQ(avs.back().status, 2u) << brandel.output().substr(0, 4000);
    EXPECT_EQ(avs.back().remaining, 0u);
    for (std::size_t i = 0; i + 1 < avs.size(); ++i)
        if (avs[i].status == 1 && avs[i + 1].status == 1) {
            EXPECT_EQ(avs[i].remaining, avs[i + 1].remaining + 1) << i;
        }
    // The terminal subscribes a moment after the replay starts: on a busy machine it may miss the
    // first AVs, whose epochs are the seconds before the first one seen (remaining counts from 30).
    ASSERT_EQ(avs.front().status, 1u);
    ASSERT_LE(avs.front().remaining, 30u);
    const std::uint32_t first = avs.front().epoch - (30 - avs.front().remaining) * 1000;
    const std::uint32_t last = avs.back().epoch;
    std::vector<std::uint32_t> averaged;
    const auto epochs = logEpochs(testsupport::readFile(logFile));
    for (const auto& [t, e] : epochs)
        if (t >= first && t <= last && e.pvt && e.dop)
            averaged.push_back(t);
    ASSERT_EQ(averaged.size(), 30u) << "from " << first << " to " << last;

    // The weighted mean of the 30 epochs' positions as the module gave them: the ARP.
    double sum[3] = {}, weights = 0;
    int found = 0;
    for (std::uint32_t t : averaged) {
        const auto it = epochs.find(t);
        if (it == epochs.end() || !it->second.pvt || !it->second.dop)
            continue;
        ++found;
        const float square = it->second.pdop * it->second.pdop;
        const double w = 1.0 / square;
        for (int k = 0; k < 3; ++k)
            sum[k] += w * it->second.xyz[k];
        weights += w;
    }
    ASSERT_EQ(found, 30) << "the ET times name epochs of the log";
    const std::string expected =
        fmt::format("Cartesian1, {:.4f}, {:.4f}, {:.4f}, WGS84", sum[0] / weights, sum[1] / weights, sum[2] / weights);
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (sim.module().setting("setPVTMode").empty() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(100ms);
    const std::string held = sim.module().setting("setStaticPosCartesianCartesian1");
    auto numbers = [](const std::string& text) {
        std::vector<double> v;
        for (std::size_t at = text.find(','); at != std::string::npos; at = text.find(',', at + 1))
            v.push_back(std::strtod(text.c_str() + at + 1, nullptr));
        return v;
    };
    const std::vector<double> h = numbers(held);
    ASSERT_GE(h.size(), 3u) << held << " expected " << expected;
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(h[k], sum[k] / weights, 0.00011) << held << " expected " << expected;
    EXPECT_NE(sim.module().setting("setPVTMode").find("Cartesian1"), std::string::npos);
    // The geodetic form of the ARP, and the reference position 0.1 m above it (the phase centre).
    const double arp[3] = {sum[0] / weights, sum[1] / weights, sum[2] / weights};
    double lat = 0, lon = 0, height = 0;
    GeographicLib::Geocentric::WGS84().Reverse(arp[0], arp[1], arp[2], lat, lon, height);
    const std::vector<double> g = numbers(sim.module().setting("setStaticPosGeodeticGeodetic1"));
    ASSERT_GE(g.size(), 3u);
    EXPECT_NEAR(g[0], lat, 1.1e-9);
    EXPECT_NEAR(g[1], lon, 1.1e-9);
    EXPECT_NEAR(g[2], height, 1.1e-4);
    double pc[3];
    GeographicLib::Geocentric::WGS84().Forward(lat, lon, height + 0.1, pc[0], pc[1], pc[2]);
    const std::string pcText = fmt::format("{{W84,{:+.4f},{:+.4f},{:+.4f}}}", pc[0], pc[1], pc[2]);
    EXPECT_NE(e2e::ask(*line, "print,/par/ref/pos/gps/xyz").find(pcText), std::string::npos) << pcText;
    EXPECT_NE(e2e::ask(*line, "print,/par/ref/avg/list/curpnt/pos/xyz").find(pcText), std::string::npos) << pcText;

    // The point is kept: after a restart the catalogue still has it, with the same coordinates.
    const std::string before = e2e::ask(*line, "print,/par/ref/avg/list/pnts/count/used");
    const std::string pointBefore = e2e::ask(*line, "print,/par/ref/avg/list/pnts/used");
    EXPECT_NE(pointBefore.find(pcText), std::string::npos) << pointBefore << " expected " << pcText;
    // The replay's last byte gone before the restart: a loaded machine may still be sending it.
    const auto sent = std::chrono::steady_clock::now() + 180s;
    while (sim.replayPassesSent() == 0 && std::chrono::steady_clock::now() < sent)
        std::this_thread::sleep_for(100ms);
    ASSERT_GE(sim.replayPassesSent(), 1u) << "the replay did not end";
    line.reset();
    ASSERT_TRUE(brandel.stop().has_value());
    ASSERT_TRUE(brandel.start(dir.path())) << brandel.output();
    line = std::make_unique<e2e::TcpLine>(tcpPort);
    ASSERT_TRUE(line->login("", "e2e-pw")) << line->received;
    const std::string after = e2e::ask(*line, "print,/par/ref/avg/list/pnts/count/used");
    EXPECT_NE(after.find("RE002 1"), std::string::npos) << after << " before the restart: " << before;
    EXPECT_EQ(e2e::ask(*line, "print,/par/ref/avg/list/pnts/used"), pointBefore);
    // The replay has ended: the engine, new with the program, has run no averaging step.
    EXPECT_EQ(e2e::ask(*line, "print,/par/ref/avg/status"), "RE002 0\r\n");
    line.reset();
    EXPECT_TRUE(brandel.stop().has_value());
    sim.stop();
}

namespace {

// The made root with the automatic base on in stability mode, span 30, antenna "TEST" without offset.
void averagingInStabilityMode(e2e::BrandelUnderTest& brandel) {
    const std::string tolkFile = brandel.config("TolkConfig.xml");
    std::string tolk = testsupport::readFile(tolkFile);
    const auto avg = tolk.find("<avg>");
    ASSERT_NE(avg, std::string::npos);
    ASSERT_TRUE(replace(tolk, "<mode>off</mode>", "<mode>on</mode>", avg));
    ASSERT_TRUE(replace(tolk, "<span>60</span>", "<span>30</span>", avg));
    ASSERT_TRUE(replace(tolk, "<stb><mode>off</mode>", "<stb><mode>on</mode>", avg));
    const auto ant = tolk.rfind("<ant>", avg);
    ASSERT_TRUE(replace(tolk, "<id></id>", "<id>TEST</id>", ant));
    testsupport::writeFile(tolkFile, tolk);
}

// The averaging status once it is no longer running (or waiting for a fix), or "" at the deadline.
std::string endedStatus(e2e::TcpLine& line, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string reply;
    while (std::chrono::steady_clock::now() < deadline) {
        reply = e2e::ask(line, "print,/par/ref/avg/status");
        const auto at = reply.find("RE");
        if (at != std::string::npos) {
            const std::string value = reply.substr(reply.find(' ', at) + 1);
            const int status = std::atoi(value.c_str());
            if (status != 0 && status != 1 && status != 4)
                return std::to_string(status);
        }
        std::this_thread::sleep_for(500ms);
    }
    return "";
}

}  // namespace

// Stability mode takes the first RTK-fixed epoch whose sigma is small enough: the scenario's fixed
// position. Without RTKFixed among the module's rover modes it refuses to start.
TEST(BrandelAutoBase, StabilityModeTakesTheFixedPositionAndNeedsTheRtkFixedMode) {
    testsupport::TempDir dir{"brandel-autobase-stb"};
    const int tcpPort = testsupport::freeLoopbackPort();
    gnsssim::SimSettings s = e2e::moduleSimSettings();
    gnsssim::Simulator sim(s);
    sim.start();
    const std::string root = dir / "root";
    testsupport::makeRoot(root, {"--module", "127.0.0.1:" + std::to_string(sim.commandPort()), "--sbf-port",
                                 std::to_string(sim.sbfPort()), "--tcp-port", std::to_string(tcpPort),
                                 "--tcp-password", "e2e-pw"});
    e2e::BrandelUnderTest brandel(root);
    averagingInStabilityMode(brandel);

    ASSERT_TRUE(brandel.start(dir.path())) << brandel.output();
    auto line = std::make_unique<e2e::TcpLine>(tcpPort);
    ASSERT_TRUE(line->login("", "e2e-pw")) << line->received;
    EXPECT_EQ(endedStatus(*line, 120s), "2") << brandel.output().substr(0, 4000);
    double x = 0, y = 0, z = 0;
    const gnsssim::ScenarioSettings& scenario = s.scenario;
    gnsssim::geodeticToEcef(scenario.latitudeDeg, scenario.longitudeDeg, scenario.heightM, x, y, z);
    const std::string point = e2e::ask(*line, "print,/par/ref/avg/list/curpnt/pos/xyz");
    const auto open = point.find("{W84,");
    ASSERT_NE(open, std::string::npos) << point;
    double held[3] = {};
    ASSERT_EQ(std::sscanf(point.c_str() + open, "{W84,%lf,%lf,%lf}", &held[0], &held[1], &held[2]), 3) << point;
    EXPECT_NEAR(held[0], x, 0.001) << point;
    EXPECT_NEAR(held[1], y, 0.001) << point;
    EXPECT_NEAR(held[2], z, 0.001) << point;

    // A module whose rover modes leave RTKFixed out: the averaging ends at once with 16.
    line.reset();
    ASSERT_TRUE(brandel.stop().has_value());
    sim.module().execute("setPVTMode,Rover,StandAlone+SBAS+DGPS+RTKFloat");
    std::string modes;
    for (const std::string& l : sim.module().execute("getPVTMode").lines)
        modes += l + "\n";
    ASSERT_EQ(modes.find("RTKFixed"), std::string::npos) << modes;
    ASSERT_NE(modes.find("RTKFloat"), std::string::npos) << modes;
    ASSERT_TRUE(brandel.start(dir.path())) << brandel.output();
    line = std::make_unique<e2e::TcpLine>(tcpPort);
    ASSERT_TRUE(line->login("", "e2e-pw")) << line->received;
    EXPECT_EQ(endedStatus(*line, 120s), "16") << brandel.output().substr(0, 4000);
    line.reset();
    EXPECT_TRUE(brandel.stop().has_value());
    sim.stop();
}

namespace {

std::uint32_t frameBits(const std::string& f, int from, int width) {
    std::uint32_t v = 0;
    for (int i = 0; i < width; ++i) {
        const int at = from + i;
        v = (v << 1) | ((static_cast<unsigned char>(f[3 + at / 8]) >> (7 - at % 8)) & 1u);
    }
    return v;
}

// The RTCM 3 frames a subscribed terminal gets, by message number in arrival order, with the
// monitor's statuses.
struct BaseStream {
    struct Frame {
        unsigned number;
        unsigned status;  // 4091 only
        std::chrono::steady_clock::time_point at;
    };
    std::vector<Frame> frames;
    int badLayout = 0;
    std::string buffer;

    void read(e2e::TcpLine& line, std::chrono::milliseconds time) {
        line.readFor(time);
        buffer += line.received;
        line.received.clear();
        const auto now = std::chrono::steady_clock::now();
        for (const std::string& f : e2e::cutRtcm3(buffer)) {
            if (f.size() < 8)
                continue;
            const unsigned number = frameBits(f, 0, 12);
            unsigned status = 0;
            if (number == 4091) {
                if (f.size() < 6 + 9 || frameBits(f, 24, 16) != 0x7000)
                    ++badLayout;
                else
                    status = frameBits(f, 40 + 27, 4);
            }
            frames.push_back({number, status, now});
        }
    }
    // Reads until `enough` holds or the time is up.
    bool readUntil(e2e::TcpLine& line, std::chrono::seconds limit, const std::function<bool()>& enough) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!enough()) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            read(line, 200ms);
        }
        return true;
    }
    std::size_t count(unsigned number, std::size_t from = 0) const {
        std::size_t n = 0;
        for (std::size_t i = from; i < frames.size(); ++i)
            n += frames[i].number == number ? 1 : 0;
        return n;
    }
    std::vector<unsigned> statuses(std::size_t from = 0) const {
        std::vector<unsigned> s;
        for (std::size_t i = from; i < frames.size(); ++i)
            if (frames[i].number == 4091)
                s.push_back(frames[i].status);
        return s;
    }
};

}  // namespace

// The integrity monitor on a base that replays the made pair's rover log while its module sends the
// station-25 stream: quiet checks, a simulated movement that holds the stream back, the recovery
// after the alert time-out, and the monitor switched off.
TEST(BrandelBaseSentry, ChecksTheAntennaAndHoldsTheStreamBackWhileInDoubt) {
    ZEK_SHARED_DATA_OR_SKIP(data);
    testsupport::TempDir dir{"brandel-sentry"};
    rtkpair::PairSettings pairSettings;
    pairSettings.rinexDir = rtkpair::rinexPairDir(data);
    rtkpair::writePair(rtkpair::makePair(pairSettings), dir / "pair");
    const int tcpPort = testsupport::freeLoopbackPort();
    const int loopPort = testsupport::freeLoopbackPort();
    gnsssim::SimSettings s = e2e::moduleSimSettings();
    s.replayFile = dir / "pair" + "/" + rtkpair::kRoverFile;
    s.pace = 1.0;
    s.loop = false;
    // Held until the receiver has set up its streams, so that the log's navigation blocks reach it.
    s.replayHeld = true;
    s.replayStreams = true;
    s.corrOutputPort = 0;
    s.corrOutputReplay = data + "/rtcm3/rtcm3_msm7_gps-glo-gal-bds_ntrip-station25_2024-08-18.rtcm3";
    s.corrOutputRate = 2000;
    s.corrOutputLoop = true;
    gnsssim::Simulator sim(s);
    sim.start();

    const std::string root = dir / "root";
    testsupport::makeRoot(root, {"--module", "127.0.0.1:" + std::to_string(sim.commandPort()), "--sbf-port",
                                 std::to_string(sim.sbfPort()), "--corr-output-port",
                                 std::to_string(sim.corrOutputPort()), "--tcp-port", std::to_string(tcpPort),
                                 "--tcp-loop-port", std::to_string(loopPort), "--tcp-password", "e2e-pw"});
    e2e::BrandelUnderTest brandel(root);
    ASSERT_TRUE(brandel.start(dir.path(), {"--loglevel", "6"})) << brandel.output();
    e2e::TcpLine command(tcpPort);
    ASSERT_TRUE(command.login("", "e2e-pw")) << command.received;
    auto set = [&](const std::string& path, const std::string& value) {
        const std::string reply = e2e::ask(command, "%s%set," + path + "," + value);
        EXPECT_EQ(reply.rfind("RE", 0), 0u) << path << " " << value << ": " << reply;
    };
    // A terminal that takes the base's messages makes the receiver a base.
    e2e::TcpLine stream(loopPort);
    stream.send("em,/cur/term,/msg/rtcm3/{1077,4091a}\r\n");
    BaseStream got;
    // The module's stream reaches the terminal before the monitor is on.
    ASSERT_TRUE(got.readUntil(stream, 60s, [&] { return got.count(1077) >= 3; })) << brandel.output().substr(0, 4000);
    EXPECT_NE(e2e::ask(command, "print,/par/base/mode/rtcm3").find("on"), std::string::npos);
    set("/par/base/sentryperiod", "1000");
    set("/par/base/sentryblock", "on");
    set("/par/base/sentryto", "10");
    set("/par/base/sentrymvto", "on");
    set("/par/base/sentrycemu", "off");
    set("/par/base/sentry", "on");
    // A frame passes once the check of its wall-clock second is out (or within 50 ms): the log's
    // epochs start just after a second begins, as a module's own epochs and frames come together.
    const auto now = std::chrono::system_clock::now();
    std::this_thread::sleep_until(std::chrono::ceil<std::chrono::seconds>(now) + 20ms);
    sim.releaseReplay();

    // Quiet: 14 until the first good check, then 0.
    ASSERT_TRUE(got.readUntil(stream, 240s, [&] { return got.statuses().size() >= 101; }))
        << got.statuses().size() << " frames of 4091\n" << brandel.output().substr(0, 4000);
    const std::vector<unsigned> quiet = got.statuses();
    EXPECT_EQ(got.badLayout, 0);
    EXPECT_EQ(quiet.front(), 14u);
    std::size_t zeros = 0;
    for (std::size_t i = 1; i < quiet.size(); ++i)
        zeros += quiet[i] == 0 ? 1 : 0;
    std::map<unsigned, int> seen;
    for (unsigned status : quiet)
        ++seen[status];
    std::string text;
    for (const auto& [status, n] : seen)
        text += fmt::format(" {}:{}", status, n);
    EXPECT_GE(zeros * 100, (quiet.size() - 1) * 95) << zeros << " of " << quiet.size() - 1 << "; status:count" << text;

    // A simulated movement: status 2 within two epochs, and the stream is held back.
    set("/par/base/sentrycemu", "on");
    const std::size_t emulated = got.frames.size();
    ASSERT_TRUE(got.readUntil(stream, 30s, [&] { return got.statuses(emulated).size() >= 2; }));
    const std::vector<unsigned> alert = got.statuses(emulated);
    EXPECT_TRUE(alert[0] == 2 || alert[1] == 2) << alert[0] << " " << alert[1];
    got.read(stream, 1000ms);  // frames already on their way
    const std::size_t held = got.frames.size();
    got.readUntil(stream, 8s, [] { return false; });
    EXPECT_EQ(got.count(1077, held), 0u) << "the stream is held back while the alert stands";
    EXPECT_GE(got.count(4091, held), 5u);
    EXPECT_NE(brandel.process().err().find("Blocked RTCMv3"), std::string::npos);

    // The movement ends: status 0 at the first check past the alert time-out, and frames flow again.
    // Read before the command goes: a reading taken after it could come late and shorten the wait.
    const auto endedAt = std::chrono::steady_clock::now();
    set("/par/base/sentrycemu", "off");
    const std::size_t recovered = got.frames.size();
    std::chrono::steady_clock::time_point quietAgain{};
    ASSERT_TRUE(got.readUntil(stream, 60s, [&] {
        for (std::size_t i = recovered; i < got.frames.size(); ++i)
            if (got.frames[i].number == 4091 && got.frames[i].status == 0) {
                quietAgain = got.frames[i].at;
                return true;
            }
        return false;
    })) << "no status 0 after the movement ended";
    // The last movement was seen at most a check before the emulation ended.
    EXPECT_GE(quietAgain - endedAt, 8s) << "the alert stands for its time-out";
    const std::size_t flowing = got.frames.size();
    EXPECT_TRUE(got.readUntil(stream, 20s, [&] { return got.count(1077, flowing) >= 1; }))
        << "frames flow again after the alert";

    // Off: no 4091 and every frame passes.
    set("/par/base/sentry", "off");
    got.read(stream, 2000ms);
    const std::size_t off = got.frames.size();
    got.readUntil(stream, 10s, [] { return false; });
    EXPECT_EQ(got.count(4091, off), 0u);
    EXPECT_GE(got.count(1077, off), 5u);
    EXPECT_TRUE(brandel.stop().has_value());
    sim.stop();
}

// Two points stored through the terminal, one coordinate of the second made unreadable while the
// receiver is stopped: after its restart the first is kept, the slot of the second is named once in
// the log and kept as it is on disk through a sort and an add, and the backup stays as it was.
TEST(BrandelAutoBase, AnUnreadableCatalogueEntryCostsThatEntryOnly) {
    testsupport::TempDir dir{"brandel-autobase-held"};
    const int tcpPort = testsupport::freeLoopbackPort();
    gnsssim::Simulator sim(e2e::moduleSimSettings());
    sim.start();
    const std::string root = dir / "root";
    testsupport::makeRoot(root, {"--module", "127.0.0.1:" + std::to_string(sim.commandPort()), "--sbf-port",
                                 std::to_string(sim.sbfPort()), "--tcp-port", std::to_string(tcpPort),
                                 "--tcp-password", "e2e-pw"});
    e2e::BrandelUnderTest brandel(root);
    const std::string tolkFile = brandel.config("TolkConfig.xml");
    const std::string backupFile = brandel.config("TolkConfig_bckp.xml");
    const std::string good = "{W84,+4027993.1000,+307045.6000,+4919474.9000}";
    ASSERT_TRUE(brandel.start(dir.path())) << brandel.output();
    {
        e2e::TcpLine line(tcpPort);
        ASSERT_TRUE(line.login("", "e2e-pw")) << line.received;
        for (const char* command :
             {"set,/par/ref/avg/list/curpnt/name,\"PT1\"",
              "set,/par/ref/avg/list/curpnt/pos/xyz,{W84,+4027893.1000,+307045.6000,+4919474.9000}",
              "set,/par/ref/avg/list/pnts/add,-1", "set,/par/ref/avg/list/curpnt/name,\"PT2\"",
              "set,/par/ref/avg/list/curpnt/pos/xyz,{W84,+4027993.1000,+307045.6000,+4919474.9000}",
              "set,/par/ref/avg/list/pnts/add,-1"})
            EXPECT_EQ(e2e::ask(line, command).find("ER"), std::string::npos) << command;
        // A longer name is refused and changes nothing.
        EXPECT_NE(e2e::ask(line, "set,/par/ref/avg/list/curpnt/name,\"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789\"")
                      .find("ER"),
                  std::string::npos);
    }
    ASSERT_TRUE(brandel.stop().has_value());
    const std::string backupBefore = testsupport::readFile(backupFile);
    std::string tolk = testsupport::readFile(tolkFile);
    ASSERT_NE(tolk.find("<name>PT2</name>"), std::string::npos);
    const auto entry = tolk.find("<_01>");
    ASSERT_TRUE(replace(tolk, good, "{W84,abc,+307045.6000,+4919474.9000}", entry));
    testsupport::writeFile(tolkFile, tolk);

    ASSERT_TRUE(brandel.start(dir.path())) << brandel.output();
    e2e::TcpLine line(tcpPort);
    ASSERT_TRUE(line.login("", "e2e-pw")) << line.received;
    EXPECT_NE(e2e::ask(line, "print,/par/ref/avg/list/pnts/00/name").find("PT1"), std::string::npos);
    EXPECT_EQ(e2e::ask(line, "set,/par/ref/avg/list/pnts/sort,date").find("ER"), std::string::npos);
    EXPECT_EQ(e2e::ask(line, "set,/par/ref/avg/list/curpnt/name,\"PT3\"").find("ER"), std::string::npos);
    EXPECT_EQ(e2e::ask(line, "set,/par/ref/avg/list/pnts/add,-1").find("ER"), std::string::npos);
    // Saved once the new point is in the file, as the current point's name and an entry's.
    const auto saved = [&] {
        const std::string text = testsupport::readFile(tolkFile);
        const auto first = text.find("<name>PT3</name>");
        return first != std::string::npos && text.find("<name>PT3</name>", first + 1) != std::string::npos;
    };
    ASSERT_TRUE(e2e::waitFor(saved, 60s)) << brandel.output().substr(0, 4000);
    tolk = testsupport::readFile(tolkFile);
    EXPECT_NE(tolk.find("{W84,abc,+307045.6000,+4919474.9000}"), std::string::npos);
    EXPECT_NE(tolk.find("<name>PT1</name>"), std::string::npos);
    EXPECT_NE(tolk.find("<name>PT2</name>"), std::string::npos);
    EXPECT_EQ(testsupport::readFile(backupFile), backupBefore);
    const std::string out = brandel.output();
    std::size_t named = 0;
    for (auto at = out.find("slot 01 ("); at != std::string::npos; at = out.find("slot 01 (", at + 1))
        ++named;
    EXPECT_EQ(named, 1u) << out.substr(0, 4000);
}
