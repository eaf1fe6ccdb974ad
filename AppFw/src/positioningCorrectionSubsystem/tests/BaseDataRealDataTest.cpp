/*
 * Runs recorded RTCM 3 streams through the real decoding road and checks the packed receiver
 * states against RINEX files that convbin made from the same streams. runStream cuts the bytes
 * into frames, gives the receiver a rover time before each frame and packs an epoch whenever the
 * frame has left a base buffer selected. Each packed satellite is then looked up by name in the
 * reference epoch of the same time, and its slots are compared through the signal table. The tests
 * judge the totals and positions that runStream hands back, so a stream that yields nothing fails
 * too.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "RinexEpochs.h"
#include "RinexTestData.h"
#include "TestSupport.h"
#include "positioningCorrectionSubsystem/tests/BaseDataChain.h"

namespace {

// Receiver-state slot of each RINEX signal of the recordings, per system letter, with the
// quarter-cycle offset that the decoder's slot choice adds to the phase (convbin adds none).
struct SlotOfCode {
    char sys;
    const char* code;  // without the observation type letter
    int slot;
    // Subtracted from the packed phase before the comparison: with -0.25 for GPS 2X, a packed
    // 100.00 has to match a reference phase of 100.25.
    double shift;  // cycles
};
constexpr SlotOfCode kSlots[] = {
    {'G', "1C", 0, 0.0},  {'G', "2W", 3, 0.0},  {'G', "2X", 2, -0.25}, {'G', "5X", 4, 0.0}, {'R', "1C", 0, 0.0},
    {'R', "1P", 1, 0.25}, {'R', "2P", 3, 0.25}, {'R', "2C", 2, 0.0},   {'E', "1X", 0, 0.0}, {'E', "7X", 1, 0.0},
    {'E', "8X", 3, 0.0},  {'E', "5X", 4, 0.0},  {'C', "2I", 0, 0.0},   {'C', "7I", 2, 0.0}, {'C', "6I", 4, 0.0},
};

// Maps the system number of a packed satellite to its RINEX letter. Numbers without signals in
// kSlots give 0, and runStream skips those satellites.
char letterOf(uint8_t system) {
    switch (system) {
        case 5: return 'G';
        case 6: return 'R';
        case 8: return 'E';
        case 7: return 'C';
        default: return 0;
    }
}

struct Outcome {
    int epochs = 0;
    // Codes and phases count comparisons made, not comparisons passed, so the tests can set a
    // lower bound on how much was really checked.
    int codes = 0;
    int phases = 0;
    int glonass = 0;
    Vect3d refPos;
    Vect3d headerPos;  // convbin's APPROX POSITION XYZ: the 1005/1006 position
};

// Takes the three numbers that stand before the label on the header line. A file without that line
// gives a default Vect3d.
Vect3d headerPosition(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line))
        if (line.find("APPROX POSITION XYZ") != std::string::npos) {
            double x = 0, y = 0, z = 0;
            std::sscanf(line.c_str(), "%lf %lf %lf", &x, &y, &z);
            return Vect3d(x, y, z);
        }
    return Vect3d();
}

// A stream through the decoder, its client, the base decoder and the packing, each packed epoch
// against convbin's RINEX of the same stream at 1 mm and 0.001 cycle.
Outcome runStream(const std::string& data, const std::string& stem, bool withNav) {
    Outcome r;
    std::ifstream in(data + "/rtcm3/" + stem + ".rtcm3", std::ios::binary);
    EXPECT_TRUE(in) << stem;
    const auto bytes = testsupport::readRest<std::vector<unsigned char>>(in);
    const rinex::ObsFile ref = rinex::readObs(data + "/reference/" + stem + ".convbin.obs", 1);
    rinex::NavFile nav;
    if (withNav)
        nav = rinex::readNav(data + "/reference/" + stem + ".convbin.nav");
    EXPECT_FALSE(ref.epochs.empty()) << stem;
    // Without this return the clamp on the epoch index below would compute size() - 1 on an empty
    // vector and wrap around.
    if (ref.epochs.empty())
        return r;

    auto store = std::make_shared<SvEphManager>(2);
    rinex::NavFeeder feeder(nav);
    BaseDataChain chain(store);
    Receiver& receiver = chain.receiver;
    for (int k = 0; k < 3; ++k)
        receiver.setUseSignal(k, true);

    // Index of the reference epoch after the last one matched. It supplies the rover's time and is
    // clamped to the last epoch, since frames may still follow once the final epoch is matched.
    std::size_t next = 0;
    for (std::size_t at = 0; at + 6 <= bytes.size();) {
        const std::size_t len = BaseDataChain::frameAt(bytes, at);
        // No whole frame starts here, so the search moves on by one byte until it finds the next
        // preamble. A frame with length bytes 00 13 takes 19 + 6 = 25 bytes.
        if (len == 0) {
            ++at;
            continue;
        }
        // The rover's time: the next reference epoch, as the rover's epoch comes with its base's.
        const util::DateTime actual = ref.epochs[std::min(next, ref.epochs.size() - 1)].epoch;
        // Ephemerides are fed up to two hours ahead of the rover's time, before the frame is
        // decoded and its epoch packed.
        if (withNav)
            feeder.feedUntil(actual.addSeconds(7200.0), *store);
        receiver.setActualTime(actual);
        chain.front.putData(&bytes[at], static_cast<int>(len));
        at += len;
        // A negative buffer number means that this frame completed no epoch; the following frames
        // go on filling it.
        if (receiver.buffer() < 0)
            continue;
        RecState state;
        receiver.packObs(state);
        // Deselects the buffer, otherwise the check above would take the same epoch again after
        // the next frame.
        receiver.setBuffer(-1);
        ++r.epochs;
        r.refPos = state.pos.xyz;
        const util::DateTime obs = receiver.measurements().getObsTime();
        const rinex::ObsEpoch* e = nullptr;
        // Matches by time within 1 ms rather than by position, so one missing epoch does not shift
        // the comparisons after it.
        for (std::size_t k = 0; k < ref.epochs.size() && e == nullptr; ++k)
            if (std::fabs(ref.epochs[k].epoch.secondsTo(obs)) < 1e-3) {
                e = &ref.epochs[k];
                next = k + 1;
            }
        EXPECT_NE(e, nullptr) << stem << ": no reference epoch";
        if (e == nullptr)
            continue;
        for (int i = 0; i < state.numSat; ++i) {
            const SatObsState& s = state.sat[i];
            const char letter = letterOf(s.system);
            if (letter == 0 || !s.valid)
                continue;
            // Counted before the reference lookup, so the legacy test can show that not even an
            // unmatched GLONASS record was packed.
            if (letter == 'R')
                ++r.glonass;
            char name[4];
            std::snprintf(name, sizeof name, "%c%02d", letter, s.sv);
            const auto sat = e->sats.find(name);
            EXPECT_NE(sat, e->sats.end()) << stem << " " << name;
            if (sat == e->sats.end())
                continue;
            for (const SlotOfCode& c : kSlots) {
                if (c.sys != letter)
                    continue;
                const auto code = sat->second.find(std::string("C") + c.code);
                const auto phase = sat->second.find(std::string("L") + c.code);
                // A zero in the reference counts as no observation. A code present there must be
                // valid in the state.
                if (code != sat->second.end() && code->second != 0.0) {
                    EXPECT_EQ(s.prState[c.slot], rtkstate::kValid) << stem << " " << name << " C" << c.code;
                    EXPECT_NEAR(s.pr[c.slot], code->second, 1e-3) << stem << " " << name << " C" << c.code;
                    ++r.codes;
                }
                // Phases are looser than codes: one that the state does not hold as valid is
                // passed over, and only the phase total shows such losses.
                if (phase != sat->second.end() && phase->second != 0.0 && s.phState[c.slot] == rtkstate::kValid) {
                    EXPECT_NEAR(s.ph[c.slot] - c.shift, phase->second, 1e-3) << stem << " " << name << " L" << c.code;
                    ++r.phases;
                }
            }
        }
    }
    EXPECT_EQ(r.epochs, static_cast<int>(ref.epochs.size())) << stem;
    r.headerPos = headerPosition(data + "/reference/" + stem + ".convbin.obs");
    std::printf("%s: %d epochs, %d codes and %d phases compared, %d GLONASS records\n", stem.c_str(), r.epochs,
                r.codes, r.phases, r.glonass);
    return r;
}

TEST(BaseDataRealData, Station25AgainstConvbin) {
    ZEK_SHARED_DATA_OR_SKIP(data);
    const Outcome r = runStream(data, "rtcm3_msm7_gps-glo-gal-bds_ntrip-station25_2024-08-18", true);
    EXPECT_EQ(r.epochs, 33);
    // More than 20 codes per epoch on average, 660 over the 33 epochs; a few weak epochs do not
    // fail the test.
    EXPECT_GT(r.codes, 33 * 20);
    EXPECT_GT(r.phases, 33 * 20);
    EXPECT_NEAR(r.refPos.x, r.headerPos.x, 1e-4);  // the 1006 position
    EXPECT_NEAR(r.refPos.y, r.headerPos.y, 1e-4);
    EXPECT_NEAR(r.refPos.z, r.headerPos.z, 1e-4);
}

// Legacy 1004 and 1012 streams without ephemerides: GPS only, GLONASS has no channels to be packed by.
TEST(BaseDataRealData, LegacyStreamsAgainstConvbin) {
    ZEK_SHARED_DATA_OR_SKIP(data);
    for (const char* stem :
         {"rtcm3_legacy-1004-1012_GRAS0-netr5_2011-03-01", "rtcm3_legacy-1004-1012_ORGN-BNDM_2020-01-25"}) {
        const Outcome r = runStream(data, stem, false);
        // The comparison is strict, so a run with no epochs fails as well: 0 is not greater than
        // 0.
        EXPECT_GT(r.codes, r.epochs * 10) << stem;
        EXPECT_EQ(r.glonass, 0) << stem;
        EXPECT_NEAR(r.refPos.x, r.headerPos.x, 1e-4) << stem;
    }
}

}  // namespace
