#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include "RinexEpochs.h"
#include "TestSupport.h"
#include "positioningCorrectionSubsystem/tests/BaseDataChain.h"
#include "positioningCorrectionSubsystem/tests/TestConfigStore.h"

#include <Poco/AutoPtr.h>
#include <Poco/Util/Application.h>
#include "correctionsSubsystem/NavDecoder.h"
#include "correctionsSubsystem/b2b/NavDataDecoderBds1D.h"
#include "correctionsSubsystem/tests/Rtcm2TestStream.h"
#include "positioningCorrectionSubsystem/PositioningCorrectionSubsystem.h"
#include "positioningCorrectionSubsystem/cpd/Rtcm3Client.h"
#include "notificationCacheSubsystem/MsgSubscriptionManager.h"
#include "positioningCorrectionSubsystem/veripos/SsrStorage.h"
#include "sbf/Sbf.h"

namespace {

using Upd = vps::ISsrStorage::UpdData;

Upd orbitEntry(uint16_t sat, uint16_t iode, double radial, double along, double cross) {
    Upd u;
    u.sat = sat;
    u.iode = iode;
    u.orbit[0] = radial;
    u.orbit[1] = along;
    u.orbit[2] = cross;
    u.orbit[3] = 0.01;  // radial rate, m/s
    return u;
}

Upd clockEntry(uint16_t sat, double c0, double c1 = 0.0) {
    Upd u;
    u.sat = sat;
    u.c0 = c0;
    u.c1 = c1;
    return u;
}

TEST(SsrStorage, TermsAgeWrapAndSolution) {
    vps::SsrStorage s;
    const Upd o = orbitEntry(5, 40, 1.0, 2.0, 3.0);
    s.update(86395000, 0, SV_GPS, 1, 1, &o, 0);  // 5 s before midnight
    const Upd c = clockEntry(5, 0.5, 0.001);
    s.update(86395000, 0, SV_GPS, 2, 1, &c, 0);
    vps::SsrStorage::Terms t;
    ASSERT_TRUE(s.terms(SV_GPS, 5, 15.0, t));  // 20 s later, across midnight
    EXPECT_NEAR(t.orbit[0], 1.0 + 0.01 * 20, 1e-12);
    EXPECT_NEAR(t.clock, 0.5 + 0.001 * 20, 1e-12);
    EXPECT_EQ(t.iode, 40);
    EXPECT_FALSE(s.terms(SV_GPS, 5, 86395.0 + 91.0 - 86400.0, t));  // stale
    EXPECT_FALSE(s.terms(SV_GALILEO, 5, 15.0, t));                  // other system

    // A clock of another solution does not pair with the orbit.
    const Upd c2 = clockEntry(5, 0.7);
    s.update(86396000, 3, SV_GPS, 2, 1, &c2, 0);
    EXPECT_FALSE(s.terms(SV_GPS, 5, 15.0, t));

    // Combined kind writes both; -10000 is absent and leaves the last value.
    Upd both = orbitEntry(7, 12, 0.1, 0.2, 0.3);
    both.c0 = 0.25;
    s.update(1000, 0, SV_GPS, 3, 1, &both, 0);
    Upd gone = orbitEntry(7, 12, vps::SsrStorage::kAbsent, 0.0, 0.0);
    gone.c0 = vps::SsrStorage::kAbsent;
    s.update(2000, 0, SV_GPS, 3, 1, &gone, 0);
    ASSERT_TRUE(s.terms(SV_GPS, 7, 2.0, t));
    EXPECT_NEAR(t.clock, 0.25, 1e-12);
    EXPECT_NEAR(t.orbit[1], 0.2, 1e-12);

    // High-rate clock is added while at most 10 s old.
    Upd hr;
    hr.sat = 7;
    hr.highRateClock = 0.05;
    s.update(2000, 0, SV_GPS, 4, 1, &hr, 0);
    ASSERT_TRUE(s.terms(SV_GPS, 7, 11.0, t));
    EXPECT_NEAR(t.clock, 0.30, 1e-12);
    ASSERT_TRUE(s.terms(SV_GPS, 7, 13.0, t));
    EXPECT_NEAR(t.clock, 0.25, 1e-12);

    // Compact combined kinds: 512 orbit, 256 clock.
    Upd compact = orbitEntry(9, 3, 0.4, 0.0, 0.0);
    compact.c0 = 1.5;
    s.update(5000, 1, SV_GALILEO, 256 + 512, 1, &compact, 0);
    ASSERT_TRUE(s.terms(SV_GALILEO, 9, 5.0, t));
    EXPECT_NEAR(t.clock, 1.5, 1e-12);
}

TEST(SsrStorage, BiasesNeverAgeAndClearDropsOnlyOldAbsentSatellites) {
    vps::SsrStorage s;
    Upd b;
    b.sat = 3;
    b.codeBias[0] = {-1.25f, 1, 2};
    b.codeBias[1] = {0.5f, 0, 2};
    s.update(0, 0, SV_GPS, 8, 1, &b, 2);
    Upd p;
    p.sat = 3;
    p.phaseBias[2] = {1, 1, 2, 4, 0.125f};
    s.update(0, 0, SV_GPS, 16, 1, &p, 2);
    float v = 0.0f;
    ASSERT_TRUE(s.codeBias(SV_GPS, 3, 0, v));
    EXPECT_FLOAT_EQ(v, -1.25f);
    EXPECT_FALSE(s.codeBias(SV_GPS, 3, 1, v));  // not valid
    EXPECT_FALSE(s.codeBias(SV_GPS, 3, 9, v));  // no such slot
    vps::ISsrStorage::PhaseBiasSlot pb;
    ASSERT_TRUE(s.phaseBias(SV_GPS, 3, 2, pb));
    EXPECT_EQ(pb.discontinuity, 4);
    EXPECT_EQ(pb.integer, 1);

    const Upd o1 = orbitEntry(1, 1, 0, 0, 0);
    const Upd o2 = orbitEntry(2, 1, 0, 0, 0);
    s.update(10000, 0, SV_GPS, 1, 1, &o1, 0);
    s.update(50000, 0, SV_GPS, 1, 1, &o2, 0);
    uint8_t present[64] = {};
    s.clearCorrection(109, SV_GPS, present, 32);  // 99 s: kept
    EXPECT_TRUE(s.holds(SV_GPS, 1));
    s.clearCorrection(110, SV_GPS, present, 32);  // 100 s: dropped
    EXPECT_FALSE(s.holds(SV_GPS, 1));
    present[2] = 1;
    s.clearCorrection(500, SV_GPS, present, 32);  // present: kept however old
    EXPECT_TRUE(s.holds(SV_GPS, 2));
    ASSERT_TRUE(s.codeBias(SV_GPS, 3, 0, v));  // biases only: nothing to age

    // A dropped satellite keeps its biases.
    const Upd o3 = orbitEntry(3, 1, 0, 0, 0);
    s.update(100000, 0, SV_GPS, 1, 1, &o3, 0);
    EXPECT_TRUE(s.holds(SV_GPS, 3));
    s.clearCorrection(300, SV_GPS, present, 32);
    EXPECT_FALSE(s.holds(SV_GPS, 3));
    EXPECT_TRUE(s.codeBias(SV_GPS, 3, 0, v));
}

TEST(SsrStorage, PcvLinearAndCompactRecordsPerNetwork) {
    vps::SsrStorage s;
    vps::VeriposPCV pcv;
    const int32_t values[4] = {0, 10, 30, 40};
    pcv.setPCV(values, 4, 2);  // every 2 degrees
    s.updatePcv(SV_GALILEO, 11, vps::PCV_F2, pcv);
    double mm = 0.0;
    ASSERT_TRUE(s.satPcv(SV_GALILEO, 11, vps::PCV_F2, 3.0 * M_PI / 180.0, mm));
    EXPECT_NEAR(mm, 20.0, 1e-9);
    ASSERT_TRUE(s.satPcv(SV_GALILEO, 11, vps::PCV_F2, 20.0 * M_PI / 180.0, mm));
    EXPECT_NEAR(mm, 40.0, 1e-9);  // beyond the table: its last value
    EXPECT_FALSE(s.satPcv(SV_GALILEO, 11, vps::PCV_F1, 0.1, mm));

    auto grid = std::make_unique<RTCM3_Decoder::CSSR_GRID>();
    grid->networkId = 4;
    grid->tropoQuality = 0.5f;
    Upd g;
    g.grid = grid.get();
    s.update(0, 0, SV_GPS, 128, 1, &g, 0);
    grid->tropoQuality = 0.75f;
    s.update(0, 0, SV_GPS, 128, 1, &g, 0);
    ASSERT_NE(s.grid(4), nullptr);
    EXPECT_FLOAT_EQ(s.grid(4)->tropoQuality, 0.75f);
    EXPECT_EQ(s.grid(5), nullptr);
    EXPECT_EQ(s.stec(4), nullptr);
}

std::vector<unsigned char> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return testsupport::readRest<std::vector<unsigned char>>(in);
}

