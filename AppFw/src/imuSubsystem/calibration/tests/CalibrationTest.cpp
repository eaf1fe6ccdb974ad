/*
 * Synthetic boards with known bias and scale errors are run through the calibration accumulators,
 * and the computed corrections are compared with the errors that were put in. A stage is opened,
 * fed with 200 samples and then finalised, at which point it is recognised as one of twelve
 * orientations or turns and its result is kept. The bias and matrix routines then work from those
 * kept results, selected by bit masks, so stages must be completed before a calculation asks for
 * them. The accumulators are shared by all tests here, so they are reset before each test and
 * whenever a test starts a new session. The last test applies finished corrections to samples and
 * to sums.
 */
#include "imuSubsystem/calibration/xm_imu_calibration.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>

namespace {

constexpr double kXmTestG = 9.80665;
constexpr unsigned int kXmTestSamples = 200;
constexpr unsigned int kAcc = 0, kGyro = 1, kIncl = 2;

// One sensor's errors: measured = S true + b.
struct XmSensorErrors {
    double s[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    double b[3] = {0, 0, 0};
};

// A simulated three-sensor board, indexed by kAcc, kGyro and kIncl. It feeds the shared
// accumulators through stage() and closes them with finish(), so two boards used without a reset
// in between would add to the same session.
struct XmTestBoard {
    XmSensorErrors e[3];
    // The time runs on from stage to stage, by 200 * 10 = 2000 for a full stage, so timestamps
    // never step back within one board's session.
    std::uint32_t t = 0;

