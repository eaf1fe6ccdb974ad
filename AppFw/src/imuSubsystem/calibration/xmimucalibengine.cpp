/*
 * Runs the calibration of an IMU board as a state machine: Init launches the procedure, stages are
 * started and finished in turn, and Calculate turns the accumulated samples into corrections.
 * Samples count only while the procedure is launched and a stage is running. The results go into
 * the passport held in _passport, or for the user bias mode into the stored sensor biases. The
 * passport has to be loaded before Init, which verifies it, and reaches the host or the IMU only
 * through a separate write command. Negative result codes are failures, and during the procedure
 * they lead to the error state, which a new Init leaves.
 */
#include "imuSubsystem/calibration/xmimucalibengine.h"

#include "imuSubsystem/tools/xmlog.h"

#include <cmath>
#include <cstring>

namespace {

const char* xmCodeText(XM_Error_Type code) { return XM_Get_Return_Code_Text_Description(code); }

// Bits 4 and 5, so 16 + 32 = 48. The calculations that work along XM_COORD_Z take their stages
// from this mask.
constexpr std::uint32_t kXmZStagesMask = (1u << 4) | (1u << 5);

}  // namespace

// Accepts any mode; one that is not supported is refused later, in initProcedure and at the start
// of a stage.
bool XMImuCalibEngineConfig::setMode(XMImuCalibMode value) {
    mode = value;
    return true;
}

bool XMImuCalibEngineConfig::setLatitude(float value) {
    // The negated form also refuses NaN, for which both comparisons are false. A refused value
    // leaves the old one in place, as in the other setters.
    if (!(value >= -90.0f && value <= 90.0f)) {
        return false;
    }
    latitude = value;
    return true;
}

bool XMImuCalibEngineConfig::setAltitude(float value) {
    if (!(value >= 0.0f && value <= 3000.0f)) {
        return false;
    }
    altitude = value;
    return true;
}

bool XMImuCalibEngineConfig::setRotationAngle(double value) {
    // Written as a negated range so that NaN is refused too.
    if (!(value >= 0.0 && value <= 18000.0)) {
        return false;
    }
    rotationAngle = value;
    return true;
}

bool XMImuCalibEngineConfig::setDate(std::uint8_t day, std::uint8_t month, std::uint16_t year) {
    // The year range is wider than what a passport date can hold; calculate decides whether the
    // year fits.
    if (day >= 32 || month > 12 || year < 2000 || year > 3000) {
        return false;
    }
    date = XMCalibDate{day, month, year};
    return true;
}

bool XMImuCalibEngineConfig::setTime(std::uint8_t hour, std::uint8_t minute, std::uint8_t second) {
    if (hour > 23 || minute > 59 || second > 59) {
        return false;
    }
    time = XMCalibTime{hour, minute, second};
    return true;
}

XMImuCalibEngine::XMImuCalibEngine() {
    XM_Error_Type rc = XM_IMU_Config__Init();
    // A failure is only logged here. Sensors that cannot be found show up as negative indexes,
    // which initProcedure refuses.
    if (rc < 0) {
        DtLogger::error(format_string("Failed to init imu board config! Error descriptor: %s\n", xmCodeText(rc)));
    }
    _boardConfig = XM_IMU_Config__Get_Config();
    _gyroIndex = XM_IMU_Config__Find_Sensor_Index(_boardConfig, XM_SENSOR_GYROSCOPE);
    _accIndex = XM_IMU_Config__Find_Sensor_Index(_boardConfig, XM_SENSOR_ACCELEROMETER);
    _inclIndex = XM_IMU_Config__Find_Sensor_Index(_boardConfig, XM_SENSOR_INCLINOMETER);
}

// Describes the outcome of the latest command or failed sample, since each of them stores its code
// in _result.
const char* XMImuCalibEngine::imuCalibEngineAPI_getCalibProcErrorDescription() {
    return XM_Get_Return_Code_Text_Description_For_TOLK(_result);
}

void XMImuCalibEngine::imuCalibEngineAPI_getCalibEngineCfgCopy(XMImuCalibEngineConfig* config) {
    if (config != nullptr) {
        *config = _config;
    }
}

