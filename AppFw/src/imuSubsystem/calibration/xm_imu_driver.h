#pragma once

#include "imuSubsystem/calibration/xm_error.h"

#include <cstdint>

// Sensor kinds of the board configuration.
enum XM_Sensor : std::uint32_t {
    XM_SENSOR_ACCELEROMETER = 0,
    XM_SENSOR_GYROSCOPE = 1,
    XM_SENSOR_INCLINOMETER = 2,
};

// Supported sensor chips; any other value selects the template record.
enum XM_IMU_Device : std::uint32_t {
    XM_IMU_DEVICE_MURATA_SCHA63T = 0,
    XM_IMU_DEVICE_MURATA_SCL3300 = 1,
    XM_IMU_DEVICE_BOSCH_BMX160 = 2,
    XM_IMU_DEVICE_BOSCH_BMI088 = 3,
};

struct XM_Sensor_Driver;
using XM_Sensor_Convert_Function = double (*)(const XM_Sensor_Driver* driver, double value);

struct XM_Sensor_Conversion_Pair {
    XM_Sensor_Convert_Function toPhysical;
    XM_Sensor_Convert_Function toRaw;
};

struct XM_Accelerometer_Driver_Part {
    std::uint8_t present;
    std::uint32_t summedSamples;  // chip samples summed into one output sample
    XM_Sensor_Conversion_Pair convert;
    double gravity;      // m/s^2 per g of the sensitivity
    double sensitivity;  // counts per g
    double convertorFactor;
};

struct XM_Gyroscope_Driver_Part {
    std::uint8_t present;
    std::uint32_t summedSamples;
    XM_Sensor_Conversion_Pair convert;
    std::uint8_t sensitivityInDegrees;
    double sensitivity;  // counts per degree (or radian) per second
    double convertorFactor;
};

// One sensor chip: how raw counts become per-sample increments and degrees Celsius.
struct XM_Sensor_Driver {
    std::uint32_t outputRate;  // Hz
    XM_Sensor_Conversion_Pair temperature;
    double temperatureOffset;   // Celsius
    double temperatureDivisor;  // counts per kelvin
    XM_Accelerometer_Driver_Part accelerometer;
    XM_Gyroscope_Driver_Part gyroscope;
};

// A sensor of the board: its kind, its chip and the part of the chip that belongs to the kind
// (the gyroscope part for gyroscopes, the accelerometer part otherwise).
struct XM_IMU_Board_Sensor {
    std::uint32_t kind;
    XM_Sensor_Driver* driver;
    XM_Accelerometer_Driver_Part* accelerometerPart;
    XM_Gyroscope_Driver_Part* gyroscopePart;
};

constexpr unsigned int XM_IMU_BOARD_MAX_SENSORS = 3;

struct XM_IMU_Board_Config {
    std::uint32_t numberOfSensors;
    std::uint32_t outputDataRate;  // Hz
    XM_IMU_Board_Sensor sensors[XM_IMU_BOARD_MAX_SENSORS];
};

XM_Error_Type XM_IMU_Driver__Init();
XM_Sensor_Driver* XM_IMU_Driver__Select(std::uint32_t device);
unsigned int XM_IMU_Driver__Get_Number_Of_Internal_Sensors(const XM_Sensor_Driver* driver);

XM_Error_Type XM_BMI088__Init_Driver(const XM_Sensor_Driver* templ, unsigned int accMode, unsigned int gyroMode);
XM_Error_Type XM_BMX160__Init_Driver(const XM_Sensor_Driver* templ);
XM_Error_Type XM_Murata_SCHA63T__Init_Driver(const XM_Sensor_Driver* templ);
XM_Error_Type XM_Murata_SCL3300__Init_Driver(const XM_Sensor_Driver* templ, unsigned int mode);
XM_Sensor_Driver* XM_BMI088__Get_Driver();
XM_Sensor_Driver* XM_BMX160__Get_Driver();
XM_Sensor_Driver* XM_Murata_SCHA63T__Get_Driver();
XM_Sensor_Driver* XM_Murata_SCL3300__Get_Driver();
XM_Sensor_Driver* XM_Template__Get_Driver();

void XM_Init_Accelerometer_Convertor_Factor(XM_Sensor_Driver* driver);
void XM_Init_Gyroscope_Convertor_Factor(XM_Sensor_Driver* driver);

XM_Error_Type XM_IMU_Config__Init();
XM_IMU_Board_Config* XM_IMU_Config__Get_Config();
XM_Sensor_Driver* XM_IMU_Config__Get_Sensor_Driver_Ptr(const XM_IMU_Board_Config* config, unsigned int index);
// The velocity increment that the given gravity produces over one sample of the entry's chip.
double XM_IMU_Config__Convert_G_To_Short_Integral_Value(double gravity, const XM_IMU_Board_Config* config,
                                                        unsigned int index);
// Degrees to radians for chips whose gyroscope sensitivity is given per degree.
double XM_IMU_Config__Convert_Angle(double angle, const XM_IMU_Board_Config* config, unsigned int index);
// Index of the first entry of the kind, or XM_ERROR_NOT_FOUND.
int XM_IMU_Config__Find_Sensor_Index(const XM_IMU_Board_Config* config, std::uint32_t kind);
