/*
 * Builds, updates, checks and unpacks a fixed-layout binary record of IMU calibration data held in
 * a caller's buffer. The stage writers share one path: xmBeginWrite checks the buffer, the date
 * and the sensor indexes, the fields are then written, and xmFinish reseals the record with a new
 * CRC. The stage flags tie writers to readers: adding a stage drops the flags of the stages after
 * it, and xmUnpackSensor reads only the sections whose flags allow it. Biases are stored
 * multiplied by the output data rate and divided by it again when per-sample values are wanted.
 * Matrices come in as deviations from identity and are stored whole.
 */
#include "imuSubsystem/calibration/xm_imu_passport.h"

#include <bit>
#include <cmath>
#include <cstring>

using namespace xm_psp;

namespace {

constexpr char kXmPspMagic[4] = {'I', 'P', 'S', 'P'};
constexpr char kXmPspSignature[8] = {'L', 'i', 'r', 'a', '_', 'I', 'M', 'U'};
// The tables from here to kXmPspKinds are parallel: one index s picks the same sensor in each of
// them, and xmSensorIndexes fills idx in this order too. Code that uses idx[0], idx[1] or s == 0
// directly depends on it, so the order can only be changed everywhere at once.
constexpr unsigned int kXmPspBiasOffsets[3] = {kGyroBias, kAccBias, kInclBias};  // gyroscope, accelerometer, inclinometer
constexpr unsigned int kXmPspMatrixOffsets[3] = {kGyroMatrix, kAccMatrix, kInclMatrix};
constexpr unsigned int kXmPspThermoOffsets[3] = {kThermoGyro, kThermoAcc, kThermoIncl};
constexpr unsigned int kXmPspMisBiasOffsets[3] = {kGyroMisBias, kAccMisBias, kInclMisBias};
constexpr unsigned int kXmPspOrientationOffsets[3] = {kGyroOrientation, kAccOrientation, kInclOrientation};
constexpr unsigned int kXmPspServiceOffsets[3] = {kGyroService, kAccService, kInclService};
constexpr std::uint32_t kXmPspKinds[3] = {XM_SENSOR_GYROSCOPE, XM_SENSOR_ACCELEROMETER, XM_SENSOR_INCLINOMETER};

// Numbers are assembled byte by byte because passport fields sit at unaligned offsets such as 57
// or 219, and because the stored order must not depend on the byte order of the host.
std::uint16_t xmGetU16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
void xmPutU16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
double xmGetF64(const std::uint8_t* p) {
    std::uint64_t bits = 0;
    // Starts at the highest byte, so each shift moves the earlier bytes up and p[0] ends as the
    // lowest eight bits.
    for (int i = 7; i >= 0; --i) {
        bits = (bits << 8) | p[i];
    }
    return std::bit_cast<double>(bits);
}
// Mirror of xmGetF64: the lowest byte goes first. For example 1.0 has the bits 0x3FF0000000000000
// and is stored as six zero bytes, then F0, then 3F.
void xmPutF64(std::uint8_t* p, double v) {
    auto bits = std::bit_cast<std::uint64_t>(v);
    for (int i = 0; i < 8; ++i) {
        p[i] = static_cast<std::uint8_t>(bits >> (8 * i));
    }
}
float xmGetF32(const std::uint8_t* p) {
    std::uint32_t bits = 0;
    for (int i = 3; i >= 0; --i) {
        bits = (bits << 8) | p[i];
    }
    return std::bit_cast<float>(bits);
}
void xmPutF32(std::uint8_t* p, float v) {
    auto bits = std::bit_cast<std::uint32_t>(v);
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<std::uint8_t>(bits >> (8 * i));
    }
}

// The flag applies to matrices only; vectors and thermal coefficients are doubles whatever it
// says.
bool xmSinglePrecision(const std::uint8_t* p) { return (p[kFormatFlags] & (1u << XM_PSP_FORMAT_SINGLE_PRECISION_BIT)) != 0; }