// Replaces all settings at once. The reference values are derived from them in initProcedure, so a
// new latitude, altitude or rotation angle takes effect at the next Init.
void XMImuCalibEngine::imuCalibEngineAPI_applyCalibEngineCfg(const XMImuCalibEngineConfig* config) {
    if (config != nullptr) {
        _config = *config;
    }
}

// Touches the run state only; the config and the passport survive, so a procedure can be repeated
// with the same settings.
void XMImuCalibEngine::resetCalibProc() {
    _state = kXMImuCalibProcState_NotLaunched;
    _stageRunning = false;
    _result = XM_OK;
}

void XMImuCalibEngine::imuCalibEngineAPI_runCalibProcControlCmd(XMImuCalibProcControlCmd cmd) {
    switch (cmd) {
    case kXMImuCalibProcControlCmd_Init:
        // Only a launched procedure blocks Init; it can be repeated after an error, an abort or a
        // finished calculation.
        if (_state == kXMImuCalibProcState_Launched) {
            DtLogger::warning("Attempt to init calibration procedure when it is already launched!\n");
            return;
        }
        // Resets before initProcedure so that a stage left open by an aborted or failed run does
        // not carry over.
        resetCalibProc();
        _result = initProcedure();
        if (_result < 0) {
            DtLogger::error(format_string("Failed to init calibration procedure! Error description: %s.\n",
                                          xmCodeText(_result)));
            _state = kXMImuCalibProcState_Error;
            return;
        }
        // Measurements are requested only after initProcedure has succeeded, so a failed Init does
        // not start them.
        if (_delegate != nullptr) {
            _delegate->imuCalibEngineDelegate_startImuMeasurements();
        }
        _state = kXMImuCalibProcState_Launched;
        return;
    case kXMImuCalibProcControlCmd_Calculate:
        // An open stage has not been finalized yet, so it has to be finished before anything is
        // calculated.
        if (_state != kXMImuCalibProcState_Launched || _stageRunning) {
            DtLogger::warning("Attempt to perform parameters calculation for not running calibration or during "
                              "unfinished calibration stage!\n");
            return;
        }
        _result = calculate();
        if (_result < 0) {
            DtLogger::error(format_string("Failed to calculate calibration pararameters! Error description: %s.\n",
                                          xmCodeText(_result)));
            _state = kXMImuCalibProcState_Error;
        } else {
            _state = kXMImuCalibProcState_Finished;
        }
        // The procedure ends here whether the calculation worked or not, so the measurements are
        // stopped in both cases.
        if (_delegate != nullptr) {
            _delegate->imuCalibEngineDelegate_stopImuMeasurements();
        }
        return;
    case kXMImuCalibProcControlCmd_Break:
        if (_state != kXMImuCalibProcState_Launched) {
            DtLogger::warning("Attempt to break not running calibration!\n");
            return;
        }
        // _stageRunning may still be true after this. The changed state alone is enough to drop
        // further samples, and the next Init clears the flag.
        _state = kXMImuCalibProcState_Aborted;
        if (_delegate != nullptr) {
            _delegate->imuCalibEngineDelegate_stopImuMeasurements();
        }
        return;
    default: return;
    }
}

void XMImuCalibEngine::imuCalibEngineAPI_runCalibStageControlCmd(XMImuCalibStageControlCmd cmd) {
    // Stages exist only inside a launched procedure, because they use the sample period,
    // references and corrections that initProcedure prepares.
    if (_state != kXMImuCalibProcState_Launched) {
        DtLogger::warning("Can not change calibration stage state - calibration is not launched!\n");
        return;
    }
    if (cmd == kXMImuCalibStageControlCmd_Start) {
        if (_stageRunning) {
            DtLogger::warning("Attempt to start calibration stage when it is already launched!\n");
            return;
        }
        _result = startStage();
        if (_result < 0) {
            DtLogger::error(
                format_string("Failed to start calibration stage! Error description: %s.\n", xmCodeText(_result)));
            // A failed stage ends the whole procedure: the state is no longer launched, so further
            // stage commands are refused until a new Init.
            _state = kXMImuCalibProcState_Error;
        } else {
            _stageRunning = true;
        }
    } else if (cmd == kXMImuCalibStageControlCmd_Finish) {
        if (!_stageRunning) {
            DtLogger::warning("Attempt to finish calibration stage when it is already finished!\n");
            return;
        }
        _result = finishStage();
        if (_result < 0) {
            DtLogger::error(
                format_string("Failed to finish calibration stage! Error description: %s.\n", xmCodeText(_result)));
            // _stageRunning stays true here, but the error state already keeps samples and
            // commands out.
            _state = kXMImuCalibProcState_Error;
        } else {
            _stageRunning = false;
        }
    }
}

