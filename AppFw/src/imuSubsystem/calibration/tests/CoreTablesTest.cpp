/*
 * Fixed expected values pin down the building blocks under the calibration: return code texts,
 * board configuration and driver scale factors, checksums, 3x3 matrix helpers and statistics. The
 * drivers are shared objects that an initialisation changes in place, so the test that walks
 * through the modes ends by restoring the board configuration. The other tests work on local data
 * or constant tables and need no particular order.
 */
#include "imuSubsystem/calibration/xm_error.h"
#include "imuSubsystem/calibration/xm_imu_calibration.h"
#include "imuSubsystem/calibration/xm_imu_driver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <string>

TEST(CalibReturnCodes, TextsOfBothTables) {
    struct Case {
        XM_Error_Type code;
        const char* sentence;
        const char* identifier;
    };
    // The two tables treat positive codes differently: 5 reads as OK in the sentences and as
    // unknown among the identifiers. The last two rows lie beyond the known codes, one just past
    // -19 and one at the lowest 32-bit value, to check that the lookup stays within its table.
    const Case cases[] = {
        {0, "OK (no error)", "ok"},
        {5, "OK (no error)", "unknown_error"},
        {-1, "General error (not specified)", "general_error"},
        {-13, "ERROR: CRC Value Doesn't Match", "crc_error"},
        {-19, "ERROR: Input values correspond to an incorrect device positioning (alignment, etc)",
         "input_values_correspond_to_an_incorrect_device_positioning"},
        {-20, "Unknown error", "unknown_error"},
        {-2147483647 - 1, "Unknown error", "unknown_error"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(XM_Get_Return_Code_Text_Description(c.code), c.sentence) << c.code;
        EXPECT_STREQ(XM_Get_Return_Code_Text_Description_For_TOLK(c.code), c.identifier) << c.code;
    }
}

TEST(CalibSensorDrivers, BoardConfigurationAndScaleFactors) {
    ASSERT_EQ(XM_IMU_Config__Init(), 0);
    const XM_IMU_Board_Config* cfg = XM_IMU_Config__Get_Config();
    ASSERT_EQ(cfg->numberOfSensors, 3u);
    EXPECT_EQ(cfg->outputDataRate, 100u);
    EXPECT_EQ(cfg->sensors[0].driver, XM_BMI088__Get_Driver());
    // Addresses are compared, not contents: the configuration points into the shared driver, so a
    // later mode change is visible through it.
    EXPECT_EQ(cfg->sensors[0].accelerometerPart, &XM_BMI088__Get_Driver()->accelerometer);
    EXPECT_EQ(cfg->sensors[1].gyroscopePart, &XM_BMI088__Get_Driver()->gyroscope);
    EXPECT_EQ(cfg->sensors[2].driver, XM_Murata_SCL3300__Get_Driver());
    // Three sensors occupy indices 0 to 2, so 3 is the first invalid one and yields null.
    EXPECT_EQ(XM_IMU_Config__Get_Sensor_Driver_Ptr(cfg, 3), nullptr);
    // An unknown identifier falls back to the template driver, so the caller gets a usable pointer
    // and not null.
    EXPECT_EQ(XM_IMU_Driver__Select(77), XM_Template__Get_Driver());
    EXPECT_EQ(XM_IMU_Driver__Get_Number_Of_Internal_Sensors(XM_Murata_SCL3300__Get_Driver()), 1u);
    EXPECT_EQ(XM_IMU_Driver__Get_Number_Of_Internal_Sensors(XM_BMI088__Get_Driver()), 2u);

    XM_Sensor_Driver* bmi = XM_BMI088__Get_Driver();
    EXPECT_DOUBLE_EQ(bmi->accelerometer.sensitivity, 5460.0);
    EXPECT_NEAR(bmi->gyroscope.sensitivity, 65.5368, 1e-4);
    EXPECT_DOUBLE_EQ(XM_Murata_SCL3300__Get_Driver()->accelerometer.sensitivity, 6000.0);
    // Acceleration becomes a velocity increment per output sample: 9.8 / 100 Hz = 0.098.
    EXPECT_NEAR(XM_IMU_Config__Convert_G_To_Short_Integral_Value(9.8, cfg, 0), 0.098, 1e-15);
    // The gyroscope works in radians, so its angle is converted; sensor 2 keeps degrees.
    EXPECT_NEAR(XM_IMU_Config__Convert_Angle(360.0, cfg, 1), 2 * std::numbers::pi, 1e-12);
    EXPECT_DOUBLE_EQ(XM_IMU_Config__Convert_Angle(360.0, cfg, 2), 360.0);

    // One g summed over 16 chip samples at 100 Hz is one sample's velocity increment of 0.098 m/s.
    const double rawG = 5460.0 * 16;
    EXPECT_NEAR(bmi->accelerometer.convert.toPhysical(bmi, rawG), 0.098, 1e-12);
    EXPECT_DOUBLE_EQ(bmi->accelerometer.convert.toRaw(bmi, 0.098), rawG);
    // One degree per second summed over 10 samples: 0.01 degree per sample.
    const double rawDps = bmi->gyroscope.sensitivity * 10;
    EXPECT_NEAR(bmi->gyroscope.convert.toPhysical(bmi, rawDps), 0.01 * std::numbers::pi / 180.0, 1e-15);
    EXPECT_DOUBLE_EQ(bmi->temperature.toPhysical(bmi, 16.0), 25.0);
    EXPECT_DOUBLE_EQ(bmi->temperature.toRaw(bmi, 25.0), 16.0);
    XM_Init_Accelerometer_Convertor_Factor(bmi);
    XM_Init_Gyroscope_Convertor_Factor(bmi);
    // The factor is raw counts per physical unit. 100 * 16 * 5460 / 9.8 is about 891429, the same
    // as 87360 / 0.098 from the conversion above.
    EXPECT_NEAR(bmi->accelerometer.convertorFactor, 100 * 16 * 5460.0 / 9.8, 1e-6);
    // The gyroscope factor has the same form with 10 chip samples, and 180 / pi because the
    // physical side is in radians.
    EXPECT_NEAR(bmi->gyroscope.convertorFactor, 100 * 10 * bmi->gyroscope.sensitivity * 180 / std::numbers::pi, 1e-6);
}

TEST(CalibSensorDrivers, ModesAndRefusedModes) {
    const XM_Sensor_Driver* templ = XM_Template__Get_Driver();
    XM_Sensor_Driver* bmi = XM_BMI088__Get_Driver();
    const double accBefore = bmi->accelerometer.sensitivity;
    const double gyroBefore = bmi->gyroscope.sensitivity;
    // One mode is valid and the other is out of range in each call. Both sensitivities must stay
    // as they were, so the modes have to be checked before either half is changed.
    EXPECT_EQ(XM_BMI088__Init_Driver(templ, 0, 5), -2);
    EXPECT_EQ(XM_BMI088__Init_Driver(templ, 4, 0), -2);
    EXPECT_EQ(bmi->accelerometer.sensitivity, accBefore);
    EXPECT_EQ(bmi->gyroscope.sensitivity, gyroBefore);
    const double gyroByMode[] = {262.1472, 131.0736, 65.5368, 32.7684, 16.3842};
    for (unsigned int mode = 0; mode <= 4; ++mode) {
        // The accelerometer has modes 0 to 3 and the gyroscope 0 to 4, so the last round repeats
        // accelerometer mode 3. That is why its sensitivity ends at 1365, a quarter of 5460.
        ASSERT_EQ(XM_BMI088__Init_Driver(templ, mode > 3 ? 3 : mode, mode), 0);
        EXPECT_NEAR(bmi->gyroscope.sensitivity, gyroByMode[mode], 1e-4) << mode;
    }
    EXPECT_DOUBLE_EQ(bmi->accelerometer.sensitivity, 1365.0);
    EXPECT_EQ(XM_Murata_SCL3300__Init_Driver(templ, 4), -2);
    // Modes 2 and 3 share one sensitivity, so the mode cannot be told from the scale.
    const double sclByMode[] = {6000, 3000, 12000, 12000};
    for (unsigned int mode = 0; mode <= 3; ++mode) {
        ASSERT_EQ(XM_Murata_SCL3300__Init_Driver(templ, mode), 0);
        EXPECT_DOUBLE_EQ(XM_Murata_SCL3300__Get_Driver()->accelerometer.sensitivity, sclByMode[mode]);
    }
    // Puts the shared drivers back to the board's modes; without it, tests that run later would
    // see the last modes set here.
    ASSERT_EQ(XM_IMU_Config__Init(), 0);
    EXPECT_DOUBLE_EQ(bmi->accelerometer.sensitivity, 5460.0);
}

TEST(CalibChecksums, KnownVectors) {
    const char* nine = "123456789";
    // The standard check string with start value 0xFFFF and with 0 gives two known CRC-16 results,
    // so both the polynomial and the use of the start value are covered.
    EXPECT_EQ(XM_Calculate_CRC16(nine, 9, 0xFFFF), 0x29B1);
    // Zero length returns the start value unchanged.
    EXPECT_EQ(XM_Calculate_CRC16(nine, 0, 0x1234), 0x1234);
    EXPECT_EQ(XM_Calculate_CRC16(nine, 9, 0x0000), 0x31C3);  // CRC-16/XMODEM
    EXPECT_EQ(XM_Calculate_CRC8(nine, 9, 0), 0xF4);
    EXPECT_EQ(XM_Calculate_8bit_Checksum("abc", 3), 0xF3);
    EXPECT_EQ(XM_Calculate_8bit_Checksum("abc", 0), 0);
}

TEST(CalibMatrices, InverseLimitAliasingAndTests) {
    double m[3][3];
    double inv[3][3];
    XM_Set_Identity_Matrix_3x3(m);
    XM_Multiply_Matrix_3x3_By_Constant(m, m, 0.3);
    // 0.3 on the diagonal gives a determinant of 0.027, which is refused although an inverse
    // exists; 0.5 gives 0.125 and is inverted.
    EXPECT_EQ(XM_Inverse_Matrix_3x3(inv, m), -2);
    // Scales in place from 0.3 to 0.5, which also exercises the same matrix as source and target.
    XM_Multiply_Matrix_3x3_By_Constant(m, m, 0.5 / 0.3);
    ASSERT_EQ(XM_Inverse_Matrix_3x3(inv, m), 0);
    EXPECT_NEAR(inv[1][1], 2.0, 1e-12);
    // A determinant of -1 is refused as well: a mirrored axis is not accepted as a correction.
    double neg[3][3] = {{-1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    EXPECT_EQ(XM_Inverse_Matrix_3x3(inv, neg), -2);

    double a[3][3] = {{1.01, 0.02, -0.003}, {0.004, 0.98, 0.01}, {-0.02, 0.005, 1.03}};
    double b[3][3];
    // The inverse is worked out in the copy, because the product below still needs the original a.
    XM_Copy_Matrix_3x3(b, a);
    ASSERT_EQ(XM_Inverse_Matrix_3x3(b, b), 0);  // in place
    XM_Multiply_Matrices_3x3(b, a, b);           // aliased operand
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            EXPECT_NEAR(b[i][j], i == j ? 1.0 : 0.0, 1e-14);
        }
    }
    XM_Transpose_Matrix_3x3(b, a);
    EXPECT_EQ(b[0][1], a[1][0]);
    const double v[3] = {1, 2, 3};
    double out[3];
    double zero[3][3];
    XM_Set_Zero_Matrix_3x3(zero);
    // A correction matrix is a deviation from identity, so zero leaves the vector as it is.
    XM_Multiply_Correction_Matrix_3x3_By_Vector_3d(out, zero, v);
    EXPECT_EQ(out[2], 3.0);
    EXPECT_TRUE(XM_Is_Matrix_3x3_Zero(zero));
    EXPECT_TRUE(XM_Is_Matrix_3x3_Zero(nullptr));
    // The test for zero is exact, with no tolerance, and a null matrix counts as zero.
    zero[2][1] = 1e-300;
    EXPECT_FALSE(XM_Is_Matrix_3x3_Zero(zero));
    EXPECT_EQ(XM_Set_Identity_Matrix_3x3(nullptr), -2);
    EXPECT_EQ(XM_Multiply_Matrices_3x3(nullptr, a, a), -2);
}

TEST(CalibStatistics, GravitySigmaVariance) {
    EXPECT_NEAR(XM_Calculate_Normal_Gravity(0, 0), 9.7803267715, 1e-10);
    // Latitude is in degrees and gravity grows from the equator to the pole. At 45 degrees, 1000 m
    // of height take off about 0.003.
    EXPECT_NEAR(XM_Calculate_Normal_Gravity(90, 0), 9.8321851272, 1e-9);
    EXPECT_NEAR(XM_Calculate_Normal_Gravity(45, 1000), 9.8031142767, 1e-9);
    // The divisor is n - 1, so a single sample would divide by zero; the result is defined as 0
    // instead.
    EXPECT_EQ(XM_Calculate_Sigma(5, 25, 1), 0.0);
    EXPECT_EQ(XM_Calculate_Variance(5, 25, 1), 0.0);
    // 1, 2, 3: variance 1.
    EXPECT_DOUBLE_EQ(XM_Calculate_Variance(6, 14, 3), 1.0);
    EXPECT_DOUBLE_EQ(XM_Calculate_Sigma(6, 14, 3), 1.0);
}