// Reads nine elements row by row, so i = 5 lands in m[1][2]. Single precision elements are packed
// from the start of the slot: the last one is at off + 32, against off + 64 for doubles.
void xmGetMatrix(const std::uint8_t* p, unsigned int off, double m[3][3]) {
    const bool single = xmSinglePrecision(p);
    for (int i = 0; i < 9; ++i) {
        m[i / 3][i % 3] = single ? xmGetF32(p + off + 4 * i) : xmGetF64(p + off + 8 * i);
    }
}
// Written in the precision the format flags announce, so that a reader never mixes the two.
void xmPutMatrix(std::uint8_t* p, unsigned int off, const double m[3][3]) {
    const bool single = xmSinglePrecision(p);
    // The slot is 72 bytes in both formats, and nine floats fill only 36 of them. Clearing it
    // first keeps old bytes from surviving in the second half, where the CRC would cover them.
    std::memset(p + off, 0, 72);
    for (int i = 0; i < 9; ++i) {
        if (single) {
            xmPutF32(p + off + 4 * i, static_cast<float>(m[i / 3][i % 3]));
        } else {
            xmPutF64(p + off + 8 * i, m[i / 3][i % 3]);
        }
    }
}
// Turns a deviation into the whole matrix that the passport holds: a diagonal deviation of 0.02 is
// stored as 1.02. A null deviation stores plain identity.
void xmPutIdentityPlus(std::uint8_t* p, unsigned int off, const double deviation[3][3]) {
    double m[3][3];
    XM_Set_Identity_Matrix_3x3(m);
    if (deviation != nullptr) {
        XM_Add_Matrices_3x3(m, m, deviation);
    }
    xmPutMatrix(p, off, m);
}
// The divisor is the data rate for per-sample results, or 1.0 to get the stored numbers unchanged.
// It must not be zero.
void xmGetVector(const std::uint8_t* p, unsigned int off, double v[3], double divisor) {
    for (int i = 0; i < 3; ++i) {
        v[i] = xmGetF64(p + off + 8 * i) / divisor;
    }
}
// A null vector writes zeros, which is how clearing a stage resets its biases; the factor is then
// unused.
void xmPutVector(std::uint8_t* p, unsigned int off, const double v[3], double factor) {
    for (int i = 0; i < 3; ++i) {
        xmPutF64(p + off + 8 * i, v != nullptr ? v[i] * factor : 0.0);
    }
}
// A null date writes six zero bytes, the mark of a cleared stage. xmDateInRange refuses such a
// date, so a stage writer cannot store it.
void xmPutDate(std::uint8_t* p, unsigned int off, const XM_Packed_Date_Time* d) {
    const XM_Packed_Date_Time zero;
    const XM_Packed_Date_Time& s = d != nullptr ? *d : zero;
    const std::uint8_t b[6] = {s.year, s.month, s.day, s.hour, s.minute, s.second};
    std::memcpy(p + off, b, 6);
}

void xmPutEmptyThermoBlock(std::uint8_t* p, unsigned int off) {
    std::memset(p + off, 0, kThermoBlockSize);
    // The bounds are signed 16-bit values: -40 becomes 0xFFD8 and is stored as D8 FF.
    // xmGetThermoBlock casts back to int16_t to recover the sign.
    xmPutU16(p + off, static_cast<std::uint16_t>(static_cast<std::int16_t>(-40)));
    xmPutU16(p + off + 2, 125);
}

// Clamps to the int16_t range before the cast, since converting an out-of-range double to an
// integer is undefined behaviour in C++.
std::int16_t xmBound(double v) {
    // Written as a negated comparison so that NaN, for which every comparison is false, also ends
    // here and gives -32768.
    if (!(v > -32768.0)) {
        return -32768;
    }
    return v < 32767.0 ? static_cast<std::int16_t>(v) : static_cast<std::int16_t>(32767);
}

// After the two bounds the block holds a constant and linear coefficient pair per axis, 16 bytes
// each. Axis 1 therefore has c0 at off + 20 and c1 at off + 28, and the third pair ends at off +
// 52, the block size.
void xmGetThermoBlock(const std::uint8_t* p, unsigned int off, XM_IMU_Thermo_Model* m, double divisor) {
    m->lowerBound = static_cast<std::int16_t>(xmGetU16(p + off));
    m->upperBound = static_cast<std::int16_t>(xmGetU16(p + off + 2));
    for (int a = 0; a < 3; ++a) {
        m->c0[a] = xmGetF64(p + off + 4 + 16 * a) / divisor;
        m->c1[a] = xmGetF64(p + off + 12 + 16 * a) / divisor;
    }
}

// Uses the same bounds as xmPutEmptyThermoBlock, so a passport without a temperature model reports
// the same range whether it is taken from here or from the empty block.
void xmSetEmptyModel(XM_IMU_Thermo_Model* m) {
    *m = XM_IMU_Thermo_Model();
    m->lowerBound = -40.0;
    m->upperBound = 125.0;
}

// The year counts from 2000, so 22 (2022) is the first one accepted.
bool xmDateInRange(const XM_Packed_Date_Time& d) {
    return d.year > 21 && d.month <= 12 && d.day <= 31 && d.hour <= 23 && d.minute <= 59 && d.second <= 59;
}

// Checks common to every stage write; on failure nothing is touched.
XM_Error_Type xmCheckForWrite(std::uint8_t* p, const XM_IMU_Board_Config* config, const XM_Packed_Date_Time* date) {
    if (p == nullptr || config == nullptr) {
        return XM_ERROR_INVALID_PARAMETER;
    }
    if (p[kBoardType] != XM_IMU_BOARD_TYPE_0) {
        return XM_ERROR_NOT_IMPLEMENTED;
    }
    // The old CRC has to match before anything is written. The write ends by computing a new one,
    // which would otherwise make earlier corruption look valid.
    if (!XM_Lira_IMU_Calibration_Passport_API(p).Verify_CRC16()) {
        return XM_ERROR_CRC;
    }
    if (date == nullptr) {
        return XM_ERROR_FUNCTIONALITY_NOT_AVAILABLE;
    }
    if (!xmDateInRange(*date)) {
        return XM_ERROR_OUT_OF_RANGE;
    }
    return XM_OK;
}