// Relies on the supported modes lying next to each other in the enum. A mode added between the two
// ends counts as supported here and also needs its case in initProcedure and calculate.
bool XMImuCalibEngine::modeSupported() const {
    return _config.mode >= kXMImuCalibMode_Dynamic && _config.mode <= kXMImuCalibMode_UserBias;
}

XM_Error_Type XMImuCalibEngine::startStage() {
    // The config may have been replaced since Init, so the mode is checked again for each stage.
    if (!modeSupported()) {
        DtLogger::error("Starting calibration stage is not yet implemented for selected calibration mode!\n");
        return XM_ERROR_NOT_IMPLEMENTED;
    }
    // Uses the period that initProcedure worked out from the data rate.
    return XM_IMU_Calibration__Start_Accumulation_Stage(_boardConfig->numberOfSensors, true, _samplePeriodMs, true, 1,
                                                        3);
}

XM_Error_Type XMImuCalibEngine::finishStage() {
    if (!modeSupported()) {
        DtLogger::error("Finalizing calibration stage is not yet implemented for selected calibration mode!\n");
        return XM_ERROR_NOT_IMPLEMENTED;
    }
    // Needs the corrections and reference values from initProcedure, both of which are indexed in
    // the board's sensor order.
    return XM_IMU_Calibration__Finalize_Accumulation_Stage(_boardConfig, _coreCalibration, _reference);
}

// Overwrites the stored user biases of all three sensor types with zeros, which drops the result
// of an earlier user bias calibration.
void XMImuCalibEngine::saveZeroUserBiases() {
    const double zero[3] = {0.0, 0.0, 0.0};
    for (XMImuSensorType t : {kXMImuSensorType_Gyro, kXMImuSensorType_Acc, kXMImuSensorType_Incl}) {
        xmSaveImuSensorBiases(t, zero);
    }
}

