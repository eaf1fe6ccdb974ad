/*
 * Converts raw sensor readings to physical values and back, and ties the board's sensor slots to
 * the chip records that hold the scaling. XM_IMU_Config__Init runs first: it has the chip records
 * take their conversion functions from the template and their mode-dependent sensitivities, then
 * points each slot at its chip. The records and the board configuration are single mutable
 * objects, and the getters hand out pointers to them, so a change made through one pointer is seen
 * by every user.
 */
#include "imuSubsystem/calibration/xm_imu_driver.h"

#include <cmath>
#include <numbers>

namespace {

constexpr double kXmRadToDeg = 180.0 / std::numbers::pi;

// With divisor 8 and offset 23, a raw value of 80 gives 80 / 8 + 23 = 33 degrees.
double xmTemperatureToCelsius(const XM_Sensor_Driver* d, double raw) {
    return raw / d->temperatureDivisor + d->temperatureOffset;
}
// Undoes the offset before the scale, the reverse of the order above, and rounds to a whole count:
// 33 degrees gives 80 again.
double xmTemperatureToRaw(const XM_Sensor_Driver* d, double celsius) {
    return std::round((celsius - d->temperatureOffset) * d->temperatureDivisor);
}

// Raw counts per unit of velocity gained in one output period. For 100 outputs a second, 16 summed
// samples, 5460 counts per g and g = 9.8 it is about 891429. At 1 g the raw sum is 16 * 5460 =
// 87360, which converts to 0.098, or 9.8 / 100.
double xmAccelerometerFactor(const XM_Sensor_Driver* d) {
    const auto& a = d->accelerometer;
    return d->outputRate * static_cast<double>(a.summedSamples) * a.sensitivity / a.gravity;
}
double xmAccelerometerToIncrement(const XM_Sensor_Driver* d, double raw) { return raw / xmAccelerometerFactor(d); }
double xmAccelerometerToRaw(const XM_Sensor_Driver* d, double increment) {
    return std::round(increment * xmAccelerometerFactor(d));
}

// The same idea for angle. A sensitivity given per degree is multiplied by 180 / pi so that
// increments come out in radians. With 100 outputs, 10 summed samples and 100 counts per degree
// per second, a turn of 1 degree per second sums to 1000 and converts to about 0.0001745 rad, or
// 0.01 degree.
double xmGyroscopeFactor(const XM_Sensor_Driver* d) {
    const auto& g = d->gyroscope;
    double f = d->outputRate * static_cast<double>(g.summedSamples) * g.sensitivity;
    return g.sensitivityInDegrees != 0 ? f * kXmRadToDeg : f;
}
double xmGyroscopeToIncrement(const XM_Sensor_Driver* d, double raw) { return raw / xmGyroscopeFactor(d); }
double xmGyroscopeToRaw(const XM_Sensor_Driver* d, double increment) {
    return std::round(increment * xmGyroscopeFactor(d));
}

constexpr XM_Sensor_Conversion_Pair kXmTemperaturePair{xmTemperatureToCelsius, xmTemperatureToRaw};
constexpr XM_Sensor_Conversion_Pair kXmAccelerometerPair{xmAccelerometerToIncrement, xmAccelerometerToRaw};
constexpr XM_Sensor_Conversion_Pair kXmGyroscopePair{xmGyroscopeToIncrement, xmGyroscopeToRaw};

XM_Sensor_Driver gXmTemplateDriver{100, kXmTemperaturePair, 0.0, 1.0,
                                   {1, 10, kXmAccelerometerPair, 9.80665, 8000.0, 0.0},
                                   {1, 10, kXmGyroscopePair, 1, 100.0, 0.0}};
XM_Sensor_Driver gXmBmi088Driver{100, kXmTemperaturePair, 23.0, 8.0,
                                 {1, 16, kXmAccelerometerPair, 9.8, 5460.0, 0.0},
                                 {1, 10, kXmGyroscopePair, 1, 65.5368, 0.0}};
XM_Sensor_Driver gXmBmx160Driver{100, kXmTemperaturePair, 23.0, 500.0,
                                 {1, 16, kXmAccelerometerPair, 9.8, 8192.0, 0.0},
                                 {1, 16, kXmGyroscopePair, 1, 32.0, 0.0}};
XM_Sensor_Driver gXmScha63tDriver{100, kXmTemperaturePair, 25.0, 30.0,
                                  {1, 10, kXmAccelerometerPair, 9.8, 4905.0, 0.0},
                                  {1, 10, kXmGyroscopePair, 1, 80.0, 0.0}};
// There is no gyroscope part: its present flag is 0 and its conversion pointers are null, so check
// the flag before converting.
XM_Sensor_Driver gXmScl3300Driver{100, kXmTemperaturePair, -273.0, 18.9,
                                  {1, 16, kXmAccelerometerPair, 9.8, 6000.0, 0.0},
                                  {0, 0, {nullptr, nullptr}, 0, 0.0, 0.0}};

// The driver and part pointers stay null until XM_IMU_Config__Init fills them. The slot order must
// match the chips array there.
XM_IMU_Board_Config gXmBoardConfig{3, 100,
                                   {{XM_SENSOR_ACCELEROMETER, nullptr, nullptr, nullptr},
                                    {XM_SENSOR_GYROSCOPE, nullptr, nullptr, nullptr},
                                    {XM_SENSOR_INCLINOMETER, nullptr, nullptr, nullptr}}};

// Copies function pointers only; offsets, divisors and sensitivities remain the chip's own.
// Passing false for gyroscope keeps the null pair of a chip without one.
void xmCopyConversionPairs(XM_Sensor_Driver* d, const XM_Sensor_Driver* templ, bool gyroscope) {
    d->temperature = templ->temperature;
    d->accelerometer.convert = templ->accelerometer.convert;
    if (gyroscope) {
        d->gyroscope.convert = templ->gyroscope.convert;
    }
}

}  // namespace

