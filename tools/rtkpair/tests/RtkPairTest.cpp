#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "../src/Epochs.h"
#include "RinexTestData.h"
#include "TestSupport.h"
#include "gnsssim/Blocks.h"
#include "gnsssim/Simulator.h"
#include "gnsssim/Tcp.h"
#include "rtkpair/PppReplay.h"
#include "rtkpair/RtkPair.h"
#include "sbf/Sbf.h"

namespace {

TEST(MsmLockIndicator, FollowsTheExtendedTable) {
    struct Case {
        std::uint64_t ms;
        unsigned indicator;
    };
    const Case cases[] = {{0, 0},          {63, 63},         {64, 64},         {127, 95},       {128, 96},
                          {255, 127},      {256, 128},       {1023, 191},      {1024, 192},     {60000, 378},
                          {65535, 383},    {65536, 384},     {33554431, 671},  {33554432, 672}, {67108863, 703},
                          {67108864, 704}, {1ULL << 40, 704}};
    for (const Case& c : cases) EXPECT_EQ(rtkpair::msmLockIndicator(c.ms), c.indicator) << c.ms;
}

// A file without Dopplers: each signal gets its phase's rate. The recorded pair has them, so its
// rover file with the Dopplers taken out shows how close the derived ones come.
TEST(RtkPairDoppler, DerivedFromThePhaseWhenTheFileHasNone) {
    ZEK_SHARED_DATA_OR_SKIP(data);
    const std::string dir = rtkpair::rinexPairDir(data);
    std::string roverPath;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (entry.path().filename().string().rfind("rover_", 0) == 0 && entry.path().extension() == ".obs")
            roverPath = entry.path().string();
    ASSERT_FALSE(roverPath.empty());
    const rinex::ObsFile recorded = rinex::readObs(roverPath, 1);
    rinex::ObsFile stripped = recorded;
    for (auto& e : stripped.epochs)
        for (auto& [sat, values] : e.sats)
            for (auto it = values.begin(); it != values.end();)
                it = it->first[0] == 'D' ? values.erase(it) : std::next(it);
    const auto withDoppler = rtkpair::readEpochs(recorded);
    const auto derived = rtkpair::readEpochs(stripped);
    ASSERT_EQ(withDoppler.size(), derived.size());
    int compared = 0, close = 0, withPhase = 0, without = 0;
    double worst = 0;
    for (std::size_t k = 0; k < derived.size(); ++k) {
        for (std::size_t i = 0; i < derived[k].sats.size(); ++i) {
            const auto& d = derived[k].sats[i];
            const auto& r = withDoppler[k].sats[i];
            ASSERT_EQ(d.prn, r.prn);
            for (std::size_t j = 0; j < d.signals.size(); ++j) {
                const auto& ds = d.signals[j];
                const auto& rs = r.signals[j];
                withPhase += ds.hasPh ? 1 : 0;
                if (!ds.hasDp) {
                    without += ds.hasPh ? 1 : 0;
                    continue;
                }
                if (!rs.hasDp)
                    continue;
                ++compared;
                const double diff = std::fabs(ds.dp - rs.dp);
                worst = std::max(worst, diff);
                close += diff < 0.5 ? 1 : 0;
            }
        }
    }
    std::cout << compared << " Dopplers derived and compared, " << close << " within 0.5 Hz, worst " << worst
              << " Hz; " << without << " of " << withPhase << " phases without a neighbour of their lock\n";
    // The tracking loops' Doppler is the rate at the epoch, the difference the mean over two
    // seconds: a few tenths of a hertz apart (a centimetre a second on L1), never more.
    EXPECT_GE(compared, 40000);
    EXPECT_GE(close, 0.9 * compared);
    EXPECT_LT(worst, 2.0);
    EXPECT_LE(without, 0.01 * withPhase);
}

// Runs a command line; its exit status.
int run(const std::string& command) { return std::system((command + " > /dev/null 2>&1").c_str()); }

// The pair, made once for every test of this file.
class RtkPairFiles : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        const auto data = testsupport::sharedDataDir();
        if (!data) return;
        dir = std::make_unique<testsupport::TempDir>("rtkpair");
        rtkpair::PairSettings s;
        s.rinexDir = rtkpair::rinexPairDir(*data);
        pair = std::make_unique<rtkpair::Pair>(rtkpair::makePair(s));
        rtkpair::writePair(*pair, dir->path());
    }
    static void TearDownTestSuite() {
        pair.reset();
        dir.reset();
    }
    static std::unique_ptr<testsupport::TempDir> dir;
    static std::unique_ptr<rtkpair::Pair> pair;
};
std::unique_ptr<testsupport::TempDir> RtkPairFiles::dir;
std::unique_ptr<rtkpair::Pair> RtkPairFiles::pair;