XM_Error_Type XMImuCalibEngine::initProcedure() {
    // The indexes serve as array subscripts below and as shift counts for the sample masks, so a
    // negative one must not get past this point.
    if (_gyroIndex < 0 || _accIndex < 0 || _inclIndex < 0) {
        DtLogger::error("Cannot init calibration procedure! Failed to find sensors indexes in calibration "
                        "configurator during calibration init!\n");
        return XM_ERROR_NOT_FOUND;
    }
    // Without a delegate the rate is zero and Init fails in the next check, which also catches NaN
    // and keeps the division below from dividing by zero.
    const float rate = _delegate != nullptr ? _delegate->imuCalibEngineDelegate_provideImuOutputDataRateInHz() : 0.0f;
    if (!(rate > 0.0f)) {
        DtLogger::error(format_string("Cannot init calibration procedure! Cannot calc imu dt, provided imu data rate = "
                                      "%.1f [Hz] is equal or less than zero!\n",
                                      static_cast<double>(rate)));
        return XM_ERROR_OUT_OF_RANGE;
    }
    // Rounded to whole milliseconds with halves going up: 200 Hz gives 5, 300 Hz gives 3 from
    // 3.33, and 400 Hz gives 3 from 2.5.
    _samplePeriodMs = static_cast<std::uint32_t>(std::lround(1000.0 / rate));
    // Gravity for the configured place is the expected reading of the accelerometer and the
    // inclinometer, while the gyroscope is compared with the rotation angle. Each reference is
    // converted for its own sensor.
    const double g = XM_Calculate_Normal_Gravity(_config.latitude, _config.altitude);
    _reference[_gyroIndex] = XM_IMU_Config__Convert_Angle(_config.rotationAngle, _boardConfig, _gyroIndex);
    _reference[_accIndex] = XM_IMU_Config__Convert_G_To_Short_Integral_Value(g, _boardConfig, _accIndex);
    _reference[_inclIndex] = XM_IMU_Config__Convert_G_To_Short_Integral_Value(g, _boardConfig, _inclIndex);

    // As an unsigned number a negative size becomes very large, so the comparison below refuses it
    // as well.
    const unsigned int size = static_cast<unsigned int>(XM_Get_IMU_Calibration_Passport_Size(_boardType));
    if (size > kPassportContainerSize) {
        DtLogger::error("Cannot init calibration procedure! Passport container size is less than expected passport "
                        "size!\n");
        return XM_ERROR_NOT_ENOUGH_SPACE;
    }
    // Checked before anything is modified, so a passport that fails is left as it was.
    XM_Error_Type rc = XM_Verify_IMU_Calibration_Passport(_passport, size);
    if (rc < 0) {
        DtLogger::warning("Cannot init calibration procedure! Calibration passport verification failed!\n");
        return rc;
    }
    // The stage about to be measured is cleared before the passport is converted below. Otherwise
    // its old corrections would be applied to the very samples that are meant to replace them.
    // Only the copy in _passport changes; a stored passport stays as it is until a write command.
    switch (_config.mode) {
    case kXMImuCalibMode_Dynamic: rc = XM_Clear_Stage_In_IMU_Calibration_Passport(_passport, 1); break;
    case kXMImuCalibMode_Misalignment: rc = XM_Clear_Stage_In_IMU_Calibration_Passport(_passport, 2); break;
    case kXMImuCalibMode_ServiceBias: rc = XM_Clear_Stage_In_IMU_Calibration_Passport(_passport, 3); break;
    // Nothing to clear, because the result of this mode goes to the stored biases and not into the
    // passport.
    case kXMImuCalibMode_UserBias: rc = XM_OK; break;
    default:
        DtLogger::error("Cannot init calibration procedure! Launched calibration mode is not yet implemented!\n");
        rc = XM_ERROR_NOT_IMPLEMENTED;
        break;
    }
    if (rc < 0) {
        DtLogger::error("Failed to perform calibration mode specific init!\n");
        return rc;
    }
    // Every stage is summed on samples corrected by all the earlier stages.
    rc = XM_Convert_Binary_Passport_To_Core_Internal_Passport(_coreCalibration, _passport, _boardConfig);
    if (rc < 0) {
        DtLogger::error("Cannot init calibration procedure! Failed to convert calibration passport into engine "
                        "internal parameters!\n");
        return rc;
    }
    // Comes after the last possible failure, so an Init that fails leaves the stored user biases
    // alone.
    saveZeroUserBiases();
    XM_IMU_Calibration__Reset_Accumulators();
    return XM_OK;
}

// Builds the date stamp and hands over to the calculation for the mode. The stamp is a local
// object passed by pointer, so it is valid only during that call.
XM_Error_Type XMImuCalibEngine::calculate() {
    XM_Packed_Date_Time packed;
    const XM_Packed_Date_Time* date = nullptr;
    // The packed year counts from 2000 in one byte: 2022 becomes 22 and 2255 becomes 255, while
    // 2021 and 2256 both lead to a null date. The calculation still goes on without a date.
    const int year = static_cast<int>(_config.date.year) - 2000;
    // A year past what the packed byte holds gives no date rather than a wrapped one.
    if (_config.date.day < 32 && _config.date.month < 13 && year > 21 && year <= 255 && _config.time.hour < 24 &&
        _config.time.minute < 60 && _config.time.second < 60) {
        packed = XM_Packed_Date_Time{static_cast<std::uint8_t>(year), _config.date.month, _config.date.day,
                                     _config.time.hour, _config.time.minute, _config.time.second};
        date = &packed;
    }
    switch (_config.mode) {
    case kXMImuCalibMode_Dynamic: return calculateDynamic(date);
    case kXMImuCalibMode_Misalignment: return calculateMisalignment(date);
    // Both bias modes share one calculation and differ only in where the result is stored.
    case kXMImuCalibMode_ServiceBias:
    case kXMImuCalibMode_UserBias: return calculateBiasByOneMeasurement(date);
    default:
        DtLogger::error(format_string("Cannot finalize calibration! Launched calibration mode %d is not yet implemented!\n",
                                      static_cast<int>(_config.mode)));
        return XM_ERROR_NOT_IMPLEMENTED;
    }
}