XM_Error_Type XM_IMU_Driver__Init() {
    XM_Murata_SCHA63T__Init_Driver(&gXmTemplateDriver);
    XM_Murata_SCL3300__Init_Driver(&gXmTemplateDriver, 0);
    XM_BMX160__Init_Driver(&gXmTemplateDriver);
    XM_BMI088__Init_Driver(&gXmTemplateDriver, 1, 2);
    return XM_OK;
}

// An unknown device yields the template record rather than null, so a null test can't detect it.
XM_Sensor_Driver* XM_IMU_Driver__Select(std::uint32_t device) {
    switch (device) {
    case XM_IMU_DEVICE_MURATA_SCHA63T: return &gXmScha63tDriver;
    case XM_IMU_DEVICE_MURATA_SCL3300: return &gXmScl3300Driver;
    case XM_IMU_DEVICE_BOSCH_BMX160: return &gXmBmx160Driver;
    case XM_IMU_DEVICE_BOSCH_BMI088: return &gXmBmi088Driver;
    default: return &gXmTemplateDriver;
    }
}

unsigned int XM_IMU_Driver__Get_Number_Of_Internal_Sensors(const XM_Sensor_Driver* driver) {
    if (driver == nullptr) {
        return 0;
    }
    return (driver->accelerometer.present != 0 ? 1u : 0u) + (driver->gyroscope.present != 0 ? 1u : 0u);
}

// Arguments are checked before the first write, so a rejected call leaves the record as it was.
XM_Error_Type XM_BMI088__Init_Driver(const XM_Sensor_Driver* templ, unsigned int accMode, unsigned int gyroMode) {
    if (templ == nullptr || accMode > 3 || gyroMode > 4) {
        return XM_ERROR_INVALID_PARAMETER;
    }
    xmCopyConversionPairs(&gXmBmi088Driver, templ, true);
    // Each mode step halves the sensitivity: 10920, 5460, 2730, 1365. The shifts lose no bits
    // within the allowed range.
    gXmBmi088Driver.accelerometer.sensitivity = static_cast<double>(10920u >> accMode);
    // Mode 2 gives 262144 >> 2 = 65536, which scales to about 65.5368.
    gXmBmi088Driver.gyroscope.sensitivity = static_cast<double>(262144u >> gyroMode) * 1.000012231667788 / 1000.0;
    return XM_OK;
}

XM_Error_Type XM_BMX160__Init_Driver(const XM_Sensor_Driver* templ) {
    if (templ == nullptr) {
        return XM_ERROR_INVALID_PARAMETER;
    }
    xmCopyConversionPairs(&gXmBmx160Driver, templ, true);
    return XM_OK;
}

XM_Error_Type XM_Murata_SCHA63T__Init_Driver(const XM_Sensor_Driver* templ) {
    if (templ == nullptr) {
        return XM_ERROR_INVALID_PARAMETER;
    }
    xmCopyConversionPairs(&gXmScha63tDriver, templ, true);
    return XM_OK;
}

XM_Error_Type XM_Murata_SCL3300__Init_Driver(const XM_Sensor_Driver* templ, unsigned int mode) {
    if (templ == nullptr || mode > 3) {
        return XM_ERROR_INVALID_PARAMETER;
    }
    xmCopyConversionPairs(&gXmScl3300Driver, templ, false);
    // Indexed by mode, so the check above for values over 3 also keeps the access in bounds. Modes
    // 2 and 3 share one sensitivity.
    static constexpr double kSensitivity[] = {6000.0, 3000.0, 12000.0, 12000.0};
    gXmScl3300Driver.accelerometer.sensitivity = kSensitivity[mode];
    return XM_OK;
}

