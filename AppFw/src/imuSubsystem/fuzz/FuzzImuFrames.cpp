// Fuzz target: bytes from an IMU board or an external source, as the receiver takes them in. The
// first byte picks the path: the IMU driver's LiraImu controller on the SPI link, with its parameter
// initialisation awaiting answers and a calibration stage accumulating the samples; or an
// external-sources channel in one of the IMU modes or the binary-message modes, perhaps with a storage
// read running. The second byte sets the size of the pieces the bytes arrive in.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "imuSubsystem/calibration/xmimucalibengine.h"
#include "imuSubsystem/hardware/xmescfmwlib.h"
#include "imuSubsystem/hardware/xmescontroller.h"
#include "imuSubsystem/hardware/xmimudriver.h"
#include "imuSubsystem/tools/xmhost.h"

namespace {

constexpr short kPort = 7;

void feedDriver(const std::uint8_t* data, std::size_t size, std::size_t piece) {
    static XMImuDriver* driver = new XMImuDriver;  // lives until exit, as in the receiver
    static XMImuCalibEngine* engine = new XMImuCalibEngine;
    static XMImuCalibEngineConfig config;
    driver->reset();
    driver->connectImuCalibEngine(engine);
    driver->performImuParamsInit();
    engine->imuCalibEngineAPI_initImuCalibPsp(kXMImuCalibPspInitMode_New);
    config.setMode(kXMImuCalibMode_Misalignment);
    engine->imuCalibEngineAPI_applyCalibEngineCfg(&config);
    engine->imuCalibEngineAPI_runCalibProcControlCmd(kXMImuCalibProcControlCmd_Init);
    engine->imuCalibEngineAPI_runCalibStageControlCmd(kXMImuCalibStageControlCmd_Start);
    unsigned int now = 1000;
    for (std::size_t at = 0; at < size; at += piece) {
        const int n = static_cast<int>(std::min(piece, size - at));
        driver->receiveDataFromImu(data + at, n, now);
        while (driver->parseReceivedData(64)) {
        }
        now += 10;
        driver->processRealTimeTick(now);
    }
    engine->imuCalibEngineAPI_runCalibStageControlCmd(kXMImuCalibStageControlCmd_Finish);
    engine->imuCalibEngineAPI_runCalibProcControlCmd(kXMImuCalibProcControlCmd_Calculate);
    sExternalImuRawData imu;
    while (driver->popNextImuData(&imu)) {
    }
    std::uint8_t passport[1024];
    driver->provideCopyOfCalibrationPassport(passport, sizeof passport);
    driver->extractSensorsCalibrationParameters();
}

void feedChannel(int path, bool storageRead, const std::uint8_t* data, std::size_t size, std::size_t piece) {
    static const unsigned char kModes[][5] = {{1}, {2}, {3}, {4}, {63, 64, 65, 66, 67}};
    const unsigned char* modes = kModes[path];
    const unsigned char count = path == 4 ? 5 : 1;
    XMExternalSourcesController& esc = escController();
    esc.resetEsc();
    esc.establishPortConnection(kPort, -1);
    esc.setModesToPort(kPort, modes, count);
    if (storageRead) {
        // A storage read under way, so that storage answers are taken.
        XMEscDataStorageReadRequest read;
        read.address = 0;
        read.length = 1024;
        escControllerProcessExternalSourceCommand(ESC_CMD_DATA_STORAGE_READ, &read, sizeof read);
    }
    unsigned int now = 1000;
    std::uint8_t record[1024];
    for (std::size_t at = 0; at < size; at += piece) {
        const int n = static_cast<int>(std::min(piece, size - at));
        esc.receiveDataFromPort(const_cast<std::uint8_t*>(data + at), n, kPort, now);
        esc.parseReceivedData(0);
        now += 100;
        esc.processRealTimeTick(now);
        escControllerGetData(record, IMU_DATA_STORAGE, static_cast<int>(sizeof record));
    }
    while (escControllerGetData(record, EXTERNAL_IMU_RAW_DATA, 0)) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The host callbacks the IMU subsystem installs: a clock (the pieces carry their own times), a
    // link that takes the requests, no stored user biases.
    setGetTimeCallback([] { return 0u; });
    setSendImuDataCallback([](unsigned char*, int) {});
    setSaveImuSensorBiasesCallback([](XMImuSensorType, const double*) { return true; });
    setGetImuSensorBiasesCallback([](XMImuSensorType, double*) { return false; });
    // Unbound, the library's loggers write every line to the standard output: a line per input.
    if (std::freopen("/dev/null", "w", stdout) == nullptr) {
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    // Path: 0 to 4 a channel in QIMU antenna, KVH, QIMU, LiraImu or binary-message modes, 5 the driver;
    // the top bit starts a storage read on a channel.
    const int path = (data[0] & 0x7F) % 6;
    const std::size_t piece = 1 + data[1] % 64 * 17;
    if (path == 5) {
        feedDriver(data + 2, size - 2, piece);
    } else {
        feedChannel(path, (data[0] & 0x80) != 0, data + 2, size - 2, piece);
    }
    return 0;
}