std::size_t frameAt(const std::vector<unsigned char>& b, std::size_t at) {
    if (at + 6 > b.size() || b[at] != 0xd3)
        return 0;
    const std::size_t len = ((b[at + 1] & 3u) << 8 | b[at + 2]) + 6u;
    return at + len <= b.size() ? len : 0;
}

int messageType(const std::vector<unsigned char>& b, std::size_t at) { return (b[at + 3] << 4) | (b[at + 4] >> 4); }

// One hour of a GPS and Galileo SSR stream through the decoder and the client into the store.
TEST(SsrStorageRealData, OneHourStreamHeldDroppedAndCorrected) {
    ZEK_SHARED_DATA_OR_SKIP(dir);
    const auto bytes = readBytes(dir + "/rtcm3-ssr/ssr_gps-gal_1059-1060-1242-1243_idd_2023-08-17.rtcm3");
    ASSERT_GT(bytes.size(), 1000000u);

    vps::SsrStorage store;
    vps::_ssrStorage = &store;
    Rtcm3Client client;
    RTCM3_Decoder decoder(nullptr, &client);
    NAV_Decoder front;
    front.setDecoder(&decoder, RCV_PORT_DEFAULT);
    std::set<std::pair<int, int>> seen;
    int ssrFrames = 0;
    for (std::size_t at = 0; at + 6 <= bytes.size();) {
        const std::size_t len = frameAt(bytes, at);
        if (len == 0) {
            ++at;
            continue;
        }
        const int type = messageType(bytes, at);
        front.putData(&bytes[at], static_cast<int>(len));
        at += len;
        if (type == 1060 || type == 1243) {
            ++ssrFrames;
            for (int sys : {SV_GPS, SV_GALILEO})
                for (int n = 1; n <= 36; ++n)
                    if (store.holds(static_cast<tSvType>(sys), n))
                        seen.insert({sys, n});
        }
    }
    vps::_ssrStorage = nullptr;
    ASSERT_EQ(ssrFrames, 729);
    int gpsSeen = 0;
    for (const auto& s : seen)
        gpsSeen += s.first == SV_GPS ? 1 : 0;
    EXPECT_EQ(gpsSeen, 29);
    EXPECT_EQ(static_cast<int>(seen.size()) - gpsSeen, 22);
    EXPECT_EQ(store.satellites(SV_GPS) + store.satellites(SV_GALILEO), 49);
    EXPECT_TRUE(store.holds(SV_GPS, 11));
    EXPECT_FALSE(store.holds(SV_GPS, 9));
    EXPECT_FALSE(store.holds(SV_GPS, 21));
    // The code biases, stamped half a day earlier, stay usable: GPS L1C and Galileo E1 C.
    float bias = 0.0f;
    int gpsBiases = 0, galBiases = 0;
    for (int n = 1; n <= 36; ++n) {
        gpsBiases += store.codeBias(SV_GPS, n, 0, bias) ? 1 : 0;
        galBiases += store.codeBias(SV_GALILEO, n, 1, bias) ? 1 : 0;  // E1 C's slot
    }
    EXPECT_GE(gpsBiases, 25);
    EXPECT_GE(galBiases, 20);

    // The companion navigation file holds the last issue of each satellite: where the stream names
    // it the corrected state differs from the broadcast one by the correction terms (radial, along
    // and cross); where it names another issue nothing is corrected.
    const rinex::NavFile nav = rinex::readNav(dir + "/rtcm3-ssr/ssr_companion-brdc_OBE42023229c.nav");
    auto eph = std::make_shared<SvEphManager>(2);
    // 2023-08-17 02:59:55 GPS: the stream's last epochs.
    const double tod = 2 * 3600 + 59 * 60 + 55.0;
    const util::GpsWeekSecond ws(2275, 4 * 86400.0 + tod);
    const util::DateTime gps = ws.toDateTime();
    // The issues as a receiver has them by then.
    rinex::NavFeeder feeder(nav);
    feeder.feedUntil(gps, *eph);
    PositioningCorrectionSubsystem::approximationSvManager(gps.date(), static_cast<int>(tod * 1000), 18, eph);
    SvManager manager;
    manager.setInternalManager(eph.get());
    manager.approximation(gps);
    int corrected = 0, refused = 0;
    for (int sys : {SV_GPS, SV_GALILEO}) {
        for (int n = 1; n <= 36; ++n) {
            vps::SsrStorage::PreciseSat p;
            vps::SsrStorage::Terms t;
            if (!store.terms(static_cast<tSvType>(sys), n, tod, t))
                continue;
            const SV_APXDATA& issues = manager.getEphSvData(manager.getEphIdx(static_cast<tSvType>(sys), n));
            const bool named = manager.getEphIdx(static_cast<tSvType>(sys), n) != SvManager::ILLEGAL_IDX &&
                               (issues.issue[0] == t.iode || issues.issue[1] == t.iode);
            const bool ok = store.preciseSat(manager, static_cast<tSvType>(sys), n, ws.second(), tod, p);
            EXPECT_EQ(ok, named) << sys << " " << n;
            if (!ok) {
                ++refused;
                continue;
            }
            POS_CRT b;
            ASSERT_EQ(manager.computeEphPosition(manager.getEphIdx(static_cast<tSvType>(sys), n), ws.second(), b, true,
                                                 p.iod == manager.getEphSvData(manager.getEphIdx(static_cast<tSvType>(sys), n)).issue[0]
                                                     ? EPH_CURRENT
                                                     : EPH_PREVIOUS),
                      POS_OK);
            const double d[3] = {p.position[0] - b.x, p.position[1] - b.y, p.position[2] - b.z};
            const double r = std::sqrt(b.x * b.x + b.y * b.y + b.z * b.z);
            const double radial = (d[0] * b.x + d[1] * b.y + d[2] * b.z) / r;
            EXPECT_NEAR(radial, -t.orbit[0], 0.05) << sys << " " << n;
            const double norm = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
            const double total = std::sqrt(t.orbit[0] * t.orbit[0] + t.orbit[1] * t.orbit[1] + t.orbit[2] * t.orbit[2]);
            EXPECT_NEAR(norm, total, 1e-6);
            EXPECT_LT(total, 5.0);
            EXPECT_NEAR((p.clock - p.broadcastClock) * 299792458.0, t.clock, 1e-6);
            ++corrected;
        }
    }
    EXPECT_GE(corrected, 15);
    EXPECT_GE(refused, 15);
}

