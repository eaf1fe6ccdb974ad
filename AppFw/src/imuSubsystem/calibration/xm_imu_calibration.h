/*
 * Declares the calibration interface for the board's motion sensors, from summing samples to
 * applying a correction. Samples are summed in stages, each stage leaves one result per sensor,
 * the bias and matrix calculations read those results, and the apply functions use the finished
 * correction record. The accumulation and calculation functions take no context object, so they
 * work on shared state: stages have to be filed before anything is calculated from them. The
 * checksum, statistics and matrix helpers take all their input as arguments.
 */
#pragma once

#include "imuSubsystem/calibration/xm_error.h"
#include "imuSubsystem/calibration/xm_imu_driver.h"
#include "imuSubsystem/calibration/xm_timestamp.h"

#include <cstddef>
#include <cstdint>

// The enums are unscoped with a fixed 32-bit type, so their values pass straight into the
// std::uint32_t parameters below.
enum XM_Rotary_Table_Mode : std::uint32_t { XM_ROTARY_TABLE_STATIC = 0, XM_ROTARY_TABLE_ROTATION = 1 };
// X, Y and Z double as indices into the three-element arrays. XM_COORD_NONE is one past the last
// axis and must not be used as an index.
enum XM_Coords : std::uint32_t { XM_COORD_X = 0, XM_COORD_Y = 1, XM_COORD_Z = 2, XM_COORD_NONE = 3 };
enum XM_Direction : std::uint32_t { XM_DIRECTION_POSITIVE = 0, XM_DIRECTION_NEGATIVE = 1 };

// Two modes, three axes and two directions give 2 * 3 * 2 = 12 stages.
constexpr unsigned int XM_CALIBRATION_STAGES = 12;
// The masks split twelve bits into six low ones for static stages and six high ones for rotation
// stages. They don't overlap, and 0x03F | 0xFC0 = 0xFFF, so a change to the stage count must touch
// all four constants.
constexpr std::uint32_t XM_CALIBRATION_STATIC_STAGES_MASK = 0x03F;
constexpr std::uint32_t XM_CALIBRATION_ROTATION_STAGES_MASK = 0xFC0;
constexpr std::uint32_t XM_CALIBRATION_ALL_STAGES_MASK = 0xFFF;

std::uint32_t XM_IMU_Calibration__Make_Stage_Flag(std::uint32_t mode, std::uint32_t coords, std::uint32_t direction);

// One sensor's statistics of one filed stage.
struct XM_IMU_Calibration_Stage_Result {
    double meanTemperature = 0.0;
    double mean[3] = {0.0, 0.0, 0.0};
    double sum[3] = {0.0, 0.0, 0.0};
    double sigmaTemperature = 0.0;
    double sigma[3] = {0.0, 0.0, 0.0};
};

// Temperature model of one sensor: bias(T) = c0 + c1 T per axis.
struct XM_IMU_Thermo_Model {
    // With c0 = 0.5 and c1 = 0.01 on one axis, the bias at T = 20 is 0.5 + 0.01 * 20 = 0.7.
    double c0[3] = {0.0, 0.0, 0.0};
    double c1[3] = {0.0, 0.0, 0.0};
    double lowerBound = 0.0;
    double upperBound = 0.0;
};

// The correction of one sensor: v' = (I + M)(v - c0 - c1 T), then + G x (corrected vector of the source).
struct XM_IMU_Calibr_Data {
    double c0[3] = {0.0, 0.0, 0.0};
    double c1[3] = {0.0, 0.0, 0.0};
    double lowerBound = 0.0;
    double upperBound = 0.0;
    // Holds only the deviation M from identity, so the zero default means no change. A diagonal
    // entry of 0.001 scales its axis by 1.001.
    double matrix[3][3] = {};
    // G adds a share of another sensor's corrected vector, so that sensor has to be corrected
    // first. With G[0][2] = 0.01 and a source z of 2.0, x gains 0.02.
    double sensitivity[3][3] = {};
    // Signed so that -1, which can't be a sensor index, can stand for no source.
    std::int32_t sensitivitySource = -1;
    std::uint8_t hasBiasModel = 0;
    std::uint8_t hasMatrix = 0;
};

// Accumulation.
void XM_IMU_Calibration__Reset_Accumulators();
// No axis or direction is passed here; the detectors further down derive both from a sum.
XM_Error_Type XM_IMU_Calibration__Start_Accumulation_Stage(unsigned int sensors, bool checkTimestamps,
                                                           std::uint32_t step, bool interpolate,
                                                           std::uint32_t gapLimit, std::uint32_t totalLimit);
XM_Error_Type XM_IMU_Calibration__Add_Data_Subset_To_Accumulators(const XM_IMU_Sensor_Data* samples,
                                                                  std::uint32_t mask);
XM_Error_Type XM_IMU_Calibration__Add_Data_To_Accumulators(const XM_IMU_Sensor_Data* samples);
XM_Error_Type XM_IMU_Calibration__Finalize_Accumulation_Stage(const XM_IMU_Board_Config* config,
                                                              const XM_IMU_Calibr_Data* calibration,
                                                              const double* referenceValues);
bool XM_IMU_Calibration__Are_All_The_Stages_Completed_Successfully(const XM_IMU_Board_Config* config,
                                                                   unsigned int sensors);