// Finds a bias and a matrix for each sensor and writes them to the passport together at the end.
// The first failure returns before that write, so the passport does not receive the results of
// only some sensors.
XM_Error_Type XMImuCalibEngine::calculateDynamic(const XM_Packed_Date_Time* date) {
    double biases[XM_IMU_BOARD_MAX_SENSORS][3] = {};
    double matrices[XM_IMU_BOARD_MAX_SENSORS][3][3] = {};
    // The second bound keeps the index inside the local arrays if the board lists more sensors
    // than they hold.
    for (unsigned int i = 0; i < _boardConfig->numberOfSensors && i < XM_IMU_BOARD_MAX_SENSORS; ++i) {
        const std::uint32_t kind = _boardConfig->sensors[i].kind;
        XM_Error_Type rc = XM_IMU_Calibration__Calculate_Bias_Correction_By_All_Axes(
            biases[i], i, kind, XM_CALIBRATION_STATIC_STAGES_MASK, false);
        if (rc < 0) {
            DtLogger::error(format_string(
                "Failed to calculate bias for sensor with index [%u] when finishing dynamic calibration!\n", i));
            return rc;
        }
        // The gyroscope gets its matrix from the rotation stages, where it has the configured
        // angle to compare with; the other sensors use the static stages, with gravity as the
        // reference.
        rc = XM_IMU_Calibration__Calc_Nonorthonormality_Matrix(
            matrices[i], i, kind, _reference[i],
            kind == XM_SENSOR_GYROSCOPE ? XM_CALIBRATION_ROTATION_STAGES_MASK : XM_CALIBRATION_STATIC_STAGES_MASK);
        if (rc < 0) {
            DtLogger::error(format_string("Failed to calculate misalignment matrix for sensor with index [%u] when "
                                          "finishing dynamic calibration!\n",
                                          i));
            return rc;
        }
    }
    XM_Error_Type rc = XM_Add_Dynamic_Data_To_IMU_Calibration_Passport(_passport, _boardConfig, biases, matrices,
                                                                       nullptr, nullptr, date);
    if (rc < 0) {
        DtLogger::error("Cannot finalize dynamic calibration! Failed to write calculated parameters into passport!\n");
    }
    return rc;
}

// Follows the same pattern as calculateDynamic, but works along the Z axis alone and so takes only
// the stages in kXmZStagesMask.
XM_Error_Type XMImuCalibEngine::calculateMisalignment(const XM_Packed_Date_Time* date) {
    double biases[XM_IMU_BOARD_MAX_SENSORS][3] = {};
    double matrices[XM_IMU_BOARD_MAX_SENSORS][3][3] = {};
    for (unsigned int i = 0; i < _boardConfig->numberOfSensors && i < XM_IMU_BOARD_MAX_SENSORS; ++i) {
        const std::uint32_t kind = _boardConfig->sensors[i].kind;
        XM_Error_Type rc =
            XM_IMU_Calibration__Calculate_Bias_Correction_By_One_Axis(biases[i], i, kind, kXmZStagesMask, XM_COORD_Z);
        if (rc < 0) {
            DtLogger::error(format_string(
                "Failed to calculate bias for sensor with index [%u] when finishing misalignment recalibration!\n",
                i));
            return rc;
        }
        // The gyroscope passes an empty stage mask here, unlike the bias above, which uses the Z
        // stages for every sensor.
        rc = XM_IMU_Calibration__Calc_Orientation_Correction_Matrix(matrices[i], i, _reference[i], XM_COORD_Z,
                                                                   kind == XM_SENSOR_GYROSCOPE ? 0u : kXmZStagesMask);
        if (rc < 0) {
            DtLogger::error(format_string("Failed to calculate misalignment matrix for sensor with index [%u] when "
                                          "finishing misalignment recalibration!\n",
                                          i));
            return rc;
        }
    }
    // Reached only when all sensors have been calculated, so a failure above leaves the passport
    // unchanged.
    XM_Error_Type rc =
        XM_Add_Misalignment_Data_To_IMU_Calibration_Passport(_passport, _boardConfig, biases, matrices, date);
    if (rc < 0) {
        DtLogger::error(
            "Cannot finalize misalignment recalibration! Failed to write calculated parameters into passport!\n");
    }
    return rc;
}