// Sensor indexes of the configuration in passport order (gyroscope, accelerometer, inclinometer).
bool xmSensorIndexes(const XM_IMU_Board_Config* config, int idx[3]) {
    for (int s = 0; s < 3; ++s) {
        // Takes the first sensor of each kind, and the board must have all three kinds; a negative
        // result for one of them stops the write or conversion.
        idx[s] = XM_IMU_Config__Find_Sensor_Index(config, kXmPspKinds[s]);
        if (idx[s] < 0) {
            return false;
        }
    }
    return true;
}

// The common checks, then the inputs and the sensor indexes.
XM_Error_Type xmBeginWrite(std::uint8_t* p, const XM_IMU_Board_Config* config, const XM_Packed_Date_Time* date,
                           bool inputsGiven, int idx[3]) {
    XM_Error_Type rc = xmCheckForWrite(p, config, date);
    if (rc < 0) {
        return rc;
    }
    // Tested after the common checks, so a wrong CRC or a bad date is reported ahead of missing
    // input arrays.
    if (!inputsGiven) {
        return XM_ERROR_INVALID_PARAMETER;
    }
    return xmSensorIndexes(config, idx) ? XM_OK : XM_ERROR_NOT_FOUND;
}

// Must be the last step of a write: a byte changed afterwards, stage flags included, would no
// longer match the CRC.
void xmFinish(std::uint8_t* p) { XM_Lira_IMU_Calibration_Passport_API(p).Set_CRC16(); }

}  // namespace

// Sets the length field that Set_CRC16 and Verify_CRC16 use to find the CRC, so it has to run
// before either of them on a fresh buffer.
void XM_Lira_IMU_Calibration_Passport_API::Make_Common_Header() {
    std::memcpy(_p + kMagic, kXmPspMagic, 4);
    xmPutU16(_p + kLength, kLengthBoard0);
    _p[kBoardType] = XM_IMU_BOARD_TYPE_0;
}

void XM_Lira_IMU_Calibration_Passport_API::Set_Signature() { std::memcpy(_p + kSignature, kXmPspSignature, 8); }

bool XM_Lira_IMU_Calibration_Passport_API::Verify_Signature() const {
    return std::memcmp(_p + kSignature, kXmPspSignature, 8) == 0;
}

void XM_Lira_IMU_Calibration_Passport_API::Set_Version(std::uint8_t major, std::uint8_t minor) {
    _p[kVersionMajor] = major;
    _p[kVersionMinor] = minor;
}

// Flag numbers of 8 and above read as not set, since the format flags are a single byte.
bool XM_Lira_IMU_Calibration_Passport_API::Is_Flag_Set(unsigned int flag) const {
    return flag < 8 && (_p[kFormatFlags] & (1u << flag)) != 0;
}

// Clears the whole field first, so a shorter serial leaves nothing of a longer one. One of exactly
// 32 characters fills the field without a terminating zero, and longer ones are cut. A null serial
// leaves the field all zero.
void XM_Lira_IMU_Calibration_Passport_API::Set_Serial_Number(const char* serial) {
    std::memset(_p + kSerial, 0, kSerialSize);
    for (unsigned int i = 0; serial != nullptr && i < kSerialSize && serial[i] != '\0'; ++i) {
        _p[kSerial + i] = static_cast<std::uint8_t>(serial[i]);
    }
}

bool XM_Lira_IMU_Calibration_Passport_API::Set_CRC16() {
    const unsigned int length = xmGetU16(_p + kLength);
    // Six bytes lie outside the count in the length field, so 948 is the largest length that fits
    // the 954-byte passport.
    if (length + 6u > XM_IMU_PASSPORT_SIZE_BOARD_0) {
        return false;
    }
    // The CRC covers everything before itself. With length 948 that is bytes 0 to 950; the CRC
    // goes to 951 and 952 and the terminator to 953.
    xmPutU16(_p + length + 3, XM_Calculate_CRC16(_p, length + 3u, 0xFFFF));
    _p[length + 5] = kTerminatorByte;
    return true;
}

// Computes the CRC over the same range and with the same start value as Set_CRC16; the two must
// change together. The terminator byte is not compared.
bool XM_Lira_IMU_Calibration_Passport_API::Verify_CRC16() const {
    const unsigned int length = xmGetU16(_p + kLength);
    if (length + 6u > XM_IMU_PASSPORT_SIZE_BOARD_0) {
        return false;
    }
    return xmGetU16(_p + length + 3) == XM_Calculate_CRC16(_p, length + 3u, 0xFFFF);
}

int XM_Get_IMU_Calibration_Passport_Size(int boardType) {
    return boardType == XM_IMU_BOARD_TYPE_0 ? static_cast<int>(XM_IMU_PASSPORT_SIZE_BOARD_0)
                                            : XM_ERROR_INVALID_PARAMETER;
}

// Shares its int result between board types and error codes, so a caller has to compare it with a
// known type. It reads byte 6 without checking signature or CRC.
int XM_Get_IMU_Board_Type(const void* passport) {
    return passport != nullptr ? static_cast<int>(static_cast<const std::uint8_t*>(passport)[kBoardType])
                               : static_cast<int>(XM_ERROR_INVALID_PARAMETER);
}

