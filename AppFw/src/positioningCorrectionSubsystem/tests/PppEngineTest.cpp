#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <cstring>
#include <map>
#include <memory>
#include <thread>

#include <Poco/Logger.h>

#include "PppRealData.h"
#include "TestSupport.h"
#include "config/ConfigUtil.h"
#include "ephemeris/RtkConversions.h"
#include "ephemeris/SvManager.h"
#include "positioningCorrectionSubsystem/cpd/Rtcm3Client.h"
#include "positioningCorrectionSubsystem/params/PositioningParams.h"
#include "positioningCorrectionSubsystem/pppEngine/EphUtils.h"
#include "positioningCorrectionSubsystem/pppEngine/PppEngine.h"
#include "positioningCorrectionSubsystem/pppEngine/SbfToPppConverter.h"
#include "positioningCorrectionSubsystem/tests/TestConfigStore.h"
#include "positioningCorrectionSubsystem/veripos/SsrStorage.h"
#include "sbf/Sbf.h"
#include "sbfSubsystem/SbfNotification.h"
#include "pppRecState.h"

namespace {

std::string engineTestTolk() {
    std::ifstream in(std::string(ZEK_SHIPPED_CONFIG_DIR) + "/DefTolkConfig.xml");
    return testsupport::readRest(in);
}

Poco::Logger& engineLog() { return Poco::Logger::get("PppEngineTest"); }

bool waitIdle(const ppp::PppEngine& e) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!e.idle()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class PppEngineTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { testconfig::load("pppengine", engineTestTolk()); }
    void SetUp() override {
        int err = -1;
        rover.setPar("period", tolk::type(1000), err);
        ASSERT_EQ(err, 0);
    }
    ppp::PppRoverParams rover;
    vps::SsrStorage store;
    ppp::EphUtils eph{&store, nullptr};
};

// Without the worker the slot keeps only the newest epoch; the others count as dropped. Epochs nearer
// than the period in epoch time are passed over, a step back in time starts the spacing again.
TEST_F(PppEngineTest, SlotKeepsTheNewestAndThePeriodSpacesEpochs) {
    ppp::PppRoverEngine engine(rover, eph, engineLog());
    auto epoch = std::make_unique<ppp::RecState>(true, false);
    epoch->reset(false);
    int err = -1;
    rover.setPar("period", tolk::type(2000), err);
    ASSERT_EQ(err, 0);
    int taken = 0;
    for (int k = 0; k < 10; ++k)
        taken += engine.putEpoch(*epoch, 0.0, Vect3d(0, 0, 0), 2150, 345600000 + 1000 * k) ? 1 : 0;
    EXPECT_EQ(taken, 5);
    EXPECT_EQ(engine.skipped(), 5u);
    EXPECT_EQ(engine.dropped(), 4u);
    EXPECT_TRUE(engine.putEpoch(*epoch, 0.0, Vect3d(0, 0, 0), 2150, 345600000));
    EXPECT_EQ(engine.dropped(), 5u);
    EXPECT_EQ(engine.processed(), 0u);
    // The worker takes the one epoch left; without a receiver position the library is not run and
    // the epoch counts as passed over.
    engine.start();
    ASSERT_TRUE(waitIdle(engine));
    EXPECT_EQ(engine.processed(), 0u);
    EXPECT_EQ(engine.skipped(), 6u);
    ppp::PppSolution s;
    EXPECT_FALSE(engine.solution(s));
    engine.stop();
}

TEST_F(PppEngineTest, EphUtilsAnswersOnlyWhatTheStoreHolds) {
    double value = 1.0, pcv = 1.0;
    float q = 0.0f;
    EXPECT_FALSE(eph.getTropo(1, 0.0, 1, Vect3d(0, 0, 0), 0.5, value));
    EXPECT_FALSE(eph.getTropoQual(1, q));
    EXPECT_FALSE(eph.getCssrIono(1, 0.0, 5, 3, value));
    EXPECT_FALSE(eph.getCssrIonoQual(1, 5, 3, q));
    vps::VeriposPCV table;
    const int32_t mm[3] = {0, 10, 30};
    table.setPCV(mm, 3, 5);
    store.updatePcv(SV_GALILEO, 11, vps::PCV_F1, table);
    EXPECT_TRUE(eph.getSatPCV(1, 8, 11, 7.5 * M_PI / 180.0, 0, pcv));
    EXPECT_NEAR(pcv, 20.0, 1e-9);
    EXPECT_FALSE(eph.getSatPCV(1, 8, 11, 0.1, 1, pcv));   // no table on that band
    EXPECT_FALSE(eph.getSatPCV(0, 8, 11, 0.1, 0, pcv));   // terra: not this store
    EXPECT_FALSE(eph.getSatPCV(1, 10, 11, 0.1, 0, pcv));  // no such system code
    EXPECT_FALSE(eph.getSatPCV(1, 6, 11, 0.1, 0, pcv));   // GLONASS channel unknown
    int sys = -1;
    EXPECT_TRUE(ppp::EphUtils::storeSystem(5, sys));
    EXPECT_EQ(sys, SV_GPS);
    EXPECT_TRUE(ppp::EphUtils::storeSystem(4, sys));
    EXPECT_EQ(sys, SV_QZSS);
}

