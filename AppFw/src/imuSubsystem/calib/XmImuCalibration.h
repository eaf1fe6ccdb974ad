#pragma once

#include <cstdint>

// The calling side of the IMU library's calibration core. Until that library runs here, these
// answer as it does right after start: no procedure launched, the default configuration, an empty
// ("new") passport of 954 zero bytes and no user biases.

enum XMImuSensorType : int { XM_IMU_SENSOR_GYRO = 0, XM_IMU_SENSOR_ACCL = 1, XM_IMU_SENSOR_INCL = 2 };
enum XMImuCalibMode : int { XM_IMU_CALIB_MODE_TEMP = 0 };
enum XMImuCalibPspInitMode : int { XM_IMU_CALIB_PSP_INIT_NEW = 0 };
enum XM_IMU_Board_Type : int { XM_IMU_BOARD_TYPE_0 = 0 };

struct XMImuCalibEngineConfig {
    struct XMCalibDate {
        std::uint8_t day = 1;
        std::uint8_t month = 1;
        std::uint16_t year = 2000;
    };
    struct XMCalibTime {
        std::uint8_t hour = 12;
        std::uint8_t minute = 0;
        std::uint8_t second = 0;
    };
    XMImuCalibMode mode = XM_IMU_CALIB_MODE_TEMP;
    float latitude = 0.0f;
    float altitude = 0.0f;
    double rotationAngle = 360.0;
    XMCalibDate date;
    XMCalibTime time;
};

int xm_imu_calibration__get_calib_proc_state();
const char* xm_imu_calibration__get_calib_proc_error_description();
void xm_imu_calibration__get_calib_engine_cfg_copy(XMImuCalibEngineConfig* config);
int xm_imu_calibration__get_imu_calib_psp_init_mode();
unsigned int xm_imu_calibration__provide_copy_of_calib_psp(void* buffer, unsigned int size);
bool xm_imu_calibration__get_user_calibrated_biases_for_sensor(XMImuSensorType sensor, double* biases);
int XM_Get_IMU_Calibration_Passport_Size(XM_IMU_Board_Type board);