struct Compared {
    std::map<std::string, int> values;  // "G C2W" -> values compared within tolerance
    std::map<std::string, int> missing; // "G C2W" -> values of the source absent from the round trip
    std::map<std::string, std::set<std::string>> missingBySat;  // "E33" -> {"C1C", ...}
    int worse = 0;
    double worstCode = 0, worstPhase = 0, worstDoppler = 0;
};

// Every code, phase and Doppler of the source's signals that the writers carry, looked up in the
// round trip at the same epoch.
Compared compare(const rinex::ObsFile& source, const rinex::ObsFile& back) {
    static const std::set<std::string> carried = {"G1C", "G2W", "G2L", "G5Q", "R1C", "R2C", "E1C", "E5Q",
                                                  "E7Q", "C2I", "C7I", "C6I", "J1C", "J2L", "J5Q"};
    std::map<std::int64_t, const rinex::ObsEpoch*> byTime;
    for (const auto& e : back.epochs) byTime[std::llround(rinex::secondOfDay(e.epoch) * 1000)] = &e;
    Compared c;
    for (const auto& e : source.epochs) {
        const auto it = byTime.find(std::llround(rinex::secondOfDay(e.epoch) * 1000));
        for (const auto& [sat, values] : e.sats) {
            if (sat[0] == 'R' && !source.gloChannel.count(sat)) continue;
            for (const auto& [code, value] : values) {
                if (value == 0.0 || !carried.count(sat.substr(0, 1) + code.substr(1)) || code[0] == 'S') continue;
                const std::string key = sat.substr(0, 1) + " " + code;
                const rinex::ObsEpoch* b = it == byTime.end() ? nullptr : it->second;
                const auto bs = b ? b->sats.find(sat) : decltype(b->sats.end()){};
                if (!b || bs == b->sats.end() || !bs->second.count(code) || bs->second.at(code) == 0.0) {
                    ++c.missing[key];
                    c.missingBySat[sat].insert(code);
                    continue;
                }
                const double d = std::fabs(bs->second.at(code) - value);
                const double tolerance = code[0] == 'D' ? 0.002 : 0.001 + 1e-7;
                double& worst = code[0] == 'C' ? c.worstCode : (code[0] == 'L' ? c.worstPhase : c.worstDoppler);
                worst = std::max(worst, d);
                if (d <= tolerance) {
                    ++c.values[key];
                } else {
                    ++c.worse;
                    if (c.worse < 10) ADD_FAILURE() << sat << " " << code << " at " << e.epoch.time().toSecondOfDay() << ": " << value << " back as " << bs->second.at(code);
                }
            }
        }
    }
    return c;
}

std::string summary(const std::map<std::string, int>& m) {
    std::ostringstream s;
    for (const auto& [k, n] : m) s << k << ":" << n << " ";
    return s.str();
}

// convbin's RINEX of one of the made files, compared with the RINEX file it was made from; the
// values compared within tolerance, at least `least` of them, and none beyond it.
Compared roundTrip(const std::string& convbin, const std::string& options, const std::string& made,
                   const std::string& source, int least) {
    const std::string out = made + ".obs";
    EXPECT_EQ(run(convbin + " " + options + " -v 3.04 -od -os -o " + out + " " + made), 0);
    const rinex::ObsFile back = rinex::readObs(out, 1);
    EXPECT_EQ(back.epochs.size(), 301u);
    const Compared c = compare(rinex::readObs(source, 1), back);
    std::cout << made << " back: compared " << summary(c.values) << "\nmissing " << summary(c.missing)
              << "\nworst code " << c.worstCode << " m, phase " << c.worstPhase << " cycles, Doppler "
              << c.worstDoppler << " Hz\n";
    EXPECT_EQ(c.worse, 0);
    int compared = 0;
    for (const auto& [k, n] : c.values) compared += n;
    EXPECT_GE(compared, least);
    return c;
}