XM_Error_Type XM_Verify_IMU_Calibration_Passport(const void* passport, unsigned int size) {
    if (passport == nullptr) {
        return XM_ERROR_INVALID_PARAMETER;
    }
    // The length and board type fields below are read from bytes 4 to 6, so a shorter buffer is
    // turned away before they are touched.
    if (size < 10) {
        return XM_ERROR_NOT_ENOUGH_INPUT_DATA;
    }
    // The header view takes a mutable pointer. Only its const methods are called here, so the
    // caller's passport is not modified.
    auto* p = const_cast<std::uint8_t*>(static_cast<const std::uint8_t*>(passport));
    // The given size must agree with the length field, and further down with the board's fixed
    // size: 948 + 6 = 954.
    if (size != xmGetU16(p + kLength) + 6u) {
        return XM_ERROR_GENERAL;
    }
    if (p[kBoardType] != XM_IMU_BOARD_TYPE_0) {
        return XM_ERROR_NOT_IMPLEMENTED;
    }
    if (size != XM_IMU_PASSPORT_SIZE_BOARD_0) {
        return XM_ERROR_GENERAL;
    }
    XM_Lira_IMU_Calibration_Passport_API api(p);
    if (!api.Verify_Signature()) {
        return XM_ERROR_UNEXPECTED_DATA_TYPE;
    }
    return api.Verify_CRC16() ? XM_OK : XM_ERROR_CRC;
}

// The buffer must hold 954 bytes and may contain anything beforehand: the header is written here,
// and clearing from stage 0 fills the rest and sets the CRC.
XM_Error_Type XM_Make_Empty_IMU_Calibration_Passport(void* passport, const char* serial, int boardType) {
    if (passport == nullptr) {
        return XM_ERROR_INVALID_PARAMETER;
    }
    if (boardType != XM_IMU_BOARD_TYPE_0) {
        return XM_ERROR_NOT_IMPLEMENTED;
    }
    auto* p = static_cast<std::uint8_t*>(passport);
    XM_Lira_IMU_Calibration_Passport_API api(p);
    // Comes first because XM_Clear_Stage_In_IMU_Calibration_Passport refuses a buffer whose board
    // type or length field is not yet right.
    api.Make_Common_Header();
    api.Set_Signature();
    api.Set_Version(1, 1);
    api.Set_Serial_Number(serial);
    // The format flags must be zero before the clearing step, which writes identity matrices in
    // the precision they announce.
    p[kFormatFlags] = 0;
    p[kStageFlags] = 0;
    return XM_Clear_Stage_In_IMU_Calibration_Passport(passport, 0);
}

// Resets the given stage and all later ones, because later data was measured on top of earlier
// data. Stage 2, for example, resets misalignment and service but keeps thermal and dynamic data.
// Both -1 and 0 clear everything. The old CRC is not checked, as a passport being created does not
// have one yet.
XM_Error_Type XM_Clear_Stage_In_IMU_Calibration_Passport(void* passport, int stage) {
    if (passport == nullptr) {
        return XM_ERROR_INVALID_PARAMETER;
    }
    auto* p = static_cast<std::uint8_t*>(passport);
    if (p[kBoardType] != XM_IMU_BOARD_TYPE_0) {
        return XM_ERROR_NOT_IMPLEMENTED;
    }
    if (stage < -1 || stage > 4) {
        return XM_ERROR_INVALID_PARAMETER;
    }
    if (stage == 4) {
        return XM_ERROR_FUNCTIONALITY_NOT_AVAILABLE;
    }
    // The CRC goes where the length field says; one that points past the passport is refused first.
    if (xmGetU16(p + kLength) != kLengthBoard0) {
        return XM_ERROR_GENERAL;
    }
    double identity[3][3];
    XM_Set_Identity_Matrix_3x3(identity);
    if (stage <= 0) {
        xmPutDate(p, kThermoDate, nullptr);
        for (unsigned int off : kXmPspThermoOffsets) {
            xmPutEmptyThermoBlock(p, off);
        }
    }
    if (stage <= 1) {
        xmPutDate(p, kDynamicDate, nullptr);
        for (int s = 0; s < 3; ++s) {
            xmPutVector(p, kXmPspBiasOffsets[s], nullptr, 0.0);
            xmPutMatrix(p, kXmPspMatrixOffsets[s], identity);
        }
        // Zero bytes read as 0.0 in both precisions, so the sensitivity matrix needs no
        // format-dependent write.
        std::memset(p + kGyroSensitivity, 0, 72);
        p[kStageFlags] &= static_cast<std::uint8_t>(~XM_PSP_STAGE_DYNAMIC);
    }
    if (stage <= 2) {
        xmPutDate(p, kMisalignmentDate, nullptr);
        for (int s = 0; s < 3; ++s) {
            xmPutVector(p, kXmPspMisBiasOffsets[s], nullptr, 0.0);
            xmPutMatrix(p, kXmPspOrientationOffsets[s], identity);
        }
        p[kStageFlags] &= static_cast<std::uint8_t>(~XM_PSP_STAGE_MISALIGNMENT);
    }
    // Runs for every accepted stage. The 78 bytes are the service date (6) and three correction
    // vectors (24 each), ending right before the CRC.
    std::memset(p + kServiceDate, 0, kCrc - kServiceDate);
    p[kStageFlags] &= static_cast<std::uint8_t>(~XM_PSP_STAGE_SERVICE);
    // The steps above clear only the three later flags; a full clear also removes the thermal flag
    // and any other bit in the byte.
    if (stage <= 0) {
        p[kStageFlags] = 0;
    }
    xmFinish(p);
    return XM_OK;
}

