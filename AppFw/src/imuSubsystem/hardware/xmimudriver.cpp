/*
 * Connects the board's packet controller to the users of its samples. Received bytes go to the
 * controller, parseReceivedData makes it decode them, and records come back through
 * processDataStructFromExternalSource into two small rings and on to the calibration engine, if
 * one is connected. Separately, the calibration passport is unpacked into two sets, from which
 * fillCalibrationParametersForSensor builds the correction of one sensor.
 * extractSensorsCalibrationParameters has to succeed first, or that correction changes nothing.
 */
#include "imuSubsystem/hardware/xmimudriver.h"

#include "imuSubsystem/tools/xmlog.h"

#include <cstring>

namespace {

// A ring of kQueueDepth records: a full ring drops its oldest.
template <typename T>
void xmQueuePush(T* slots, int& read, int& write, int& count, const T& record) {
    slots[write] = record;
    write = (write + 1) % XMImuDriver::kQueueDepth;
    // In a full ring the slot just written held the oldest record, so read moves on with write:
    // with both at 3, the new record goes to slot 3 and both become 4.
    if (count == XMImuDriver::kQueueDepth) {
        read = write;
    } else {
        ++count;
    }
}

// A null out drops the oldest record without copying it; false means the ring was empty.
template <typename T>
bool xmQueuePop(const T* slots, int& read, int& count, T* out) {
    if (count == 0) {
        return false;
    }
    if (out != nullptr) {
        *out = slots[read];
    }
    read = (read + 1) % XMImuDriver::kQueueDepth;
    --count;
    return true;
}

// The newest record lies just behind write. Adding kQueueDepth before subtracting keeps the index
// from going negative: write 0 gives slot 9.
template <typename T>
bool xmQueuePeekLast(const T* slots, int write, int count, T* out) {
    if (count == 0) {
        return false;
    }
    if (out != nullptr) {
        *out = slots[(write + XMImuDriver::kQueueDepth - 1) % XMImuDriver::kQueueDepth];
    }
    return true;
}

}  // namespace

XMImuDriver::XMImuDriver() {
    _controller.connectInputAndOutputBuffers(_input, kBufferSize, _output, kBufferSize);
    _controller.connectDelegates(this, this, this, this, this);
}

XMImuDriver::~XMImuDriver() = default;

void XMImuDriver::receiveDataFromImu(const void* data, int size, unsigned int timestamp) {
    _controller.receiveData(data, size, timestamp);
}

// Returns true while bytes are still buffered after this pass, which tells the caller to come back
// for the rest.
bool XMImuDriver::parseReceivedData(int limit) {
    const int n = _controller.getNumOfBytesToParse(limit);
    if (n > 0) {
        _controller.parseReceivedData(n);
    }
    return _controller.bytesBuffered() > 0;
}

void XMImuDriver::performImuParamsInit() {
    _controller.processExternalSourceCommand(ESC_CMD_PARAMS_INIT, nullptr, 0, xmGetTime());
}

bool XMImuDriver::runCommand(XMExternalSourceCommandType command) {
    return _controller.processExternalSourceCommand(command, nullptr, 0, xmGetTime()) == kEscResultAccepted;
}

bool XMImuDriver::startImuMeasurements() { return runCommand(ESC_CMD_START_MEASUREMENTS); }
bool XMImuDriver::stopImuMeasurements() { return runCommand(ESC_CMD_STOP_MEASUREMENTS); }
void XMImuDriver::imuCalibEngineDelegate_startImuMeasurements() { runCommand(ESC_CMD_START_MEASUREMENTS); }
void XMImuDriver::imuCalibEngineDelegate_stopImuMeasurements() { runCommand(ESC_CMD_STOP_MEASUREMENTS); }

// Unpacks the same passport twice, with selector 0 into _imuCalibration and 1 into
// _inclCalibration. A failed set gets both valid flags cleared, so its values are not applied. The
// result returned is that of the second unpacking.
int XMImuDriver::extractSensorsCalibrationParameters() {
    const unsigned char* container = _controller.providePointerToImuCalibDataContainer();
    const double rate = _controller.getOutputDataRateInHz();
    int board = 0;
    if (XM_Unpack_IMU_Calibration_Passport_For_Applying(&_imuCalibration, &board, container, 0, true, rate) < 0) {
        _imuCalibration.validA = 0;
        _imuCalibration.validB = 0;
    }
    const XM_Error_Type rc =
        XM_Unpack_IMU_Calibration_Passport_For_Applying(&_inclCalibration, &board, container, 1, true, rate);
    if (rc < 0) {
        _inclCalibration.validA = 0;
        _inclCalibration.validB = 0;
    }
    return rc;
}

