#pragma once

#include "imuSubsystem/tools/xmhost.h"

// The passport backup "imuclb.psp" and the user biases "imubias.toml" in the folder that
// velcor_config.imu_config_dir names; the IMU library reaches them through its host callbacks.
// Both files are replaced whole (a temporary file renamed into place).
namespace imufiles {

// Up to `size` bytes of the passport file; 0 on any failure.
unsigned int readCalibPassportFile(void* buffer, unsigned int size);
bool writeCalibPassportFile(const void* data, unsigned int size);
// The three biases of `sensor`; false leaves `biases` untouched.
bool readSensorBiases(XMImuSensorType sensor, double* biases);
// Stores the three biases under the sensor's key, keeping everything else in the file.
bool writeSensorBiases(XMImuSensorType sensor, const double* biases);

}  // namespace imufiles