// Each SSR bias of a signal goes through the client into its store slot and from there to the
// engine's place of the slot the converter gives that signal's observations.
TEST(SbfToPppConverter, BiasesLandWhereTheirSignalsObservationsAre) {
    vps::SsrStorage store;
    vps::_ssrStorage = &store;
    Rtcm3Client client;
    const struct {
        tSvType sys;
        int rtcmSignal;
        int sbfSignal;
        bool phase;
    } cases[] = {
        {SV_GPS, 0, 0, false},      {SV_GPS, 2, 1, false},      {SV_GPS, 11, 2, false},
        {SV_GPS, 5, 3, false},      {SV_GPS, 15, 4, false},     {SV_GPS, 0, 0, true},
        {SV_GPS, 11, 2, true},      {SV_GPS, 14, 4, true},      {SV_GLONASS, 0, 8, false},
        {SV_GLONASS, 1, 9, false},  {SV_GLONASS, 2, 11, false}, {SV_GLONASS, 3, 10, false},
        {SV_GLONASS, 0, 8, true},   {SV_GLONASS, 3, 10, true},  {SV_BEIDOU, 0, 28, false},
        {SV_BEIDOU, 9, 13, false},  {SV_BEIDOU, 6, 29, false},  {SV_BEIDOU, 13, 14, false},
        {SV_BEIDOU, 3, 30, false},  {SV_BEIDOU, 0, 28, true},   {SV_BEIDOU, 9, 13, true},
        {SV_BEIDOU, 6, 29, true},   {SV_BEIDOU, 13, 14, true},  {SV_BEIDOU, 3, 30, true},
    };
    int compared = 0;
    for (const auto& c : cases) {
        const int sat = 7;
        const float value = 0.5f + static_cast<float>(c.rtcmSignal);
        if (c.phase) {
            auto bias = std::make_unique<RTCM3_Decoder::SSR_PHASE_BIAS>();
            bias->numSat = 1;
            bias->sat[0].sat = sat;
            bias->sat[0].numBiases = 1;
            bias->sat[0].bias[0].signal = static_cast<std::uint8_t>(c.rtcmSignal);
            bias->sat[0].bias[0].bias = value;
            client.update_SSR_PHASE_BIAS(*bias, c.sys);
        } else {
            auto bias = std::make_unique<RTCM3_Decoder::SSR_CODE_BIAS>();
            bias->numSat = 1;
            bias->sat[0].sat = sat;
            bias->sat[0].numBiases = 1;
            bias->sat[0].bias[0] = {static_cast<std::uint8_t>(c.rtcmSignal), value};
            client.update_SSR_CODE_BIAS(*bias, c.sys);
        }
        int slot = -1;
        for (int k = 0; k < 8 && slot < 0; ++k) {
            float v = 0.0f;
            vps::ISsrStorage::PhaseBiasSlot b;
            if (c.phase ? store.phaseBias(c.sys, sat, k, b) && b.valid && b.value == value
                        : store.codeBias(c.sys, sat, k, v) && v == value)
                slot = k;
        }
        const rtkppp::RtkSlot observed = rtkppp::getRtkSlot(static_cast<SignalType_t>(c.sbfSignal));
        ASSERT_GE(slot, 0) << c.sys << " signal " << c.rtcmSignal;
        ASSERT_GE(observed.band, 0) << c.sbfSignal;
        EXPECT_EQ(ppp::SbfToPppConverter::biasPlace(c.sys, slot, c.phase), observed.band * 2 + observed.kind)
            << "system " << c.sys << " signal " << c.rtcmSignal << (c.phase ? " phase" : " code");
        ++compared;
    }
    EXPECT_EQ(compared, static_cast<int>(std::size(cases)));
    EXPECT_EQ(ppp::SbfToPppConverter::biasPlace(SV_QZSS, 0, false), -1);
    vps::_ssrStorage = nullptr;
}

