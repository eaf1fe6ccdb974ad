#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <Poco/Util/Application.h>

#include "PppRealData.h"
#include "TestSupport.h"
#include "pppRecState.h"
#include "config/ConfigUtil.h"
#include "mosaicSubsystem/MosaicControllerIF.h"
#include "platform/RootPath.h"
#include "positioningCorrectionSubsystem/PositioningCorrectionSubsystem.h"
#include "positioningCorrectionSubsystem/pppEngine/PppEngine.h"
#include "positioningCorrectionSubsystem/veripos/SsrStorage.h"
#include "rtkpair/PppReplay.h"
#include "sbf/Sbf.h"

namespace ppp_real_data_test {

class TestApp : public Poco::Util::Application {};

struct SilentModule : MosaicControllerIF {
    int sendMsg(const std::string&, std::vector<std::string>& replies, bool) override {
        replies.clear();
        return 0;
    }
};

struct ReplayRun {
    int epochs = 0;
    int replaced = 0;  // PVTCartesian blocks with the PPP solution (mode 10)
    std::map<unsigned, int> types;  // marks 0x04, 0x08, 0x10 of the replaced blocks
    int firstFloat2 = -1;           // first epoch with the 0x08 mark
    double at300 = NAN, worst600 = 0.0, worstHorizontal600 = 0.0, lastMinute = 0.0, lastMinuteHorizontal = 0.0;
    int precise = 0;  // GPS and Galileo satellites held by the SSR store at the end
    // The epoch's DOP and ChannelStatus with the PPP solution: replaced, and agreeing with its NrSV.
    int dops = 0, dopsOff = 0, channels = 0, channelsOff = 0;
    // The converter's records against the harness's own.
    int compared = 0, satellites = 0, preciseSats = 0, rangeOff = 0, phaseOff = 0, posOff = 0, clockOff = 0,
        codeBiasOff = 0, phaseBiasOff = 0, flagsOff = 0;
    std::string firstOff;
    std::map<const int*, std::string> firstOf;
};

ReplayRun replayRun(const std::string& data, bool withSsr) {
    static testsupport::TempDir dir{"ppprealdata"};
    const std::string root = dir.path();
    platform::setRootDirForTesting(root);
    std::filesystem::create_directories(root + "/home/root/log");
    testsupport::writeFile(root + "/app.xml", "<config></config>");
    static const bool loaded = [&] {
        testsupport::writeFile(root + "/tolk.xml",
                               "<config><par><pos><msint>1000</msint><mode><cur>pp</cur></mode>"
                               "<ppp><source>ssr</source></ppp><rtk><internal>off</internal></rtk></pos></par></config>");
        return ConfigUtil::getInstance().ConfigInitialize(root + "/app.xml") == 0 &&
               ConfigUtil::getInstance().TolkInitialize(root + "/tolk.xml") == 0;
    }();
    EXPECT_TRUE(loaded);
    rtkpair::PppReplaySettings settings;
    settings.folder = rtkpair::pppDataDir(data);
    settings.withSsr = withSsr;
    const rtkpair::PppReplay replay = rtkpair::makePppReplay(settings);
    const Vect3d truth(-3962108.6617, 3381309.5232, 3668678.6410);
    Vect3d llh;
    truth.xyzllh(llh);
    const Vect3d up(std::cos(llh.x) * std::cos(llh.y), std::cos(llh.x) * std::sin(llh.y), std::sin(llh.x));

    Poco::AutoPtr<PositioningCorrectionSubsystem> pc(new PositioningCorrectionSubsystem);
    SilentModule module;
    pc->setModuleInterface(&module);
    TestApp app;
    pc->initialize(app);
    EXPECT_TRUE(pc->getPppRoverTolkControl()->isOn());
    ppp::PppRoverEngine& engine = *pc->getPppRoverEngine();
    ReplayRun r;
    pppdata::Harness h(settings.folder);
    auto mine = std::make_unique<ppp::RecState>(true, false);
    std::map<std::int32_t, int> epochOf;
    for (int k = 0; k < h.epochs(); ++k) {
        h.fill(k, *mine);
        epochOf[mine->timeOfDay] = k;
    }
    pc->setPppEpochObserver([&](const ppp::RecState& got) {
        const auto it = epochOf.find(got.timeOfDay);
        if (it == epochOf.end()) {
            if (r.firstOff.empty())
                r.firstOff = "epoch " + std::to_string(got.timeOfWeek) + " not in the data set (first " +
                             std::to_string(epochOf.begin()->first) + ")";
            return;
        }
        h.fill(it->second, *mine);
        ++r.compared;
        auto off = [&](int& counter, bool bad, const std::string& what) {
            if (!bad)
                return;
            ++counter;
            if (r.firstOff.empty())
                r.firstOff = what;
            if (!r.firstOf.count(&counter))
                r.firstOf[&counter] = what;
        };
        for (int n = 0; n < got.count(); ++n) {
            const ppp::SatObsState& g = got.sat[n];
            const int s = g.sys();
            const int j = mine->index[s][g.number - 1];
            if (j == 0xFF || mine->sat[j].system == 4)
                continue;
            const ppp::SatObsState& m = mine->sat[j];
            const ppp::ExtSatObs &gx = got.ext[n], &mx = mine->ext[j];
            const std::string id = std::to_string(got.timeOfWeek) + " " + std::to_string(g.system) + ":" +
                                   std::to_string(g.number);
            ++r.satellites;
            r.preciseSats += g.precise;
            for (int k = 0; k < ppp::SLOTS; ++k) {
                // The replay carries the signals its writer knows (no GPS L1W, no Galileo AltBOC).
                if (m.rangeFlag[k] != ppp::VALID || g.rangeFlag[k] != ppp::VALID)
                    continue;
                off(r.flagsOff, g.phaseFlag[k] != m.phaseFlag[k] || g.snrFlag[k] != m.snrFlag[k],
                    id + " flags slot " + std::to_string(k));
                off(r.rangeOff, std::fabs(g.range[k] - m.range[k]) > 1e-6, id + " range slot " + std::to_string(k));
                off(r.phaseOff, m.phaseFlag[k] == ppp::VALID && std::fabs(g.phase[k] - m.phase[k]) > 0.0011,
                    id + " phase slot " + std::to_string(k));
            }
            if (!g.precise)
                continue;
            off(r.posOff, (g.satPosition - m.satPosition).norm2() > 0.005,
                id + " position " + std::to_string((g.satPosition - m.satPosition).norm2()));
            off(r.clockOff, std::fabs(g.satClock - m.satClock) > 0.001,
                id + " clock " + std::to_string(g.satClock - m.satClock));
            for (int k = 0; k < ppp::SLOTS; ++k) {
                off(r.codeBiasOff, gx.codeBias[k].valid != mx.codeBias[k].valid ||
                                       std::fabs(gx.codeBias[k].value - mx.codeBias[k].value) > 0.01,
                    id + " code bias " + std::to_string(k));
                off(r.phaseBiasOff, gx.phaseBias[k].valid != mx.phaseBias[k].valid ||
                                        gx.phaseBias[k].integer != mx.phaseBias[k].integer ||
                                        std::fabs(gx.phaseBias[k].value - mx.phaseBias[k].value) > 1e-4,
                    id + " phase bias " + std::to_string(k));
            }
        }
    });
    for (const sbf::StreamSplitter::Piece& piece : sbf::splitStream(replay.sbf)) {
        if (!piece.isBlock)
            continue;
        sbf::BlockView v(piece.bytes);
        const std::uint16_t number = v.number().value_or(0);
        if (number == 5919 && piece.bytes.size() > 19) {
            // DiffCorrIn: the echoed frame from byte 16.
            const std::size_t len = ((piece.bytes[17] & 3u) << 8 | piece.bytes[18]) + 6;
            if (16 + len <= piece.bytes.size())
                pc->decodeRtcm3(&piece.bytes[16], len);
            continue;
        }
        SbfNotification::Ptr n(new SbfNotification(
            std::make_shared<std::vector<std::uint8_t>>(piece.bytes), Poco::Timestamp(), 0));
        pc->posRecalculationToPC(n.get());
        pc->processForRover(n.get());
        if (number == sbf::block::DOP) {
            SbfNotification::Ptr out = pc->replaceToRoverSolution(n.get());
            if (out.isNull() || !(out->flags & 0x1C))
                continue;
            ++r.dops;
            sbf::BlockView b(*out->block);
            const double pdop = *b.u2(16) * 0.01, hdop = *b.u2(20) * 0.01, vdop = *b.u2(22) * 0.01;
            if (!(pdop > 0.5 && pdop < 10 && hdop > 0 && hdop < pdop && vdop > 0 && vdop < pdop &&
                  std::fabs(hdop * hdop + vdop * vdop - pdop * pdop) < 0.02 * pdop * pdop + 0.01))
                ++r.dopsOff;
            continue;
        }
        if (number != sbf::block::PVTCartesian)
            continue;
        // The slow task has this epoch before its blocks go out.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!engine.idle() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        SbfNotification::Ptr out = pc->replaceToRoverSolution(n.get());
        const int k = r.epochs++;
        if (out.isNull())
            continue;
        sbf::BlockView b(*out->block);
        if ((*b.u1(14) & 0x0F) != 10)
            continue;
        ++r.replaced;
        {
            // A ChannelStatus of the same epoch carries the engine's satellites and counts.
            std::vector<std::uint8_t> cs(20, 0);
            cs[0] = '$';
            cs[1] = '@';
            sbf::putU2(cs, 4, sbf::block::ChannelStatus);
            sbf::putU2(cs, 6, 20);
            sbf::putU4(cs, 8, *b.u4(8));
            sbf::putU2(cs, 12, *b.u2(12));
            sbf::restoreCrc(cs);
            SbfNotification::Ptr c(
                new SbfNotification(std::make_shared<std::vector<std::uint8_t>>(cs), Poco::Timestamp(), 0));
            SbfNotification::Ptr got = pc->replaceToRoverSolution(c.get());
            const int nrSv = *b.u1(74);
            int used = 0;
            if (!got.isNull())
                for (const auto& [usi, flag] : got->satelliteFlags)
                    used += flag && ((usi >= 1 && usi <= 37) || (usi >= 71 && usi <= 106)) ? 1 : 0;
            ++r.channels;
            if (got.isNull() || got->flags != out->flags || got->statusBytes[0] + got->statusBytes[2] != nrSv ||
                got->statusBytes[1] != 0 || got->statusBytes[3] != 0 || used != nrSv || nrSv < 5)
                ++r.channelsOff;
        }
        ++r.types[out->flags & 0x1C];
        if ((out->flags & 0x08) && r.firstFloat2 < 0)
            r.firstFloat2 = k;
        const Vect3d e = Vect3d(*b.f8(16), *b.f8(24), *b.f8(32)) - truth;
        const double vertical = e * up, horizontal = std::sqrt(std::max(0.0, e * e - vertical * vertical));
        if (k == 300)
            r.at300 = e.norm2();
        if (k >= 600) {
            r.worst600 = std::max(r.worst600, e.norm2());
            r.worstHorizontal600 = std::max(r.worstHorizontal600, horizontal);
        }
        if (k >= 840) {
            r.lastMinute += e.norm2() / 60.0;
            r.lastMinuteHorizontal += horizontal / 60.0;
        }
    }
    r.precise = pc->getSsrStorage()->satellites(SV_GPS) + pc->getSsrStorage()->satellites(SV_GALILEO);
    EXPECT_EQ(engine.dropped(), 0u);
    pc->uninitialize();
    return r;
}

// The data set's replay through the subsystem as the dispatch thread drives it: the SSR frames the
// module echoes reach the store, the rover engine's solution replaces the module's in PVTCartesian
// with mode 10 and the PPP marks, within the bounds of the library's own run.
TEST(PppOnRecordedReplay, TheRoverSolutionReachesThePositionBlocks) {
    ZEK_SHARED_DATA_OR_SKIP(data);
    const ReplayRun r = replayRun(data, true);
    std::printf("PPP replay: %d epochs, %d replaced (0x04 %d, 0x08 %d, 0x10 %d), first 0x08 at %d; at 300 %.3f m, "
                "worst from 600 %.3f m (horizontal %.3f m), last minute %.3f m (horizontal %.3f m); %d held\n",
                r.epochs, r.replaced, r.types.count(4) ? r.types.at(4) : 0, r.types.count(8) ? r.types.at(8) : 0,
                r.types.count(16) ? r.types.at(16) : 0, r.firstFloat2, r.at300, r.worst600, r.worstHorizontal600,
                r.lastMinute, r.lastMinuteHorizontal, r.precise);
    std::printf("records: %d compared, %d satellites (%d precise); off: range %d, phase %d, flags %d, position %d, "
                "clock %d, code bias %d, phase bias %d; first: %s\n",
                r.compared, r.satellites, r.preciseSats, r.rangeOff, r.phaseOff, r.flagsOff, r.posOff, r.clockOff,
                r.codeBiasOff, r.phaseBiasOff, r.firstOff.c_str());
    for (const auto& [counter, what] : r.firstOf)
        std::printf("  first off: %s\n", what.c_str());
    EXPECT_EQ(r.epochs, 900);
    EXPECT_GE(r.replaced, 880);
    EXPECT_GE(r.precise, 20);
    EXPECT_GE(r.dops, 880);
    EXPECT_EQ(r.dopsOff, 0);
    EXPECT_EQ(r.channels, r.replaced);
    EXPECT_EQ(r.channelsOff, 0);
    // The converter's records: the corrected satellites at the precise states, the stored biases at the
    // engine's places; every satellite but the first epoch's and one whose stream issue the receiver
    // never held (G12) corrected.
    EXPECT_EQ(r.compared, 900);
    EXPECT_GE(r.preciseSats, 0.97 * r.satellites);
    EXPECT_EQ(r.rangeOff + r.phaseOff + r.flagsOff, 0);
    EXPECT_EQ(r.posOff + r.clockOff, 0);
    EXPECT_EQ(r.codeBiasOff + r.phaseBiasOff, 0);
    // Float 15 until the engine's switch (the library's own run: epoch 477), then 16.
    EXPECT_GE(r.types.count(4) ? r.types.at(4) : 0, 400);
    EXPECT_GE(r.types.count(8) ? r.types.at(8) : 0, 400);
    EXPECT_NEAR(r.firstFloat2, 477, 5);
    EXPECT_LT(r.at300, 1.0);
    EXPECT_LT(r.worst600, 0.5);
    EXPECT_LT(r.worstHorizontal600, 0.3);
    EXPECT_LT(r.lastMinute, 0.35);
    EXPECT_LT(r.lastMinuteHorizontal, 0.25);
}

TEST(PppOnRecordedReplay, WithoutSsrNoPppSolution) {
    ZEK_SHARED_DATA_OR_SKIP(data);
    const ReplayRun r = replayRun(data, false);
    EXPECT_EQ(r.epochs, 900);
    EXPECT_EQ(r.replaced, 0);
}

}  // namespace ppp_real_data_test
