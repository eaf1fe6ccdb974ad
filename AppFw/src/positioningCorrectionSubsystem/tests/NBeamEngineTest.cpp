/*
 * Tests the engine around the height aid: decoded sensor frames go in, and aided solutions,
 * rebuilt receiver blocks and ND messages come out. AidOn sets the process-wide parameters for one
 * transmitter, NdSink registers a message centre and collects what is posted, and sense supplies
 * the angles. A solution takes one route through processInternal, which changes it in place;
 * receiver blocks take the other through process, which returns a rebuilt copy or null when it has
 * none to give. The parameters, nbAux and the registered centre are shared by the whole process,
 * so the fixtures set them up and put parameters and centre back.
 */
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

#include <Poco/NObserver.h>
#include <gtest/gtest.h>

#include "NBeamGeometry.h"
#include "NBeamSensorFrames.h"

#include "config/ConfigUtil.h"
#include "notification/MsgNotification.h"
#include "notification/MsgType.h"
#include "notification/NotificationCenter.h"
#include "positioningCorrectionSubsystem/cpd/CpdSolution.h"
#include "positioningCorrectionSubsystem/nbeam/NBeamEngine.h"
#include "positioningCorrectionSubsystem/nbeam/NBeamParams.h"
#include "sbf/Sbf.h"
#include "util/TimeConversion.h"
#include "zekMessages/ZekFrame.h"

