/*
 * Converts the engine configuration to and from a fixed 708-byte block, guards that block with a
 * CRC and a version string, and prints it. Tables of stored fields drive both conversions, while
 * the printout writes the encoder and odometer channels partly by hand. The free functions at the
 * end share one block and one configuration copy: collecting goes engine, copy, block, storage,
 * and applying runs the other way. Applying needs a valid block, so the block must be filled
 * first.
 */
#include "imuSubsystem/ane/xmximucfgsettings.h"

#include <cstddef>
#include <cstring>
#include <string>

#include "imuSubsystem/tools/rbuf.h"
#include "imuSubsystem/tools/xmhost.h"
#include "imuSubsystem/tools/xmlog.h"

namespace {

constexpr double kStoreR2D = 57.29577951308232;

// Also fixes the type on the configuration side: F32 is a four-byte float paired with a double, U8
// one byte paired with a 32-bit integer. Another member type would be accessed at the wrong width.
enum class Kind { F32, U8 };

// One stored field: where it lies in the block and in XIMUCFG, and how it prints.
struct StoredField {
    int offset;
    int count;
    Kind kind;
    std::size_t cfgOffset;
    const char* label;
    const char* unit;     // with its brackets, or ""
    const char* fmt;      // scalar value or vector element
    // Has to divide count, because the printout works out count / rowLength rows and would leave a
    // remainder out.
    int rowLength;        // > 0: printed as rows of this length
    bool degrees;
};

// Offsets are written by hand and must neither overlap nor reach 696, where the week and time
// begin. A three-element float field at 52 takes bytes 52 to 63, so the next one starts at 64.
// They are part of the stored format: moving one makes blocks saved earlier decode differently
// unless kVersion changes as well, since isValid compares it.
#define XM_F(off, n, member, label, unit, fmt, rows, deg) \
    StoredField { off, n, Kind::F32, offsetof(XIMUCFG, member), label, unit, fmt, rows, deg }
#define XM_B(off, n, member, label) \
    StoredField { off, n, Kind::U8, offsetof(XIMUCFG, member), label, "", "%d", 0, false }

// Sections printed generically, in block order.
const StoredField kImuFields[] = {
    XM_F(20, 1, imuParams.imudt, "imu_dt", "[s]", "%.3f", 0, false),
    XM_F(24, 1, imuParams.delay, "imu_delay", "[s]", "%.3f", 0, false),
    XM_F(28, 1, imuParams.tau_acc, "imuAccTau", "[s]", "%.3f", 0, false),
    XM_F(32, 1, imuParams.tau_gyro, "imuGyroTau", "[s]", "%.3f", 0, false),
    XM_F(36, 1, imuParams.accBiasNoise, "imuAccBiasNoise", "[mpss]", "%.9f", 0, false),
    XM_F(40, 1, imuParams.gyroBiasNoise, "imuGyroBiasNoise", "[dps]", "%.9f", 0, true),
    XM_F(44, 1, imuParams.accNoise, "imuAccNoise", "[mpss/sqrt(Hz)]", "%.9f", 0, false),
    XM_F(48, 1, imuParams.gyroNoise, "imuGyroNoise", "[dps/sqrt(Hz)]", "%.9f", 0, true),
    XM_F(52, 3, imuParams.accBias, "imuAccBias", "[mpss]", "%.3f ", 0, false),
    XM_F(64, 3, imuParams.gyroBias, "imuGyroBias", "[dps]", "%.3f ", 0, true),
    XM_F(76, 3, imuParams.accScale, "imuAccSF", "", "%.3f ", 0, false),
    XM_F(88, 3, imuParams.gyroScale, "imuGyroSF", "", "%.3f ", 0, false),
    XM_F(100, 12, imuParams.accThermoModelCoefs, "imuAccThermoModelCoefs", "", "% 012.11f ", 4, false),
    XM_F(148, 12, imuParams.gyroThermoModelCoefs, "imuGyroThermoModelCoefs", "", "% 012.11f ", 4, false),
    XM_F(196, 1, imuParams.thermoModelsMinTemperature, "imuThermoModelsMinTemperature", "", "%.3f", 0, false),
    XM_F(200, 1, imuParams.thermoModelsMaxTemperature, "imuThermoModelsMaxTemperature", "", "%.3f", 0, false),
    XM_F(204, 9, imuParams.DCM_AccMisalign, "dcm_AccMisalign", "", "% 05.4f ", 3, false),
    XM_F(240, 9, imuParams.DCM_GyroMisalign, "dcm_GyroMisalign", "", "% 05.4f ", 3, false),
    XM_F(276, 9, imuParams.DCM_ImuMF2ImuBF, "dcm_ImuMF2ImuBF", "", "% 04.3f ", 3, false),
    XM_F(312, 9, imuParams.DCM_ImuBF2VehicleBF, "dcm_imuBF2VehicleBF", "", "% 04.3f ", 3, false),
    XM_F(348, 3, imuParams.gps_imu, "gps_imu_leverarm", "[m]", "%.4f ", 0, false),
    XM_B(360, 1, imuParams.accAndGyroBiasesCalibratedFlag, "accAndGyroBiasesCalibratedFlag"),
    XM_B(361, 1, imuParams.shouldApplyThermoModelsCoefsFlag, "shouldApplyImuThermoModelsCoefsFlag"),
};
const StoredField kInclFields[] = {
    XM_F(364, 1, inclinometerParams.dt, "incl_dt", "[s]", "%.3f", 0, false),
    XM_F(368, 1, inclinometerParams.delay, "incl_delay", "[s]", "%.3f", 0, false),
    XM_F(372, 3, inclinometerParams.bias, "inclBias", "[mpss]", "%.3f ", 0, false),
    XM_F(384, 12, inclinometerParams.thermoModelCoefs, "inclThermoModelCoefs", "", "% 012.11f ", 4, false),
    XM_F(432, 1, inclinometerParams.thermoModelMinTemperature, "inclThermoModelsMinTemperature", "", "%.3f", 0,
         false),
    XM_F(436, 1, inclinometerParams.thermoModelMaxTemperature, "inclThermoModelsMaxTemperature", "", "%.3f", 0,
         false),
    XM_F(440, 9, inclinometerParams.DCM_Misalign, "dcm_InclMisalign", "", "% 05.4f ", 3, false),
    XM_F(476, 9, inclinometerParams.DCM_MF2BF, "dcm_InclMF2InclBF", "", "% 04.3f ", 3, false),
    XM_B(512, 1, inclinometerParams.biasValidFlag, "inclBiasValidFlag"),
    XM_B(513, 1, inclinometerParams.shouldApplyThermoModelCoefsFlag, "inclShouldApplyThermoModelsCoefsFlag"),
};
// The flags end at 517 and the angles start at 520, on a multiple of four. The two bytes between
// belong to no field but still count in the CRC.
const StoredField kVhdFields[] = {
    XM_B(514, 1, visorParams.visorEnabledFlag, "vhdEnabledFlag"),
    XM_B(515, 1, visorParams.visorIsUsedFlag, "vhdIsUsedFlag"),
    XM_B(516, 1, visorParams.visorZsfEstIsUsedFlag, "vhdZsfEstIsUsedFlag"),
    XM_B(517, 1, visorParams.visorCalibrated, "vhdCalibratedFlag"),
    XM_F(520, 1, visorParams.fi1, "vhdCalibrationAngles[0]", "[deg]", "%.3f", 0, true),
    XM_F(524, 1, visorParams.fi2, "vhdCalibrationAngles[1]", "[deg]", "%.3f", 0, true),
};
// Encoder and odometer-velocity sections: printed flags first, then per channel.
const StoredField kEncFields[] = {
    XM_F(528, 4, odomEncodersParams.encoderWheelRadius_m, "encodersWheelRadiuses", "[m]", "%5.3f", 0, false),
    XM_F(544, 4, odomEncodersParams.encoderTicksPerRevolution, "encodersTicksPerRevolution", "", "%9.3f", 0,
         false),
    XM_F(560, 12, odomEncodersParams.encoder_imu_BF, "encoders_imu_BF_leverarms", "[m]", "%5.3f ", 0, false),
    XM_F(608, 1, odomEncodersParams.dt_sec, "encoders_dt", "[s]", "%.3f", 0, false),
    XM_F(612, 1, odomEncodersParams.delay, "encoders_delay", "[s]", "%.3f", 0, false),
    XM_B(616, 4, odomEncodersParams.encoderEnabledFlags, "encodersEnabledFlags"),
    XM_B(620, 1, odomEncodersParams.encoderIsUsedFlag, "encodersAreUsedFlag"),
    XM_B(621, 4, odomEncodersParams.encoderDataIsUnsignedFlags, "encodersDataIsUnsignedFlags"),
};
// print() reaches into this table and kEncFields by index, with the flags at 5 to 7, so a row
// added in the middle or moved would print under the wrong heading.
const StoredField kVeloFields[] = {
    XM_F(628, 1, odomVeloParams.veloBaseShift, "odomVeloBaseShift", "", "%5.3f", 0, false),
    XM_F(632, 1, odomVeloParams.veloBaseSF, "odomVeloBaseSF", "", "%5.3f", 0, false),
    XM_F(636, 3, odomVeloParams.velo_imu_BF, "odvelo_imu_BF_leverarms", "[m]", "%5.3f ", 0, false),
    XM_F(648, 1, odomVeloParams.dt_sec, "odomVelo_dt", "[s]", "%.3f", 0, false),
    XM_F(652, 1, odomVeloParams.delay, "odomVelo_delay", "[s]", "%.3f", 0, false),
    XM_B(656, 1, odomVeloParams.veloEnabledFlags, "odomVeloEnabledFlags"),
    XM_B(657, 1, odomVeloParams.veloIsUsedFlag, "odomVeloIsUsedFlag"),
    XM_B(658, 1, odomVeloParams.veloDataIsUnsignedFlags, "odomVeloDataIsUnsignedFlags"),
};
const StoredField kP0Fields[] = {
    XM_F(660, 3, p0.P0_accBias, "p0_accBiasRms", "[mpss]", "%5.4f ", 0, false),
    XM_F(672, 3, p0.P0_gyroBias, "p0_gyroBiasRms", "[dps]", "%5.4f ", 0, true),
};
const StoredField kAlgFields[] = {
    XM_B(684, 1, algParams.useAccBiasFromConfig, "useAccBiasFromConfig"),
    XM_B(685, 1, algParams.useGyroBiasFromConfig, "useGyroBiasFromConfig"),
    XM_F(688, 1, algParams.maxDeadReckonNavTime, "maxDeadReckonNavTime", "[s]", "%.1f", 0, false),
    XM_B(692, 1, algParams.prestartImuBiasEstMode, "prestartImuBiasEstMode"),
    XM_B(693, 1, algParams.shouldUseOnlyRtkFixedForPosCorrFlag, "shouldUseOnlyRtkFixedForPosCorrFlag"),
    XM_B(694, 1, algParams.shouldCalcIntegratedSolutionAtImuRateFlag, "shouldCalcIntegratedSolutionAtImuRateFlag"),
    XM_B(695, 1, algParams.dynamicAzimuthAlignmentMode, "dynamicAzimuthAlignmentMode"),
};

#undef XM_F
#undef XM_B

template <std::size_t N>
constexpr int countOf(const StoredField (&)[N]) {
    return static_cast<int>(N);
}

struct Section {
    const StoredField* fields;
    int count;
};

// Both conversions walk all sections, whatever their order, but print() addresses them by
// position: 0, 1, 2, 5 and 6 are printed whole, 3 and 4 piece by piece.
const Section kSections[] = {{kImuFields, countOf(kImuFields)},   {kInclFields, countOf(kInclFields)},
                             {kVhdFields, countOf(kVhdFields)},   {kEncFields, countOf(kEncFields)},
                             {kVeloFields, countOf(kVeloFields)}, {kP0Fields, countOf(kP0Fields)},
                             {kAlgFields, countOf(kAlgFields)}};

// Week and time lie outside the tables: a collect stamps them, print() shows them, and filling a
// configuration leaves them aside.
constexpr int kGpsWeekOffset = 696;
constexpr int kGpsTimeOffset = 700;

void putU16(unsigned char* b, int off, std::uint16_t v) {
    b[off] = static_cast<unsigned char>(v & 0xFF);
    b[off + 1] = static_cast<unsigned char>(v >> 8);
}

// Each byte is widened before the shift, because a plain int would be shifted into its sign bit
// when the top byte is 0x80 or more.
std::uint32_t getU32(const unsigned char* b, int off) {
    return static_cast<std::uint32_t>(b[off]) | (static_cast<std::uint32_t>(b[off + 1]) << 8) |
           (static_cast<std::uint32_t>(b[off + 2]) << 16) | (static_cast<std::uint32_t>(b[off + 3]) << 24);
}

void putU32(unsigned char* b, int off, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        b[off + i] = static_cast<unsigned char>((v >> (8 * i)) & 0xFF);
    }
}

