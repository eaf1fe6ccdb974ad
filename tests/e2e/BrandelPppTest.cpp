// The receiver's own PPP solution through the running receiver: the module replays the recorded
// static data set with its SSR stream echoed in DiffCorrIn blocks (only the blocks the receiver
// asks for, at twice its pace), a terminal chooses the source and the mode, and PV and GGA carry
// the engine's solution.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "BrandelHarness.h"
#include "ModuleSimSettings.h"
#include "PppLibraryRun.h"
#include "TolkFrames.h"
#include "gnsssim/Simulator.h"
#include "mathlib/3dUtil.h"
#include "rtkpair/PppReplay.h"
#include "sbf/Sbf.h"

namespace {

using namespace std::chrono_literals;
using e2e::cut;
using e2e::Received;

template <typename T>
T valueAt(const std::string& payload, std::size_t at) {
    T v{};
    std::memcpy(&v, payload.data() + at, sizeof v);
    return v;
}

class BrandelPppTest : public ::testing::Test {
  protected:
    // The replay with or without its SSR stream, the module holding it until the terminal is set.
    void startWith(bool withSsr) {
        ZEK_SHARED_DATA_OR_SKIP(data);
        rtkpair::PppReplaySettings settings;
        settings.folder = rtkpair::pppDataDir(data);
        settings.withSsr = withSsr;
        const rtkpair::PppReplay replay = rtkpair::makePppReplay(settings);
        const std::string file = dir / "ppp_replay.sbf";
        rtkpair::writePppReplay(replay, file);
        epochs = replay.epochs;
        for (const auto& piece : sbf::splitStream(replay.sbf)) {
            const sbf::BlockView v(piece.bytes);
            if (piece.isBlock && v.number() == sbf::block::MeasEpoch && v.tow()) {
                firstTod = *v.tow() % 86400000;
                break;
            }
        }
        ASSERT_GE(firstTod, 0);

        tcpPort = testsupport::freeLoopbackPort();
        gnsssim::SimSettings s = e2e::moduleSimSettings();
        s.replayFile = file;
        s.pace = 2;
        s.loop = false;
        s.replayStreams = true;
        s.replayHeld = true;
        sim = std::make_unique<gnsssim::Simulator>(s);
        sim->start();
        const std::string root = dir / "root";
        testsupport::makeRoot(root, {"--module", "127.0.0.1:" + std::to_string(sim->commandPort()), "--sbf-port",
                                     std::to_string(sim->sbfPort()), "--nmea-port", std::to_string(sim->nmeaPort()),
                                     "--tcp-port", std::to_string(tcpPort), "--tcp-loop-port",
                                     std::to_string(testsupport::freeLoopbackPort()), "--tcp-password", "e2e-pw"});
        brandel = std::make_unique<e2e::BrandelUnderTest>(root);
        ASSERT_TRUE(e2e::insertAfter(brandel->config("AppFwConfig.xml"), "<debug_config>",
                                     "<MosaicController_subsystem_level>7</MosaicController_subsystem_level>"));
        ASSERT_TRUE(brandel->start(dir.path())) << brandel->output();
        line = std::make_unique<e2e::TcpLine>(tcpPort);
        ASSERT_TRUE(line->login("", "e2e-pw")) << line->received;
        ASSERT_EQ(ask("%s%set,/par/pos/ppp/source,ssr").rfind("RE", 0), 0u);
        ASSERT_EQ(ask("%m%set,/par/pos/mode/cur,pp").rfind("RE", 0), 0u);
        ASSERT_EQ(ask("%e%em,/cur/term,/msg/rvs/{PV,ET}:1").rfind("RE", 0), 0u);
        ASSERT_EQ(ask("%g%em,/cur/term,/msg/nmea/GGA:1").rfind("RE", 0), 0u);
        // The PPP road's blocks are asked of the module before the replay starts.
        const auto end = std::chrono::steady_clock::now() + 60s;
        while (!subscribed()) {
            ASSERT_LT(std::chrono::steady_clock::now(), end) << brandel->process().err().substr(0, 20000);
            std::this_thread::sleep_for(50ms);
        }
        sim->releaseReplay();
    }

    bool subscribed() const { return moduleTold({"DiffCorrIn", "GPSNav", "MeasEpoch"}); }

