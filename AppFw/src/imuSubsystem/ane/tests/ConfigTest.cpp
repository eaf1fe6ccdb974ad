/*
 * Pins down the defaults of the configuration record, the effect of changing the IMU type, and the
 * text layout of its print. Records are compared through their printed text, captured from stdout,
 * with the name checked separately. A type change may load a mounting matrix and a GNSS lever arm,
 * or keep those already present, so the result depends on the types set before.
 */
#include <gtest/gtest.h>

#include "imuSubsystem/tools/tests/XmCapture.h"

#include <cstring>
#include <string>

#include "imuSubsystem/ane/ximucfg.h"

namespace {

// The print covers every field but the name, so equal prints and names mean equal records.
std::string printed(const XIMUCFG& cfg) {
    return xmCapturedStdout([&] { cfg.print(); });
}

}  // namespace

TEST(XimuCfg, ConstructorEqualsSetDefaultAndLogsTypeFourLines) {
    std::string log = xmCapturedStdout([] { XIMUCFG cfg; });
    EXPECT_EQ(log,
              "\n\n"
              "XIMUCFG::setupDcmToAntBfForImuType || DCM_ImuMF2ImuBF has no default value for QIMU inside "
              "receiver\n\n"
              "XIMUCFG::setupGpsToImuVectorForImuType || gps_imu vector has no default value for QIMU inside "
              "receiver\n\n"
              "XIMUCFG::setupGpsToImuVectorForImuType ||  gps_imu vector components: x =   0.000000 [m], y =   "
              "0.000000 [m], z =   0.000000 [m]\n\n"
              "\n\n");
    testing::internal::CaptureStdout();
    XIMUCFG a;
    XIMUCFG b;
    // Loads another type's matrix and lever arm and alters a plain field, so that setDefault has
    // something to undo. Equal prints then show that it restores the nested parameters too, not
    // just the top level.
    b.imuParams.setImuTypeWithParamsSetup(kXMImuType_QIMU_ANTENNA);
    b.algParams.g = 1;
    b.setDefault();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed(a), printed(b));
    EXPECT_STREQ(a.imuParams.name, "empty");
    EXPECT_EQ(a.imuParams.imuType, kXMImuType_QIMU_RECEIVER);
    EXPECT_EQ(a.imuParams.DCM_ImuMF2ImuBF[0], 1.0);
    EXPECT_EQ(a.imuParams.DCM_ImuMF2ImuBF[8], 1.0);
    EXPECT_EQ(a.imuParams.gps_imu[1], 0.0);
    EXPECT_EQ(a.algParams.g, 9.815);
    EXPECT_EQ(a.algParams.s2ts, 1000.0);
}

TEST(XimuCfg, ImuTypeSetup) {
    testing::internal::CaptureStdout();
    XIMUCFG cfg;
    testing::internal::GetCapturedStdout();
    bool ok = true;
    // The refused type must leave the previous one in place, and the false result must reach the
    // caller through the outer method.
    std::string log = xmCapturedStdout([&] { ok = cfg.setImuTypeWithParamsSetup(kXMImuType_NONE); });
    EXPECT_FALSE(ok);
    EXPECT_EQ(log, "\nIMUParams::setImuTypeWithParamsSetup || Can not set type of imu as kXMImuType_NONE\n\n\n");
    EXPECT_EQ(cfg.imuParams.imuType, kXMImuType_QIMU_RECEIVER);

    xmCapturedStdout([&] { ok = cfg.setImuTypeWithParamsSetup(kXMImuType_QIMU_ANTENNA); });
    EXPECT_TRUE(ok);
    // A half turn about the second axis: the first and third axes change sign. The comparison is
    // bytewise, so a -0.0 in place of a 0 would fail it although the two are numerically equal.
    const double diag[9] = {-1, 0, 0, 0, 1, 0, 0, 0, -1};
    EXPECT_EQ(std::memcmp(cfg.imuParams.DCM_ImuMF2ImuBF, diag, sizeof(diag)), 0);
    EXPECT_EQ(cfg.imuParams.gps_imu[0], 0.0097);
    EXPECT_EQ(cfg.imuParams.gps_imu[1], 0.03);
    EXPECT_EQ(cfg.imuParams.gps_imu[2], 0.0182);
    xmCapturedStdout([&] { cfg.setImuTypeWithParamsSetup(kXMImuType_QIMU_RECEIVER); });
    EXPECT_EQ(cfg.imuParams.DCM_ImuMF2ImuBF[0], -1.0) << "a type change keeps the other type's values";
    EXPECT_EQ(cfg.imuParams.gps_imu[2], 0.0182);

    // A number cast to the enum is accepted and stored. No matrix or lever arm is loaded for it,
    // so the log shows the 0.0097, 0.03 and 0.0182 m left by the antenna type.
    log = xmCapturedStdout([&] { ok = cfg.setImuTypeWithParamsSetup(static_cast<XMImuType>(7)); });
    EXPECT_TRUE(ok);
    EXPECT_EQ(cfg.imuParams.imuType, 7);
    EXPECT_EQ(log,
              "\n\nXIMUCFG::setupGpsToImuVectorForImuType ||  gps_imu vector components: x =   0.009700 [m], y = "
              "  0.030000 [m], z =   0.018200 [m]\n\n\n\n");
}

TEST(XimuCfg, PrintShowsDegreesAndFormats) {
    testing::internal::CaptureStdout();
    XIMUCFG cfg;
    testing::internal::GetCapturedStdout();
    const std::string p0 = xmCapturedStdout([&] { cfg.p0.print(); });
    EXPECT_NE(p0.find("\tP0_orientation (deg) = [ \n1.6000 \n1.6000 \n1.6000 \n]\n"), std::string::npos) << p0;
    // The print is in degrees per second: 0.0859 corresponds to about 0.0015 rad/s, as 0.0015
    // times 57.2958 is 0.08594.
    EXPECT_NE(p0.find("\tP0_gyroBias (dps) = [ \n0.0859 \n"), std::string::npos);
    const std::string all = printed(cfg);
    EXPECT_EQ(all.find("\n========================================\n"), 0u);
    // These comparisons fix the order of the sections. If the heading on the left is absent, find
    // returns npos, the largest value, and the check fails.
    EXPECT_LT(all.find("\nAlgParams ===="), all.find("\nIMUParams ===="));
    EXPECT_LT(all.find("\nOdomVeloParams ===="), all.find("\nP0 Params ===="));
    EXPECT_NE(all.find("\tDCM_ImuMF2ImuBF:\n\n\t  [ \n 1.000 \n 0.000 \n 0.000 \n ]\n"), std::string::npos);
    EXPECT_LT(all.find("\tgyroNoise = "), all.find("\taccNoise = "));
}