XM_Sensor_Driver* XM_BMI088__Get_Driver() { return &gXmBmi088Driver; }
XM_Sensor_Driver* XM_BMX160__Get_Driver() { return &gXmBmx160Driver; }
XM_Sensor_Driver* XM_Murata_SCHA63T__Get_Driver() { return &gXmScha63tDriver; }
XM_Sensor_Driver* XM_Murata_SCL3300__Get_Driver() { return &gXmScl3300Driver; }
XM_Sensor_Driver* XM_Template__Get_Driver() { return &gXmTemplateDriver; }

// Stores a snapshot of the factor. It doesn't follow later changes to rate, sample count,
// sensitivity or gravity, so call this again after one.
void XM_Init_Accelerometer_Convertor_Factor(XM_Sensor_Driver* driver) {
    if (driver != nullptr) {
        driver->accelerometer.convertorFactor = xmAccelerometerFactor(driver);
    }
}

void XM_Init_Gyroscope_Convertor_Factor(XM_Sensor_Driver* driver) {
    if (driver != nullptr) {
        driver->gyroscope.convertorFactor = xmGyroscopeFactor(driver);
    }
}

XM_Error_Type XM_IMU_Config__Init() {
    XM_Error_Type result = XM_IMU_Driver__Init();
    // Errors are negative codes; returning here leaves the slots untouched.
    if (result < 0) {
        return result;
    }
    // The accelerometer and gyroscope slots share one BMI088 record, so changing it through either
    // slot affects both.
    XM_Sensor_Driver* chips[XM_IMU_BOARD_MAX_SENSORS] = {XM_IMU_Driver__Select(XM_IMU_DEVICE_BOSCH_BMI088),
                                                         XM_IMU_Driver__Select(XM_IMU_DEVICE_BOSCH_BMI088),
                                                         XM_IMU_Driver__Select(XM_IMU_DEVICE_MURATA_SCL3300)};
    for (unsigned int i = 0; i < gXmBoardConfig.numberOfSensors && i < XM_IMU_BOARD_MAX_SENSORS; ++i) {
        XM_IMU_Board_Sensor& s = gXmBoardConfig.sensors[i];
        s.driver = chips[i];
        // Exactly one part pointer is set per slot. The inclinometer counts as an accelerometer
        // here.
        s.gyroscopePart = s.kind == XM_SENSOR_GYROSCOPE ? &chips[i]->gyroscope : nullptr;
        s.accelerometerPart = s.kind == XM_SENSOR_GYROSCOPE ? nullptr : &chips[i]->accelerometer;
    }
    return XM_OK;
}

XM_IMU_Board_Config* XM_IMU_Config__Get_Config() { return &gXmBoardConfig; }

XM_Sensor_Driver* XM_IMU_Config__Get_Sensor_Driver_Ptr(const XM_IMU_Board_Config* config, unsigned int index) {
    // The index is checked against the array capacity, not numberOfSensors, and the result is also
    // null for a slot not yet filled.
    if (config == nullptr || index >= XM_IMU_BOARD_MAX_SENSORS) {
        return nullptr;
    }
    return config->sensors[index].driver;
}

// Gravity per output period: 9.8 at 100 outputs a second gives 0.098. A missing driver or a zero
// rate gives 0.0 instead of a division by zero.
double XM_IMU_Config__Convert_G_To_Short_Integral_Value(double gravity, const XM_IMU_Board_Config* config,
                                                        unsigned int index) {
    const XM_Sensor_Driver* d = XM_IMU_Config__Get_Sensor_Driver_Ptr(config, index);
    return d != nullptr && d->outputRate != 0 ? gravity / d->outputRate : 0.0;
}

// Converts to radians only if the chip's sensitivity is per degree, matching xmGyroscopeFactor: 90
// becomes about 1.5708. Without a driver the angle comes back unchanged.
double XM_IMU_Config__Convert_Angle(double angle, const XM_IMU_Board_Config* config, unsigned int index) {
    const XM_Sensor_Driver* d = XM_IMU_Config__Get_Sensor_Driver_Ptr(config, index);
    return d != nullptr && d->gyroscope.sensitivityInDegrees != 0 ? angle * std::numbers::pi / 180.0 : angle;
}

// Returns the first slot of that kind, so a duplicate further on is not reached. The result is
// signed to carry the error code: test it before using it as an index.
int XM_IMU_Config__Find_Sensor_Index(const XM_IMU_Board_Config* config, std::uint32_t kind) {
    if (config == nullptr) {
        return XM_ERROR_NOT_FOUND;
    }
    for (unsigned int i = 0; i < config->numberOfSensors && i < XM_IMU_BOARD_MAX_SENSORS; ++i) {
        if (config->sensors[i].kind == kind) {
            return static_cast<int>(i);
        }
    }
    return XM_ERROR_NOT_FOUND;
}