float getF32(const unsigned char* b, int off) {
    const std::uint32_t u = getU32(b, off);
    float f;
    std::memcpy(&f, &u, sizeof(f));
    return f;
}

void putF32(unsigned char* b, int off, float f) {
    std::uint32_t u;
    std::memcpy(&u, &f, sizeof(u));
    putU32(b, off, u);
}

// Nothing checks the type here; the Kind of the field is the only guide, so call this for F32
// entries and intsOf for U8 entries.
double* doublesOf(XIMUCFG& cfg, const StoredField& f) {
    return reinterpret_cast<double*>(reinterpret_cast<unsigned char*>(&cfg) + f.cfgOffset);
}
const double* doublesOf(const XIMUCFG& cfg, const StoredField& f) {
    return reinterpret_cast<const double*>(reinterpret_cast<const unsigned char*>(&cfg) + f.cfgOffset);
}
std::int32_t* intsOf(XIMUCFG& cfg, const StoredField& f) {
    return reinterpret_cast<std::int32_t*>(reinterpret_cast<unsigned char*>(&cfg) + f.cfgOffset);
}
const std::int32_t* intsOf(const XIMUCFG& cfg, const StoredField& f) {
    return reinterpret_cast<const std::int32_t*>(reinterpret_cast<const unsigned char*>(&cfg) + f.cfgOffset);
}

