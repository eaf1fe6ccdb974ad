/*
 * Replays a recorded 900-epoch data set through the whole positioning subsystem and checks the PPP
 * solutions that come out in the receiver's blocks. replayRun builds the subsystem, feeds it the
 * recorded correction frames and blocks in stream order, waits for the engines at each position
 * block and gathers counts and position errors in a ReplayRun. The tests differ in the mode and in
 * whether corrections are in the replay, and they judge the returned counts. Root folder and
 * configuration are set up once per process and shared by the runs, so each run sets its mode
 * before the subsystem starts.
 */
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
#include "config/ConfigUtil.h"
#include "mosaicSubsystem/MosaicControllerIF.h"
#include "platform/RootPath.h"
#include "positioningCorrectionSubsystem/PositioningCorrectionSubsystem.h"
#include "positioningCorrectionSubsystem/pppEngine/PppEngine.h"
#include "positioningCorrectionSubsystem/veripos/SsrStorage.h"
#include "pppRecState.h"
#include "rtkpair/PppReplay.h"
#include "sbf/Sbf.h"

namespace ppp_real_data_test {

// Adds nothing; it only gives the subsystem's initialize an application object to take.
class TestApp : public Poco::Util::Application {};

// Takes the place of the receiver's command channel: each command succeeds with no reply lines.
struct SilentModule : MosaicControllerIF {
    int sendMsg(const std::string&, std::vector<std::string>& replies, bool) override {
        replies.clear();
        return 0;
    }
};

// One engine's positions against the data set's known position, by epoch of the 900.
struct Figures {
    int first = -1;  // first epoch with a valid solution
    int count = 0;
    // at300 starts as NaN, which fails the bound check when epoch 300 has no solution. The maxima
    // start at 0 and would pass without data, so lastMinuteCount has to vouch for them.
    double at300 = NAN, worst600 = 0.0, worstHorizontal600 = 0.0, lastMinute = 0.0,
           lastMinuteHorizontal = 0.0;
    int lastMinuteCount = 0;

