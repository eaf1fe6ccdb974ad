#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>

#include <Poco/AutoPtr.h>
#include <Poco/Logger.h>
#include <Poco/Mutex.h>

#include "config/ConfigUtil.h"
#include "notification/NotificationCenter.h"
#include "sbfSubsystem/converters/SbfConverterBase.h"

// The module's own health from ReceiverStatus (revision 1): CPU load and a health text for the
// status and health monitors, antenna supply and temperature into the configuration store,
// temperature warnings in the log. Posts no receiver message.
class SbfConverterReceiverStatus : public SbfConverter {
  public:
    SbfConverterReceiverStatus();
    void subscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) override;
    void unsubscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) override;
    void convertSbfBlock(const Poco::AutoPtr<SbfNotificationReceiverStatus>& notification);

    static std::uint8_t getMosaicCpuLoad() { return _sMosaicCpuLoad.load(); }
    // "Mosaic Status: UpTime: <s> CPULoad: <%> Temp: <°C> Counter: <n>"; empty before the first block.
    static std::string GetMosaicHealthString();

    // Degrees below a threshold at which its warning is armed again.
    static constexpr int kHysteresis = 2;

  private:
    void checkTemperature(int t);
    void writeAntennaSupply(bool active);

    Poco::Logger* _logger;
    ConfigUtil* _config;
    int _warningThreshold = 70;
    int _criticalThreshold = 85;
    // 0 below both thresholds, 1 warning logged, 2 critical logged.
    int _temperatureLevel = 0;
    bool _antennaWritten = false;
    ConfigUtil::Cached<std::string> _antennaSetting;
    ConfigUtil::Cached<int> _temperatureSetting;

    static std::atomic<std::uint8_t> _sMosaicCpuLoad;
    static Poco::Mutex _sMosaicHealthMutex;
    static std::stringstream _sMosaicStatus;
    static std::uint32_t _sCounter;
};