// Starts from a correction that changes nothing, with zero coefficients and an identity matrix,
// and replaces it only when the sensor has a valid calibration. It returns true in both cases.
bool XMImuDriver::fillCalibrationParametersForSensor(XMImuSensorCalibParameters& params, XMImuSensorType sensor) {
    params.init();
    params.thermoModelValidFlag = true;
    params.thermoModelMinTemperature = -60.0;
    params.thermoModelMaxTemperature = 125.0;
    std::memset(params.thermoModelCoefs, 0, sizeof params.thermoModelCoefs);
    params.misalignmentValidFlag = true;
    XM_Set_Identity_Matrix_3x3(params.misalignmentDcm);

    const XM_IMU_Thermo_Model* model = nullptr;
    const double(*matrix)[3] = nullptr;
    bool valid = false;
    switch (sensor) {
    case kXMImuSensorType_Gyro:
        model = &_imuCalibration.modelA;
        matrix = _imuCalibration.matrixA;
        valid = _imuCalibration.validA != 0;
        break;
    case kXMImuSensorType_Acc:
        model = &_imuCalibration.modelB;
        matrix = _imuCalibration.matrixB;
        valid = _imuCalibration.validB != 0;
        break;
    case kXMImuSensorType_Incl:
        model = &_inclCalibration.modelB;
        matrix = _inclCalibration.matrixB;
        valid = _inclCalibration.validB != 0;
        break;
    default: break;
    }

    double user[3] = {0.0, 0.0, 0.0};
    double stored[3] = {0.0, 0.0, 0.0};
    // Without stored biases no conversion is tried and user stays zero. After a failed conversion
    // it is zeroed again, so no partly written values get through.
    if (xmGetImuSensorBiases(sensor, stored) &&
        XM_Convert_Bias_0_Corrections_For_Applying(user, stored, true, getOutputDataRateInHz()) < 0) {
        DtLogger::error(format_string("Failed to convert user biases [%.5f, %.5f, %.5f] for sensor type %d!\n",
                                      stored[0], stored[1], stored[2], static_cast<int>(sensor)));
        std::memset(user, 0, sizeof user);
    }
    if (model == nullptr || !valid) {
        return true;
    }
    for (int i = 0; i < 3; ++i) {
        // c1 goes to column 2, and c0 with the user bias added to column 3; columns 0 and 1 keep
        // their zeros.
        params.thermoModelCoefs[i][2] = model->c1[i];
        params.thermoModelCoefs[i][3] = model->c0[i] + user[i];
    }
    XM_Copy_Matrix_3x3(params.misalignmentDcm, matrix);
    return true;
}

// Resetting the indices is enough to empty the ring; _imuTotal is not touched.
void XMImuDriver::clearImuData() {
    _imuRead = _imuWrite = _imuCount = 0;
}

void XMImuDriver::clearInclData() {
    _inclRead = _inclWrite = _inclCount = 0;
}

bool XMImuDriver::popNextImuData(sExternalImuRawData* out) { return xmQueuePop(_imuQueue, _imuRead, _imuCount, out); }

bool XMImuDriver::popNextInclData(sExternalInclinometerRawData* out) {
    return xmQueuePop(_inclQueue, _inclRead, _inclCount, out);
}

bool XMImuDriver::peekLastImuData(sExternalImuRawData* out) const {
    return xmQueuePeekLast(_imuQueue, _imuWrite, _imuCount, out);
}

bool XMImuDriver::peekLastInclData(sExternalInclinometerRawData* out) const {
    return xmQueuePeekLast(_inclQueue, _inclWrite, _inclCount, out);
}

int XMImuDriver::saveCalibrationPassportToImu(const void* passport, unsigned int size) {
    if (XM_Verify_IMU_Calibration_Passport(passport, size) < 0) {
        esc_dprint("ERROR! XMImuDriver::saveCalibrationPassportToImu : Try to save non-valid calibration passport!\n");
        return 0;
    }
    return _controller.sendCalibrationDataToImu(passport, size);
}

// The engine is not owned: it must stay alive while connected, and passing null ends the
// forwarding of samples.
void XMImuDriver::connectImuCalibEngine(XMImuCalibEngine* engine) {
    _engine = engine;
    if (engine != nullptr) {
        engine->connectImuCalibEngineDelegate(this);
    }
}

// Also invalidates both calibration sets, so the passport must be extracted again before its
// corrections apply. The engine stays connected.
void XMImuDriver::reset() {
    clearImuData();
    clearInclData();
    std::memset(_input, 0, sizeof _input);
    std::memset(_output, 0, sizeof _output);
    _imuTotal = 0;
    _inclTotal = 0;
    _imuCalibration.validA = _imuCalibration.validB = 0;
    _inclCalibration.validA = _inclCalibration.validB = 0;
}

bool XMImuDriver::sendOutputDataFromMessagesController(unsigned char* data, int size) {
    xmSendDataToImu(data, size);
    return true;
}

unsigned int XMImuDriver::provideInstantTimestampForMessagesController() { return xmGetTime(); }

// kind alone decides how record is cast, so it must match the real type; other kinds are ignored.
void XMImuDriver::processDataStructFromExternalSource(void* record, XMEscDataStructType kind, int) {
    if (record == nullptr) {
        return;
    }
    if (kind == EXTERNAL_IMU_RAW_DATA) {
        const auto& sample = *static_cast<const sExternalImuRawData*>(record);
        xmQueuePush(_imuQueue, _imuRead, _imuWrite, _imuCount, sample);
        // The total includes samples a full ring has dropped: 12 samples without a pop give a
        // total of 12 and a queue of 10.
        ++_imuTotal;
        if (_engine != nullptr) {
            _engine->processImuMeasurements(sample);
        }
    } else if (kind == EXTERNAL_INCLINOMETER_RAW_DATA) {
        const auto& sample = *static_cast<const sExternalInclinometerRawData*>(record);
        xmQueuePush(_inclQueue, _inclRead, _inclWrite, _inclCount, sample);
        ++_inclTotal;
        if (_engine != nullptr) {
            _engine->processInclMeasurements(sample);
        }
    }
}