class TestApp : public Poco::Util::Application {};

// The echoed frames reach the subsystem's store; the PPP objects follow the stored mode.
TEST(SsrStorageRealData, TheSubsystemsStoreTakesTheEchoedFrames) {
    ZEK_SHARED_DATA_OR_SKIP(dir);
    const auto bytes = readBytes(dir + "/rtcm3-ssr/ssr_gps-gal_1059-1060-1242-1243_idd_2023-08-17.rtcm3");
    testconfig::load("ssrsubsystem",
                     "<config><par><pos><msint>1000</msint><mode><cur>pp</cur></mode>"
                     "<ppp><source>ssr</source><elm>12.5</elm></ppp><rtk><internal>off</internal></rtk>"
                     "</pos></par></config>");
    Poco::AutoPtr<PositioningCorrectionSubsystem> pc(new PositioningCorrectionSubsystem);
    BaseDataChain::NoAntennas module;
    pc->setModuleInterface(&module);
    TestApp app;
    pc->initialize(app);
    ASSERT_NE(pc->getSsrStorage(), nullptr);
    EXPECT_EQ(vps::_ssrStorage, pc->getSsrStorage());
    EXPECT_TRUE(pc->getPppRoverTolkControl()->isOn());
    EXPECT_EQ(pc->getPppRoverTolkControl()->mode(), "pp");
    EXPECT_FALSE(pc->getPppBaseTolkControl()->isOn());
    EXPECT_EQ(pc->getPppRoverTolkControl()->source(), 1);
    EXPECT_DOUBLE_EQ(pc->getPppRoverTolkControl()->params().elevationMask, 12.5);
    int frames = 0;
    for (std::size_t at = 0; at + 6 <= bytes.size() && frames < 400;) {
        const std::size_t len = frameAt(bytes, at);
        if (len == 0) {
            ++at;
            continue;
        }
        pc->decodeRtcm3(&bytes[at], len);
        at += len;
        ++frames;
    }
    EXPECT_GE(pc->getSsrStorage()->satellites(SV_GPS), 25);
    EXPECT_GE(pc->getSsrStorage()->satellites(SV_GALILEO), 15);
    pc->uninitialize();
    EXPECT_EQ(vps::_ssrStorage, nullptr);
    EXPECT_EQ(pc->getSsrStorage(), nullptr);
}