void blockLog(const std::string& text) { XmLogger::information(text); }

// For instance 0.5 stored in a field marked as degrees comes back as 28.648, and the same number
// in another float field as 0.5.
double printedValue(const unsigned char* b, const StoredField& f, int i) {
    if (f.kind == Kind::U8) {
        return b[f.offset + i];
    }
    const double v = getF32(b, f.offset + 4 * i);
    return f.degrees ? v * kStoreR2D : v;
}

void printField(const unsigned char* b, const StoredField& f) {
    const std::string unit = f.unit[0] != '\0' ? std::string(" ") + f.unit : std::string();
    if (f.rowLength > 0) {
        blockLog(format_string("\t%s:\n", f.label));
        for (int r = 0; r < f.count / f.rowLength; ++r) {
            blockLog("\t  [ ");
            for (int c = 0; c < f.rowLength; ++c) {
                blockLog(format_string(f.fmt, printedValue(b, f, r * f.rowLength + c)));
            }
            blockLog(" ]\n");
        }
        return;
    }
    if (f.count > 1) {
        blockLog(format_string("\t%s%s = [ ", f.label, unit.c_str()));
        for (int i = 0; i < f.count; ++i) {
            // Bytes go to the %d directly as integers, since printedValue returns a double, which
            // %d can't take.
            if (f.kind == Kind::U8) {
                blockLog(format_string("%d ", b[f.offset + i]));
            } else {
                blockLog(format_string(f.fmt, printedValue(b, f, i)));
            }
        }
        blockLog("]\n");
        return;
    }
    if (f.kind == Kind::U8) {
        blockLog(format_string("\t%s = %d\n", f.label, b[f.offset]));
    } else {
        // The format is assembled at run time, so for imu_dt it becomes "\t%s = %.3f [s]\n". The
        // unit ends up inside it and must not contain a percent sign.
        blockLog(format_string((std::string("\t%s = ") + f.fmt + unit + "\n").c_str(), f.label,
                               printedValue(b, f, 0)));
    }
}