// Compares the measurement along Z with the value each sensor should show. The service mode writes
// the difference into the passport, while the user mode stores it as sensor biases and leaves both
// the passport and the date unused.
XM_Error_Type XMImuCalibEngine::calculateBiasByOneMeasurement(const XM_Packed_Date_Time* date) {
    double biases[XM_IMU_BOARD_MAX_SENSORS][3] = {};
    for (unsigned int i = 0; i < _boardConfig->numberOfSensors && i < XM_IMU_BOARD_MAX_SENSORS; ++i) {
        const std::uint32_t kind = _boardConfig->sensors[i].kind;
        // The gyroscope is expected to read zero, so its rotation angle in _reference is not used;
        // the others are expected to show gravity.
        const double expected = kind == XM_SENSOR_GYROSCOPE ? 0.0 : _reference[i];
        XM_Error_Type rc = XM_IMU_Calibration__Calculate_Bias_Correction_By_One_Measurement(
            biases[i], i, kind, kXmZStagesMask, XM_COORD_Z, expected);
        if (rc < 0) {
            DtLogger::error(format_string(
                "Failed to calculate bias for sensor with index [%u] when finishing service or user calibration!\n",
                i));
            return rc;
        }
    }
    // Returns from this branch in every case, so the code below runs for the user bias mode only.
    if (_config.mode == kXMImuCalibMode_ServiceBias) {
        XM_Error_Type rc =
            XM_Add_Service_Correction_Data_To_IMU_Calibration_Passport(_passport, _boardConfig, biases, date);
        if (rc < 0) {
            DtLogger::error(
                "Cannot finalize service calibration! Failed to write calculated parameters into passport!\n");
        }
        return rc;
    }
    for (unsigned int i = 0; i < _boardConfig->numberOfSensors && i < XM_IMU_BOARD_MAX_SENSORS; ++i) {
        const std::uint32_t kind = _boardConfig->sensors[i].kind;
        double bias[3];
        // Takes the biases of all sensors and selects by kind, which is why the whole array is
        // passed and not biases[i].
        if (XM_Convert_Bias_0_Corrections_From_Internal_Format(bias, biases, _boardConfig, kind, true) < 0) {
            DtLogger::warning(
                format_string("Cannot save user bias for sensor %d! Bias convertation error!\n", static_cast<int>(kind)));
            // One sensor that cannot be converted does not hold back the others. The function
            // still returns XM_OK, so the log is the only sign of it.
            continue;
        }
        switch (kind) {
        case XM_SENSOR_GYROSCOPE: xmSaveImuSensorBiases(kXMImuSensorType_Gyro, bias); break;
        case XM_SENSOR_ACCELEROMETER: xmSaveImuSensorBiases(kXMImuSensorType_Acc, bias); break;
        case XM_SENSOR_INCLINOMETER: xmSaveImuSensorBiases(kXMImuSensorType_Incl, bias); break;
        default:
            DtLogger::warning(format_string("Cannot save user bias for sensor! Unknown sensor type = %d!\n",
                                            static_cast<int>(kind)));
            break;
        }
    }
    return XM_OK;
}

void XMImuCalibEngine::processImuMeasurements(const sExternalImuRawData& sample) {
    // Samples between stages, before launch or after an error are dropped silently, since
    // measurements may keep arriving in those states.
    if (_state != kXMImuCalibProcState_Launched || !_stageRunning) {
        return;
    }
    // Checked before the shifts below. The sample is dropped with a log entry, but the procedure
    // stays launched.
    if (_gyroIndex < 0 || _accIndex < 0) {
        DtLogger::error("Failed to find gyro or acc index in calibration configurator!\n");
        return;
    }
    // Stays as it is when the mode is not supported, so that case takes the same error path as a
    // failed accumulation.
    XM_Error_Type rc = XM_ERROR_NOT_IMPLEMENTED;
    if (modeSupported()) {
        XM_IMU_Sensor_Data gyro;
        XM_IMU_Sensor_Data acc;
        // Both records come from one raw sample and share its time tag and temperature.
        gyro.timestamp = acc.timestamp = sample.sourceTimeTag;
        gyro.temperature = acc.temperature = sample.temperature;
        for (int a = 0; a < 3; ++a) {
            gyro.value[a] = sample.dtheta[a];
            acc.value[a] = sample.dv[a];
        }
        XM_IMU_Sensor_Data records[2];
        // The mask tells which sensors are present but not their order, so the records are sorted
        // by sensor index. With the gyroscope at 1 and the accelerometer at 0 the mask is 3, and
        // the accelerometer has to come first.
        records[0] = _gyroIndex < _accIndex ? gyro : acc;
        records[1] = _gyroIndex < _accIndex ? acc : gyro;
        rc = XM_IMU_Calibration__Add_Data_Subset_To_Accumulators(records, (1u << _gyroIndex) | (1u << _accIndex));
    }
    if (rc < 0) {
        DtLogger::error(format_string("Failed to add imu data to calibration accumulators! Error descriptor: %s\n",
                                      xmCodeText(rc)));
        // One failed sample ends the procedure: later samples are dropped because of the state,
        // and _result keeps the reason for the error description.
        _result = rc;
        _state = kXMImuCalibProcState_Error;
    }
}