namespace {

using namespace nbeam_test;

// An independent rotate-and-xor checksum.
unsigned char checksum(const std::string& s, std::size_t n) {
    unsigned c = 0;
    for (std::size_t i = 0; i < n; ++i)
        c = (((c << 2) | (c >> 6)) & 0xFF) ^ static_cast<unsigned char>(s[i]);
    // One more rotation follows the last byte, so a single "a" (61) gives 85 and not 61. It
    // matches the checksum in the sensor's command texts: "a,1,@" gives 26.
    return static_cast<unsigned char>(((c << 2) | (c >> 6)) & 0xFF);
}

double f64(const std::string& s, std::size_t at) {
    double v;
    // Copied bytewise because the fields sit behind a five-byte header and are not aligned for a
    // double.
    std::memcpy(&v, s.data() + at, 8);
    return v;
}
float f32(const std::string& s, std::size_t at) {
    float v;
    std::memcpy(&v, s.data() + at, 4);
    return v;
}

// Only one sink should exist at a time, because the ZEK centre it registers is a single global
// slot that its destructor sets back to null.
struct NdSink {
    std::shared_ptr<zek::NotificationCenter> centre = std::make_shared<zek::NotificationCenter>();
    std::mutex mutex;
    std::vector<std::string> messages;
    // Refers to this object and its take method, so the destructor has to remove it from the
    // centre before the members go away.
    Poco::NObserver<NdSink, ZekNotification<282>> observer{*this, &NdSink::take};
    NdSink() {
        // The observer is added before the centre is made public, so no message can be posted
        // while nobody listens.
        centre->addObserver(observer);
        ConfigUtil::getInstance().setNotificationCenter(eMsgType::ZEK, centre);
    }
    ~NdSink() {
        centre->removeObserver(observer);
        ConfigUtil::getInstance().setNotificationCenter(eMsgType::ZEK, nullptr);
    }
    void take(const Poco::AutoPtr<ZekNotification<282>>& n) {
        std::lock_guard<std::mutex> lock(mutex);
        messages.push_back(n->getMessage());
    }
};

// The aid on with transmitter 1 entered 50 m from the scenario's rover, its beam 1.5 m lower.
struct AidOn {
    Vect3d rover = ecef(kLat, kLon, kHgt);
    Vect3d site = fromLocal(rover, 30, 40, -1.5);
    double angle = 0.0;
    AidOn() {
        // The parameters are global and guarded by this mutex. They are reset both here and in the
        // destructor, so settings from one test do not reach the next.
        std::lock_guard<std::mutex> lock(NBeamParamsMutex);
        NBeamParams.reset();
        NBeamParams.mode = true;
        NBeamParams.id = 0;
        NBeamParams.cur = 1;
        NBeamParams.port = 1;
        for (int i = 0; i < 3; ++i)
            NBeamParams.fixXyz[0][i] = site[i];
        angle = beamAngle(site, rover, 0.03);
        // An angle left over from an earlier test would trigger an ND message that this test did
        // not cause.
        nbAux.angle = NBeamAux::kNoAngle;
    }
    ~AidOn() {
        std::lock_guard<std::mutex> lock(NBeamParamsMutex);
        NBeamParams.reset();
    }
    // Sends five equal frames for transmitter 1 through the decoder. This both fills the client's
    // angle history and leaves a new angle in nbAux for the next ND message.
    void sense(NBeamEngine& engine) const {
        for (int i = 0; i < 5; ++i)
            engine.decodeRvs(PORT_USBH_A, nbFrame(angle, 1, 5, 6));
    }
};

TEST(NBeamND, MessageLayout) {
    NBeamAux aux;
    aux.trBatInf = 3;
    aux.rcvBatInf = 4;
    aux.errInf = 9;
    aux.id = 2;
    NBeamSol sol;
    sol.lat = 0.6;
    sol.lon = 2.4;
    sol.hgt = 104.8;
    sol.nAlt = 104.77;
    sol.nSigma = 0.0016;
    sol.angle = NBeamSol::kNoAngle;
    sol.id = 1;
    // FIXED fills the message from the solution. NONE turns the solution fields into NaN and takes
    // angle and transmitter from the sensor side, while battery and error bytes are sent in both
    // cases.
    for (auto type : {NBeamEngine::FIXED, NBeamEngine::NONE}) {
        const std::string nd = NBeamEngine::buildND(sol, type, aux, 1.25);
        // Five header bytes, 49 payload bytes, a checksum and a newline make 56. The header's
        // length 032 is hexadecimal for 50, the payload plus the checksum.
        ASSERT_EQ(nd.size(), 56u);
        EXPECT_EQ(nd.substr(0, 5), "ND032");
        // The checksum covers the header as well as the payload: bytes 0 to 53.
        EXPECT_EQ(static_cast<unsigned char>(nd[54]), checksum(nd, 54));
        EXPECT_EQ(nd[55], '\n');
        EXPECT_EQ(static_cast<unsigned char>(nd[5 + 37]), 3);
        EXPECT_EQ(static_cast<unsigned char>(nd[5 + 38]), 4);
        EXPECT_EQ(static_cast<unsigned char>(nd[5 + 39]), 9);
        if (type == NBeamEngine::FIXED) {
            EXPECT_DOUBLE_EQ(f64(nd, 5), 0.6);
            EXPECT_DOUBLE_EQ(f64(nd, 5 + 16), 104.8);
            EXPECT_DOUBLE_EQ(f64(nd, 5 + 24), 104.77);
            EXPECT_FLOAT_EQ(f32(nd, 5 + 32), 0.0016f);
            EXPECT_EQ(nd[5 + 36], 2);
            EXPECT_TRUE(std::isnan(f64(nd, 5 + 40)));  // 19191: no angle
            EXPECT_EQ(nd[5 + 48], 1);
        } else {
            EXPECT_TRUE(std::isnan(f64(nd, 5)));
            EXPECT_TRUE(std::isnan(f32(nd, 5 + 32)));
            EXPECT_EQ(nd[5 + 36], 0);
            // With no solution the angle is the separate argument 1.25, and the number 2 comes
            // from aux.id and not from sol.id, which is 1.
            EXPECT_DOUBLE_EQ(f64(nd, 5 + 40), 1.25);
            EXPECT_EQ(nd[5 + 48], 2);
        }
    }
}

TEST(NBeamND, OnePerSensorAngleOrSolution) {
    AidOn setup;
    NBeamEngine engine;
    NBeamSol sol;
    // Before init: built but not posted; the angle is still used up.
    nbAux.angle = 3.0;
    // The angle is consumed even though nothing can be posted, so it does not turn up as a late
    // message after init.
    engine.generateMessageND(sol, NBeamEngine::NONE, Poco::Timestamp());
    EXPECT_EQ(nbAux.angle, NBeamAux::kNoAngle);
    NdSink sink;
    engine.init();
    engine.generateMessageND(sol, NBeamEngine::NONE, Poco::Timestamp());  // no new angle, no solution
    EXPECT_TRUE(sink.messages.empty());
    nbAux.angle = 3.0;
    engine.generateMessageND(sol, NBeamEngine::NONE, Poco::Timestamp());
    engine.generateMessageND(sol, NBeamEngine::NONE, Poco::Timestamp());
    // A solution type other than NONE gives a message without a new angle. Of these three calls
    // the first posts for the angle, the second posts nothing and this one posts for the solution.
    engine.generateMessageND(sol, NBeamEngine::FLOAT, Poco::Timestamp());
    ASSERT_EQ(sink.messages.size(), 2u);
    EXPECT_DOUBLE_EQ(f64(sink.messages[0], 5 + 40), 3.0);
    EXPECT_EQ(sink.messages[1][5 + 36], 1);
}

// The receiver-message centre may be registered after the positioning subsystem has started.
TEST(NBeamND, PostedOnACentreRegisteredAfterInit) {
    AidOn setup;
    ConfigUtil::getInstance().setNotificationCenter(eMsgType::ZEK, nullptr);
    NBeamEngine engine;
    engine.init();
    NBeamSol sol;
    nbAux.angle = 2.0;
    // There is no centre yet, so this message is lost and the angle 2.0 is used up. Only the 4.0
    // set later may arrive, which shows that the centre is looked up again after init.
    engine.generateMessageND(sol, NBeamEngine::NONE, Poco::Timestamp());
    NdSink sink;
    nbAux.angle = 4.0;
    engine.generateMessageND(sol, NBeamEngine::NONE, Poco::Timestamp());
    ASSERT_EQ(sink.messages.size(), 1u);
    EXPECT_DOUBLE_EQ(f64(sink.messages[0], 5 + 40), 4.0);
}

Cpd::Solution fixedSolution(const Vect3d& rover) {
    Cpd::Solution s;
    s.type = Cpd::Solution::FIXED;
    s.rPos = rover;
    const Vect3d u = upOf(rover);
    double c[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            c[i][j] = (i == j ? 1e-4 : 0.0) + 3e-4 * u[i] * u[j];
    // Packed triangle order: xx, xy, yy, xz, yz, zz.
    const double packed[6] = {c[0][0], c[0][1], c[1][1], c[0][2], c[1][2], c[2][2]};
    for (int i = 0; i < 6; ++i)
        s.CovPos[i] = packed[i];
    // Distinct values 6.5 to 9.5 in the entries outside the position part, so that any write to
    // them by the aid is noticed.
    for (int i = 6; i < 10; ++i)
        s.CovPos[i] = 0.5 + i;
    s.fAgeGPS = 1.0f;
    s.refStationId = 25;
    return s;
}

TEST(NBeamEngineRoutes, SolutionRouteAidsTheOwnFixOnTheClockTime) {
    AidOn setup;
    NdSink sink;
    NBeamEngine engine;
    engine.init();
    setup.sense(engine);
    Cpd::Solution s = fixedSolution(setup.rover);
    // The frames were decoded a moment ago and the epoch is stamped with the present clock time,
    // so the angles are fresh for it.
    engine.processInternal(s, Poco::Timestamp());
    const Vect3d d = s.rPos - setup.rover;
    const Vect3d up = upOf(setup.rover);
    EXPECT_NEAR(d * up, -0.03, 1e-3);
    EXPECT_LT((d - up * (d * up)).norm2(), 1e-3);
    // Bit 16 marks an aided solution. With the mode off the status must stay 0.
    EXPECT_EQ(s.status & 16, 16);
    for (int i = 6; i < 10; ++i)
        EXPECT_EQ(s.CovPos[i], 0.5 + i);
    double vertical = 0.0;
    // Maps row and column to the packed index; for example xz, at (0, 2) and (2, 0), is entry 3.
    const int at[3][3] = {{0, 1, 3}, {1, 2, 4}, {3, 4, 5}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            vertical += up[i] * s.CovPos[at[i][j]] * up[j];
    // The variance along the up direction falls from 4e-4 to 2.5e-6, a sigma of about 1.6 mm.
    EXPECT_NEAR(vertical, 2.5e-6, 1e-9);
    ASSERT_FALSE(sink.messages.empty());
    const std::string& nd = sink.messages.back();
    EXPECT_NEAR(f64(nd, 5 + 24), kHgt - 0.03, 1e-3);
    EXPECT_EQ(nd[5 + 48], 1);

    // Mode off: nothing changes.
    {
        std::lock_guard<std::mutex> lock(NBeamParamsMutex);
        NBeamParams.mode = false;
    }
    Cpd::Solution off = fixedSolution(setup.rover);
    engine.processInternal(off, Poco::Timestamp());
    EXPECT_EQ((off.rPos - setup.rover).norm2(), 0.0);
    EXPECT_EQ(off.status, 0);
}

// ---- block route ------------------------------------------------------------------------------

SbfNotification::Ptr note(std::vector<std::uint8_t> block, Poco::Timestamp stamp) {
    return new SbfNotification(std::make_shared<std::vector<std::uint8_t>>(std::move(block)), stamp, 0);
}

std::vector<std::uint8_t> pvtCart(std::uint32_t tow, const Vect3d& p, std::uint8_t mode = 4, std::uint8_t rev = 2) {
    sbf::BlockWriter w(4006, rev, tow, 2300);
    // The 25 at offset 76 is the reference station that a base vector block must name to be
    // rebuilt; 12 at offset 90 is an accuracy that the aided block has to invalidate.
    w.u1(14, mode).f8(16, p.x).f8(24, p.y).f8(32, p.z).u2(76, 25).u2(78, 100).u2(90, 12).u2(92, 20).reserve(96);
    return w.finish();
}
std::vector<std::uint8_t> pvtGeo(std::uint32_t tow) {
    // Latitude and longitude go in as radians, the height in metres and without any aid.
    sbf::BlockWriter w(4007, 2, tow, 2300);
    w.u1(14, 4).f8(16, kLat * kDeg).f8(24, kLon * kDeg).f8(32, kHgt).reserve(96);
    return w.finish();
}
std::vector<std::uint8_t> posCov(std::uint16_t number, std::uint32_t tow, const Vect3d& rover, std::uint8_t mode = 4) {
    sbf::BlockWriter w(number, 0, tow, 2300);
    w.u1(14, mode);
    // Only the Cartesian block gets values. The other covariance blocks carry a header, a mode and
    // zeros, so a nonzero variance in a rebuilt one must come from the engine.
    if (number == 5905) {
        const Vect3d u = upOf(rover);
        auto c = [&](int i, int j) { return static_cast<float>((i == j ? 1e-4 : 0.0) + 3e-4 * u[i] * u[j]); };
        // The diagonal comes first, at 16, 20 and 24, then xy at 32, xz at 36 and yz at 44.
        // Offsets 28 and 40 stay zero because they are not part of the position.
        w.f4(16, c(0, 0)).f4(20, c(1, 1)).f4(24, c(2, 2)).f4(32, c(0, 1)).f4(36, c(0, 2)).f4(44, c(1, 2));
    }
    w.reserve(56);
    return w.finish();
}
std::vector<std::uint8_t> baseVector(std::uint32_t tow, std::uint8_t n, std::uint16_t ref) {
    sbf::BlockWriter w(4043, 0, tow, 2300);
    // One sub-block of 52 bytes starting at 16 ends at 68. The vector 10, 20, 30 sits at offset
    // 20, and the reference station at 60.
    w.u1(14, n).u1(15, 52).u1(18, 4).f8(20, 10.0).f8(28, 20.0).f8(36, 30.0).u2(60, ref).reserve(68);
    return w.finish();
}

TEST(NBeamEngineRoutes, BlockRouteRebuildsTheAidedEpoch) {
    AidOn setup;
    NdSink sink;
    NBeamEngine engine;
    engine.init();
    setup.sense(engine);
    const Poco::Timestamp t1(1000000), t2(2000000);
    // Epoch 1: its covariance arrives after the position, so nothing is released yet.
    EXPECT_TRUE(engine.process(note(pvtCart(1000, setup.rover), t1).get()).isNull());
    EXPECT_TRUE(engine.process(note(posCov(5905, 1000, setup.rover), t1).get()).isNull());
    const std::size_t ndAfterFirst = sink.messages.size();
    EXPECT_EQ(ndAfterFirst, 1u);  // a new sensor angle: ND of the epoch's type
    // The first epoch's ND message used up the angle, so new frames come in before the second
    // epoch.
    setup.sense(engine);
    // Epoch 2: paired with the covariance 1000 ms older.
    SbfNotification::Ptr pvt = engine.process(note(pvtCart(2000, setup.rover), t2).get());
    ASSERT_FALSE(pvt.isNull());
    // The flag 0x80 tells a rebuilt block from a received one; the receiver's time stamp is kept.
    EXPECT_EQ(pvt->flags & 0x80u, 0x80u);
    EXPECT_EQ(pvt->timestamp, t2);
    const sbf::BlockView v(*pvt->block);
    const Vect3d aided(*v.f8(16), *v.f8(24), *v.f8(32));
    const Vect3d up = upOf(setup.rover);
    EXPECT_NEAR((aided - setup.rover) * up, -0.03, 1e-3);
    // 65535 replaces the accuracy of 12, since the receiver's figure does not describe the aided
    // position.
    EXPECT_EQ(*v.u2(90), 65535);
    ASSERT_EQ(sink.messages.size(), ndAfterFirst + 1);
    EXPECT_NEAR(f64(sink.messages.back(), 5 + 24), kHgt - 0.03, 1e-3);

    SbfNotification::Ptr geo = engine.process(note(pvtGeo(2000), t2).get());
    ASSERT_FALSE(geo.isNull());
    EXPECT_NEAR(*sbf::BlockView(*geo->block).f8(32), kHgt - 0.03, 1e-3);
    SbfNotification::Ptr covGeo = engine.process(note(posCov(5906, 2000, setup.rover), t2).get());
    ASSERT_FALSE(covGeo.isNull());
    // The block that went in held zeros, so this variance is the one kept from the aided epoch.
    EXPECT_NEAR(*sbf::BlockView(*covGeo->block).f4(24), 2.5e-6, 1e-8);  // height variance
    const std::vector<std::uint8_t> vel = posCov(5907, 2000, setup.rover);
    SbfNotification::Ptr velCopy = engine.process(note(vel, t2).get());
    ASSERT_FALSE(velCopy.isNull());
    // The velocity covariance does not depend on the height aid, so it is released again byte for
    // byte.
    EXPECT_EQ(*velCopy->block, vel);
    SbfNotification::Ptr base = engine.process(note(baseVector(2000, 1, 25), t2).get());
    ASSERT_FALSE(base.isNull());
    // The vector ends at the rover, so it has to shift by the same amount as the rover does.
    EXPECT_NEAR(*sbf::BlockView(*base->block).f8(20) - 10.0, aided.x - setup.rover.x, 1e-9);
    EXPECT_TRUE(engine.process(note(baseVector(2000, 1, 26), t2).get()).isNull());  // another station
    EXPECT_TRUE(engine.process(note(baseVector(2000, 0, 25), t2).get()).isNull());  // no sub-block
    // Another revision of the position block is not a position.
    const std::size_t nd = sink.messages.size();
    EXPECT_TRUE(engine.process(note(pvtCart(2000, setup.rover, 4, 1), t2).get()).isNull());
    // The block must not start an epoch either, so the message count is checked along with the
    // null result.
    EXPECT_EQ(sink.messages.size(), nd);
    // Switched off: every block passes.
    {
        std::lock_guard<std::mutex> lock(NBeamParamsMutex);
        NBeamParams.mode = false;
    }
    EXPECT_TRUE(engine.process(note(pvtGeo(2000), t2).get()).isNull());
}

TEST(NBeamEngineRoutes, CovariancePairing) {
    // A covariance pairs with a position of the same mode when it is 0 to 1000 ms older. For the
    // position at 10000 ms, 9000 and 10000 are accepted, 8999 is too old, 10001 is newer, and 9500
    // fails only because of its mode.
    const struct {
        std::int64_t covOffsetMs;
        std::uint8_t covMode;
        bool released;
    } cases[] = {{-1000, 4, true}, {-1001, 4, false}, {1, 4, false}, {0, 4, true}, {-500, 5, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.covOffsetMs);
        AidOn setup;
        // No sensor frames are fed, so the result depends on the pairing alone and not on an angle
        // being there.
        NBeamEngine engine;
        PVTCartesian_2_2_t first, second;
        first.TOW = 5000;
        first.WNc = second.WNc = 2300;
        first.Mode = second.Mode = 4;
        second.TOW = 10000;
        PosCovCartesian_1_0_t cov;
        // The sum is formed in 64 bits with its sign and only then narrowed, so negative offsets
        // work.
        cov.TOW = static_cast<std::uint32_t>(10000 + c.covOffsetMs);
        cov.WNc = 2300;
        cov.Mode = c.covMode;
        engine.process(&first);
        // Arrives between the two positions as it would from the receiver; the first position, at
        // 5000 ms, is older than every covariance in the table.
        engine.process(&cov);
        engine.process(&second);
        EXPECT_EQ(engine.isEpochComplete(), c.released);
    }
}

}  // namespace