TEST_F(RtkPairFiles, ConvbinGivesTheBaseBackFromRtcm3) {
    ZEK_SHARED_DATA_OR_SKIP(data);
    PROGRAM_OR_SKIP(convbin, "convbin");
    const Compared c = roundTrip(convbin, "-r rtcm3 -tr 2024/06/24 08:00:00", *dir / rtkpair::kBaseFile,
                                 rtkpair::rinexPairDir(data) + "/base_mosaic-x5_2024-06-24_1Hz.obs", 50000);
    // Only the Dopplers written invalid are missing.
    int missing = 0;
    for (const auto& [k, n] : c.missing) {
        EXPECT_EQ(k[2], 'D') << k;
        missing += n;
    }
    EXPECT_EQ(missing, pair->counts.invalidFineDopplers);
}

TEST_F(RtkPairFiles, ConvbinGivesTheRoverBackFromSbf) {
    ZEK_SHARED_DATA_OR_SKIP(data);
    PROGRAM_OR_SKIP(convbin, "convbin");
    const Compared c = roundTrip(convbin, "-r sbf", *dir / rtkpair::kRoverFile,
                                 rtkpair::rinexPairDir(data) + "/rover_mosaic-x5_2024-06-24_1Hz.obs", 40000);
    // What this convbin's SBF reader leaves out: QZSS, Galileo's third signal (E5b), E33 and BeiDou
    // C38 to C60.
    for (const auto& [sat, codes] : c.missingBySat) {
        const int prn = std::stoi(sat.substr(1));
        for (const std::string& code : codes) {
            const bool known = sat[0] == 'J' || sat == "E33" || (sat[0] == 'C' && prn >= 38 && prn <= 60) ||
                               (sat[0] == 'E' && code.substr(1) == "7Q");
            EXPECT_TRUE(known) << sat << " " << code;
        }
    }
}

// Fixed epochs of an rnx2rtkp solution within 1 cm of the known rover position, and all epochs.
struct Solution {
    int epochs = 0, fixedNear = 0;
    double worst = 0;
};
// The epoch lines of an rnx2rtkp solution file, headers left out.
std::vector<std::string> solutionLines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line))
        if (!line.empty() && line[0] != '%') lines.push_back(line);
    return lines;
}

Solution readSolution(const std::string& path, const std::string& truthFile) {
    double lat, lon, h, tx, ty, tz;
    std::ifstream(truthFile) >> lat >> lon >> h;
    gnsssim::geodeticToEcef(lat, lon, h, tx, ty, tz);
    Solution s;
    for (const std::string& line : solutionLines(path)) {
        std::istringstream f(line);
        std::string date, time;
        double la, lo, he;
        int q;
        if (!(f >> date >> time >> la >> lo >> he >> q)) continue;
        ++s.epochs;
        double x, y, z;
        gnsssim::geodeticToEcef(la, lo, he, x, y, z);
        const double d = std::sqrt((x - tx) * (x - tx) + (y - ty) * (y - ty) + (z - tz) * (z - tz));
        if (q == 1) s.worst = std::max(s.worst, d);
        if (q == 1 && d <= 0.01) ++s.fixedNear;
    }
    return s;
}

TEST_F(RtkPairFiles, Rnx2rtkpFixesOnBothRoundTrips) {
    ZEK_SHARED_DATA_OR_SKIP(data);
    PROGRAM_OR_SKIP(convbin, "convbin");
    PROGRAM_OR_SKIP(rnx2rtkp, "rnx2rtkp");
    const std::string rover = *dir / "rt_rover.obs", roverNav = *dir / "rt_rover.nav", base = *dir / "rt_base.obs";
    ASSERT_EQ(run(convbin + " -r sbf -v 3.04 -od -os -o " + rover + " -n " + roverNav + " " + (*dir / rtkpair::kRoverFile)), 0);
    ASSERT_EQ(run(convbin + " -r rtcm3 -tr 2024/06/24 08:00:00 -v 3.04 -od -os -o " + base + " " + (*dir / rtkpair::kBaseFile)), 0);
    // With the recorded navigation file, and with the one convbin made of the log's navigation blocks.
    for (const std::string& nav : {rtkpair::rinexPairDir(data) + "/base_mosaic-x5_2024-06-24.nav", roverNav}) {
        const std::string pos = *dir / "rt.pos";
        ASSERT_EQ(run(rnx2rtkp + " -p 2 -f 2 -m 15 -sys G,E,J -h -t -l 35.134707705 136.977577939 104.853 -o " + pos +
                      " " + rover + " " + base + " " + nav),
                  0);
        const Solution s = readSolution(pos, rtkpair::rinexPairDir(data) + "/rover_position_llh.txt");
        std::cout << nav << ": " << s.fixedNear << " of " << s.epochs << " epochs fixed within 1 cm (worst fix "
                  << s.worst << " m)\n";
        EXPECT_EQ(s.epochs, 301) << nav;
        EXPECT_GE(s.fixedNear, 295) << nav;
    }
}