// The models array is indexed by the board's sensor order, not by passport order, hence the step
// through idx. Only the constant and linear rows are stored; the block has no room for c[2] and
// c[3].
XM_Error_Type XM_Add_Thermo_Model_To_IMU_Calibration_Passport(void* passport, const XM_IMU_Board_Config* config,
                                                               const XM_IMU_Cubic_Thermo_Model* models,
                                                               const XM_Packed_Date_Time* date) {
    auto* p = static_cast<std::uint8_t*>(passport);
    int idx[3];
    XM_Error_Type rc = xmBeginWrite(p, config, date, models != nullptr, idx);
    if (rc < 0) {
        return rc;
    }
    const double rate = config->outputDataRate;
    xmPutDate(p, kThermoDate, date);
    for (int s = 0; s < 3; ++s) {
        const XM_IMU_Cubic_Thermo_Model& m = models[idx[s]];
        const unsigned int off = kXmPspThermoOffsets[s];
        // Both bounds are rounded inwards so that the stored range never reaches beyond the
        // model's own: -39.5 to 84.7 becomes -39 to 84.
        xmPutU16(p + off, static_cast<std::uint16_t>(xmBound(std::ceil(m.lowerBound))));
        xmPutU16(p + off + 2, static_cast<std::uint16_t>(xmBound(std::floor(m.upperBound))));
        for (int a = 0; a < 3; ++a) {
            // Turns a per-sample value into a per-second one. At 200 Hz a coefficient of 0.001 is
            // stored as 0.2, and unpacking with the same rate gives 0.001 again.
            xmPutF64(p + off + 4 + 16 * a, m.c[0][a] * rate);
            xmPutF64(p + off + 12 + 16 * a, m.c[1][a] * rate);
        }
    }
    // A plain assignment, so the flags of all later stages drop: they were derived with the
    // previous model. Their bytes stay in the passport but are no longer read.
    p[kStageFlags] = XM_PSP_STAGE_THERMO;
    xmFinish(p);
    return XM_OK;
}

// The biases and matrices are arrays in board sensor order, while sensitivity is a single 3x3
// matrix for the gyroscope. Sensitivity may be null; the other two may not.
XM_Error_Type XM_Add_Dynamic_Data_To_IMU_Calibration_Passport(void* passport, const XM_IMU_Board_Config* config,
                                                               const double (*biases)[3],
                                                               const double (*matrices)[3][3],
                                                               const double (*sensitivity)[3],
                                                               const int* sensitivityValidity,
                                                               const XM_Packed_Date_Time* date) {
    auto* p = static_cast<std::uint8_t*>(passport);
    int idx[3];
    XM_Error_Type rc = xmBeginWrite(p, config, date, biases != nullptr && matrices != nullptr, idx);
    if (rc < 0) {
        return rc;
    }
    const double rate = config->outputDataRate;
    xmPutDate(p, kDynamicDate, date);
    for (int s = 0; s < 3; ++s) {
        xmPutVector(p, kXmPspBiasOffsets[s], biases[idx[s]], rate);
        xmPutIdentityPlus(p, kXmPspMatrixOffsets[s], matrices[idx[s]]);
    }
    double zero[3][3];
    XM_Set_Zero_Matrix_3x3(zero);
    // The validity entry of the gyroscope decides, and a negative value means no data. In that
    // case zeros are stored, which also wipes a matrix from an earlier calibration.
    const bool withSensitivity =
        sensitivity != nullptr && sensitivityValidity != nullptr && sensitivityValidity[idx[0]] >= 0;
    xmPutMatrix(p, kGyroSensitivity, withSensitivity ? sensitivity : zero);
    // New dynamic data invalidates the corrections made on top of it, so their flags go. The
    // thermal flag is set as well because xmUnpackSensor stops at a missing thermal stage and
    // would never reach the dynamic one.
    p[kStageFlags] = static_cast<std::uint8_t>(
        (p[kStageFlags] & ~(XM_PSP_STAGE_MISALIGNMENT | XM_PSP_STAGE_SERVICE)) | XM_PSP_STAGE_THERMO | XM_PSP_STAGE_DYNAMIC);
    xmFinish(p);
    return XM_OK;
}

XM_Error_Type XM_Add_Misalignment_Data_To_IMU_Calibration_Passport(void* passport, const XM_IMU_Board_Config* config,
                                                                    const double (*biasCorrections)[3],
                                                                    const double (*matrices)[3][3],
                                                                    const XM_Packed_Date_Time* date) {
    auto* p = static_cast<std::uint8_t*>(passport);
    int idx[3];
    XM_Error_Type rc = xmBeginWrite(p, config, date, biasCorrections != nullptr && matrices != nullptr, idx);
    if (rc < 0) {
        return rc;
    }
    const double rate = config->outputDataRate;
    xmPutDate(p, kMisalignmentDate, date);
    // The bias corrections stay with their own sensor, unlike the orientation matrices below.
    for (int s = 0; s < 3; ++s) {
        xmPutVector(p, kXmPspMisBiasOffsets[s], biasCorrections[idx[s]], rate);
    }
    // The gyroscope takes the orientation of the accelerometer of its board.
    xmPutIdentityPlus(p, kGyroOrientation, matrices[idx[1]]);
    xmPutIdentityPlus(p, kAccOrientation, matrices[idx[1]]);
    xmPutIdentityPlus(p, kInclOrientation, matrices[idx[2]]);
    // Sets the flags of the earlier stages too, since unpacking reaches misalignment data only
    // when both are present, and drops the service flag, whose corrections refer to the previous
    // orientation.
    p[kStageFlags] = static_cast<std::uint8_t>((p[kStageFlags] & ~XM_PSP_STAGE_SERVICE) | XM_PSP_STAGE_THERMO |
                                               XM_PSP_STAGE_DYNAMIC | XM_PSP_STAGE_MISALIGNMENT);
    xmFinish(p);
    return XM_OK;
}