// A recorded epoch's position block with a velocity that is no number: the engine gets no velocity,
// as with one marked do-not-use, and the epoch otherwise as before.
TEST(SbfToPppConverter, VelocityThatIsNoNumberIsAbsent) {
    ZEK_SHARED_DATA_OR_SKIP(data);
    std::ifstream in(data + "/sbf/sbf_mosaic_2020-09-18_all-streams_42s.sbf", std::ios::binary);
    const auto bytes = testsupport::readRest<std::vector<std::uint8_t>>(in);
    SvEphManager store(2);
    SvManager manager;
    manager.setInternalManager(&store);
    ppp::SbfToPppConverter converter(Poco::Logger::get("test"), manager, nullptr);
    std::map<int32_t, Vect3d> velocities;
    converter.setSink(
        [&](const ppp::RecState&, double, const Vect3d& v, int16_t, int32_t tow) { velocities[tow] = v; });
    std::vector<int32_t> damaged;
    for (auto& piece : sbf::splitStream(bytes)) {
        if (!piece.isBlock)
            continue;
        const sbf::BlockView v(piece.bytes);
        // Every other position block from the fifth on gets one bad component.
        if (v.number().value_or(0) == sbf::block::PVTCartesian && piece.bytes.size() >= 56 && v.tow() &&
            (*v.tow() / 1000) % 2 == 0 && damaged.size() < 6) {
            const float bad[3] = {std::nanf(""), INFINITY, -INFINITY};
            const std::size_t i = damaged.size() % 3;
            std::memcpy(&piece.bytes[44 + 4 * i], &bad[i], 4);
            sbf::restoreCrc(piece.bytes);
            damaged.push_back(static_cast<int32_t>(*v.tow()));
        }
        Poco::AutoPtr<SbfNotification> n(
            new SbfNotification(std::make_shared<std::vector<std::uint8_t>>(piece.bytes), Poco::Timestamp()));
        converter.process(n.get());
    }
    ASSERT_EQ(damaged.size(), 6u);
    ASSERT_GE(velocities.size(), 30u);
    int zeroed = 0;
    for (const auto& [tow, v] : velocities) {
        EXPECT_TRUE(std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z)) << tow;
        if (std::find(damaged.begin(), damaged.end(), tow) != damaged.end()) {
            EXPECT_EQ(v.norm2(), 0.0) << tow;
            ++zeroed;
        }
    }
    EXPECT_GE(zeroed, 5);
}

// The rover engine on its worker thread, fed as the converter feeds it: the recorded static data set
// with the single-point position and clock, one epoch at a time. The float solution meets the bounds
// of the library's own run.
TEST_F(PppEngineTest, RoverEngineOnTheRecordedDataSet) {
    ZEK_SHARED_DATA_OR_SKIP(data);
    pppdata::Harness h(data + "/rinex/ppp_mosaic-x5_2021-03-19_15min/");
    ASSERT_FALSE(rover.isOn());
    ASSERT_TRUE(rover.setPppMode("pp"));
    ppp::PppRoverEngine engine(rover, eph, engineLog());
    engine.start();
    auto epoch = std::make_unique<ppp::RecState>(true, false);
    Vect3d llh;
    h.truth.xyzllh(llh);
    const Vect3d up(std::cos(llh.x) * std::cos(llh.y), std::cos(llh.x) * std::sin(llh.y), std::sin(llh.x));
    double worst600 = 0.0, worstHorizontal600 = 0.0, lastMinute = 0.0;
    int valid = 0, type11 = 0, covarianceOff = 0, withDop = 0;
    for (int k = 0; k < h.epochs(); ++k) {
        Vect3d approximate;
        double clock = 0.0;
        if (!h.singlePoint(k, approximate, clock))
            continue;
        h.fill(k, *epoch);
        epoch->position.position = approximate;
        const int32_t tow = epoch->timeOfWeek;
        ASSERT_TRUE(engine.putEpoch(*epoch, clock, Vect3d(0, 0, 0), 2149, tow));
        ASSERT_TRUE(waitIdle(engine));
        ppp::PppSolution s;
        if (!engine.solution(s))
            continue;
        ASSERT_EQ(s.towMs, tow);
        ++valid;
        // The position covariance is the one the type follows: on the later float type its 3-D
        // sigma is within the 3-D limit (0.25 m, 1.3 times that when kinematic).
        const double trace = s.covariance[0][0] + s.covariance[1][1] + s.covariance[2][2];
        if (s.solutionType == 11) {
            ++type11;
            if (!(std::sqrt(trace) < 1.3 * 0.25 && s.covariance[3][3] > 0.0))
                ++covarianceOff;
        }
        if (s.pdop > 0.0)
            ++withDop;
        const Vect3d e = s.position - h.truth;
        const double vertical = e * up;
        const double horizontal = std::sqrt(std::max(0.0, e * e - vertical * vertical));
        if (k >= 600) {
            worst600 = std::max(worst600, e.norm2());
            worstHorizontal600 = std::max(worstHorizontal600, horizontal);
        }
        if (k >= 840)
            lastMinute += e.norm2() / 60.0;
        if (k == 899) {
            EXPECT_GT(s.used, 8);
            EXPECT_GT(s.usedBySystem[0], 0);
            EXPECT_GT(s.usedBySystem[3], 0);
        }
    }
    std::printf("rover engine: %d valid, worst from 600 %.3f m (horizontal %.3f m), last minute %.3f m\n", valid,
                worst600, worstHorizontal600, lastMinute);
    EXPECT_EQ(engine.dropped(), 0u);
    EXPECT_GE(valid, 880);
    EXPECT_GE(type11, 300);
    EXPECT_EQ(covarianceOff, 0);
    EXPECT_EQ(withDop, valid);
    EXPECT_LT(worst600, 0.5);
    EXPECT_LT(worstHorizontal600, 0.3);
    EXPECT_LT(lastMinute, 0.35);
    // Off and on again: a fresh start from the next epoch's position.
    rover.setPppMode("off");
    EXPECT_FALSE(engine.isOn());
    EXPECT_TRUE(rover.setPppMode("pr"));
    EXPECT_TRUE(rover.takeFullReset());
}

}  // namespace
