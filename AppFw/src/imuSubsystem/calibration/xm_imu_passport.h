/*
 * Declares the byte layout of the calibration passport, the structures it is converted to and
 * from, and the functions that create, fill, check and read it. A caller starts with an empty
 * passport and adds the stages in order, since adding one drops the flags of those after it. The
 * free functions and the header view class work directly in the caller's buffer through the same
 * offsets, and the functions keep no state between calls.
 */
#pragma once

#include "imuSubsystem/calibration/xm_error.h"
#include "imuSubsystem/calibration/xm_imu_calibration.h"
#include "imuSubsystem/calibration/xm_imu_driver.h"

#include <cstdint>

// The board's calibration passport "IPSP": temperature model, dynamic calibration, misalignment
// recalibration and service corrections, little-endian, closed by a CRC-16 and 0x0D.

enum XM_IMU_Board_Type : std::uint8_t { XM_IMU_BOARD_TYPE_0 = 0 };

// Equals kLengthBoard0 + 6; the CRC functions and the size check depend on the two staying in
// step.
constexpr unsigned int XM_IMU_PASSPORT_SIZE_BOARD_0 = 954;

// Stage flags (byte 18).
enum : std::uint8_t {
    // Each flag tells readers that a section holds data. Dynamic data is ignored without the
    // thermal flag, and the last two are ignored without both of the first two.
    XM_PSP_STAGE_THERMO = 0x01,
    XM_PSP_STAGE_DYNAMIC = 0x02,
    XM_PSP_STAGE_MISALIGNMENT = 0x04,
    XM_PSP_STAGE_SERVICE = 0x08,
};
// Format flag (byte 17) bit: matrices stored as single precision.
constexpr unsigned int XM_PSP_FORMAT_SINGLE_PRECISION_BIT = 2;

namespace xm_psp {
// The sections follow each other without gaps: a date takes 6 bytes, a vector 24, a matrix 72 and
// a thermal block 52. For example kGyroBias 219 + 24 = 243 is kGyroMatrix, and 243 + 72 = 315 is
// kGyroSensitivity. Changing one size moves every later offset, the CRC position and the total
// size.
constexpr unsigned int kMagic = 0, kLength = 4, kBoardType = 6, kSignature = 7, kVersionMajor = 15,
                       kVersionMinor = 16, kFormatFlags = 17, kStageFlags = 18, kSerial = 19, kSerialSize = 32,
                       kThermoDate = 51, kThermoGyro = 57, kThermoAcc = 109, kThermoIncl = 161, kThermoBlockSize = 52,
                       kDynamicDate = 213, kGyroBias = 219, kGyroMatrix = 243, kGyroSensitivity = 315,
                       kAccBias = 387, kAccMatrix = 411, kInclBias = 483, kInclMatrix = 507,
                       kMisalignmentDate = 579, kGyroMisBias = 585, kGyroOrientation = 609, kAccMisBias = 681,
                       kAccOrientation = 705, kInclMisBias = 777, kInclOrientation = 801, kServiceDate = 873,
                       kGyroService = 879, kAccService = 903, kInclService = 927, kCrc = 951, kTerminator = 953;
// Counts the bytes after the length field, 6 to 953, with CRC and terminator included. The CRC
// position follows as length + 3 = 951.
constexpr std::uint16_t kLengthBoard0 = 948;
constexpr std::uint8_t kTerminatorByte = 0x0D;
}  // namespace xm_psp

// All zeros stands for a stage without data. The stage writers accept only dates that pass a range
// check.
struct XM_Packed_Date_Time {
    std::uint8_t year = 0;  // minus 2000
    std::uint8_t month = 0;
    std::uint8_t day = 0;
    std::uint8_t hour = 0;
    std::uint8_t minute = 0;
    std::uint8_t second = 0;
};

struct XM_IMU_Cubic_Thermo_Model {
    // The first index is the power of the temperature term, the second the axis. The passport
    // keeps only the first two rows.
    double c[4][3] = {};  // constant, linear, quadratic, cubic
    double lowerBound = 0.0;
    double upperBound = 0.0;
};

// The passport unpacked for one sensor subset: the IMU (slot A gyroscope, slot B accelerometer) or
// the inclinometer (slot B).
struct XM_IMU_Calibration_Data_For_Applying {
    // The constant term gathers the thermal constant, the dynamic bias and the misalignment and
    // service corrections, as far as the stage flags mark them present.
    XM_IMU_Thermo_Model modelA;  // c0 holds the total bias
    double matrixA[3][3] = {};
    // Stays zero unless the thermal and dynamic stages are both present.
    double sensitivityA[3][3] = {};
    // Tells whether slot A was filled; it is 0 for the inclinometer subset and after a failed
    // unpacking.
    std::uint8_t validA = 0;
    XM_IMU_Thermo_Model modelB;
    double matrixB[3][3] = {};
    std::uint8_t validB = 0;
};

