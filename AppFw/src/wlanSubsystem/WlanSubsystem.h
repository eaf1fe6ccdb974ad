#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <Poco/AutoPtr.h>

#include "framework/BrandelSubsystem.h"
#include "notification/NotificationCenter.h"
#include "notification/SharedLockObserver.h"
#include "notification/SysNotification.h"

namespace Poco {
class Logger;
}

// Runs the WLAN/Bluetooth module: its power and drivers follow par.pwr.wifi_bt.power, and the
// par.wlan settings become the Wi-Fi configuration file that the Wi-Fi script applies.
class WlanSubsystem : public BrandelSubsystem {
  public:
    WlanSubsystem();
    ~WlanSubsystem() override;

    const char* name() const override;
    void initialize(Poco::Util::Application& app) override;
    void uninitialize() override;

    void reInit(const Poco::AutoPtr<SysReinitNotification>& notification);
    void handleTolkConfigUpdate(bool force);
    void createWlanConfFile(bool netUpdate);
    void generateApName();
    void onPowerModeChanged();

    // One line of the file: name="value", with the characters the shell expands escaped.
    static std::string confLine(const std::string& name, const std::string& value);

  private:
    Poco::Logger& _logger;
    bool _moduleOn = true;
    std::string _mode;
    std::string _apName;
    std::string _apPasswd;
    std::string _apIp;
    std::string _apMask;
    std::string _apHideSsid;
    std::string _clientNetwork;
    std::string _clientUsername;
    std::string _clientPasswd;
    std::string _wifiScript;
    std::string _apIf;
    std::string _cliIf;
    std::string _confFile;
    std::string _brIf;
    std::string _driverScript;
    std::string _country;
    std::vector<std::pair<std::string, std::string*>> _keys;
    std::shared_ptr<zek::NotificationCenter> _centre;
    std::unique_ptr<SharedLockObserver<WlanSubsystem, SysReinitNotification>> _observer;
};
