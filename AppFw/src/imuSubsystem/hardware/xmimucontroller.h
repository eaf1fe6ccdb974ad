#pragma once

#include "imuSubsystem/calibration/xmimucalibengine.h"
#include "imuSubsystem/hardware/xmbinarymessages.h"
#include "imuSubsystem/hardware/xmexternalsource.h"
#include "imuSubsystem/tools/xmhost.h"
#include "imuSubsystem/tools/xmutils.h"

class XMImuDriver;

// The application's only way to the IMU board and its calibration: every function takes the one
// interface mutex (not recursive: nothing holding it may call back in). Callbacks run on the receive
// task without the mutex held, as callback(kind, new samples, argument).
using XMImuControllerDataCallback = void (*)(XMEscDataStructType kind, int count, void* arg);

int xm_imu_controller__init();
void xm_imu_controller__process_data(unsigned char* data, int size, unsigned int timestamp);
bool xm_imu_controller__register_callback_for_imu_data(XMImuControllerDataCallback callback, void* arg);
bool xm_imu_controller__register_callback_for_incl_data(XMImuControllerDataCallback callback, void* arg);
bool xm_imu_controller__start_imu_measurements();
bool xm_imu_controller__stop_imu_measurements();
void xm_imu_controller__clear_imu_data();
void xm_imu_controller__clear_incl_data();
bool xm_imu_controller__have_imu_data();
bool xm_imu_controller__have_incl_data();
bool xm_imu_controller__get_imu_data(sExternalImuRawData* data);
bool xm_imu_controller__get_incl_data(sExternalInclinometerRawData* data);
const char* xm_imu_controller__get_fw_ver();
const char* xm_imu_controller__get_hw_ver();
const char* xm_imu_controller__get_sn();
const char* xm_imu_controller__get_uid();
int xm_imu_controller__get_imu_type();
float xm_imu_controller__get_output_data_rate_in_hz();
float xm_imu_controller__get_sensor_sample_rate_in_hz(XMImuSensorType sensor);
float xm_imu_controller__get_sensor_range(XMImuSensorType sensor);
bool xm_imu_controller__is_sensor_presented(XMImuSensorType sensor);
unsigned int xm_imu_controller__provide_copy_of_calib_psp(void* buffer, unsigned int size);
bool xm_imu_controller__get_calib_params_for_sensor(XMImuSensorCalibParameters& params, XMImuSensorType sensor);
bool xm_imu_controller__save_calib_psp_to_imu(const void* passport, unsigned int size);

int xm_imu_calibration__get_calib_proc_state();
const char* xm_imu_calibration__get_calib_proc_error_description();
void xm_imu_calibration__run_calib_proc_control_cmd(XMImuCalibProcControlCmd cmd);
void xm_imu_calibration__run_calib_stage_control_cmd(XMImuCalibStageControlCmd cmd);
void xm_imu_calibration__get_calib_engine_cfg_copy(XMImuCalibEngineConfig* config);
void xm_imu_calibration__apply_calib_engine_cfg(const XMImuCalibEngineConfig* config);
XMImuCalibPspInitMode xm_imu_calibration__get_imu_calib_psp_init_mode();
void xm_imu_calibration__init_imu_calib_psp(XMImuCalibPspInitMode mode);
unsigned int xm_imu_calibration__provide_copy_of_calib_psp(void* buffer, unsigned int size);
int xm_imu_calibration__write_imu_calib_psp(XMImuCalibPspWriteLocation location);
bool xm_imu_calibration__get_user_calibrated_biases_for_sensor(XMImuSensorType sensor, double* biases);
bool xm_imu_calibration__clear_imu_calib_params_for_mode(XMImuCalibMode mode);

// The process's driver (tests and benchmarks look inside under the interface's own calls).
XMImuDriver& xm_imu_controller__driver();
// Whether the board has reported its parameters and both tasks run their second phase.
bool xm_imu_controller__imu_params_ready();