// The subsystem started in the stored mode "pp" with the rover's source.
struct PppSubsystem {
    PppSubsystem(const std::string& prefix, const std::string& source) {
        testconfig::load(prefix, "<config><par><pos><msint>1000</msint><mode><cur>pp</cur></mode><ppp><source>" +
                                     source + "</source></ppp><rtk><internal>off</internal></rtk></pos></par></config>");
        pc->setModuleInterface(&module);
        pc->initialize(app);
    }
    ~PppSubsystem() { pc->uninitialize(); }
    BaseDataChain::NoAntennas module;
    TestApp app;
    Poco::AutoPtr<PositioningCorrectionSubsystem> pc{new PositioningCorrectionSubsystem};
};

// RTCM 2 reaches the decoder only while a PPP engine is on; off, the bytes are counted and dropped.
TEST(PppService, Rtcm2IsTakenOnlyInPppMode) {
    PppSubsystem started("pppgate", "ssr");
    auto& pc = started.pc;
    Rtcm2Stream stream;
    for (int z = 0; z < 4; ++z)
        stream.frame(3, 12, 100 + z, z, 0, {0x123456, 0x654321, 0x0ABCDE, 0x111111});
    const std::vector<unsigned char> bytes = stream.bytes();
    ASSERT_TRUE(pc->getPppRoverTolkControl()->isOn());
    pc->decodeRtcm2(bytes.data(), bytes.size());
    const std::uint64_t decoded = pc->rtcm2Decoded();
    EXPECT_GE(decoded, 2u);
    EXPECT_EQ(pc->rtcm2ToLband(), 0u);  // the L-band service is not running
    pc->getPppRoverTolkControl()->setPppMode("off");
    ASSERT_FALSE(pc->getPppRoverTolkControl()->isOn());
    pc->decodeRtcm2(bytes.data(), bytes.size());
    EXPECT_EQ(pc->rtcm2Decoded(), decoded);
    EXPECT_EQ(pc->rtcm2Frames(), 2u);
}