    // Feeds one stage: true specific force per sample f (acc and incl) and true angle increment w (gyro).
    XM_Error_Type stage(const double f[3], const double w[3], unsigned int n = kXmTestSamples) {
        XM_IMU_Calibration__Start_Accumulation_Stage(3, true, 10, true, 1, 3);
        for (unsigned int k = 0; k < n; ++k, t += 10) {
            XM_IMU_Sensor_Data rec[3];
            for (unsigned int i = 0; i < 3; ++i) {
                const double* truth = i == kGyro ? w : f;
                rec[i].timestamp = t;
                rec[i].temperature = 25.0;
                for (int r = 0; r < 3; ++r) {
                    // The bias is added once per sample, so the accumulated sum carries 200 times
                    // b while the mean carries b itself.
                    rec[i].value[r] = e[i].b[r];
                    for (int c = 0; c < 3; ++c) {
                        rec[i].value[r] += e[i].s[r][c] * truth[c];
                    }
                }
            }
            XM_Error_Type rc = XM_IMU_Calibration__Add_Data_To_Accumulators(rec);
            // Stops at the first refused sample and hands its code to the caller, which then skips
            // finish().
            if (rc != XM_OK) {
                return rc;
            }
        }
        return XM_OK;
    }
    XM_Error_Type finish() {
        // The gravity references are per sample, 0.0980665 for a sample of a hundredth of a
        // second, while the gyroscope reference is the whole turn of 2 pi over the stage.
        const double refs[3] = {kXmTestG / 100.0, 2 * std::numbers::pi, kXmTestG / 100.0};
        return XM_IMU_Calibration__Finalize_Accumulation_Stage(XM_IMU_Config__Get_Config(), nullptr, refs);
    }
    XM_Error_Type staticStage(int axis, int dir) {
        double f[3] = {0, 0, 0};
        const double w[3] = {0, 0, 0};
        // Direction 0 points the axis up and direction 1 down. Static stages are numbered 2 * axis
        // + dir, so Z down (axis 2, dir 1) is stage 5.
        f[axis] = (dir == 0 ? 1 : -1) * kXmTestG / 100.0;
        XM_Error_Type rc = stage(f, w);
        return rc == XM_OK ? finish() : rc;
    }
    XM_Error_Type rotationStage(int axis, int dir) {
        double f[3] = {0, 0, 0};
        double w[3] = {0, 0, 0};
        // Gravity stays along the axis being turned, so the accelerometer input is constant for
        // the whole turn. It is positive for both directions; the sign of w alone tells them
        // apart.
        f[axis] = kXmTestG / 100.0;
        // 200 equal increments of 2 pi / 200 add up to exactly one turn, which is the reference
        // that finish() passes.
        w[axis] = (dir == 0 ? 1 : -1) * 2 * std::numbers::pi / kXmTestSamples;
        XM_Error_Type rc = stage(f, w);
        return rc == XM_OK ? finish() : rc;
    }
};

class CalibComputations : public testing::Test {
protected:
    // The routines take no context object, so completed stages would leak from one test into the
    // next without this reset. The configuration comes first because finish() and the checks read
    // it.
    void SetUp() override {
        ASSERT_EQ(XM_IMU_Config__Init(), 0);
        XM_IMU_Calibration__Reset_Accumulators();
    }
};

}  // namespace

TEST_F(CalibComputations, StageRecognition) {
    XmTestBoard board;
    // The vector has a length of about 0.981 g and side components of 0.05 g and 0.02 g, close
    // enough to Z down to count as stage 5.
    const double down[3] = {0.05 * kXmTestG / 100, 0.02 * kXmTestG / 100, -0.98 * kXmTestG / 100};
    const double still[3] = {0, 0, 0};
    ASSERT_EQ(board.stage(down, still), 0);
    ASSERT_EQ(board.finish(), 0);
    EXPECT_EQ(XM_IMU_Calibration__Get_Completed_Stages(kAcc), 1u << 5);
    EXPECT_EQ(XM_IMU_Calibration__Get_Completed_Stages(kIncl), 1u << 5);
    EXPECT_EQ(XM_IMU_Calibration__Get_Completed_Stages(kGyro), 1u << 5);  // from the accelerometer of its chip
    const XM_IMU_Calibration_Stage_Result* r = XM_IMU_Calibration__Get_Stage_Result(5, kAcc);
    EXPECT_NEAR(r->mean[2], -0.98 * kXmTestG / 100, 1e-15);
    EXPECT_NEAR(r->sum[2], -0.98 * kXmTestG / 100 * kXmTestSamples, 1e-12);
    EXPECT_EQ(r->meanTemperature, 25.0);

    XM_IMU_Calibration__Reset_Accumulators();
    // The length is right, about 1.001 g, but 0.2 g on two side axes is too far from a pure axis,
    // hence the alignment code -17.
    const double tilted[3] = {0.2 * kXmTestG / 100, 0.2 * kXmTestG / 100, 0.96 * kXmTestG / 100};
    ASSERT_EQ(board.stage(tilted, still), 0);
    EXPECT_EQ(board.finish(), -17);
    // The direction is perfect here and the length is wrong, 0.8 g, which has its own code -16.
    const double weak[3] = {0, 0, 0.8 * kXmTestG / 100};
    ASSERT_EQ(board.stage(weak, still), 0);
    EXPECT_EQ(board.finish(), -16);
    // A refused stage sets no bit, so neither of the two attempts since the reset shows up in the
    // mask.
    EXPECT_EQ(XM_IMU_Calibration__Get_Completed_Stages(kAcc), 0u);

    // A turn of 0.55 of the configured angle is no rotation: the stage counts as static Z+.
    const double up[3] = {0, 0, kXmTestG / 100};
    const double partTurn[3] = {0, 0, 0.55 * 2 * std::numbers::pi / kXmTestSamples};
    ASSERT_EQ(board.stage(up, partTurn), 0);
    ASSERT_EQ(board.finish(), 0);
    EXPECT_EQ(XM_IMU_Calibration__Get_Completed_Stages(kAcc), 1u << 4);
    // Rotation stages follow the six static ones: 6 + 2 * 2 + 1 = 11 for the second direction
    // about Z. An out-of-range first argument gives an empty mask, not a shifted bit.
    EXPECT_EQ(XM_IMU_Calibration__Make_Stage_Flag(1, 2, 1), 1u << 11);
    EXPECT_EQ(XM_IMU_Calibration__Make_Stage_Flag(6, 0, 0), 0u);
}

TEST_F(CalibComputations, BiasRoutinesNeedTheirStages) {
    XmTestBoard board;
    board.e[kAcc].b[0] = 0.001;
    board.e[kAcc].b[2] = -0.002;
    double out[3];
    // Mask 0x30 selects bits 4 and 5, the two Z stages. Nothing has been recorded yet, so even the
    // routine that needs one measurement returns -10.
    EXPECT_EQ(XM_IMU_Calibration__Calculate_Bias_Correction_By_One_Measurement(out, kAcc, 0, 0x30, 2, 0.1), -10);
    ASSERT_EQ(board.staticStage(2, 1), 0);
    // With Z down alone the one-axis routine still refuses, because it needs the opposite pair to
    // cancel gravity.
    EXPECT_EQ(XM_IMU_Calibration__Calculate_Bias_Correction_By_One_Axis(out, kAcc, 0, 0x30, 2), -10);
    // One measurement cannot separate bias from gravity, so the reference is passed in. For Z down
    // the mean is -0.0980665 - 0.002, and adding 0.0980665 back leaves -0.002.
    ASSERT_EQ(XM_IMU_Calibration__Calculate_Bias_Correction_By_One_Measurement(out, kAcc, 0, 0x30, 2,
                                                                                  kXmTestG / 100),
              0);
    const double* m5 = XM_IMU_Calibration__Get_Stage_Result(5, kAcc)->mean;
    EXPECT_NEAR(out[0], m5[0], 1e-15);
    EXPECT_NEAR(out[2], m5[2] + kXmTestG / 100, 1e-15);
    EXPECT_NEAR(out[2], -0.002, 1e-15);
    ASSERT_EQ(board.staticStage(2, 0), 0);
    // With both directions gravity drops out without a reference: ((g - 0.002) + (-g - 0.002)) / 2
    // = -0.002, where g is the per-sample value.
    ASSERT_EQ(XM_IMU_Calibration__Calculate_Bias_Correction_By_One_Axis(out, kAcc, 0, 0x30, 2), 0);
    EXPECT_NEAR(out[0], 0.001, 1e-15);
    EXPECT_NEAR(out[2], -0.002, 1e-15);
    // Mask 0x3F asks for all six static stages and two are done.
    EXPECT_EQ(XM_IMU_Calibration__Calculate_Bias_Correction_By_All_Axes(out, kAcc, 0, 0x3F, false), -10);
    double m[3][3];
    // The fourth argument is 1 here; the tilted-board test passes 2 with the same mask and the
    // same two stages, and is accepted.
    EXPECT_EQ(XM_IMU_Calibration__Calc_Orientation_Correction_Matrix(m, kAcc, kXmTestG / 100, 1, 0x30), -2);
    EXPECT_FALSE(XM_IMU_Calibration__Are_All_The_Stages_Completed_Successfully(XM_IMU_Config__Get_Config(), 3));
    // With zero sensors to check, the answer is true whatever has been recorded.
    EXPECT_TRUE(XM_IMU_Calibration__Are_All_The_Stages_Completed_Successfully(XM_IMU_Config__Get_Config(), 0));
}

// Runs all twelve stages with a different error set per sensor, then checks that each bias comes
// back and that each correction matrix undoes its scale matrix. The errors differ so that a mix-up
// of sensors or axes cannot pass.
TEST_F(CalibComputations, RotaryTableSessionRecoversBiasesAndMatrices) {
    XmTestBoard board;
    const XmSensorErrors acc{{{1.002, 0.0031, -0.0012}, {0.0007, 0.9985, 0.0024}, {-0.0019, 0.0011, 1.0013}},
                             {0.0012, -0.0007, 0.0021}};
    const XmSensorErrors gyro{{{0.997, -0.0021, 0.0014}, {0.0026, 1.0032, -0.0008}, {0.0005, 0.0017, 0.9991}},
                              {2e-6, -3e-6, 1.5e-6}};
    const XmSensorErrors incl{{{1.0004, 0.0002, 0}, {-0.0003, 0.9996, 0.0001}, {0, 0.0004, 1.0009}},
                              {-0.0004, 0.0003, 0.0001}};
    board.e[kAcc] = acc;
    board.e[kGyro] = gyro;
    board.e[kIncl] = incl;
    for (int axis = 0; axis < 3; ++axis) {
        for (int dir = 0; dir < 2; ++dir) {
            ASSERT_EQ(board.staticStage(axis, dir), 0) << axis << dir;
        }
    }
    // Perfect-sensor check on the way: a zero matrix needs the rotation stages of the gyroscope first.
    double m[3][3];
    // Mask 0xFC0 covers bits 6 to 11, the rotations. This must run between the two loops, while
    // the static stages are complete and the rotations are still missing.
    EXPECT_EQ(XM_IMU_Calibration__Calc_Nonorthonormality_Matrix(m, kGyro, 1, 2 * std::numbers::pi, 0xFC0), -10);
    for (int axis = 0; axis < 3; ++axis) {
        for (int dir = 0; dir < 2; ++dir) {
            ASSERT_EQ(board.rotationStage(axis, dir), 0) << axis << dir;
        }
    }
    EXPECT_EQ(XM_IMU_Calibration__Get_Completed_Stages(kGyro), 0xFFFu);
    EXPECT_TRUE(XM_IMU_Calibration__Are_All_The_Stages_Completed_Successfully(XM_IMU_Config__Get_Config(), 3));

    const XmSensorErrors* truth[3] = {&acc, &gyro, &incl};
    const double refs[3] = {kXmTestG / 100.0, 2 * std::numbers::pi, kXmTestG / 100.0};
    int compared = 0;
    for (unsigned int i = 0; i < 3; ++i) {
        const std::uint32_t kind = XM_IMU_Config__Get_Config()->sensors[i].kind;
        double bias[3];
        // The static stages serve the gyroscope too: at rest it reads nothing but its bias, while
        // for the other two sensors opposite directions cancel gravity.
        ASSERT_EQ(XM_IMU_Calibration__Calculate_Bias_Correction_By_All_Axes(bias, i, kind, 0x3F, false), 0);
        // A gyroscope needs known turns to find its scale, so kind 1 uses the rotation stages and
        // 2 pi; the others use the static stages and gravity.
        ASSERT_EQ(XM_IMU_Calibration__Calc_Nonorthonormality_Matrix(m, i, kind, refs[i], kind == 1 ? 0xFC0 : 0x3F), 0);
        // (I + M) S = I.
        for (int r = 0; r < 3; ++r) {
            EXPECT_NEAR(bias[r], truth[i]->b[r], 1e-12) << i;
            for (int c = 0; c < 3; ++c) {
                double p = 0;
                for (int k = 0; k < 3; ++k) {
                    // M holds the deviation from identity, so 1 is added on its diagonal before
                    // the product is formed.
                    p += ((r == k ? 1.0 : 0.0) + m[r][k]) * truth[i]->s[k][c];
                }
                EXPECT_NEAR(p, r == c ? 1.0 : 0.0, 1e-9) << i << r << c;
                ++compared;
            }
        }
    }
    // Three sensors times nine elements, which proves that the loops above really compared
    // something.
    EXPECT_EQ(compared, 27);

    // A perfect gyroscope gives a zero matrix.
    XM_IMU_Calibration__Reset_Accumulators();
    XmTestBoard perfect;
    for (int axis = 0; axis < 3; ++axis) {
        for (int dir = 0; dir < 2; ++dir) {
            ASSERT_EQ(perfect.staticStage(axis, dir), 0);
        }
    }
    for (int axis = 0; axis < 3; ++axis) {
        for (int dir = 0; dir < 2; ++dir) {
            ASSERT_EQ(perfect.rotationStage(axis, dir), 0);
        }
    }
    ASSERT_EQ(XM_IMU_Calibration__Calc_Nonorthonormality_Matrix(m, kGyro, 1, 2 * std::numbers::pi, 0xFC0), 0);
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR(m[r][c], 0.0, 1e-14);
        }
    }
}