// Reads from a socket until `enough` holds for what came or the deadline passes.
std::vector<std::uint8_t> readUntil(int fd, const std::function<bool(const std::vector<std::uint8_t>&)>& enough,
                                    std::chrono::seconds timeout) {
    std::vector<std::uint8_t> bytes;
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!enough(bytes) && std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        std::uint8_t buf[65536];
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        bytes.insert(bytes.end(), buf, buf + n);
    }
    return bytes;
}

std::vector<std::vector<std::uint8_t>> blocksOf(const std::vector<std::uint8_t>& bytes) {
    std::vector<std::vector<std::uint8_t>> blocks;
    for (auto& p : sbf::splitStream(bytes))
        if (p.isBlock) blocks.push_back(std::move(p.bytes));
    return blocks;
}

std::int64_t timeOf(const sbf::BlockView& v) { return static_cast<std::int64_t>(*v.wnc()) * 604800000LL + *v.tow(); }

std::vector<std::uint8_t> frameOf(const sbf::BlockView& diffCorrIn) {
    const std::size_t size = ((diffCorrIn.data()[17] & 3u) << 8 | diffCorrIn.data()[18]) + 6u;
    return {diffCorrIn.data() + 16, diffCorrIn.data() + 16 + size};
}

TEST_F(RtkPairFiles, SimulatorReplaysTheRoverLogWithTheBaseFramesAfterEachEpochAndEchoesInItsTime) {
    ZEK_SHARED_DATA_OR_SKIP(data);
    // The receiver's corrections listener, which the module dials; it keeps the connection.
    std::atomic<int> corr{-1};
    gnsssim::TcpServer listener("corrections", "127.0.0.1", 0, 1, [&](int fd, int) {
        corr = fd;
        char c;
        while (::recv(fd, &c, 1, 0) > 0) {
        }
    });
    listener.start();

    gnsssim::SimSettings settings;
    settings.commandPort = settings.sbfPort = settings.nmeaPort = 0;
    settings.correctionsPort = listener.port();
    settings.replayFile = *dir / rtkpair::kRoverWithBaseFile;
    settings.pace = 0;
    settings.loop = false;
    settings.replayWaitsForClient = true;
    gnsssim::Simulator sim(settings);
    sim.start();
    const int sbfFd = gnsssim::connectTo("127.0.0.1", sim.sbfPort());
    ASSERT_GE(sbfFd, 0);
    const std::size_t expected = blocksOf(pair->roverWithBaseSbf).size();
    auto blocks = blocksOf(readUntil(sbfFd, [&](const auto& b) { return blocksOf(b).size() >= expected; }, std::chrono::seconds(120)));
    ASSERT_EQ(blocks.size(), expected);

    // Each InputLink closes a rover epoch; that epoch's base frames follow it in DiffCorrIn blocks.
    std::size_t epoch = 0, frames = 0;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const sbf::BlockView v(blocks[i]);
        if (v.number() != sbf::blockNumberOf("InputLink")) continue;
        ASSERT_LT(epoch, pair->baseEpochs.size());
        const rtkpair::BaseEpoch& be = pair->baseEpochs[epoch++];
        ASSERT_EQ(timeOf(v), be.gpsMs);
        for (const auto& frame : be.frames) {
            ASSERT_LT(++i, blocks.size());
            const sbf::BlockView d(blocks[i]);
            ASSERT_EQ(d.number(), sbf::block::DiffCorrIn);
            EXPECT_EQ(timeOf(d), be.gpsMs + 200);
            EXPECT_EQ(frameOf(d), frame);
            ++frames;
        }
    }
    EXPECT_EQ(epoch, 301u);
    EXPECT_GT(frames, 301u * 7);

    // Corrections that reach the module now come back stamped with the log's time, not the clock's.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (corr < 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GE(corr.load(), 0);
    const auto& frame = pair->baseEpochs.front().frames.front();
    gnsssim::writeAll(corr, frame.data(), frame.size());
    auto echo = blocksOf(readUntil(sbfFd, [](const auto& b) { return !blocksOf(b).empty(); }, std::chrono::seconds(30)));
    ASSERT_EQ(echo.size(), 1u);
    EXPECT_EQ(frameOf(sbf::BlockView(echo[0])), frame);
    EXPECT_EQ(timeOf(sbf::BlockView(echo[0])), timeOf(sbf::BlockView(blocks.back())));
    ::close(sbfFd);
    sim.stop();
    listener.stop();
}