// A raw navigation block as the module sends it: satellite, two check bytes, the bits from offset 20.
SbfNotification::Ptr rawNavBlock(std::uint16_t number, std::uint8_t svid, std::uint8_t crc1, std::uint8_t crc2,
                                 int words) {
    std::vector<std::uint8_t> b(20 + 4 * static_cast<std::size_t>(words), 0);
    b[0] = '$';
    b[1] = '@';
    sbf::putU2(b, 4, number);
    sbf::putU2(b, 6, static_cast<std::uint16_t>(b.size()));
    sbf::putU4(b, 8, 475200000);
    sbf::putU2(b, 12, 2149);
    b[14] = svid;
    b[15] = crc1;
    b[16] = crc2;
    for (std::size_t i = 20; i < b.size(); ++i)
        b[i] = static_cast<std::uint8_t>(i * 37);
    sbf::restoreCrc(b);
    return SbfNotification::Ptr(
        new SbfNotification(std::make_shared<std::vector<std::uint8_t>>(b), Poco::Timestamp(), 0));
}

// HAS pages go on only with the source galhas, B2b frames only with beidou and from the GEO
// satellites, B1C frames whatever the source; each only with its checks passed.
TEST(PppService, RawNavigationBlocksReachTheirEngines) {
    PppSubsystem started("pppfeeds", "galhas");
    auto& pc = started.pc;
    auto feed = [&](std::uint16_t number, std::uint8_t svid, std::uint8_t crc1, std::uint8_t crc2, int words) {
        pc->processForRover(rawNavBlock(number, svid, crc1, crc2, words).get());
    };
    feed(4024, 71, 1, 0, 16);   // E01, checked
    feed(4024, 72, 0, 0, 16);   // CRC failed
    feed(4024, 73, 1, 0, 10);   // too short for a page
    feed(4242, 141, 1, 0, 31);  // not the source
    EXPECT_EQ(pc->hasPages(), 1u);
    EXPECT_EQ(pc->b2bFrames(), 0u);
    int err = -1;
    pc->getPppRoverTolkControl()->setPar("source", tolk::type("beidou"), err);
    ASSERT_EQ(err, 0);
    feed(4024, 71, 1, 0, 16);   // not the source now
    feed(4242, 141, 1, 0, 31);  // C01, a GEO satellite
    feed(4242, 241, 1, 0, 31);  // C59
    feed(4242, 160, 1, 0, 31);  // C20, not one that sends B2b
    feed(4242, 142, 0, 0, 31);  // CRC failed
    EXPECT_EQ(pc->hasPages(), 1u);
    EXPECT_EQ(pc->b2bFrames(), 2u);
    feed(4218, 160, 1, 1, 57);  // C20
    feed(4218, 161, 1, 0, 57);  // subframe 3 failed
    feed(4218, 71, 1, 1, 57);   // not BeiDou
    EXPECT_EQ(pc->b1cFrames(), 1u);
}