XM_Error_Type XM_Add_Service_Correction_Data_To_IMU_Calibration_Passport(void* passport,
                                                                          const XM_IMU_Board_Config* config,
                                                                          const double (*corrections)[3],
                                                                          const XM_Packed_Date_Time* date) {
    auto* p = static_cast<std::uint8_t*>(passport);
    int idx[3];
    XM_Error_Type rc = xmBeginWrite(p, config, date, corrections != nullptr, idx);
    if (rc < 0) {
        return rc;
    }
    const double rate = config->outputDataRate;
    xmPutDate(p, kServiceDate, date);
    for (int s = 0; s < 3; ++s) {
        xmPutVector(p, kXmPspServiceOffsets[s], corrections[idx[s]], rate);
    }
    // Only this stage's flag is added. Unpacking uses the corrections if the thermal and dynamic
    // flags are also set; misalignment is not required.
    p[kStageFlags] |= XM_PSP_STAGE_SERVICE;
    xmFinish(p);
    return XM_OK;
}

// Gives the neutral calibration: identity matrices change nothing and a zero sensitivity adds
// nothing. Thermal models and valid flags are left as they are.
void set_default_matrices(XM_IMU_Calibration_Data_For_Applying* data) {
    if (data == nullptr) {
        return;
    }
    XM_Set_Identity_Matrix_3x3(data->matrixA);
    XM_Set_Identity_Matrix_3x3(data->matrixB);
    XM_Set_Zero_Matrix_3x3(data->sensitivityA);
}

namespace {

// c0 += inverse(matrix) x (stored correction / rate).
bool xmAddInverseCorrection(double c0[3], const double matrix[3][3], const std::uint8_t* p, unsigned int off,
                            double rate) {
    double inv[3][3];
    // The correction applies after the matrix, whereas c0 is a bias before it, so it is moved back
    // through the inverse: M x (c0 + inverse(M) x v) = M x c0 + v. With M = 2 x identity and v =
    // 0.4, c0 grows by 0.2. A matrix that cannot be inverted leaves c0 unchanged.
    if (XM_Inverse_Matrix_3x3(inv, matrix) < 0) {
        return false;
    }
    double v[3];
    double w[3];
    xmGetVector(p, off, v, rate);
    XM_Multiply_Matrix_3x3_By_Vector_3d(w, inv, v);
    for (int a = 0; a < 3; ++a) {
        c0[a] += w[a];
    }
    return true;
}

// One sensor's slot: temperature model, then the later stages that the stage flags mark present.
bool xmUnpackSensor(const std::uint8_t* p, int s, double rate, XM_IMU_Thermo_Model* model, double matrix[3][3]) {
    const std::uint8_t flags = p[kStageFlags];
    XM_Set_Identity_Matrix_3x3(matrix);
    // Stages build on each other, so the first missing one ends the work, even if later flags are
    // set. The result is then an identity matrix with whatever bias has been gathered so far.
    if ((flags & XM_PSP_STAGE_THERMO) == 0) {
        xmSetEmptyModel(model);
        return true;
    }
    xmGetThermoBlock(p, kXmPspThermoOffsets[s], model, rate);
    if ((flags & XM_PSP_STAGE_DYNAMIC) == 0) {
        return true;
    }
    xmGetMatrix(p, kXmPspMatrixOffsets[s], matrix);
    double bias[3];
    xmGetVector(p, kXmPspBiasOffsets[s], bias, rate);
    for (int a = 0; a < 3; ++a) {
        model->c0[a] += bias[a];
    }
    if ((flags & XM_PSP_STAGE_MISALIGNMENT) != 0) {
        // Has to run before the orientation is multiplied in, because this correction refers to
        // the dynamic matrix alone.
        if (!xmAddInverseCorrection(model->c0, matrix, p, kXmPspMisBiasOffsets[s], rate)) {
            return false;
        }
        double orientation[3][3];
        xmGetMatrix(p, kXmPspOrientationOffsets[s], orientation);
        // The product overwrites one of its own operands, so XM_Multiply_Matrices_3x3 must accept
        // an output that is also an input.
        XM_Multiply_Matrices_3x3(matrix, orientation, matrix);
    }
    if ((flags & XM_PSP_STAGE_SERVICE) != 0) {
        // Here the matrix already includes the orientation if that stage is present, so the
        // service correction is taken back through the combined matrix.
        if (!xmAddInverseCorrection(model->c0, matrix, p, kXmPspServiceOffsets[s], rate)) {
            return false;
        }
    }
    return true;
}

}  // namespace

