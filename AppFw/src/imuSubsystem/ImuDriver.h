#pragma once

#include <atomic>
#include <cstdint>

#include "imuSubsystem/ImuSensorReader.h"
#include "imuSubsystem/tools/xmhost.h"

namespace Poco {
class Logger;
}

// What the GNSS intake drives once per epoch.
class ImuDriverIF {
  public:
    virtual ~ImuDriverIF() = default;
    virtual void RunSolution(const XMApiGnssData& gnss) = 0;
};

struct ImuDriverActivityCounters {
    std::uint32_t ximuFlagsProcessing;
    std::uint32_t ximuStateProcessing;
    std::uint32_t ximuImuOutageProcessing;
    std::uint32_t ximuTakeNewGnssSolution;
    std::uint32_t ximuProcessGpsData;
    std::uint32_t ximuUpdateIntegratedSolutions;
    std::uint32_t dtilt_update;
    std::uint32_t outputDynamicTiltSolution_enter;
    std::uint32_t outputDynamicTiltSolution_exit;
};

// Between the receiver and the IMU library: binds the host callbacks, starts the sensor reader
// and the library, runs the library's epoch, publishes the tilt solution and logs the library's
// records to the IMU message log.
class ImuDriver : public ImuDriverIF {
  public:
    enum enumMode : int { Off = 0, DTilt = 1, ELevel = 2 };

    // With an IMU present the reader is taken here (its device must open: throws otherwise).
    explicit ImuDriver(bool imuPresent);

    void initialize();
    void stop();
    bool setEnable(bool enable);
    bool setMode(enumMode mode);
    void RunSolution(const XMApiGnssData& gnss) override;
    ImuSensorReader::ImuInfo getIMUInfo() const;
    ImuSensorReader::ImuDebugInfo getIMUDebugInfo(ImuSensorReader::ImuDataSource source) const;
    void setImuDebugMode(bool on);
    static ImuDriverActivityCounters getImuDriverActivityCounters();
    void onLogDiagnosticData();
    int GetPosMsInt() const { return _posMsInt; }
    static unsigned int GetTimeReq();
    bool GetLeverArm(double* out) const;
    void GetApiGnssData(XMApiGnssData& out) const;
    bool imuPresent() const { return _imuPresent; }
    bool imuFound() const { return _sensorReader != nullptr && _sensorReader->imuFound(); }

    static std::atomic<std::uint32_t> _ximuFlagsProcessing;
    static std::atomic<std::uint32_t> _ximuStateProcessing;
    static std::atomic<std::uint32_t> _ximuImuOutageProcessing;
    static std::atomic<std::uint32_t> _ximuTakeNewGnssSolution;
    static std::atomic<std::uint32_t> _ximuProcessGpsData;
    static std::atomic<std::uint32_t> _ximuUpdateIntegratedSolutions;
    static std::atomic<std::uint32_t> _dtilt_update;
    static std::atomic<std::uint32_t> _outputDynamicTiltSolution_enter;
    static std::atomic<std::uint32_t> _outputDynamicTiltSolution_exit;

  private:
    void runWithoutImu(const XMApiGnssData& gnss);

    Poco::Logger& _logger;
    int _posMsInt = 100;
    ImuSensorReader* _sensorReader = nullptr;  // process-wide, not owned; null without an IMU
    bool _initialized = false;
    bool _running = false;  // between an initialize and a stop
    bool _imuPresent;
};