// The module is asked for the raw pages of a signal-borne service only while its source is chosen
// and an engine is on; the other blocks the engines read stay asked for whatever the source.
TEST(PppService, RawPagesAreAskedOfTheModuleWithTheirSource) {
    PppSubsystem started("ppppages", "galhas");
    auto& pc = started.pc;
    auto asked = [](const char* block) {
        return ConfigUtil::getInstance().has(MsgSubscriptionManager::getConfigRootTag() + ".ppp_internal.sbf_" + block);
    };
    const char* blocks[] = {"MeasEpoch", "DiffCorrIn", "GALRawCNAV", "BDSRawB2b", "BDSRawB1C"};
    auto expect = [&](const std::vector<bool>& wanted, const char* step) {
        for (std::size_t i = 0; i < wanted.size(); ++i)
            EXPECT_EQ(asked(blocks[i]), wanted[i]) << step << ": " << blocks[i];
    };
    expect({true, true, true, false, false}, "galhas");
    int err = -1;
    pc->getPppRoverTolkControl()->setPar("source", tolk::type("beidou"), err);
    ASSERT_EQ(err, 0);
    expect({true, true, false, true, true}, "beidou");
    pc->getPppRoverTolkControl()->setPar("source", tolk::type("ssr"), err);
    ASSERT_EQ(err, 0);
    expect({true, true, false, false, false}, "ssr");
    pc->getPppRoverTolkControl()->setPar("source", tolk::type("galhas"), err);
    pc->getPppRoverTolkControl()->setPppMode("off");
    expect({false, false, false, false, false}, "off");
    // Off, a source change asks for nothing.
    pc->getPppRoverTolkControl()->setPar("source", tolk::type("beidou"), err);
    expect({false, false, false, false, false}, "off, beidou");
}

