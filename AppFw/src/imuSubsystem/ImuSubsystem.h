#pragma once

#include <memory>
#include <string>
#include <vector>

#include <Poco/AutoPtr.h>
#include <Poco/Timer.h>

#include "framework/BrandelSubsystem.h"
#include "imuSubsystem/ImuDriver.h"
#include "imuSubsystem/ImuSbfMessageHandler.h"
#include "imuSubsystem/ImuSensorReader.h"
#include "positioningCorrectionSubsystem/recalculation/PosRecalculationEngine.h"

class ConfigUtil;
class SysReinitNotification;
namespace zek {
class NotificationCenter;
}  // namespace zek

// The IMU path in Brandel: the module's IMU blocks on IPS5, the GNSS intake, the IMU driver with
// its sensor reader, the library threads' priority, the diagnostic timer and the dynamic-tilt
// switches.
class ImuSubsystem : public BrandelSubsystem {
  public:
    ImuSubsystem();
    ~ImuSubsystem() override;
    const char* name() const override;
    void initialize(Poco::Util::Application& app) override;
    void uninitialize() override;
    void defineOptions(Poco::Util::OptionSet&) override {}
    void start() override;
    void stop() override;
    using BrandelSubsystem::reinitialize;
    // Refreshes the antenna offsets and the intake's copy.
    void reinitialize();
    void reInit(const Poco::AutoPtr<SysReinitNotification>& notification);
    void setEnable(bool enable);
    void setMode(ImuDriver::enumMode mode);
    ImuSensorReader::ImuInfo getIMUInfo() const;
    ImuSensorReader::ImuDebugInfo getIMUDebugInfo(ImuSensorReader::ImuDataSource source) const;
    void setImuDebugMode(bool on);
    void onDiagnosticTimerCallback(Poco::Timer& timer);
    // An IMU answered with its whole identity (the calibration commands need one).
    bool imuFound() const;
    bool running() const { return _running; }

  private:
    ConfigUtil& _config;
    ImuDriver _driver;
    ImuSbfMessageHandler _sbfHandler;
    Poco::Logger& _logger;
    bool _running = false;
    AntennaParams _antennaParams;
    Poco::Timer _diagnosticTimer;
    std::shared_ptr<zek::NotificationCenter> _systemCenter;
};

int find_thread_id(const std::string& name);
bool set_thread_to_priority(int tid, int priority, int policy);
bool set_thread_to_priority(const std::string& name, int priority, int policy);
void set_threads_to_priority(const std::vector<std::string>& names, int priority, int policy);
