#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include <Poco/Runnable.h>
#include <Poco/Thread.h>

#include "imuSubsystem/tools/xmhost.h"
#include "positioningCorrectionSubsystem/recalculation/PosRecalculationEngine.h"
#include "sbfSubsystem/SbfMessageReader.h"
#include "util/StretchedLine.h"

class ConfigUtil;
class ImuDriverIF;

// The IMU's GNSS intake: its own SBF connection to the module's IPS5, the PVTCartesian,
// PosCovCartesian and VelCovCartesian blocks of each epoch assembled into the library's GNSS
// record, and the driver's epoch run on this thread.
class ImuSbfMessageHandler : public Poco::Runnable, public SbfMessageReader<ImuSbfMessageHandler> {
  public:
    static constexpr const char* kReaderName = "ImuSbfMessageHandler";
    static constexpr unsigned int kBlockBuffer = 96;
    static constexpr std::uint16_t kPvtCartesian = 0x4FA6;
    static constexpr std::uint16_t kPosCovCartesian = 0x1711;
    static constexpr std::uint16_t kVelCovCartesian = 0x1713;

    struct ErrorLevel {
        std::uint32_t minCount;
        std::uint16_t period;
        int priority;
    };
    static const ErrorLevel errorLevels[4];

    explicit ImuSbfMessageHandler(ImuDriverIF& driver);
    ~ImuSbfMessageHandler() override = default;

    void start();
    void stop();
    bool isRunning() const { return _thread.isRunning(); }
    void run() override;
    void processMessage(const unsigned char* block, unsigned int length);
    void prepareGnssData();
    void monitorTime(int gpsTowMs);
    void processError(unsigned int count, unsigned char errorCode, const std::string_view& blockName);
    // Replaces the antenna offsets under the antenna mutex.
    void setAntennaParams(const AntennaParams& params);
    static std::uint8_t solutionTypeOf(std::uint8_t mode);
    static std::string errorText(unsigned char code);

    // The latest complete epoch; written only by the intake's thread, read by the IMU library's
    // host callbacks during the epoch the intake runs.
    static XMApiGnssData _gnssData;
    static std::uint32_t _currentTow;

  private:
    ConfigUtil& _config;
    ImuDriverIF& _driver;
    std::atomic<bool> _running{false};
    Poco::Logger& _logger;
    Poco::Logger& _timeLogger;
    // What the module's blocks may cause at every block or epoch: once a stretch.
    StretchedLine _tooShort{"processMessage: block too short", Poco::Message::PRIO_ERROR};
    StretchedLine _otherDatum{"prepareGnssData: Solution invalidated. Invalid datum value",
                              Poco::Message::PRIO_ERROR};
    std::string _host;
    std::uint16_t _port = 0;
    int _epochFlags = 0;
    int _warningThresholdMs = 100;
    int _criticalThresholdMs = 500;
    // The band the difference was last logged in (0 within the warning threshold, 1 beyond it,
    // 2 beyond the critical one) and when.
    int _timeBand = 0;
    std::chrono::steady_clock::time_point _timeBandLogged{};
    Poco::Thread _thread;
    std::mutex _antennaMutex;
    AntennaParams _antennaParams;
    std::uint32_t _pvtErrorCount = 0;
    std::uint32_t _posCovErrorCount = 0;
    std::uint32_t _velCovErrorCount = 0;
    std::uint8_t _lastPvtError = 0;
    std::uint8_t _lastPosCovError = 0;
    std::uint8_t _lastVelCovError = 0;
    std::uint32_t _pvtTow = 0;
    std::uint8_t _pvtMode = 0;
    std::uint8_t _pvtError = 0;
    std::uint8_t _posCovError = 0;
    std::uint8_t _velCovError = 0;
    std::uint8_t _pvtDatum = 0;
    double _pvtPosition[3] = {0, 0, 0};
    float _pvtVelocity[3] = {0, 0, 0};
    float _posVariance[3] = {0, 0, 0};
    float _velVariance[3] = {0, 0, 0};
};