// The B1C frames of a recorded base log through the subsystem's feed: every frame with both subframe
// checks passed is decoded, and each satellite's ephemeris reads back as a BeiDou orbit of that week.
TEST(PppServiceRealData, RecordedB1cFramesGiveBeidouEphemerides) {
    ZEK_SHARED_DATA_OR_SKIP(dir);
    const auto bytes = readBytes(dir + "/sbf/sbf_septentrio-base_2025-02-12_13min_with-damaged-blocks.sbf");
    ASSERT_GT(bytes.size(), 1000000u);
    PppSubsystem started("pppb1c", "ssr");
    auto& pc = started.pc;
    int checked = 0;
    std::uint32_t lastTow = 0;
    std::set<int> satellites;
    for (const auto& piece : sbf::splitStream(std::vector<std::uint8_t>(bytes.begin(), bytes.end()))) {
        const auto& b = piece.bytes;
        if (!piece.isBlock || b.size() < 20 + 4 * 57 || sbf::blockNumber(static_cast<std::uint16_t>(b[4] | b[5] << 8)) != 4218)
            continue;
        const int svid = b[14];
        const int prn = svid >= 141 && svid <= 180 ? svid - 140 : (svid >= 223 && svid <= 245 ? svid - 182 : 0);
        if (prn != 0 && b[15] != 0 && b[16] != 0) {
            ++checked;
            satellites.insert(prn);
        }
        lastTow = static_cast<std::uint32_t>(b[8] | b[9] << 8 | b[10] << 16 | static_cast<std::uint32_t>(b[11]) << 24);
        SbfNotification::Ptr n(new SbfNotification(std::make_shared<std::vector<std::uint8_t>>(b), Poco::Timestamp(), 0));
        pc->processForRover(n.get());
    }
    EXPECT_GE(checked, 200);
    EXPECT_EQ(pc->b1cFrames(), static_cast<std::uint64_t>(checked));
    ASSERT_GE(satellites.size(), 5u);
    const NavDataDecoderBds1D* decoder = pc->getB1cDecoder();
    ASSERT_NE(decoder, nullptr);
    // 2025-02-12 is in GPS week 2353, BeiDou week 997; BeiDou time runs 14 s behind GPS time.
    const double bdt = lastTow / 1000.0 - 14.0;
    for (int prn : satellites) {
        const EphBdsCnav& e = decoder->record(prn);
        EXPECT_EQ(e.week, 997) << "C" << prn;
        EXPECT_LT(std::abs(e.toe - bdt), 7200.0) << "C" << prn;
        EXPECT_LT(std::abs(e.rxTow - bdt), 3600.0) << "C" << prn;
        EXPECT_LT(e.ecc, 0.03) << "C" << prn;
        EXPECT_LT(std::abs(e.deltaA), 30000.0f) << "C" << prn;
        // Inclination in semicircles: near 55 degrees outside the geostationary ones.
        EXPECT_TRUE(std::abs(e.i0) < 0.05 || std::abs(e.i0 - 55.0 / 180.0) < 0.03) << "C" << prn << " " << e.i0;
    }
}

}  // namespace