// Inclinometer samples arrive separately from the gyroscope and accelerometer, so they are added
// as a subset of their own with a single bit in the mask.
void XMImuCalibEngine::processInclMeasurements(const sExternalInclinometerRawData& sample) {
    if (_state != kXMImuCalibProcState_Launched || !_stageRunning) {
        return;
    }
    if (_inclIndex < 0) {
        DtLogger::error("Failed to find inclinometer index in calibration configurator!\n");
        return;
    }
    XM_Error_Type rc = XM_ERROR_NOT_IMPLEMENTED;
    if (modeSupported()) {
        XM_IMU_Sensor_Data incl;
        incl.timestamp = sample.sourceTimeTag;
        incl.temperature = sample.temperature;
        for (int a = 0; a < 3; ++a) {
            incl.value[a] = sample.axes[a];
        }
        // One bit in the mask goes with one record, so no ordering is needed here.
        rc = XM_IMU_Calibration__Add_Data_Subset_To_Accumulators(&incl, 1u << _inclIndex);
    }
    if (rc < 0) {
        DtLogger::error(format_string(
            "Failed to add inclinometer data to calibration accumulators! Error descriptor: %s\n", xmCodeText(rc)));
        _result = rc;
        _state = kXMImuCalibProcState_Error;
    }
}

// Fills _passport from the IMU, from the host backup or with a new empty passport. Problems are
// only logged and nothing is returned; a passport that does not verify is refused later by
// initProcedure and by the write command.
void XMImuCalibEngine::imuCalibEngineAPI_initImuCalibPsp(XMImuCalibPspInitMode mode) {
    const char* serial = _delegate != nullptr ? _delegate->imuCalibEngineDelegate_provideImuSerialNumber() : nullptr;
    // Cleared first, so that a load that fails or comes up short leaves zeros behind and not parts
    // of the previous passport.
    std::memset(_passport, 0, sizeof _passport);
    const int expected = XM_Get_IMU_Calibration_Passport_Size(_boardType);
    // After this early return the passport stays zeroed and _pspInitMode keeps its former value.
    if (static_cast<unsigned int>(expected) > kPassportContainerSize) {
        DtLogger::error("Cannot init calibration passport! Container size is less than expected passport size!\n");
        return;
    }
    switch (mode) {
    case kXMImuCalibPspInitMode_CopyFromImu:
    case kXMImuCalibPspInitMode_Backup: {
        const bool fromImu = mode == kXMImuCalibPspInitMode_CopyFromImu;
        unsigned int n = 0;
        if (fromImu) {
            // Without a delegate nothing is copied, and the size of 0 is then reported as
            // unexpected below.
            n = _delegate != nullptr ? _delegate->imuCalibEngineDelegate_provideImuCalibPspCopy(_passport,
                                                                                                kPassportContainerSize)
                                     : 0;
        } else {
            n = xmGetImuCalibrationPassport(_passport, kPassportContainerSize);
        }
        // A wrong size is logged but does not end the load; the verification below still runs and
        // logs its own result.
        if (n != static_cast<unsigned int>(expected)) {
            DtLogger::error(format_string("%s calibration passport has unexpected size = %u bytes. Expected size = %d "
                                          "bytes.\n",
                                          fromImu ? "Copied existing" : "Copied backup", n, expected));
        }
        // A copy that claims more than the container holds is checked against what fits.
        XM_Error_Type rc =
            XM_Verify_IMU_Calibration_Passport(_passport, n <= kPassportContainerSize ? n : kPassportContainerSize);
        if (rc < 0) {
            DtLogger::error(format_string("%s calibration passport verification failed! Error descriptor: %s.\n",
                                          fromImu ? "Existing" : "Backup", xmCodeText(rc)));
        }
        break;
    }
    case kXMImuCalibPspInitMode_New: {
        XM_Error_Type rc = XM_Make_Empty_IMU_Calibration_Passport(_passport, serial, _boardType);
        if (rc < 0) {
            DtLogger::error(
                format_string("Failed to make empty calibration passport! Error descriptor: %s\n", xmCodeText(rc)));
        }
        break;
    }
    default: DtLogger::error("Unknown imu calibration passport init mode!\n"); break;
    }
    // Records the requested mode even if loading failed, so it does not show that the passport is
    // valid.
    _pspInitMode = mode;
}