// Subset 0 fills slot A with the gyroscope and slot B with the accelerometer; subset 1 fills slot
// B with the inclinometer. With scale set, biases and thermal coefficients are divided by rate to
// give per-sample values. Matrices and sensitivity are never scaled.
XM_Error_Type XM_Unpack_IMU_Calibration_Passport_For_Applying(XM_IMU_Calibration_Data_For_Applying* result,
                                                               int* boardType, const void* passport,
                                                               unsigned int subset, bool scale, double rate) {
    if (result == nullptr || passport == nullptr) {
        return XM_ERROR_INVALID_PARAMETER;
    }
    auto* p = const_cast<std::uint8_t*>(static_cast<const std::uint8_t*>(passport));
    if (boardType != nullptr) {
        *boardType = p[kBoardType];
    }
    XM_Lira_IMU_Calibration_Passport_API api(p);
    // Format bits 0 and 1 are refused as formats this reader does not handle; bit 2, single
    // precision, is dealt with in xmGetMatrix.
    if (p[kBoardType] != XM_IMU_BOARD_TYPE_0 || !api.Verify_Signature() || api.Is_Flag_Set(0) || api.Is_Flag_Set(1)) {
        return XM_ERROR_NOT_IMPLEMENTED;
    }
    if (!api.Verify_CRC16()) {
        return XM_ERROR_CRC;
    }
    // Without scaling the caller's rate is ignored and dividing by 1.0 returns the stored numbers.
    // With scaling, zero, negative and NaN rates are all refused by the negated test.
    if (!scale) {
        rate = 1.0;
    } else if (!(rate > 0.0)) {
        return XM_ERROR_INVALID_PARAMETER;
    }
    if (subset == 0) {
        result->validA = 1;
        result->validB = 1;
        XM_Set_Zero_Matrix_3x3(result->sensitivityA);
        const bool ok = xmUnpackSensor(p, 0, rate, &result->modelA, result->matrixA) &&
                        xmUnpackSensor(p, 1, rate, &result->modelB, result->matrixB);
        // Sensitivity belongs to the dynamic stage and follows the same condition as the matrices;
        // otherwise the zeros set above remain.
        if ((p[kStageFlags] & XM_PSP_STAGE_THERMO) != 0 && (p[kStageFlags] & XM_PSP_STAGE_DYNAMIC) != 0) {
            xmGetMatrix(p, kGyroSensitivity, result->sensitivityA);
        }
        if (!ok) {
            // A scale matrix that does not invert: the caller keeps its defaults.
            result->validA = 0;
            result->validB = 0;
            return XM_ERROR_INVALID_PARAMETER;
        }
        return XM_OK;
    }
    if (subset == 1) {
        result->validA = 0;
        result->validB = 1;
        if (!xmUnpackSensor(p, 2, rate, &result->modelB, result->matrixB)) {
            result->validB = 0;
            return XM_ERROR_INVALID_PARAMETER;
        }
        return XM_OK;
    }
    // Any other subset is not an error: the call returns XM_OK with both slots marked invalid, so
    // callers must look at the valid flags.
    result->validA = 0;
    result->validB = 0;
    return XM_OK;
}

namespace {

// Both subsets, all three slots valid, and the sensor indexes they go to.
XM_Error_Type xmUnpackBoth(const void* passport, const XM_IMU_Board_Config* config, bool scale,
                           XM_IMU_Calibration_Data_For_Applying& imu, XM_IMU_Calibration_Data_For_Applying& incl,
                           int idx[3]) {
    if (XM_Get_IMU_Board_Type(passport) != XM_IMU_BOARD_TYPE_0) {
        return XM_ERROR_NOT_IMPLEMENTED;
    }
    // An output rate of zero in the configuration is caught by the unpacking call, which refuses
    // it when scale is set.
    const double rate = scale ? config->outputDataRate : 1.0;
    XM_Error_Type rc = XM_Unpack_IMU_Calibration_Passport_For_Applying(&imu, nullptr, passport, 0, scale, rate);
    if (rc < 0) {
        return rc;
    }
    rc = XM_Unpack_IMU_Calibration_Passport_For_Applying(&incl, nullptr, passport, 1, scale, rate);
    if (rc < 0) {
        return rc;
    }
    if (imu.validA == 0 || imu.validB == 0 || incl.validB == 0) {
        return XM_ERROR_INVALID_CONFIGURATION;
    }
    return xmSensorIndexes(config, idx) ? XM_OK : XM_ERROR_NOT_FOUND;
}

}  // namespace