void printSection(const unsigned char* b, const char* header, const Section& s) {
    blockLog(header);
    for (int i = 0; i < s.count; ++i) {
        printField(b, s.fields[i]);
    }
}

}  // namespace

// Leaves a block that has the magic but fails validation: the stored CRC is one less than the
// right one. If the right value is 0, the cast turns -1 into 65535, which still differs.
void XMXimuCfgSettings::init() {
    std::memset(_b, 0, sizeof(_b));
    std::memcpy(_b, "HVCI", 4);
    putU16(_b, kCrcOffset, static_cast<std::uint16_t>(calcChecksum() - 1));
}

void XMXimuCfgSettings::initWithData(const void* data) { std::memcpy(_b, data, sizeof(_b)); }

// Covers bytes 0 to 703 and stops before the CRC itself, so storing the result doesn't change it.
std::uint16_t XMXimuCfgSettings::calcChecksum() const { return CRC2::crc16(0, _b, kCrcOffset); }

std::uint16_t XMXimuCfgSettings::storedCrc() const {
    return static_cast<std::uint16_t>(_b[kCrcOffset] | (_b[kCrcOffset + 1] << 8));
}

bool XMXimuCfgSettings::isValid() const {
    const char* version = reinterpret_cast<const char*>(_b + 4);
    // The length test comes before strcmp, which would otherwise run past the 16-byte version
    // field if it held no terminator. The match must be exact, so a block with another version is
    // refused, not converted.
    return calcChecksum() == storedCrc() && strnlen(version, 16) < 16 && std::strcmp(version, kVersion) == 0;
}