    // Epochs must come in rising order, at most once each, since the first call sets first and
    // each call raises count.
    void add(int k, const Vect3d& position) {
        static const Vect3d truth(-3962108.6617, 3381309.5232, 3668678.6410);
        // Unit vector pointing up at the known position, from its latitude and longitude in
        // radians. It is worked out once, as the position is fixed.
        static const Vect3d up = [] {
            Vect3d llh;
            truth.xyzllh(llh);
            return Vect3d(std::cos(llh.x) * std::cos(llh.y), std::cos(llh.x) * std::sin(llh.y),
                          std::sin(llh.x));
        }();
        const Vect3d e = position - truth;
        // The part along up is the vertical error and the rest is horizontal: an error of 0.5 m
        // with 0.4 m vertical leaves 0.3 m. Rounding can make the difference slightly negative,
        // and without the clamp its root would be NaN.
        const double vertical = e * up, horizontal = std::sqrt(std::max(0.0, e * e - vertical * vertical));
        if (first < 0)
            first = k;
        ++count;
        if (k == 300)
            at300 = e.norm2();
        if (k >= 600) {
            worst600 = std::max(worst600, e.norm2());
            worstHorizontal600 = std::max(worstHorizontal600, horizontal);
        }
        // Epochs 840 to 899 are 60, so dividing by 60 at once builds the mean. With fewer epochs
        // the sum comes out too small: 30 epochs at 0.4 m would give 0.2 m. The check for a count
        // of 60 rules that out.
        if (k >= 840) {
            lastMinute += e.norm2() / 60.0;
            lastMinuteHorizontal += horizontal / 60.0;
            ++lastMinuteCount;
        }
    }
    std::string text() const {
        char line[200];
        std::snprintf(
            line, sizeof line,
            "first valid epoch %d, %d epochs; at 300 %.3f m, worst from 600 %.3f m (horizontal %.3f m), "
            "last minute %.3f m (horizontal %.3f m)",
            first, count, at300, worst600, worstHorizontal600, lastMinute, lastMinuteHorizontal);
        return line;
    }
    // The rover's bounds on this set.
    void expectWithinTheBounds(const char* engine) const {
        SCOPED_TRACE(engine);
        EXPECT_LT(at300, 1.0);
        EXPECT_LT(worst600, 0.5);
        EXPECT_LT(worstHorizontal600, 0.3);
        EXPECT_EQ(lastMinuteCount, 60);
        EXPECT_LT(lastMinute, 0.35);
        EXPECT_LT(lastMinuteHorizontal, 0.25);
    }
};

// The module's PVTCartesian and PVTGeodetic of these epochs say RTK fixed.
constexpr int kModuleFixFrom = 700, kModuleFixTo = 719;

// What one replay produced. The "off" counters count disagreements and are expected to be 0; the
// others show that enough was compared for those zeros to mean something.
struct ReplayRun {
    int epochs = 0;
    int replaced = 0;               // PVTCartesian blocks with the PPP solution (mode 10)
    std::map<unsigned, int> types;  // marks 0x04, 0x08, 0x10 of the replaced blocks
    int firstFloat2 = -1;           // first epoch with the 0x08 mark
    Figures rover, base;
    std::uint64_t baseProcessed = 0, baseDropped = 0, baseSkipped = 0;
    std::uint64_t earlyBaseSkipped = 0;  // of a base epoch before the rover's first
    // The stretch where the module says RTK fixed: its position blocks replaced, or kept as they came
    // (mode 4, no PPP mark) with the ChannelStatus untouched.
    int stretchReplaced = 0, stretchKept = 0, stretchChannelsKept = 0;
    int precise = 0;  // GPS and Galileo satellites held by the SSR store at the end
    // The epoch's DOP and ChannelStatus with the PPP solution: replaced, and agreeing with its NrSV.
    int dops = 0, dopsOff = 0, channels = 0, channelsOff = 0;
    // The converter's records against the harness's own.
    int compared = 0, satellites = 0, preciseSats = 0, rangeOff = 0, phaseOff = 0, posOff = 0, clockOff = 0,
        codeBiasOff = 0, phaseBiasOff = 0, flagsOff = 0;
    std::string firstOff;
    // The first mismatch for each counter, keyed by the counter's address. The key only tells
    // counters apart and sorts them in member order; in a copied struct it still points into the
    // old one, so it must not be followed.
    std::map<const int*, std::string> firstOf;
};

ReplayRun replayRun(const std::string& data, bool withSsr, const std::string& mode = "pp") {
    // Static, so the folder outlives the first run: the root path and the configuration loaded
    // below belong to it.
    static testsupport::TempDir dir{"ppprealdata"};
    const std::string root = dir.path();
    platform::setRootDirForTesting(root);
    std::filesystem::create_directories(root + "/home/root/log");
    testsupport::writeFile(root + "/app.xml", "<config></config>");
    // Loaded in the first run only. Both engines take their corrections from "ssr", and the
    // internal RTK is off.
    static const bool loaded = [&] {
        testsupport::writeFile(root + "/tolk.xml",
                               "<config><par><pos><msint>1000</msint><mode><cur>pp</cur></mode>"
                               "<ppp><source>ssr</source></ppp><pppb><source>ssr</source></pppb>"
                               "<rtk><internal>off</internal></rtk></pos></par></config>");
        return ConfigUtil::getInstance().ConfigInitialize(root + "/app.xml") == 0 &&
               ConfigUtil::getInstance().TolkInitialize(root + "/tolk.xml") == 0;
    }();
    EXPECT_TRUE(loaded);
    // The store still holds the mode of the run before, so it is set each time, also for the
    // default "pp", and before initialize, after which the engines are expected to be on or off by
    // it.
    EXPECT_EQ(ConfigUtil::getInstance().setString("par.pos.mode.cur", mode, false), 0);
    rtkpair::PppReplaySettings settings;
    settings.folder = rtkpair::pppDataDir(data);
    settings.withSsr = withSsr;
    const rtkpair::PppReplay replay = rtkpair::makePppReplay(settings);

    Poco::AutoPtr<PositioningCorrectionSubsystem> pc(new PositioningCorrectionSubsystem);
    SilentModule module;
    pc->setModuleInterface(&module);
    TestApp app;
    pc->initialize(app);
    // The rover engine runs in both modes, the base engine only in "pr".
    EXPECT_TRUE(pc->getPppRoverTolkControl()->isOn());
    EXPECT_EQ(pc->getPppBaseTolkControl()->isOn(), mode == "pr");
    ppp::PppRoverEngine& engine = *pc->getPppRoverEngine();
    ppp::PppBaseEngine& baseEngine = *pc->getPppBaseEngine();
    ReplayRun r;
    std::map<std::int32_t, int> epochOfTow;  // ms of week of each epoch's position blocks
    int lastBaseEpoch = -1;
    // Polls each millisecond for at most 60 seconds. A timeout isn't reported here; the replay
    // goes on, and missing solutions show in the counts.
    auto waitIdle = [](const ppp::PppEngine& e) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!e.idle() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    // The base engine's newest solution, once per epoch.
    auto takeBaseSolution = [&] {
        ppp::PppSolution s;
        if (!baseEngine.solution(s))
            return;
        const auto it = epochOfTow.find(s.towMs);
        if (it == epochOfTow.end() || it->second <= lastBaseEpoch)
            return;
        lastBaseEpoch = it->second;
        r.base.add(it->second, s.position);
    };
    pppdata::Harness h(settings.folder);
    auto mine = std::make_unique<ppp::RecState>(true, false);
    // Every epoch is filled once just to learn its time of day, so the observer can find the epoch
    // number for a record it gets.
    std::map<std::int32_t, int> epochOf;
    for (int k = 0; k < h.epochs(); ++k) {
        h.fill(k, *mine);
        epochOf[mine->timeOfDay] = k;
    }
    // Gets the record the subsystem built from the blocks and compares it with the harness's
    // record of the same epoch. The observer refers to locals of this function, so they must live
    // until the subsystem is stopped.
    pc->setPppEpochObserver([&](const ppp::RecState& got) {
        const auto it = epochOf.find(got.timeOfDay);
        if (it == epochOf.end()) {
            if (r.firstOff.empty())
                r.firstOff = "epoch " + std::to_string(got.timeOfWeek) + " not in the data set (first " +
                             std::to_string(epochOf.begin()->first) + ")";
            return;
        }
        // The one record is reused and holds whichever epoch was filled last, so it is filled
        // again before each comparison.
        h.fill(it->second, *mine);
        ++r.compared;
        // Counts a mismatch and keeps two texts: the first of the whole run and the first of this
        // counter.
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
            // Satellite numbers start at 1, the index at 0. 0xFF means the harness has no such
            // satellite in this epoch, so there is nothing to compare with.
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
                off(r.rangeOff, std::fabs(g.range[k] - m.range[k]) > 1e-6,
                    id + " range slot " + std::to_string(k));
                off(r.phaseOff, m.phaseFlag[k] == ppp::VALID && std::fabs(g.phase[k] - m.phase[k]) > 0.0011,
                    id + " phase slot " + std::to_string(k));
            }
            // Without precise states only the observations above can be compared. The satellite
            // still counts in satellites, so the share of precise ones stays visible to the test.
            if (!g.precise)
                continue;
            off(r.posOff, (g.satPosition - m.satPosition).norm2() > 0.005,
                id + " position " + std::to_string((g.satPosition - m.satPosition).norm2()));
            off(r.clockOff, std::fabs(g.satClock - m.satClock) > 0.001,
                id + " clock " + std::to_string(g.satClock - m.satClock));
            for (int k = 0; k < ppp::SLOTS; ++k) {
                off(r.codeBiasOff,
                    gx.codeBias[k].valid != mx.codeBias[k].valid ||
                        std::fabs(gx.codeBias[k].value - mx.codeBias[k].value) > 0.01,
                    id + " code bias " + std::to_string(k));
                // The integer property must match as well as the value: a bias that agrees in size
                // but is marked differently counts as off.
                off(r.phaseBiasOff,
                    gx.phaseBias[k].valid != mx.phaseBias[k].valid ||
                        gx.phaseBias[k].integer != mx.phaseBias[k].integer ||
                        std::fabs(gx.phaseBias[k].value - mx.phaseBias[k].value) > 1e-4,
                    id + " phase bias " + std::to_string(k));
            }
        }
    });
    const auto pieces = sbf::splitStream(replay.sbf);
    // Returns the RTCM 3 frame inside the block, or length 0 when the block is too short to hold
    // it, which callers must check.
    auto echoed = [](const std::vector<std::uint8_t>& block) -> std::pair<const std::uint8_t*, std::size_t> {
        // DiffCorrIn: the echoed frame from byte 16.
        if (block.size() <= 19)
            return {nullptr, 0};
        // The length is ten bits, the low two of the second frame byte and all of the third; the
        // mask drops the reserved bits. Three header and three checksum bytes come on top: 0x01
        // and 0x2C give 300 + 6 = 306.
        const std::size_t len = ((block[17] & 3u) << 8 | block[18]) + 6;
        // The block may be longer than the frame, as SBF blocks are padded to a multiple of four
        // bytes, but never shorter.
        return {&block[16], 16 + len <= block.size() ? len : 0};
    };
    if (mode == "pr") {
        // The first epoch's base frames before any rover epoch: no week to date them by.
        int positions = 0;
        for (const auto& piece : pieces) {
            if (!piece.isBlock)
                continue;
            const std::uint16_t number = sbf::BlockView(piece.bytes).number().value_or(0);
            // Counts position blocks to find the first epoch's frames, which are those between the
            // first and the second PVTCartesian.
            positions += number == sbf::block::PVTCartesian ? 1 : 0;
            if (positions == 2)
                break;
            const auto [frame, len] = echoed(piece.bytes);
            if (positions != 1 || number != 5919 || len == 0)
                continue;
            // The message number is the first twelve bits of the payload: 0x3E followed by a byte
            // starting with 0xE gives 992 + 14 = 1006.
            const int message = frame[3] << 4 | frame[4] >> 4;
            // Station position and the GPS and Galileo observations. SSR messages aren't sent
            // ahead, and the main loop feeds these frames again in their place.
            if (message == 1006 || message == 1077 || message == 1097)
                pc->decodeRtcm3(frame, len);
        }
        // Read before the main loop, because the engine's counter keeps running through it.
        r.earlyBaseSkipped = baseEngine.skipped();
    }
    for (const sbf::StreamSplitter::Piece& original : pieces) {
        if (!original.isBlock)
            continue;
        // A copy, since the mode may be patched below while the split stream stays as recorded.
        sbf::StreamSplitter::Piece piece = original;
        sbf::BlockView v(piece.bytes);
        const std::uint16_t number = v.number().value_or(0);
        // PVTGeodetic follows its epoch's PVTCartesian.
        const int epochOfBlock = number == sbf::block::PVTCartesian ? r.epochs : r.epochs - 1;
        const bool moduleFix = epochOfBlock >= kModuleFixFrom && epochOfBlock <= kModuleFixTo;
        if (moduleFix && (number == sbf::block::PVTCartesian || number == sbf::block::PVTGeodetic)) {
            // The low four bits of byte 14 hold the solution mode and the high four are kept: 0x41
            // becomes 0x44. The checksum has to be renewed, as it covers this byte.
            piece.bytes[14] = static_cast<std::uint8_t>((piece.bytes[14] & 0xF0) | 4);
            sbf::restoreCrc(piece.bytes);
        }
        if (number == 5919) {
            const auto [frame, len] = echoed(piece.bytes);
            if (len > 0)
                pc->decodeRtcm3(frame, len);
            continue;
        }
        SbfNotification::Ptr n(new SbfNotification(std::make_shared<std::vector<std::uint8_t>>(piece.bytes),
                                                   Poco::Timestamp(), 0));
        // Each block goes through the subsystem's own processing first and is offered for
        // replacement after that, so the epoch's data is in before a solution is asked for.
        pc->posRecalculationToPC(n.get());
        pc->processForRover(n.get());
        if (number == sbf::block::DOP) {
            SbfNotification::Ptr out = pc->replaceToRoverSolution(n.get());
            // A block without a PPP mark (0x04, 0x08 or 0x10, together 0x1C) isn't the engine's
            // and is not counted.
            if (out.isNull() || !(out->flags & 0x1C))
                continue;
            ++r.dops;
            sbf::BlockView b(*out->block);
            const double pdop = *b.u2(16) * 0.01, hdop = *b.u2(20) * 0.01, vdop = *b.u2(22) * 0.01;
            // PDOP squared should equal HDOP squared plus VDOP squared. The slack covers values
            // rounded to 0.01: 0.80 and 1.20 give 2.08 against 2.0736 for a PDOP of 1.44, well
            // inside the 0.051 allowed.
            if (!(pdop > 0.5 && pdop < 10 && hdop > 0 && hdop < pdop && vdop > 0 && vdop < pdop &&
                  std::fabs(hdop * hdop + vdop * vdop - pdop * pdop) < 0.02 * pdop * pdop + 0.01))
                ++r.dopsOff;
            continue;
        }
        if (number == sbf::block::PVTGeodetic) {
            SbfNotification::Ptr out = pc->replaceToRoverSolution(n.get());
            if (moduleFix) {
                // Kept means nothing was returned, or a block with the same mode byte and no PPP
                // mark.
                const bool kept = out.isNull() || (out->block && (*out->block)[14] == piece.bytes[14] &&
                                                   !(out->flags & 0x1C));
                r.stretchKept += kept ? 1 : 0;
                r.stretchReplaced += !out.isNull() && ((*out->block)[14] & 0x0F) == 10 ? 1 : 0;
            }
            continue;
        }
        if (number != sbf::block::PVTCartesian)
            continue;
        // The slow tasks have this epoch (the base the one before) before its blocks go out.
        waitIdle(engine);
        waitIdle(baseEngine);
        // Runs before this epoch's time is entered below, so the solution is matched to an epoch
        // already replayed.
        takeBaseSolution();
        epochOfTow[static_cast<std::int32_t>(*v.u4(8))] = r.epochs;
        SbfNotification::Ptr out = pc->replaceToRoverSolution(n.get());
        const int k = r.epochs++;
        // A ChannelStatus of the same epoch carries the engine's satellites and counts.
        auto channelStatus = [&] {
            std::vector<std::uint8_t> cs(20, 0);
            cs[0] = '$';
            cs[1] = '@';
            sbf::putU2(cs, 4, sbf::block::ChannelStatus);
            sbf::putU2(cs, 6, 20);
            sbf::putU4(cs, 8, *v.u4(8));
            sbf::putU2(cs, 12, *v.u2(12));
            sbf::restoreCrc(cs);
            SbfNotification::Ptr c(
                new SbfNotification(std::make_shared<std::vector<std::uint8_t>>(cs), Poco::Timestamp(), 0));
            return pc->replaceToRoverSolution(c.get());
        };
        if (moduleFix) {
            const bool kept =
                out.isNull() || (out->block && (*out->block)[14] == piece.bytes[14] && !(out->flags & 0x1C));
            r.stretchKept += kept ? 1 : 0;
            // An untouched ChannelStatus comes back as null; it is asked for only when the
            // position block itself was kept.
            r.stretchChannelsKept += kept && channelStatus().isNull() ? 1 : 0;
        }
        if (out.isNull())
            continue;
        sbf::BlockView b(*out->block);
        // A block can come back without the PPP solution, so the mode decides whether it counts as
        // replaced.
        if ((*b.u1(14) & 0x0F) != 10)
            continue;
        ++r.replaced;
        r.stretchReplaced += moduleFix ? 1 : 0;
        {
            SbfNotification::Ptr got = channelStatus();
            const int nrSv = *b.u1(74);
            int used = 0;
            if (!got.isNull())
                for (const auto& [usi, flag] : got->satelliteFlags)
                    used += flag && ((usi >= 1 && usi <= 37) || (usi >= 71 && usi <= 106)) ? 1 : 0;
            ++r.channels;
            // The satellites used must agree in three places: NrSV of the position block, the
            // status bytes 0 and 2 together, and the flagged satellites. Bytes 1 and 3 stay 0, and
            // the marks equal those of the position block.
            if (got.isNull() || got->flags != out->flags ||
                got->statusBytes[0] + got->statusBytes[2] != nrSv || got->statusBytes[1] != 0 ||
                got->statusBytes[3] != 0 || used != nrSv || nrSv < 5)
                ++r.channelsOff;
        }
        ++r.types[out->flags & 0x1C];
        if ((out->flags & 0x08) && r.firstFloat2 < 0)
            r.firstFloat2 = k;
        // The earth-centred X, Y and Z in metres, eight bytes each.
        r.rover.add(k, Vect3d(*b.f8(16), *b.f8(24), *b.f8(32)));
    }
    // In the loop a base solution is fetched at the next position block. The last epoch has none,
    // so without this its solution would be lost.
    waitIdle(baseEngine);
    takeBaseSolution();
    r.baseProcessed = baseEngine.processed();
    r.baseDropped = baseEngine.dropped();
    r.baseSkipped = baseEngine.skipped();
    r.precise = pc->getSsrStorage()->satellites(SV_GPS) + pc->getSsrStorage()->satellites(SV_GALILEO);
    // The waits pace the replay to the engine, so no epoch may be thrown away for arriving too
    // soon.
    EXPECT_EQ(engine.dropped(), 0u);
    // Called while module, app and the records used by the observer still exist: they are declared
    // after pc and so are destroyed before it.
    pc->uninitialize();
    return r;
}

