/*
 * Replays a recorded rover log and its base station frames through PositioningCorrectionSubsystem
 * and measures how often the subsystem's own RTK fix replaces the module's position, and how close
 * it comes to the known point. runPair sets up the configuration, calls the hooks for each block
 * and collects the counts in a PairRun; the two tests run it with the own fix switched on and off
 * and judge the counts. The configuration is loaded once per process, so the switch is set on the
 * subsystem after initialize.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include <Poco/Util/Application.h>

#include "TestSupport.h"
#include "config/ConfigUtil.h"
#include "mosaicSubsystem/MosaicControllerIF.h"
#include "platform/RootPath.h"
#include "positioningCorrectionSubsystem/PositioningCorrectionSubsystem.h"
#include "rtkpair/RtkPair.h"
#include "sbf/Sbf.h"

namespace own_rtk_pair_test {

class TestApp : public Poco::Util::Application {};

// A module that knows no antenna.
struct SilentModule : MosaicControllerIF {
    // Drops whatever replies held and returns 0, so the subsystem gets an answer without any text
    // to read an antenna from.
    int sendMsg(const std::string&, std::vector<std::string>& replies, bool) override {
        replies.clear();
        return 0;
    }
};

constexpr double kPi = 3.14159265358979323846;
constexpr std::int64_t kWeekMs = 604800000LL;

// Geodetic degrees and metres to earth-centred metres on the WGS-84 ellipsoid. n is the radius of
// curvature across the meridian; z needs the factor 1 - e2 because the ellipsoid is flattened.
// Latitude, longitude and height 0 give (6378137, 0, 0).
void toXyz(const double llhDeg[3], double xyz[3]) {
    const double a = 6378137.0, f = 1.0 / 298.257223563, e2 = f * (2.0 - f);
    const double lat = llhDeg[0] * kPi / 180.0, lon = llhDeg[1] * kPi / 180.0;
    const double n = a / std::sqrt(1.0 - e2 * std::sin(lat) * std::sin(lat));
    xyz[0] = (n + llhDeg[2]) * std::cos(lat) * std::cos(lon);
    xyz[1] = (n + llhDeg[2]) * std::cos(lat) * std::sin(lon);
    xyz[2] = (n * (1.0 - e2) + llhDeg[2]) * std::sin(lat);
}

// The pair's rover log through the subsystem as the dispatch thread drives it, each epoch's base
// frames decoded once the epoch has closed, as the module echoes them.
struct PairRun {
    // Counts PVTCartesian blocks, replaced or not, so it is the base for the other counts.
    int epochs = 0;
    int replaced = 0;  // PVTCartesian blocks carrying the own fix
    int fixedClose = 0;
    // Epoch number counted from 1, or -1 while no close fix has been seen.
    int firstFix = -1;
    std::uint64_t slowRuns = 0;
    std::uint64_t decoded = 0;
    std::uint64_t frames = 0;
    std::map<int, int> modes;  // of the replaced blocks
    // NrSV of the replaced blocks against the satellites of their epoch's MeasEpoch.
    int minNrSv = 1000, maxNrSv = -1, nrSvAboveTracked = 0;
    double lastDistance = -1;
    std::string describe() const {
        std::string t = std::to_string(epochs) + " epochs, " + std::to_string(replaced) + " replaced, " +
                        std::to_string(slowRuns) + " slow runs, modes:";
        for (const auto& [mode, count] : modes)
            t += " " + std::to_string(mode) + "x" + std::to_string(count);
        return t + ", last distance " + std::to_string(lastDistance);
    }
};

PairRun runPair(const std::string& data, bool internal) {
    static testsupport::TempDir dir{"ownrtkpair"};
    const std::string root = dir.path();
    platform::setRootDirForTesting(root);
    std::filesystem::create_directories(root + "/home/root/log");
    testsupport::writeFile(root + "/app.xml", "<config></config>");
    // A static initialiser runs once, so the second test reuses the configuration of the first
    // instead of loading it again.
    static const bool loaded = [&] {
        testsupport::writeFile(root + "/tolk.xml",
                               "<config><par><pos><msint>1000</msint><rtk><internal>on</internal><elm>15</elm></rtk>"
                               "</pos></par></config>");
        return ConfigUtil::getInstance().ConfigInitialize(root + "/app.xml") == 0 &&
               ConfigUtil::getInstance().TolkInitialize(root + "/tolk.xml") == 0;
    }();
    EXPECT_TRUE(loaded);

    const std::string pairDir = data + "/rinex/rtk_mosaic-x5-pair_2024-06-24_static-1m";
    rtkpair::PairSettings settings;
    settings.rinexDir = pairDir;
    const rtkpair::Pair pair = rtkpair::makePair(settings);
    std::map<std::int64_t, const rtkpair::BaseEpoch*> base;
    // Keyed by time of week, as that is what the rover's blocks are looked up by. The map points
    // into pair.baseEpochs, so pair must stay alive and unchanged while it is used.
    for (const rtkpair::BaseEpoch& e : pair.baseEpochs)
        base[e.gpsMs % kWeekMs] = &e;

    double truthLlh[3];
    std::ifstream truthFile(pairDir + "/rover_position_llh.txt");
    truthFile >> truthLlh[0] >> truthLlh[1] >> truthLlh[2];
    double truth[3];
    toXyz(truthLlh, truth);

    Poco::AutoPtr<PositioningCorrectionSubsystem> pc(new PositioningCorrectionSubsystem);
    SilentModule module;
    pc->setModuleInterface(&module);
    TestApp app;
    pc->initialize(app);
    // The stored switch is on.
    EXPECT_TRUE(pc->isReplaceRTKmode());
    // Overrides the stored switch for this run, after initialize has read it.
    pc->setReplaceRTKmode(internal);
    PairRun run;
    int tracked = 0;  // satellites of the epoch's MeasEpoch: one type-1 sub-block each
    // Pieces between blocks are skipped, as they have no number or time to go by.
    for (const sbf::StreamSplitter::Piece& piece : sbf::splitStream(pair.roverSbf)) {
        if (!piece.isBlock)
            continue;
        SbfNotification::Ptr n(new SbfNotification(
            std::make_shared<std::vector<std::uint8_t>>(piece.bytes), Poco::Timestamp(), 0));
        // The order matters: the block is handed to the processing first, and only then is a
        // replacement asked for. A null result means the module's block stays as it is.
        pc->posRecalculationToPC(n.get());
        pc->processForRover(n.get());
        SbfNotification::Ptr out = pc->replaceToRoverSolution(n.get());
        sbf::BlockView v(piece.bytes);
        const std::uint16_t number = v.number().value_or(0);
        // Kept until the next MeasEpoch, so the position block that follows is compared with the
        // satellites of its own epoch.
        if (number == sbf::block::MeasEpoch)
            tracked = v.u1(14).value_or(0);
        if (number == sbf::block::PVTCartesian) {
            ++run.epochs;
            if (!out.isNull()) {
                sbf::BlockView r(*out->block);
                ++run.replaced;
                const int nrSv = *r.u1(74);
                run.minNrSv = std::min(run.minNrSv, nrSv);
                run.maxNrSv = std::max(run.maxNrSv, nrSv);
                run.nrSvAboveTracked += nrSv > tracked ? 1 : 0;
                // X, Y and Z are doubles of eight bytes each, at offsets 16, 24 and 32; d is the
                // straight distance to the true point in metres.
                const double d = std::hypot(*r.f8(16) - truth[0], *r.f8(24) - truth[1], *r.f8(32) - truth[2]);
                ++run.modes[*r.u1(14) & 0x0F];
                run.lastDistance = d;
                // The low four bits of the mode byte hold the solution type, and 4 is an RTK fix.
                // The upper bits are flags and must be masked off before comparing. A fix that is
                // 5 cm away counts in modes but not in fixedClose.
                if ((*r.u1(14) & 0x0F) == 4 && d < 0.04) {
                    ++run.fixedClose;
                    if (run.firstFix < 0)
                        run.firstFix = run.epochs;
                }
            }
        }
        // InputLink closes the epoch: its base frames follow.
        if (number == 4090) {
            // The frames arrive after the epoch's position block, so a solution can rest only on
            // base data of earlier epochs. An epoch without base data gets no frames.
            const auto it = base.find(*v.tow());
            if (it != base.end())
                for (const std::vector<std::uint8_t>& frame : it->second->frames)
                    pc->decodeRtcm3(frame.data(), frame.size());
        }
    }
    run.slowRuns = pc->slowRuns();
    run.decoded = pc->rtcm3Decoded();
    run.frames = pc->rtcm3Frames();
    // module and app are declared after pc and so are destroyed before it; the subsystem has to be
    // shut down while both still exist.
    pc->uninitialize();
    return run;
}

TEST(OwnRtkOnPair, HooksAndEchoedFramesGiveTheOwnFixInThePositionBlocks) {
    ZEK_SHARED_DATA_OR_SKIP(data);
    const PairRun run = runPair(data, true);
    ASSERT_GE(run.epochs, 250);
    EXPECT_EQ(run.decoded, run.frames);
    // The assertion on 250 epochs keeps the difference positive before it is cast to an unsigned
    // type.
    EXPECT_GE(run.slowRuns, static_cast<std::uint64_t>(run.epochs - 5));
    // Stops the test here, because the share below is counted from firstFix. With 300 epochs and a
    // first fix at 10, 291 epochs count and at least 277 must be close.
    ASSERT_GE(run.firstFix, 0) << run.describe();
    EXPECT_LE(run.firstFix, 20);
    // From the first fix on, at least 95 % of the epochs carry a fix within 4 cm of the truth.
    EXPECT_GE(run.fixedClose, 0.95 * (run.epochs - run.firstFix + 1))
        << run.fixedClose << " of " << run.epochs << " epochs, first fix at " << run.firstFix;
    // NrSV counts satellites, not their signals: never more than the rover tracks.
    EXPECT_EQ(run.nrSvAboveTracked, 0) << "NrSV " << run.minNrSv << " to " << run.maxNrSv;
    EXPECT_GE(run.minNrSv, 10);
    std::cout << "NrSV " << run.minNrSv << " to " << run.maxNrSv << "; ";
    std::cout << run.describe() << "; fixed within 4 cm: " << run.fixedClose << ", first at epoch " << run.firstFix
              << std::endl;
}

TEST(OwnRtkOnPair, WithTheOwnFixOffTheModulesBlocksStay) {
    ZEK_SHARED_DATA_OR_SKIP(data);
    const PairRun run = runPair(data, false);
    // Without a minimum of epochs, a log that gave no position blocks would pass as nothing
    // replaced.
    ASSERT_GE(run.epochs, 250);
    EXPECT_EQ(run.replaced, 0);
}

}  // namespace own_rtk_pair_test