// The PPP replay, made once: convbin reads its GPS and Galileo observations back as the data set has
// them, and each epoch's ChannelStatus lists the epoch's satellites with their look angles.
class PppReplayFile : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        const auto data = testsupport::sharedDataDir();
        if (!data) return;
        dir = std::make_unique<testsupport::TempDir>("pppreplay");
        rtkpair::PppReplaySettings s;
        s.folder = rtkpair::pppDataDir(*data);
        replay = std::make_unique<rtkpair::PppReplay>(rtkpair::makePppReplay(s));
        rtkpair::writePppReplay(*replay, *dir / "ppp.sbf");
    }
    static void TearDownTestSuite() {
        replay.reset();
        dir.reset();
    }
    static std::unique_ptr<testsupport::TempDir> dir;
    static std::unique_ptr<rtkpair::PppReplay> replay;
};
std::unique_ptr<testsupport::TempDir> PppReplayFile::dir;
std::unique_ptr<rtkpair::PppReplay> PppReplayFile::replay;

TEST_F(PppReplayFile, ConvbinGivesTheObservationsBack) {
    ZEK_SHARED_DATA_OR_SKIP(data);
    PROGRAM_OR_SKIP(convbin, "convbin");
    const std::string made = *dir / "ppp.sbf", out = made + ".obs";
    ASSERT_EQ(run(convbin + " -r sbf -v 3.04 -od -os -o " + out + " " + made), 0);
    const rinex::ObsFile back = rinex::readObs(out, 1);
    EXPECT_EQ(back.epochs.size(), 900u);
    const Compared c = compare(rinex::readObs(rtkpair::pppDataDir(data) + "SEPT078M.21O", 1), back);
    std::cout << "PPP replay back: compared " << summary(c.values) << "\nworst code " << c.worstCode << " m, phase "
              << c.worstPhase << " cycles\n";
    EXPECT_EQ(c.worse, 0);
    for (const char* key : {"G C1C", "G L1C", "G C2W", "G L2W", "E C1C", "E L1C", "E C5Q", "E L5Q"})
        EXPECT_GE(c.values.count(key) ? c.values.at(key) : 0, 5000) << key;
}

TEST_F(PppReplayFile, EachEpochHasAChannelStatusOfItsSatellites) {
    ZEK_SHARED_DATA_OR_SKIP(data);
    std::map<std::uint32_t, std::set<int>> measured, listed;
    int statusBlocks = 0, angles = 0;
    for (const auto& piece : sbf::splitStream(replay->sbf)) {
        if (!piece.isBlock) continue;
        const auto& b = piece.bytes;
        const sbf::BlockView v(b);
        const auto number = v.number();
        const auto tow = v.tow();
        if (!number || !tow || b.size() < 20) continue;
        if (*number == sbf::block::MeasEpoch) {
            const std::size_t sb1 = b[15], sb2 = b[16];
            for (std::size_t i = 0, at = 20; i < b[14] && at + sb1 <= b.size(); ++i) {
                measured[*tow].insert(b[at + 2]);
                at += sb1 + sb2 * b[at + 19];
            }
        } else if (*number == sbf::block::ChannelStatus) {
            ++statusBlocks;
            const std::size_t sb1 = b[15], sb2 = b[16];
            for (std::size_t i = 0, at = 20; i < b[14] && at + sb1 <= b.size(); ++i) {
                listed[*tow].insert(b[at]);
                const int azimuth = (b[at + 4] | b[at + 5] << 8) & 0x1FF;
                const int elevation = static_cast<std::int8_t>(b[at + 8]);
                EXPECT_TRUE(azimuth < 360 || azimuth == 511) << *tow << " " << int(b[at]);
                if (elevation != -128) {
                    EXPECT_TRUE(elevation >= 0 && elevation <= 90) << *tow << " " << int(b[at]) << " " << elevation;
                    ++angles;
                }
                at += sb1 + sb2 * b[at + 9];
            }
        }
    }
    EXPECT_EQ(statusBlocks, replay->epochs);
    EXPECT_EQ(listed, measured);
    EXPECT_GE(angles, 10000);
}