// The data set's replay through the subsystem as the dispatch thread drives it: the SSR frames the
// module echoes reach the store, the rover engine's solution replaces the module's in PVTCartesian
// with mode 10 and the PPP marks, within the bounds of the library's own run.
TEST(PppOnRecordedReplay, TheRoverSolutionReachesThePositionBlocks) {
    ZEK_SHARED_DATA_OR_SKIP(data);
    const ReplayRun r = replayRun(data, true);
    std::printf(
        "PPP replay (pp): %d epochs, %d replaced (0x04 %d, 0x08 %d, 0x10 %d), first 0x08 at %d; %d held\n",
        r.epochs, r.replaced, r.types.count(4) ? r.types.at(4) : 0, r.types.count(8) ? r.types.at(8) : 0,
        r.types.count(16) ? r.types.at(16) : 0, r.firstFloat2, r.precise);
    std::printf("rover: %s\n", r.rover.text().c_str());
    std::printf(
        "records: %d compared, %d satellites (%d precise); off: range %d, phase %d, flags %d, position %d, "
        "clock %d, code bias %d, phase bias %d; first: %s\n",
        r.compared, r.satellites, r.preciseSats, r.rangeOff, r.phaseOff, r.flagsOff, r.posOff, r.clockOff,
        r.codeBiasOff, r.phaseBiasOff, r.firstOff.c_str());
    for (const auto& [counter, what] : r.firstOf)
        std::printf("  first off: %s\n", what.c_str());
    EXPECT_EQ(r.epochs, 900);
    // Leaves room for 20 epochs without a solution, such as those before the first valid one.
    EXPECT_GE(r.replaced, 880);
    EXPECT_GE(r.precise, 20);
    EXPECT_GE(r.dops, 880);
    EXPECT_EQ(r.dopsOff, 0);
    // One ChannelStatus is checked for each replaced position block, so the zero below covers them
    // all.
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
    // Ties the switch to the library's own run, with five epochs of play either way.
    EXPECT_NEAR(r.firstFloat2, 477, 5);
    r.rover.expectWithinTheBounds("rover");
    // In "pp" a module RTK fix is replaced like any other solution; no base engine runs.
    const int stretch = 2 * (kModuleFixTo - kModuleFixFrom + 1);
    EXPECT_EQ(r.stretchReplaced, stretch);
    EXPECT_EQ(r.base.count, 0);
}