// Fills records in board sensor order with per-sample values, so the array must reach the highest
// sensor index found. Each of the three records is reset before it is filled, and nothing is
// written if unpacking fails.
XM_Error_Type XM_Convert_Binary_Passport_To_Core_Internal_Passport(XM_IMU_Calibr_Data* records, const void* passport,
                                                                    const XM_IMU_Board_Config* config) {
    if (records == nullptr || passport == nullptr || config == nullptr) {
        return XM_ERROR_INVALID_PARAMETER;
    }
    XM_IMU_Calibration_Data_For_Applying imu;
    XM_IMU_Calibration_Data_For_Applying incl;
    int idx[3];
    XM_Error_Type rc = xmUnpackBoth(passport, config, true, imu, incl, idx);
    if (rc < 0) {
        return rc;
    }
    const XM_IMU_Thermo_Model* models[3] = {&imu.modelA, &imu.modelB, &incl.modelB};
    const double(*matrices[3])[3] = {imu.matrixA, imu.matrixB, incl.matrixB};
    double identity[3][3];
    XM_Set_Identity_Matrix_3x3(identity);
    for (int s = 0; s < 3; ++s) {
        XM_IMU_Calibr_Data& r = records[idx[s]];
        r = XM_IMU_Calibr_Data();
        std::memcpy(r.c0, models[s]->c0, sizeof r.c0);
        std::memcpy(r.c1, models[s]->c1, sizeof r.c1);
        r.lowerBound = models[s]->lowerBound;
        r.upperBound = models[s]->upperBound;
        // Back to the deviation form that the stage writers take: 1.02 on the diagonal becomes
        // 0.02, and an identity matrix becomes zero, which makes hasMatrix 0 below.
        XM_Subtract_Matrices_3x3(r.matrix, matrices[s], identity);
        if (s == 0) {
            XM_Copy_Matrix_3x3(r.sensitivity, imu.sensitivityA);
        }
        r.sensitivitySource = -1;
        bool bias = false;
        for (int a = 0; a < 3; ++a) {
            // One nonzero constant or linear coefficient on any axis is enough to mark the bias
            // model as present.
            bias = bias || r.c0[a] != 0.0 || r.c1[a] != 0.0;
        }
        r.hasBiasModel = bias ? 1 : 0;
        r.hasMatrix = XM_Is_Matrix_3x3_Zero(r.matrix) ? 0 : 1;
    }
    return XM_OK;
}

// Unlike the conversion to records, this one leaves values per second, as stored. Either output
// may be null if only the other is wanted; both are indexed in board sensor order.
XM_Error_Type XM_Convert_Binary_Passport_To_Structures_For_Applying(XM_IMU_Thermo_Model* models,
                                                                     double (*matrices)[3][3], const void* passport,
                                                                     const XM_IMU_Board_Config* config) {
    if (passport == nullptr || config == nullptr) {
        return XM_ERROR_INVALID_PARAMETER;
    }
    XM_IMU_Calibration_Data_For_Applying imu;
    XM_IMU_Calibration_Data_For_Applying incl;
    int idx[3];
    XM_Error_Type rc = xmUnpackBoth(passport, config, false, imu, incl, idx);
    if (rc < 0) {
        return rc;
    }
    const XM_IMU_Thermo_Model* m[3] = {&imu.modelA, &imu.modelB, &incl.modelB};
    const double(*mx[3])[3] = {imu.matrixA, imu.matrixB, incl.matrixB};
    double identity[3][3];
    XM_Set_Identity_Matrix_3x3(identity);
    for (int s = 0; s < 3; ++s) {
        if (models != nullptr) {
            models[idx[s]] = *m[s];
        }
        if (matrices != nullptr) {
            XM_Subtract_Matrices_3x3(matrices[idx[s]], mx[s], identity);
        }
    }
    return XM_OK;
}

XM_Error_Type XM_Convert_Bias_0_Corrections_From_Internal_Format(double out[3], const double (*biases)[3],
                                                                  const XM_IMU_Board_Config* config,
                                                                  std::uint32_t kind, bool scale) {
    if (out == nullptr || biases == nullptr || config == nullptr) {
        return XM_ERROR_INVALID_PARAMETER;
    }
    const int i = XM_IMU_Config__Find_Sensor_Index(config, kind);
    if (i < 0) {
        return XM_ERROR_NOT_FOUND;
    }
    for (int a = 0; a < 3; ++a) {
        // Per sample to per second: 0.002 at 100 Hz gives 0.2.
        out[a] = scale ? biases[i][a] * config->outputDataRate : biases[i][a];
    }
    return XM_OK;
}

// The sensor kind plays no part, as one output rate serves the whole board. A zero rate is refused
// only when scale is set, because only then is it a divisor.
XM_Error_Type XM_Convert_Bias_0_Corrections_To_Internal_Format(double out[3], const double in[3],
                                                                const XM_IMU_Board_Config* config, std::uint32_t,
                                                                bool scale) {
    if (out == nullptr || in == nullptr || config == nullptr || (scale && config->outputDataRate == 0)) {
        return XM_ERROR_INVALID_PARAMETER;
    }
    for (int a = 0; a < 3; ++a) {
        out[a] = scale ? in[a] / config->outputDataRate : in[a];
    }
    return XM_OK;
}

// Same division as the conversion to internal format, but with a rate given by the caller, so no
// board configuration is needed.
XM_Error_Type XM_Convert_Bias_0_Corrections_For_Applying(double out[3], const double in[3], bool scale, double rate) {
    if (out == nullptr || in == nullptr || (scale && rate == 0.0)) {
        return XM_ERROR_INVALID_PARAMETER;
    }
    for (int a = 0; a < 3; ++a) {
        out[a] = scale ? in[a] / rate : in[a];
    }
    return XM_OK;
}