// Returns the number of bytes copied, or 0 on failure, in which case the buffer is not touched.
// The passport is copied as it stands, without verification.
unsigned int XMImuCalibEngine::imuCalibEngineAPI_getCopyOfCalibPsp(void* buffer, unsigned int capacity) {
    const auto size = static_cast<unsigned int>(XM_Get_IMU_Calibration_Passport_Size(_boardType));
    if (size > kPassportContainerSize) {
        DtLogger::error("Cannot provide copy of calibration passport! Source container size is less than expected "
                        "passport size!\n");
        return 0;
    }
    // A larger buffer is fine: only size bytes are written and the rest keeps its contents.
    if (buffer == nullptr || capacity < size) {
        DtLogger::error("Cannot provide copy of calibration passport! Destination container size is less than actual "
                        "passport size!\n");
        return 0;
    }
    std::memcpy(buffer, _passport, size);
    return size;
}

int XMImuCalibEngine::imuCalibEngineAPI_writeImuCalibPsp(XMImuCalibPspWriteLocation location) {
    const auto size = static_cast<unsigned int>(XM_Get_IMU_Calibration_Passport_Size(_boardType));
    if (size > kPassportContainerSize) {
        DtLogger::error("Cannot write calibration passport! Container size is less than expected passport size!\n");
        return 0;
    }
    // Verified before either destination is chosen, so a damaged or never loaded passport does not
    // replace a stored one.
    XM_Error_Type rc = XM_Verify_IMU_Calibration_Passport(_passport, size);
    if (rc < 0) {
        DtLogger::error(format_string("Cannot write calibration passport! Validity verification failed! Error "
                                      "descriptor: %s\n",
                                      xmCodeText(rc)));
        return 0;
    }
    switch (location) {
    // The host branch returns 1 or 0, while the IMU branch passes on whatever the delegate
    // returns, or 0 without a delegate.
    case kXMImuCalibPspWriteLocation_HostBackup: return xmSaveImuCalibrationPassport(_passport, size) ? 1 : 0;
    case kXMImuCalibPspWriteLocation_Imu:
        return _delegate != nullptr ? _delegate->imuCalibEngineDelegate_writeImuCalibPsp(_passport, size) : 0;
    default: DtLogger::error("Attempt to write imu calibration passport to unknown destination!\n"); return 0;
    }
}

bool XMImuCalibEngine::imuCalibEngineAPI_getUserCalibratedBiasesForSensor(XMImuSensorType type, double* biases) {
    return xmGetImuSensorBiases(type, biases);
}

// Clears the results of one mode in _passport and zeroes the stored user biases. The passport
// change has to be written out separately, and the corrections in use are not rebuilt until the
// next Init.
bool XMImuCalibEngine::imuCalibEngineAPI_clearImuCalibParamsForMode(XMImuCalibMode mode) {
    XM_Error_Type rc = XM_OK;
    // The mode's own value serves as the stage number, so the enum has to stay in step with the
    // stages that initProcedure clears by number.
    if (mode <= kXMImuCalibMode_ServiceBias) {
        rc = XM_Clear_Stage_In_IMU_Calibration_Passport(_passport, static_cast<int>(mode));
    } else if (mode != kXMImuCalibMode_UserBias) {
        rc = XM_ERROR_INVALID_PARAMETER;
    }
    if (rc < 0) {
        DtLogger::error(
            format_string("Cannot clear imu calibration parameters! Error descriptor: '%s'\n", xmCodeText(rc)));
        return false;
    }
    // Runs for every accepted mode, and for the user bias mode it is the whole job. A failure
    // above returns first and keeps the stored biases.
    saveZeroUserBiases();
    return true;
}
