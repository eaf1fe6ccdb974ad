/*
 * Checks the records that carry GNSS, VHD, IMU and odometer data into the engine and the solutions
 * that come out of it. An input test fills a message after init(), hands it to the working copy's
 * conversion method and compares fields, so a field left unset shows its init() value. The
 * solution test looks at such empty values too, partly through the printed text.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "imuSubsystem/ane/xmrecords.h"
#include "imuSubsystem/tools/tests/XmCapture.h"

namespace {

// Copies the bits with memcpy so that a NaN keeps its exact payload; a numeric conversion of the
// integer would give an ordinary number.
float floatWithBits(std::uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

}  // namespace

TEST(XmRecords, GnssIntakeClearsVelocityOnlyForTheMissingValueMarker) {
    // Both 0x7FC00000 and 0x7FC00001 are NaNs, one payload bit apart, so a plain isnan() test in
    // gdInit() would fail the third case.
    const struct {
        float component;
        std::uint8_t hasVelo;
    } cases[] = {{1.5f, 1}, {floatWithBits(0x7FC00000u), 0}, {floatWithBits(0x7FC00001u), 1},
                 {std::numeric_limits<float>::infinity(), 1}};
    for (int axis = 0; axis < 3; ++axis) {
        for (const auto& c : cases) {
            XMGnssMeasurement m;
            m.init();
            m.hasVelo = 1;
            m.solType = 4;
            m.requestTime = -5;
            m.antEcefPos[2] = 6.4e6;
            m.antEcefVelo[axis] = c.component;
            m.posRms[1] = 0.01f;
            XGPSData d;
            d.init();
            d.gdInit(m);
            EXPECT_EQ(d.hasVelo, c.hasVelo) << axis;
            EXPECT_EQ(d.solType, 4);
            EXPECT_EQ(d.requestTime, -5);
            EXPECT_EQ(d.pos[2], 6.4e6);
            // Widening keeps the float's rounding: 0.01f becomes about 0.0099999998, not the
            // double 0.01.
            EXPECT_EQ(d.posRms[1], static_cast<double>(0.01f));
            EXPECT_EQ(d.veloRms[0], 1000.0);
        }
    }
}

TEST(XmRecords, WorkingCopiesWidenAndConvert) {
    XMVhdMeasurement v;
    v.init();
    EXPECT_EQ(v.headingRms, 1000.0f);
    v.heading = 90;
    v.status = 1;
    XVisorData vd;
    vd.vdInit(v);
    EXPECT_DOUBLE_EQ(vd.heading, M_PI / 2);
    EXPECT_EQ(vd.status, 1);

    XMImuMeasurement imu;
    imu.init();
    imu.deltaAngle[2] = 1e-4f;
    imu.time = 77;
    XIMUData id;
    id.idInit(imu);
    EXPECT_EQ(id.gyro[2], static_cast<double>(1e-4f));
    EXPECT_EQ(id.time, 77);

    XMOdomMeasurement od;
    od.init();
    od.velo = 2.25;
    od.veloRms = 0.08f;
    XOdomData o;
    o.odInit(od);
    EXPECT_EQ(o.velo, 2.25);
    EXPECT_EQ(o.veloRms, static_cast<double>(0.08f));
}

TEST(XmRecords, SolutionEmptyStatesAndFlags) {
    XMIntegratedSolution s;
    s.init();
    s.posValidFlag = s.veloValidFlag = s.vhdFrameAttitudeValidFlag = s.vehicleFrameAttitudeValidFlag = 1;
    s.antEcefPos_m[0] = 4e6;
    // Dropping validity must leave the numbers in place, hence the check on 4e6 below.
    s.invalidateFlags();
    EXPECT_EQ(s.posValidFlag + s.veloValidFlag + s.vhdFrameAttitudeValidFlag + s.vehicleFrameAttitudeValidFlag, 0);
    EXPECT_EQ(s.antEcefPos_m[0], 4e6);
    // Brings back the large empty-state values: an rms of 1000 rad prints as 1000 * 57.29578 =
    // 57295.780 degrees.
    s.init();
    const std::string printed = xmCapturedStdout([&] { s.print(); });
    EXPECT_NE(printed.find("\tantEcefPosCov_m2:\n\n\t  [ \n1000000.0000000000000000 \n"), std::string::npos);
    EXPECT_NE(printed.find("\tvehicleFrameAttitudeRms, deg = [ \n57295.780 \n"), std::string::npos);

    XMAttitudeIndicatorSolution a;
    a.init();
    EXPECT_EQ(a.att3DRms, 6.2831855f);
    EXPECT_EQ(a.pos3DRms_m, 1.0e6f);
    XMInertialIncrementsData inc;
    inc.init();
    EXPECT_EQ(inc.posIncCov[1][1], 1000.0f);
    EXPECT_EQ(inc.posIncCov[0][1], 0.0f);
    XMShort3DCamSolution cam;
    cam.init();
    cam.bPosSolValid = cam.bAttValid = 1;
    cam.lTime = 3;
    cam.invalidateFlags();
    EXPECT_EQ(cam.bPosSolValid + cam.bAttValid, 0);
    EXPECT_EQ(cam.lTime, 3);
}