    // Whether one command to the module names all the blocks.
    bool moduleTold(const std::vector<std::string>& blocks) const {
        for (const auto& c : e2e::moduleCommands(brandel->process().err()))
            if (std::all_of(blocks.begin(), blocks.end(),
                            [&](const std::string& b) { return c.find(b) != std::string::npos; }))
                return true;
        return false;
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

    std::string ask(const std::string& command) {
        line->send(command + "\r\n");
        const auto open = command.find('%');
        const std::string tag = command.substr(open, command.find('%', open + 1) - open + 1);
        std::string found;
        line->readFor(30s, [&] {
            cut(line->received, received);
            for (auto it = received.replies.begin(); it != received.replies.end(); ++it) {
                if (it->find(tag) != std::string::npos) {
                    found = *it;
                    received.replies.erase(it);
                    return true;
                }
            }
            return false;
        });
        return found;
    }

    // What the terminal showed, by epoch of the data set.
    struct Run {
        std::map<int, int> type;           // PV solution type
        std::map<int, double> error3d;     // PV position against the truth, m
        std::map<int, double> horizontal;  // m
        std::vector<int> ggaQualities;     // in order
        int lastEpoch = -1;
    };

    Run run(std::chrono::seconds limit) {
        Run r;
        const Vect3d truth(-3962108.6617, 3381309.5232, 3668678.6410);
        Vect3d llh;
        truth.xyzllh(llh);
        const Vect3d up(std::cos(llh.x) * std::cos(llh.y), std::cos(llh.x) * std::sin(llh.y), std::sin(llh.x));
        std::size_t sentences = 0;
        std::vector<std::string> pending;  // PV payloads of the epoch whose "::" is still to come
        line->readFor(limit, [&] {
            cut(line->received, received);
            for (const auto& [id, payload] : received.sequence) {
                if (id == "PV" && payload.size() == 45u) {
                    pending.push_back(payload);
                } else if (id == "::" && payload.size() == 4u) {
                    std::uint32_t tod = 0;
                    for (int i = 3; i >= 0; --i)
                        tod = tod << 8 | static_cast<unsigned char>(payload[i]);
                    const int k = static_cast<int>((static_cast<std::int64_t>(tod) - firstTod) / 1000);
                    for (const auto& pv : pending) {
                        r.type[k] = static_cast<unsigned char>(pv[44]);
                        const Vect3d e = Vect3d(valueAt<double>(pv, 0), valueAt<double>(pv, 8), valueAt<double>(pv, 16)) -
                                         truth;
                        const double vertical = e * up;
                        r.error3d[k] = e.norm2();
                        r.horizontal[k] = std::sqrt(std::max(0.0, e * e - vertical * vertical));
                    }
                    pending.clear();
                    r.lastEpoch = std::max(r.lastEpoch, k);
                }
            }
            received.sequence.clear();
            for (; sentences < received.sentences.size(); ++sentences) {
                const std::string& gga = received.sentences[sentences];
                if (gga.compare(3, 4, "GGA,") != 0)
                    continue;
                std::vector<std::string> fields;
                std::stringstream in(gga);
                for (std::string f; std::getline(in, f, ',');)
                    fields.push_back(f);
                if (fields.size() > 6u && !fields[6].empty())
                    r.ggaQualities.push_back(std::atoi(fields[6].c_str()));
            }
            return r.lastEpoch >= epochs - 1;
        });
        return r;
    }

    testsupport::TempDir dir{"brandel-ppp"};
    int epochs = 0;
    std::int64_t firstTod = -1;
    int tcpPort = 0;
    std::unique_ptr<gnsssim::Simulator> sim;
    std::unique_ptr<e2e::BrandelUnderTest> brandel;
    std::unique_ptr<e2e::TcpLine> line;
    Received received;
};

// The library's own run of the data set's records with the receiver's settings (those its reset
// gives, as shipped), QZSS removed (the receiver keeps no QZSS navigation): the mean 3-D error over
// the last minute.
double harnessLastMinute(const std::string& folder) {
    const pppdata::Harness h(folder);
    pppLibInterface ppp;
    pppEngineParams params;
    params.isModePPP = true;
    auto epoch = std::make_unique<ppp::RecState>(true, false);
    double sum = 0.0;
    int count = 0;
    for (int k = 0; k < h.epochs(); ++k) {
        const bool fed = pppdata::feedEpoch(ppp, h, k, params, *epoch, [](ppp::RecState& e) {
            for (int n = 0; n < ppp::MAX_SAT; ++n)
                for (int slot = 0; e.sat[n].system == 4 && slot < ppp::SLOTS; ++slot)
                    e.sat[n].markAbsent(slot);
        });
        if (!fed)
            continue;
        const pppTask::Solution& S = ppp.pppSolution();
        if (k < h.epochs() - 60 || !ppp.hasValidPPPSolution() || !S.valid)
            continue;
        sum += ((S.fixed ? S.fixedPosition : S.position) - h.truth).norm2();
        ++count;
    }
    return count >= 50 ? sum / count : NAN;
}

// The epoch where the float solution first reaches the accuracy of type 16 in the library's own run
// of the data set (its switch from type 9 to 11).
constexpr int kLibrarySwitch = 477;

TEST_F(BrandelPppTest, PvAndGgaCarryThePppSolution) {
    startWith(true);
    if (HasFatalFailure() || IsSkipped())
        return;
    // Twice the pace: 450 s of replay; a loaded sanitizer build gets three times that.
    const Run r = run(1500s);
    int ppp = 0, first16 = -1, at300 = -1;
    double worst600 = 0, worstHorizontal600 = 0, lastMinute = 0, lastMinuteHorizontal = 0;
    int lastMinuteCount = 0;
    for (const auto& [k, type] : r.type) {
        if (type < 15 || type > 17)
            continue;
        ++ppp;
        if (type == 16 && first16 < 0)
            first16 = k;
        if (k == 300)
            at300 = k;
        if (k >= 600) {
            worst600 = std::max(worst600, r.error3d.at(k));
            worstHorizontal600 = std::max(worstHorizontal600, r.horizontal.at(k));
        }
        if (k >= epochs - 60) {
            lastMinute += r.error3d.at(k);
            lastMinuteHorizontal += r.horizontal.at(k);
            ++lastMinuteCount;
        }
    }
    if (lastMinuteCount > 0) {
        lastMinute /= lastMinuteCount;
        lastMinuteHorizontal /= lastMinuteCount;
    }
    std::cout << "PPP through the receiver: " << r.type.size() << " PV epochs, " << ppp << " with a PPP type, first 16 at "
              << first16 << "; at 300 " << (at300 >= 0 ? r.error3d.at(300) : NAN) << " m, worst from 600 " << worst600
              << " m (horizontal " << worstHorizontal600 << " m), last minute " << lastMinute << " m (horizontal "
              << lastMinuteHorizontal << " m)" << std::endl;
    RecordProperty("first_type_16", first16);
    EXPECT_EQ(r.lastEpoch, epochs - 1);
    EXPECT_GE(ppp, 880);
    EXPECT_NEAR(first16, kLibrarySwitch, 5);
    // Type 15 before the switch, 16 after it.
    for (const auto& [k, type] : r.type) {
        if (k < kLibrarySwitch - 5 && type >= 15) {
            EXPECT_EQ(type, 15) << k;
        }
        if (k > kLibrarySwitch + 5 && k < epochs && type >= 15) {
            EXPECT_EQ(type, 16) << k;
        }
    }
    ASSERT_GE(at300, 0);
    EXPECT_LT(r.error3d.at(300), 1.0);
    EXPECT_LT(worst600, 0.5);
    EXPECT_LT(worstHorizontal600, 0.3);
    EXPECT_GE(lastMinuteCount, 50);
    EXPECT_LT(lastMinute, 0.35);
    EXPECT_LT(lastMinuteHorizontal, 0.25);
    ZEK_SHARED_DATA_OR_SKIP(data);
    const double library = harnessLastMinute(rtkpair::pppDataDir(data));
    std::cout << "The library's own run: last minute " << library << " m" << std::endl;
    EXPECT_NEAR(lastMinute, library, 0.02);
    // GGA: quality 2 while float, then 5.
    const auto first5 = std::find(r.ggaQualities.begin(), r.ggaQualities.end(), 5);
    ASSERT_NE(first5, r.ggaQualities.end());
    EXPECT_GE(std::count(r.ggaQualities.begin(), first5, 2), 300);
    EXPECT_GE(std::count(first5, r.ggaQualities.end(), 5), 300);
    EXPECT_EQ(brandel->process().err().find("epochs dropped"), std::string::npos);
}

TEST_F(BrandelPppTest, WithoutSsrNoPppType) {
    startWith(false);
    if (HasFatalFailure() || IsSkipped())
        return;
    // Two minutes of the data set are enough to see that no PPP type comes.
    epochs = 120;
    const Run r = run(600s);
    EXPECT_GE(static_cast<int>(r.type.size()), 100);
    for (const auto& [k, type] : r.type)
        EXPECT_TRUE(type < 15 || type > 17) << k << " " << type;
    // The Galileo HAS source asks the module for its raw E6-B pages.
    EXPECT_FALSE(moduleTold({"GALRawCNAV"}));
    ASSERT_EQ(ask("%h%set,/par/pos/ppp/source,galhas").rfind("RE", 0), 0u);
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (!moduleTold({"GALRawCNAV"}) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(moduleTold({"GALRawCNAV"})) << brandel->process().err().substr(0, 20000);
}

}  // namespace