// A view of the header (first 51 bytes) of a passport buffer of at least 954 bytes.
class XM_Lira_IMU_Calibration_Passport_API {
public:
    // Neither copies the buffer nor checks it for null, so the caller has to do that first.
    explicit XM_Lira_IMU_Calibration_Passport_API(std::uint8_t* passport) : _p(passport) {}

    void Make_Common_Header();
    void Set_Signature();
    bool Verify_Signature() const;
    void Set_Version(std::uint8_t major, std::uint8_t minor);
    bool Is_Flag_Set(unsigned int flag) const;
    void Set_Serial_Number(const char* serial);
    // Both use the length field; a length that points past the board's passport is refused.
    bool Set_CRC16();
    // Compares only the CRC. The signature and board type need their own checks.
    bool Verify_CRC16() const;

private:
    // Not owned; the buffer must outlive this object.
    std::uint8_t* _p;
};

int XM_Get_IMU_Calibration_Passport_Size(int boardType);
int XM_Get_IMU_Board_Type(const void* passport);
// Expects size to be the exact passport size, not the capacity of a larger buffer.
XM_Error_Type XM_Verify_IMU_Calibration_Passport(const void* passport, unsigned int size);
XM_Error_Type XM_Make_Empty_IMU_Calibration_Passport(void* passport, const char* serial, int boardType);
// Stages are numbered 0 thermal, 1 dynamic, 2 misalignment, 3 service; clearing one also clears
// those after it.
XM_Error_Type XM_Clear_Stage_In_IMU_Calibration_Passport(void* passport, int stage);
XM_Error_Type XM_Add_Thermo_Model_To_IMU_Calibration_Passport(void* passport, const XM_IMU_Board_Config* config,
                                                               const XM_IMU_Cubic_Thermo_Model* models,
                                                               const XM_Packed_Date_Time* date);
// The matrices are deviations from identity, and the biases are per-sample values at the board's
// output rate.
XM_Error_Type XM_Add_Dynamic_Data_To_IMU_Calibration_Passport(void* passport, const XM_IMU_Board_Config* config,
                                                               const double (*biases)[3],
                                                               const double (*matrices)[3][3],
                                                               const double (*sensitivity)[3],
                                                               const int* sensitivityValidity,
                                                               const XM_Packed_Date_Time* date);
XM_Error_Type XM_Add_Misalignment_Data_To_IMU_Calibration_Passport(void* passport, const XM_IMU_Board_Config* config,
                                                                    const double (*biasCorrections)[3],
                                                                    const double (*matrices)[3][3],
                                                                    const XM_Packed_Date_Time* date);
XM_Error_Type XM_Add_Service_Correction_Data_To_IMU_Calibration_Passport(void* passport,
                                                                          const XM_IMU_Board_Config* config,
                                                                          const double (*corrections)[3],
                                                                          const XM_Packed_Date_Time* date);
// The boardType output is optional and is filled even if the passport is then refused.
XM_Error_Type XM_Unpack_IMU_Calibration_Passport_For_Applying(XM_IMU_Calibration_Data_For_Applying* result,
                                                               int* boardType, const void* passport,
                                                               unsigned int subset, bool scale, double rate);
XM_Error_Type XM_Convert_Binary_Passport_To_Core_Internal_Passport(XM_IMU_Calibr_Data* records, const void* passport,
                                                                    const XM_IMU_Board_Config* config);
XM_Error_Type XM_Convert_Binary_Passport_To_Structures_For_Applying(XM_IMU_Thermo_Model* models,
                                                                     double (*matrices)[3][3], const void* passport,
                                                                     const XM_IMU_Board_Config* config);
// The biases array is in board sensor order, and kind selects the entry to convert.
XM_Error_Type XM_Convert_Bias_0_Corrections_From_Internal_Format(double out[3], const double (*biases)[3],
                                                                  const XM_IMU_Board_Config* config,
                                                                  std::uint32_t kind, bool scale);
XM_Error_Type XM_Convert_Bias_0_Corrections_To_Internal_Format(double out[3], const double in[3],
                                                                const XM_IMU_Board_Config* config, std::uint32_t kind,
                                                                bool scale);
XM_Error_Type XM_Convert_Bias_0_Corrections_For_Applying(double out[3], const double in[3], bool scale, double rate);
void set_default_matrices(XM_IMU_Calibration_Data_For_Applying* data);