// rnx2rtkp's final ECEF position of a solution file written with -e, and the mean distance to `truth`
// over its last `tail` epochs; false with fewer epochs than that.
struct PppRun {
    int epochs = 0;
    double last = NAN, tailMean = NAN;
};
PppRun readPppSolution(const std::string& path, const double truth[3], int tail) {
    std::vector<double> errors;
    for (const std::string& line : solutionLines(path)) {
        std::istringstream f(line);
        std::string date, time;
        double x, y, z;
        if (!(f >> date >> time >> x >> y >> z)) continue;
        errors.push_back(std::sqrt((x - truth[0]) * (x - truth[0]) + (y - truth[1]) * (y - truth[1]) +
                                   (z - truth[2]) * (z - truth[2])));
    }
    PppRun r;
    r.epochs = static_cast<int>(errors.size());
    if (r.epochs < tail || tail <= 0) return r;
    r.last = errors.back();
    double sum = 0.0;
    for (int i = r.epochs - tail; i < r.epochs; ++i) sum += errors[i];
    r.tailMean = sum / tail;
    return r;
}

// rnx2rtkp's PPP on what the replay carries, beside the receiver's: convbin's observations and
// navigation of the replay (its GALNav blocks are I/NAV only, the issues the SSR names) with the
// echoed SSR stream as an RTCM 3 file (broadcast + SSR, centre of mass, URA sent), GPS and Galileo
// asked; and with the data set's SP3, GPS only. rnx2rtkp forms Galileo's ionosphere-free pair from
// E1 and E5b, which the set lacks, so both runs are GPS alone; it weighs the SSR states by their URA
// (without URA it ends near 1.6 m). A wrong sign, reference time or issue in the stream shows as
// metres here.
TEST_F(PppReplayFile, Rnx2rtkpPppOnTheReplaysStream) {
    ZEK_SHARED_DATA_OR_SKIP(data);
    PROGRAM_OR_SKIP(convbin, "convbin");
    PROGRAM_OR_SKIP(rnx2rtkp, "rnx2rtkp");
    const std::string made = *dir / "ppp.sbf", obs = *dir / "replay.obs", nav = *dir / "replay.nav",
                      ssr = *dir / "replay_ssr.rtcm3", conf = *dir / "ppp.conf", pos = *dir / "ppp.pos";
    ASSERT_EQ(run(convbin + " -r sbf -v 3.04 -od -os -o " + obs + " -n " + nav + " " + made), 0);
    {
        std::ofstream out(ssr, std::ios::binary);
        for (const auto& [ms, frame] : replay->ssrFrames)
            out.write(reinterpret_cast<const char*>(frame.data()), static_cast<std::streamsize>(frame.size()));
    }
    auto solve = [&](const std::string& eph, int navsys, const std::string& inputs) {
        std::ofstream(conf) << "pos1-posmode=ppp-static\npos1-frequency=l1+l2\npos1-soltype=forward\n"
                               "pos1-elmask=10\npos1-ionoopt=dual-freq\npos1-tropopt=est-ztd\npos1-tidecorr=on\n"
                               "pos1-sateph=" << eph << "\npos1-navsys=" << navsys << "\npos2-armode=off\n"
                               "out-solformat=xyz\n";
        std::remove(pos.c_str());
        EXPECT_EQ(run(rnx2rtkp + " -k " + conf + " -o " + pos + " " + inputs), 0);
        const double truth[3] = {-3962108.6617, 3381309.5232, 3668678.6410};
        return readPppSolution(pos, truth, 60);
    };
    const PppRun ssrRun = solve("brdc+ssrcom", 9, obs + " " + nav + " " + ssr);
    const PppRun sp3Run =
        solve("precise", 1, obs + " " + nav + " " + rtkpair::pppDataDir(data) + "COD0MGXFIN_20210780000_01D_05M_ORB.SP3");
    std::cout << "rnx2rtkp on the replay, broadcast + SSR, GPS and Galileo: " << ssrRun.epochs << " epochs, final "
              << ssrRun.last << " m, last-minute mean " << ssrRun.tailMean << " m\nrnx2rtkp, SP3, GPS only: "
              << sp3Run.epochs << " epochs, final " << sp3Run.last << " m, last-minute mean " << sp3Run.tailMean
              << " m\n";
    EXPECT_GE(ssrRun.epochs, 850);
    EXPECT_LT(ssrRun.last, 1.0);
    EXPECT_GE(sp3Run.epochs, 850);
    EXPECT_LT(sp3Run.last, 0.5);

    // rnx2rtkp's own satellite states over the first two minutes (its trace): broadcast + the
    // stream's SSR against its SP3 interpolation, on the satellites both runs place. Its SP3 run
    // places fewer (none for G19, G21, G22, G28 here), which is why the SSR run ends farther off.
    using States = std::map<std::pair<std::string, int>, std::array<double, 4>>;
    auto traced = [&](const std::string& eph, const std::string& inputs) {
        std::ofstream(conf) << "pos1-posmode=ppp-static\npos1-frequency=l1+l2\npos1-elmask=10\n"
                               "pos1-ionoopt=dual-freq\npos1-tropopt=est-ztd\npos1-sateph="
                            << eph << "\npos1-navsys=1\npos2-armode=off\n";
        std::remove((pos + ".trace").c_str());
        EXPECT_EQ(run(rnx2rtkp + " -x 4 -te 2021/03/19 12:02:00 -k " + conf + " -o " + pos + " " + inputs), 0);
        States states;
        std::ifstream in(pos + ".trace");
        std::string line;
        while (std::getline(in, line)) {
            // "4 2021/03/19 11:59:59.920097 sat= 1 rs=x y z dts=ns var=..."
            const auto rs = line.find(" rs="), dts = line.find(" dts="), sat = line.find(" sat=");
            if (line.rfind("4 20", 0) != 0 || rs == std::string::npos || dts == std::string::npos || sat == std::string::npos)
                continue;
            std::array<double, 4> v{};
            std::istringstream(line.substr(rs + 4)) >> v[0] >> v[1] >> v[2];
            std::istringstream(line.substr(dts + 5)) >> v[3];
            if (v[0] == 0.0 && v[1] == 0.0 && v[2] == 0.0) continue;
            states[{line.substr(2, sat - 2), std::stoi(line.substr(sat + 5))}] = v;
        }
        return states;
    };
    const States bySsr = traced("brdc+ssrcom", obs + " " + nav + " " + ssr);
    const States bySp3 =
        traced("precise", obs + " " + nav + " " + rtkpair::pppDataDir(data) + "COD0MGXFIN_20210780000_01D_05M_ORB.SP3");
    int compared = 0;
    double worstPosition = 0.0, worstClockNs = 0.0;
    for (const auto& [key, a] : bySsr) {
        const auto b = bySp3.find(key);
        if (b == bySp3.end()) continue;
        ++compared;
        worstPosition = std::max(worstPosition, std::sqrt((a[0] - b->second[0]) * (a[0] - b->second[0]) +
                                                          (a[1] - b->second[1]) * (a[1] - b->second[1]) +
                                                          (a[2] - b->second[2]) * (a[2] - b->second[2])));
        worstClockNs = std::max(worstClockNs, std::fabs(a[3] - b->second[3]));
    }
    std::cout << "rnx2rtkp's satellite states, broadcast + SSR against SP3: " << compared << " compared (of "
              << bySsr.size() << " and " << bySp3.size() << "), worst position " << worstPosition
              << " m, clock " << worstClockNs << " ns\n";
    EXPECT_GE(compared, 500);
    EXPECT_LT(worstPosition, 0.005);
    EXPECT_LE(worstClockNs, 0.0034);  // 1 mm
}

}  // namespace