// Overwrites only the members named in the tables and leaves the rest of cfg as the caller set it,
// which is why the callers below load defaults first. An invalid block changes nothing.
bool XMXimuCfgSettings::fillXimuCfgWithSettings(XIMUCFG& cfg) const {
    if (!isValid()) {
        XmLogger::information("XMXimuCfgSettings || Settings are not valid. Can not fill cfg!\n");
        return false;
    }
    for (const Section& s : kSections) {
        for (int k = 0; k < s.count; ++k) {
            const StoredField& f = s.fields[k];
            for (int i = 0; i < f.count; ++i) {
                if (f.kind == Kind::F32) {
                    doublesOf(cfg, f)[i] = static_cast<double>(getF32(_b, f.offset + 4 * i));
                } else {
                    intsOf(cfg, f)[i] = _b[f.offset + i];
                }
            }
        }
    }
    return true;
}

// Clears the block first so that gaps and the rest of the version field hold zeros; the same
// configuration, week and time then give the same bytes and CRC.
bool XMXimuCfgSettings::fillSettingsWithXimuCfg(const XIMUCFG& cfg) {
    std::memset(_b, 0, sizeof(_b));
    std::memcpy(_b, "HVCI", 4);
    std::memcpy(_b + 4, kVersion, std::strlen(kVersion) + 1);
    for (const Section& s : kSections) {
        for (int k = 0; k < s.count; ++k) {
            const StoredField& f = s.fields[k];
            for (int i = 0; i < f.count; ++i) {
                if (f.kind == Kind::F32) {
                    // Narrowing to float keeps about seven significant digits, so a double such as
                    // 0.1 comes back from the block as 0.10000000149.
                    putF32(_b, f.offset + 4 * i, static_cast<float>(doublesOf(cfg, f)[i]));
                } else {
                    // Only the low byte is kept: 1 stays 1, but -1 comes back as 255.
                    _b[f.offset + i] = static_cast<unsigned char>(intsOf(cfg, f)[i] & 0xFF);
                }
            }
        }
    }
    putU32(_b, kGpsTimeOffset, xmGetTime());
    putU16(_b, kGpsWeekOffset, static_cast<std::uint16_t>(xmGetWeekDayReq()));
    // Has to be last, since the CRC covers the week and time written just above.
    putU16(_b, kCrcOffset, calcChecksum());
    return true;
}

void XMXimuCfgSettings::print() const {
    blockLog("\n========================================\n");
    blockLog("============ XIMU CFG SETTINGS ==========\n");
    blockLog("\nHEADER & VERSION  =============\n");
    blockLog(format_string("\thdr = %c%c%c%c\n", _b[0], _b[1], _b[2], _b[3]));
    char version[17] = {};
    std::memcpy(version, _b + 4, 16);
    blockLog(format_string("\tversion = %s\n", version));
    printSection(_b, "\nIMU params ====================\n", kSections[0]);
    printSection(_b, "\nInclinometer params ==========\n", kSections[1]);
    printSection(_b, "\nVhd params ====================\n", kSections[2]);

    blockLog("\nEncoders params ====================\n");
    for (int k = 5; k < 8; ++k) {
        printField(_b, kEncFields[k]);
    }
    for (int ch = 0; ch < 4; ++ch) {
        blockLog(format_string("\n\tEncoders channel %d params:\n", ch));
        blockLog(format_string("\t  encodersWheelRadiuses = %5.3f [m]\n", getF32(_b, 528 + 4 * ch)));
        blockLog(format_string("\t  encodersTicksPerRevolution = %9.3f\n", getF32(_b, 544 + 4 * ch)));
        blockLog("\t  encoders_imu_BF_leverarms [m] = [ ");
        for (int i = 0; i < 3; ++i) {
            // Lever arms are stored as three floats per channel: channel 2, axis 1 is at 560 + 24
            // + 4 = 588.
            blockLog(format_string("%5.3f ", getF32(_b, 560 + 12 * ch + 4 * i)));
        }
        blockLog("]\n");
    }
    printField(_b, kEncFields[3]);
    printField(_b, kEncFields[4]);

    blockLog("\nOdom velo params ==================\n");
    for (int k = 5; k < 8; ++k) {
        printField(_b, kVeloFields[k]);
    }
    blockLog(format_string("\n\tOdom velo channel %d params:\n", 0));
    blockLog(format_string("\t  odomVeloBaseShift = %5.3f\n", getF32(_b, 628)));
    blockLog(format_string("\t  odomVeloBaseSF = %5.3f\n", getF32(_b, 632)));
    printField(_b, kVeloFields[2]);
    printField(_b, kVeloFields[3]);
    printField(_b, kVeloFields[4]);

    printSection(_b, "\nP0 Params ====================\n", kSections[5]);
    printSection(_b, "\nAlg params ====================\n", kSections[6]);
    blockLog("\nOther params ====================\n");
    // The cast to 16 bits brings back the sign: stored FF FF prints as -1, not 65535.
    blockLog(format_string("\tgpsWeek = %d\n", static_cast<int>(static_cast<std::int16_t>(_b[kGpsWeekOffset] |
                                                                                          (_b[kGpsWeekOffset + 1] << 8)))));
    blockLog(format_string("\tgpsTime = %d [ms]\n", static_cast<int>(getU32(_b, kGpsTimeOffset))));
    blockLog(format_string("\tcrc = %d\n", static_cast<int>(storedCrc())));
    blockLog("\n========================================\n");
    blockLog("========================================\n\n");
}