TEST_F(CalibComputations, OrientationOfATiltedBoard) {
    // At 6 degrees each side axis reads sin(6) * 0.707 = 0.074 g, still under a tenth. Tilting
    // about a single axis would give 0.105 g and the stage itself would fail, so the limit of the
    // matrix routine would never be reached.
    for (double tiltDeg : {2.0, 6.0}) {
        XM_IMU_Calibration__Reset_Accumulators();
        XmTestBoard board;
        const double a = tiltDeg * std::numbers::pi / 180;
        // The board sits tilted about the diagonal of X and Y, so that neither axis alone carries a
        // tenth of gravity and the stages are still recognised.
        const double k[3] = {std::sqrt(0.5), std::sqrt(0.5), 0};
        const double kx[3][3] = {{0, -k[2], k[1]}, {k[2], 0, -k[0]}, {-k[1], k[0], 0}};
        double rot[3][3];
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) {
                // Rodrigues' formula: cos(a) I + sin(a) K + (1 - cos(a)) k k^T, with K the
                // cross-product matrix of the unit axis k.
                rot[r][c] = (r == c ? std::cos(a) : 0.0) + std::sin(a) * kx[r][c] + (1 - std::cos(a)) * k[r] * k[c];
            }
        }
        for (auto& e : board.e) {
            std::memcpy(e.s, rot, sizeof rot);
        }
        ASSERT_EQ(board.staticStage(2, 0), 0);
        ASSERT_EQ(board.staticStage(2, 1), 0);
        double m[3][3];
        XM_Error_Type rc = XM_IMU_Calibration__Calc_Orientation_Correction_Matrix(m, kAcc, kXmTestG / 100, 2, 0x30);
        // Both stages were accepted at 6 degrees, so -19 comes from the orientation routine's own
        // limit, which lies between the two tilts tested.
        if (tiltDeg > 5) {
            EXPECT_EQ(rc, -19);
            continue;
        }
        ASSERT_EQ(rc, 0);
        // (I + M) turns the measured vertical back onto Z.
        const double v[3] = {rot[0][2], rot[1][2], rot[2][2]};
        double out[3];
        // The helper adds the identity itself, so m is passed as the bare deviation.
        XM_Multiply_Correction_Matrix_3x3_By_Vector_3d(out, m, v);
        EXPECT_NEAR(out[0], 0, 1e-12);
        EXPECT_NEAR(out[1], 0, 1e-12);
        EXPECT_NEAR(out[2], 1, 1e-12);
    }
}

