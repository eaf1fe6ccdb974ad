#include "imuSubsystem/calib/XmImuCalibration.h"

#include <cstring>

namespace {
constexpr unsigned int kPassportSize = 954;
}

int xm_imu_calibration__get_calib_proc_state() { return 0; }

const char* xm_imu_calibration__get_calib_proc_error_description() { return ""; }

void xm_imu_calibration__get_calib_engine_cfg_copy(XMImuCalibEngineConfig* config) {
    if (config != nullptr) {
        *config = XMImuCalibEngineConfig();
    }
}

int xm_imu_calibration__get_imu_calib_psp_init_mode() { return XM_IMU_CALIB_PSP_INIT_NEW; }

unsigned int xm_imu_calibration__provide_copy_of_calib_psp(void* buffer, unsigned int size) {
    if (buffer == nullptr || size < kPassportSize) {
        return 0;
    }
    std::memset(buffer, 0, kPassportSize);
    return kPassportSize;
}

bool xm_imu_calibration__get_user_calibrated_biases_for_sensor(XMImuSensorType, double*) { return false; }

int XM_Get_IMU_Calibration_Passport_Size(XM_IMU_Board_Type board) {
    return board == XM_IMU_BOARD_TYPE_0 ? static_cast<int>(kPassportSize) : -1;
}