// "pr": the base engine on the base stream of the same antenna estimates the known position within
// the rover's bounds, every epoch; the rover's solution stands aside while the module has an RTK fix.
TEST(PppOnRecordedReplay, TheBaseEngineOnTheBaseStreamAndTheModulesFixKeptInPr) {
    ZEK_SHARED_DATA_OR_SKIP(data);
    const ReplayRun r = replayRun(data, true, "pr");
    std::printf(
        "PPP replay (pr): %d epochs, %d replaced; base engine %llu processed, %llu dropped, %llu skipped "
        "(%llu before the rover's first epoch)\n",
        r.epochs, r.replaced, static_cast<unsigned long long>(r.baseProcessed),
        static_cast<unsigned long long>(r.baseDropped), static_cast<unsigned long long>(r.baseSkipped),
        static_cast<unsigned long long>(r.earlyBaseSkipped));
    std::printf("rover: %s\nbase:  %s\n", r.rover.text().c_str(), r.base.text().c_str());
    EXPECT_EQ(r.epochs, 900);
    EXPECT_EQ(r.baseDropped, 0u);
    // The engine's total includes the frames sent before the first rover epoch, so those must not
    // have been skipped either.
    EXPECT_EQ(r.baseSkipped, 0u);
    EXPECT_GE(r.baseProcessed, 899u);
    r.base.expectWithinTheBounds("base");
    // Proves there are no gaps: with a first solution at epoch 12, say, there must be 888.
    EXPECT_EQ(r.base.count, 900 - r.base.first) << "a valid base solution every epoch from the first";
    const int stretch = kModuleFixTo - kModuleFixFrom + 1;
    EXPECT_EQ(r.stretchKept, 2 * stretch);
    // ChannelStatus is tried once per epoch, at the PVTCartesian, hence 20 here against 40
    // position blocks.
    EXPECT_EQ(r.stretchChannelsKept, stretch);
    EXPECT_EQ(r.stretchReplaced, 0);
    // The bound of the "pp" run less the 20 epochs left to the module: 860.
    EXPECT_GE(r.replaced, 880 - stretch);
}

TEST(PppOnRecordedReplay, WithoutSsrNoPppSolution) {
    ZEK_SHARED_DATA_OR_SKIP(data);
    const ReplayRun r = replayRun(data, false);
    // Shows that the replay really ran, since zero replaced blocks would also come from an empty
    // one.
    EXPECT_EQ(r.epochs, 900);
    EXPECT_EQ(r.replaced, 0);
}

}  // namespace ppp_real_data_test