TEST_F(CalibComputations, ApplyingACalibration) {
    XM_IMU_Calibr_Data cal[2];
    cal[0].c0[0] = 0.5;
    cal[0].c1[0] = 0.01;
    cal[0].matrix[0][0] = 1.0;  // doubles x
    cal[1].sensitivity[2][0] = 0.1;
    cal[1].sensitivitySource = 0;
    XM_IMU_Sensor_Data s[2];
    s[0].temperature = 10.0;
    s[0].value[0] = 1.6;
    s[1].value[2] = 1.0;
    // Input and output are the same array, and sensor 1 depends on sensor 0. The expected 1.2 uses
    // the corrected 2.0 of sensor 0; its raw 1.6 would give 1.16.
    ASSERT_EQ(XM_IMU_Calibration__Apply(s, s, cal, 2), 0);
    // The bias goes first: 1.6 - 0.5 - 0.01 * 10 = 1.0, then the matrix doubles it to 2.0. The
    // other order would give 2.6.
    EXPECT_NEAR(s[0].value[0], 2 * (1.6 - 0.5 - 0.1), 1e-15);
    EXPECT_NEAR(s[1].value[2], 1.0 + 0.1 * 2.0, 1e-15);
    double sum[3] = {16, 0, 0};
    double out[3];
    XM_IMU_Thermo_Model model;
    model.c0[0] = 0.5;
    model.c1[0] = 0.01;
    // For a sum, the constant term is taken once per sample and the slope is multiplied by the
    // summed temperature: 0.5 * 10 = 5 and 0.01 * 100 = 1, leaving 10.
    ASSERT_EQ(XM_IMU_Calibration__Apply_Thermo_Model_To_Sum(out, sum, 100.0, 10, &model), 0);
    EXPECT_NEAR(out[0], 16 - 5 - 1, 1e-15);
    // The same model followed by the doubling matrix, so 10 becomes 20.
    ASSERT_EQ(XM_IMU_Calibration__Apply_Calibration_To_Sum(out, sum, 100.0, 10, &cal[0]), 0);
    EXPECT_NEAR(out[0], 20, 1e-15);
}