namespace {

// Built on first use and returned by reference, so all functions below see the same block, and a
// change made through ximuCfgSettingsBlock shows in the next apply.
XMXimuCfgSettings& moduleBlock() {
    static XMXimuCfgSettings block;
    return block;
}

XIMUCFG& moduleCopy() {
    static XIMUCFG copy;
    return copy;
}

}  // namespace

XMXimuCfgSettings& ximuCfgSettingsBlock() { return moduleBlock(); }

bool ximuCfgSettingsInit() {
    moduleBlock().init();
    moduleCopy().setDefault();
    ximu_fmw_cfg_settings_init();
    return true;
}

// Replaces the shared block, so settings collected but not saved are lost; with the read hook
// below it is left invalid and the result is false.
bool ximuCfgSettingsLoad() { return ximu_fmw_cfg_settings_read(moduleBlock()); }

// Defaults go in first because some members, such as algParams.s2ts, are not in the block. The
// engine gets the copy only if the block was valid; otherwise the copy is left at its defaults.
bool ximuCfgSettingsApply() {
    ximufmwlib_SetProvidedConfigToDefault(moduleCopy());
    const bool r = moduleBlock().fillXimuCfgWithSettings(moduleCopy());
    if (r) {
        ximufmwlib_ApplyConfig(moduleCopy());
    }
    return r;
}

// The read result doesn't stop the apply: what decides is whether the block is valid afterwards.
// True therefore means both read and applied, while false can also mean that a valid block was
// applied although the read reported failure.
bool ximuCfgSettingsLoadAndApply() {
    const bool rd = ximu_fmw_cfg_settings_read(moduleBlock());
    ximufmwlib_SetProvidedConfigToDefault(moduleCopy());
    if (!moduleBlock().fillXimuCfgWithSettings(moduleCopy())) {
        return false;
    }
    ximufmwlib_ApplyConfig(moduleCopy());
    return rd;
}

bool ximuCfgSettingsCollect() {
    ximufmwlib_GetCopyOfConfig(moduleCopy());
    return moduleBlock().fillSettingsWithXimuCfg(moduleCopy());
}

bool ximuCfgSettingsSave() { return ximu_fmw_cfg_settings_write(moduleBlock()); }

// Both steps run before the results are combined, so a failed write leaves a valid collected block
// in memory that can still be applied.
bool ximuCfgSettingsCollectAndSave() {
    ximufmwlib_GetCopyOfConfig(moduleCopy());
    const bool f = moduleBlock().fillSettingsWithXimuCfg(moduleCopy());
    const bool w = ximu_fmw_cfg_settings_write(moduleBlock());
    return f && w;
}

void ximu_fmw_cfg_settings_init() {}
// Resets the block before reporting failure, so a caller that ignores the result still finds a
// block that isValid refuses.
bool ximu_fmw_cfg_settings_read(XMXimuCfgSettings& s) {
    s.init();
    return false;
}
bool ximu_fmw_cfg_settings_write(const XMXimuCfgSettings&) { return false; }
