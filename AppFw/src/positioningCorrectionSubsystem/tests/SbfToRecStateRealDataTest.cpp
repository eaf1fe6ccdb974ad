/*
 * Replays SBF logs through SbfToRecStateConverter and compares the published receiver states with
 * RINEX observations of the same data. A splitter cuts the bytes into blocks, the converter
 * gathers them into epochs, and RecStateSafeBuf hands finished epochs to a client that copies
 * them. Signals are then matched by satellite and slot. Fixed totals or lower bounds at the end of
 * the comparisons keep skipped signals from making a test pass on little data.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <map>

#include "RinexEpochs.h"
#include "RinexTestData.h"
#include "positioningCorrectionSubsystem/tests/SbfRoverEpochSupport.h"
#include "rtkpair/RtkPair.h"
#include "TestSupport.h"

namespace {

// Keeps a copy of every published epoch.
class EpochCopies : public RecStateSafeBuf::Client {
  public:
    void epochPublished(const RecState& r) override { epochs.push_back(std::make_unique<RecState>(r)); }
    // Held by pointer, so a growing list moves pointers and not whole records.
    std::vector<std::unique_ptr<RecState>> epochs;
};

std::vector<std::unique_ptr<RecState>> replayLog(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << path;
    const auto bytes = testsupport::readRest<std::vector<uint8_t>>(in);
    roverepoch::Store store("<par><pos><msint>1000</msint></pos></par>");
    EXPECT_TRUE(store.loaded);
    // Declared before the buffer and the converter, and so destroyed after them. The buffer keeps
    // a raw pointer to it.
    EpochCopies copies;
    auto buffer = std::make_shared<RecStateSafeBuf>(20, &copies);
    SbfToRecStateConverter converter(buffer, Poco::Logger::get("SbfToRecStateRealData"), store);
    sbf::StreamSplitter splitter;
    splitter.feed(bytes.data(), bytes.size());
    // The splitter also returns the bytes between blocks, which are dropped here.
    while (auto piece = splitter.next())
        if (piece->isBlock)
            converter.process(piece->bytes.data(), piece->bytes.size());
    // A member of a local object is not moved implicitly, and a list of unique pointers cannot be
    // copied.
    return std::move(copies.epochs);
}

// Where convbin's observation code of a system lies in the record: group and slot.
struct CodePlace {
    int group;
    int slot;
};
// Keys are the system letter and the RINEX code without its type letter, so C1C, L1C, D1C and S1C
// of a GPS satellite all lead to G1C. The Indian system has no group of its own and lies in group
// 0, slot 4.
const std::map<std::string, CodePlace>& codePlaces() {
    static const std::map<std::string, CodePlace> places = {
        {"G1C", {0, 0}}, {"G2W", {0, 3}}, {"G2L", {0, 2}}, {"R1C", {1, 0}}, {"R2C", {1, 2}},
        {"E1C", {3, 0}}, {"E7Q", {3, 1}}, {"E5Q", {3, 4}}, {"C2I", {2, 0}}, {"C7I", {2, 2}},
        {"I5A", {0, 4}}};
    return places;
}

TEST(RoverEpochsFromRealLog, MatchConvbinSlotBySlot) {
    ZEK_SHARED_DATA_OR_SKIP(dir);
    const auto epochs = replayLog(dir + "/sbf/sbf_mosaic_2020-09-18_all-streams_42s.sbf");
    const rinex::ObsFile ref = rinex::readObs(dir + "/reference/sbf_mosaic_2020-09-18_all-streams_42s.convbin.obs", 1);
    // Equal counts are needed before the loop, which pairs the two lists by index.
    ASSERT_EQ(epochs.size(), 42u);
    ASSERT_EQ(ref.epochs.size(), 42u);

    std::map<std::string, int> pseudoranges;  // "G1C" -> values compared
    int phases = 0, dopplers = 0, cn0s = 0, dnuPhases = 0;
    for (std::size_t e = 0; e < epochs.size(); ++e) {
        const RecState& r = *epochs[e];
        const rinex::ObsEpoch& c = ref.epochs[e];
        // Rounded because the reference time is a floating-point second. A missing epoch would
        // shift the pairing and stop the test here.
        ASSERT_EQ(r.msOfDay, std::lround(rinex::secondOfDay(c.epoch) * 1000.0)) << e;
        EXPECT_EQ(r.year * 10000 + r.month * 100 + r.day, 20200918);
        EXPECT_TRUE(r.pos.posValid);
        EXPECT_EQ(r.leapSeconds, 18);
        EXPECT_FALSE(r.iono.valid);
        for (const auto& [sat, values] : c.sats) {
            const int prn = std::stoi(sat.substr(1));
            for (const auto& [code, value] : values) {
                const auto place = codePlaces().find(sat.substr(0, 1) + code.substr(1));
                ASSERT_NE(place, codePlaces().end()) << sat << " " << code;
                // Indian satellites share group 0 with GPS and are moved up by 71 to keep the
                // numbers apart, so I03 is looked up as 74.
                const int sv = sat[0] == 'I' ? prn + 71 : prn;
                const int i = r.indexOf(place->second.group, sv);
                ASSERT_GE(i, 0) << e << " " << sat;
                const SatObsState& s = r.sat[i];
                const int k = place->second.slot;
                const std::string what = std::to_string(e) + " " + sat + " " + code;
                switch (code[0]) {
                    case 'C':
                        ASSERT_EQ(s.prState[k], rtkstate::kValid) << what;
                        EXPECT_NEAR(s.pr[k], value, 0.001) << what;
                        ++pseudoranges[sat.substr(0, 1) + code.substr(1)];
                        break;
                    case 'L':
                        // convbin writes a phase even where the module marks the carrier do-not-use.
                        if (s.phState[k] != rtkstate::kValid) {
                            ++dnuPhases;
                            break;
                        }
                        EXPECT_NEAR(s.ph[k], value, 0.002) << what;
                        ++phases;
                        break;
                    case 'D':
                        ASSERT_EQ(s.dpState[k], rtkstate::kValid) << what;
                        // The record holds Doppler with the opposite sign to RINEX.
                        EXPECT_NEAR(s.dp[k], -value, 0.001) << what;
                        ++dopplers;
                        break;
                    case 'S':
                        ASSERT_EQ(s.snState[k], rtkstate::kValid) << what;
                        // The record counts in steps of 1/250 dB-Hz, so 45 dB-Hz is 11250 and the
                        // tolerance of 1 is 0.004 dB-Hz.
                        EXPECT_NEAR(s.sn[k], value * 250.0, 1.0) << what;
                        ++cn0s;
                        break;
                }
            }
        }
    }
    const std::map<std::string, int> expected = {{"G1C", 274}, {"G2W", 115}, {"G2L", 40}, {"R1C", 118},
                                                 {"R2C", 123}, {"E1C", 168}, {"E7Q", 40},  {"E5Q", 40},
                                                 {"C2I", 84},  {"C7I", 42},  {"I5A", 84}};
    // Comparing the whole map also catches a signal that vanished from the reference, which the
    // loop above could not notice. The counts add up to 1128.
    EXPECT_EQ(pseudoranges, expected);
    int total = 0;
    for (const auto& [code, n] : expected)
        total += n;
    // convbin leaves out a few phases of its own (1089 of the 1128 signals carry one).
    EXPECT_LE(phases + dnuPhases, total);
    // Keeps the do-not-use exit above from swallowing most of the phase comparisons.
    EXPECT_GE(phases, 850);
    EXPECT_EQ(dopplers, total);
    EXPECT_EQ(cn0s, total);
}

TEST(RoverEpochsFromRealLog, BaseLogWithoutPositionsGivesNoEpoch) {
    ZEK_SHARED_DATA_OR_SKIP(dir);
    // The measurements of this log have no position solution beside them, and without one no epoch
    // is published.
    EXPECT_TRUE(replayLog(dir + "/sbf/sbf_septentrio-base_2025-02-12_13min_with-damaged-blocks.sbf").empty());
}

TEST(RoverEpochsFromRealLog, UtcAndIonosphereOfTheMegaTestFile) {
    ZEK_SHARED_DATA_OR_SKIP(dir);
    const std::string path = dir + "/sbf/sbf_mosaic_one-of-each-block_libsbf-mega-test.sbf";
    std::ifstream in(path, std::ios::binary);
    const auto bytes = testsupport::readRest<std::vector<uint8_t>>(in);
    sbf::StreamSplitter splitter;
    splitter.feed(bytes.data(), bytes.size());
    // A later block of the same kind replaces the earlier one, so the last of each is used.
    std::vector<uint8_t> utc, ion;
    while (auto piece = splitter.next()) {
        if (!piece->isBlock)
            continue;
        // The identifier is stored low byte first and carries the revision in its top bits, which
        // blockNumber removes.
        const uint16_t number = sbf::blockNumber(piece->bytes[4] | (piece->bytes[5] << 8));
        if (number == 5894)
            utc = piece->bytes;
        if (number == 5893)
            ion = piece->bytes;
    }
    ASSERT_FALSE(utc.empty());
    ASSERT_FALSE(ion.empty());
    const sbf::BlockView u(utc), i(ion);

    // Fed before a synthetic epoch of the UTC block's own time, so neither releases it early.
    roverepoch::Store store("<par><pos><msint>1</msint></pos></par>");
    EpochCopies copies;
    auto buffer = std::make_shared<RecStateSafeBuf>(4, &copies);
    SbfToRecStateConverter converter(buffer, Poco::Logger::get("SbfToRecStateRealData"), store);
    converter.process(ion.data(), ion.size());
    converter.process(utc.data(), utc.size());
    // Both synthetic blocks take time and week from the UTC block, so they form one epoch. The
    // position block completes it, and exactly one state is expected.
    const auto meas = roverepoch::measEpoch(*u.tow(), *u.wnc(), {roverepoch::Type1{}});
    converter.process(meas.data(), meas.size());
    const auto pvt = roverepoch::pvtCartesian(*u.tow(), *u.wnc());
    converter.process(pvt.data(), pvt.size());
    ASSERT_EQ(copies.epochs.size(), 1u);
    const RecState& r = *copies.epochs[0];
    EXPECT_EQ(r.leapSeconds, *u.i1(33));
    EXPECT_EQ(r.leapSeconds, 18);
    ASSERT_TRUE(r.iono.valid);
    EXPECT_EQ(r.iono.tot, *u.u4(28));
    // The block sends only the low 8 bits of the reference week. The record holds the full week
    // nearest to the block's own: in week 2316, which is 268 modulo 1024, a sent 12 would mean 268
    // and not 12 or 524.
    EXPECT_EQ(r.iono.wn % 256, *u.u1(32));
    EXPECT_LE(std::abs(static_cast<int>(r.iono.wn) - static_cast<int>(*u.wnc() % 1024)), 128);
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(r.iono.alpha[k], *i.f4(16 + 4 * k));
        EXPECT_EQ(r.iono.beta[k], *i.f4(32 + 4 * k));
    }
    // Guards against the equalities above holding merely because all coefficients are zero.
    EXPECT_NE(r.iono.alpha[0], 0.0f);
}

}  // namespace

namespace {

// The rover log that rtkpair writes from the RINEX pair, read back by the converter, gives the
// receiver states that the RINEX file itself gives, signal slot by signal slot.
TEST(RoverEpochsFromMadeLog, MatchTheRinexTheyWereMadeFrom) {
    ZEK_SHARED_DATA_OR_SKIP(dir);
    testsupport::TempDir out("madelog");
    rtkpair::PairSettings settings;
    settings.rinexDir = rtkpair::rinexPairDir(dir);
    // The log has to be written before replayLog opens it, and the temporary folder must live
    // until the replay is done.
    rtkpair::writePair(rtkpair::makePair(settings), out.path());
    const auto epochs = replayLog(out / rtkpair::kRoverFile);
    const rinex::ObsFile obs = rinex::readObs(settings.rinexDir + "/rover_mosaic-x5_2024-06-24_1Hz.obs", 1);
    ASSERT_EQ(epochs.size(), obs.epochs.size());
    // One maker serves all epochs in file order, and make refills the same record on each pass.
    rinex::RecStateMaker maker(obs, 18, "GREJC");
    auto ref = std::make_unique<RecState>();
    int codes = 0, phases = 0, dopplers = 0;
    for (std::size_t e = 0; e < epochs.size(); ++e) {
        maker.make(obs.epochs[e], *ref);
        const RecState& r = *epochs[e];
        ASSERT_EQ(r.towMs, ref->towMs) << e;
        EXPECT_TRUE(r.pos.posValid);
        EXPECT_TRUE(r.iono.valid);
        for (int i = 0; i < ref->numSat; ++i) {
            const SatObsState& s = ref->sat[i];
            // Satellites are looked up by system and number, since the two states need not list
            // them in the same order.
            const int j = r.indexOf(s.sys(), s.sv);
            ASSERT_GE(j, 0) << e << " system " << int(s.system) << " sv " << s.sv;
            const SatObsState& t = r.sat[j];
            for (int k = 0; k < rtkstate::kSlots; ++k) {
                const std::string what = std::to_string(e) + " sv " + std::to_string(s.sv) + " slot " + std::to_string(k);
                // A signal without a code has no place in a MeasEpoch block.
                if (s.prState[k] != rtkstate::kValid)
                    continue;
                ASSERT_EQ(t.prState[k], rtkstate::kValid) << what;
                EXPECT_NEAR(t.pr[k], s.pr[k], 1e-6) << what;
                ++codes;
                if (s.phState[k] == rtkstate::kValid) {
                    ASSERT_EQ(t.phState[k], rtkstate::kValid) << what;
                    // Half of a 0.001 cycle step, the resolution of the carrier in the block, plus
                    // a little for floating-point error.
                    EXPECT_NEAR(t.ph[k], s.ph[k], 0.0005 + 1e-6) << what;
                    // Only whether the tracking time is zero is compared, not its length.
                    EXPECT_EQ(t.tt[k] == 0, s.tt[k] == 0) << what;
                    ++phases;
                }
                if (s.dpState[k] == rtkstate::kValid) {
                    ASSERT_EQ(t.dpState[k], rtkstate::kValid) << what;
                    EXPECT_NEAR(t.dp[k], s.dp[k], 0.0002) << what;
                    ++dopplers;
                }
            }
        }
        for (int g = 0; g < rtkstate::kGlnSlots; ++g) {
            // Entries that are zero in the reference are left unchecked.
            if (ref->glnFreqNum[g] != 0) {
                EXPECT_EQ(r.glnFreqNum[g], ref->glnFreqNum[g]) << g;
            }
        }
    }
    // Signals without a code are skipped above, so these bounds make sure that enough were really
    // compared.
    EXPECT_GT(codes, 40000);
    EXPECT_GT(phases, 40000);
    EXPECT_GT(dopplers, 40000);
}

}  // namespace