std::uint32_t XM_IMU_Calibration__Get_Completed_Stages(unsigned int index);
// Both parameters are unsigned int, so swapped arguments still compile: the stage comes first,
// then the sensor index.
const XM_IMU_Calibration_Stage_Result* XM_IMU_Calibration__Get_Stage_Result(unsigned int stage, unsigned int index);

// Computations for one sensor index from its filed stages.
XM_Error_Type XM_IMU_Calibration__Calculate_Bias_Correction_By_All_Axes(double out[3], unsigned int index,
                                                                        std::uint32_t kind, std::uint32_t stages,
                                                                        bool ownAxis);
XM_Error_Type XM_IMU_Calibration__Calculate_Bias_Correction_By_One_Axis(double out[3], unsigned int index,
                                                                        std::uint32_t kind, std::uint32_t stages,
                                                                        std::uint32_t axis);
// A reference cancels between opposite readings, as in (9.9 + -9.7) / 2 = 0.1, but a single
// reading has no such partner, hence the expected value.
XM_Error_Type XM_IMU_Calibration__Calculate_Bias_Correction_By_One_Measurement(double out[3], unsigned int index,
                                                                               std::uint32_t kind,
                                                                               std::uint32_t stages,
                                                                               std::uint32_t axis, double expected);
XM_Error_Type XM_IMU_Calibration__Calc_Nonorthonormality_Matrix(double out[3][3], unsigned int index,
                                                                std::uint32_t kind, double reference,
                                                                std::uint32_t stages);
XM_Error_Type XM_IMU_Calibration__Calc_Orientation_Correction_Matrix(double out[3][3], unsigned int index,
                                                                     double reference, std::uint32_t axis,
                                                                     std::uint32_t stages);

// Applying a calibration.
XM_Error_Type XM_IMU_Calibration__Apply_Thermo_Model_To_Sum(double out[3], const double sum[3],
                                                            double temperatureSum, double n,
                                                            const XM_IMU_Thermo_Model* model);
// The bias is linear in temperature, so over n samples it adds up to n * c0 + c1 * temperatureSum.
// With c0 = 0.5, c1 = 0.01, n = 100 and temperatureSum = 2000, that is 50 + 20 = 70.
XM_Error_Type XM_IMU_Calibration__Apply_Calibration_To_Sum(double out[3], const double sum[3],
                                                           double temperatureSum, double n,
                                                           const XM_IMU_Calibr_Data* calibration);
XM_Error_Type XM_IMU_Calibration__Apply(XM_IMU_Sensor_Data* out, const XM_IMU_Sensor_Data* in,
                                        const XM_IMU_Calibr_Data* calibrations, unsigned int n);

// Gravity is given per sample, in the scale of XM_IMU_Config__Convert_G_To_Short_Integral_Value.
// At 0.098 per sample, an axis along gravity sums to about 98 over 1000 samples.
XM_Error_Type XM_Gravity_Axis_Detector(std::uint32_t* axis, std::uint32_t* direction, const double sum[3],
                                       double n, double gravityPerSample);
XM_Error_Type XM_Gyroscope_Axis_Detector(std::uint32_t* axis, std::uint32_t* direction, const double sum[3],
                                         double n, double rotationAngle);

// Latitude is in degrees, so a caller holding radians converts first.
double XM_Calculate_Normal_Gravity(double latitudeDeg, double height);
// Running sums are enough here, so the samples themselves needn't be kept.
double XM_Calculate_Variance(double sum, double sumOfSquares, double n);
double XM_Calculate_Sigma(double sum, double sumOfSquares, double n);

std::uint16_t XM_Calculate_CRC16(const void* data, std::size_t length, std::uint16_t initial);
std::uint8_t XM_Calculate_CRC8(const void* data, std::size_t length, std::uint8_t initial);
std::uint8_t XM_Calculate_8bit_Checksum(const void* data, std::size_t length);

// 3x3 matrices, row-major.
XM_Error_Type XM_Set_Zero_Matrix_3x3(double m[3][3]);
// Array parameters decay to pointers: the compiler checks the row length of three but not the
// number of rows.
XM_Error_Type XM_Set_Identity_Matrix_3x3(double m[3][3]);
bool XM_Is_Matrix_3x3_Zero(const double m[3][3]);
XM_Error_Type XM_Copy_Matrix_3x3(double out[3][3], const double a[3][3]);
XM_Error_Type XM_Add_Matrices_3x3(double out[3][3], const double a[3][3], const double b[3][3]);
XM_Error_Type XM_Subtract_Matrices_3x3(double out[3][3], const double a[3][3], const double b[3][3]);
XM_Error_Type XM_Transpose_Matrix_3x3(double out[3][3], const double a[3][3]);
XM_Error_Type XM_Multiply_Matrix_3x3_By_Constant(double out[3][3], const double a[3][3], double c);
XM_Error_Type XM_Multiply_Matrices_3x3(double out[3][3], const double a[3][3], const double b[3][3]);
// A singular matrix has no inverse, so check the returned code before using out.
XM_Error_Type XM_Inverse_Matrix_3x3(double out[3][3], const double a[3][3]);
XM_Error_Type XM_Multiply_Matrix_3x3_By_Vector_3d(double out[3], const double m[3][3], const double v[3]);
XM_Error_Type XM_Multiply_Correction_Matrix_3x3_By_Vector_3d(double out[3], const double m[3][3],
                                                             const double v[3]);
