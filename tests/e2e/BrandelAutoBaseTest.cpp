// The automatic base on the replayed 42-second log: Brandel averages 30 epochs of the module's own
// position, reports AV, gives the module the ARP as its static position and keeps the point in its
// catalogue across a restart.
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
#include "gnsssim/Simulator.h"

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
        if (avs[i].status == 1 && avs[i + 1].status == 1)
            EXPECT_EQ(avs[i].remaining, avs[i + 1].remaining + 1) << i;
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

    // The point is kept: after a restart the catalogue still has it.
    const std::string before = e2e::ask(*line, "print,/par/ref/avg/list/pnts/count/used");
    line.reset();
    ASSERT_TRUE(brandel.stop().has_value());
    ASSERT_TRUE(brandel.start(dir.path())) << brandel.output();
    line = std::make_unique<e2e::TcpLine>(tcpPort);
    ASSERT_TRUE(line->login("", "e2e-pw")) << line->received;
    const std::string after = e2e::ask(*line, "print,/par/ref/avg/list/pnts/count/used");
    EXPECT_NE(after.find("RE002 1"), std::string::npos) << after << " before the restart: " << before;
    const std::string status = e2e::ask(*line, "print,/par/ref/avg/status");
    EXPECT_NE(status.find("RE"), std::string::npos) << status;
    line.reset();
    EXPECT_TRUE(brandel.stop().has_value());
    sim.stop();
}
