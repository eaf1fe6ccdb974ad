#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <Poco/AutoPtr.h>
#include <Poco/NObserver.h>
#include <Poco/Runnable.h>
#include <Poco/Thread.h>

#include "cellHandlerSubsystem/CellHandlerT.h"
#include "framework/BrandelSubsystem.h"
#include "notification/NotificationCenter.h"
#include "notification/SysNotification.h"
#include "spc/SpcLib.h"
#include "spc/StoreWatch.h"

class ConfigUtil;
namespace Poco {
class Logger;
}

// Owns the cellular modem: its power lines, the cellular settings of the configuration and of the
// parameter store, the engine's worker, operator presets and the intermodulation rule. The store
// holds PIN, access point, user, password and PDP type (the configuration pages write there): a
// change of a setting's own key goes to the store, and a change in the store (seen by a watch on
// its file) comes back to the setting.
class CellHandlerSubsystem : public BrandelSubsystem, public Poco::Runnable {
  public:
    CellHandlerSubsystem();
    ~CellHandlerSubsystem() override;

    const char* name() const override;
    void initialize(Poco::Util::Application& app) override;
    void uninitialize() override;
    void start() override;
    void stop() override;
    void run() override;

    void reInit(const Poco::AutoPtr<SysReinitNotification>& notification);
    void checkIntermodulationCallback(const Poco::AutoPtr<CellCheckNotification>& notification);

    // The key named is the one a set changed: its value goes to the store even when it is the same.
    void reInit(const std::string& changedKey = {});
    void VnameVvalueChange(const std::string& name, const std::string& value);
    bool PwrCellParamChanged();
    void CellPwrOn();
    void CellPwrOff();
    void CellPwrChange();
    // Writes to the store what changed since the previous parameters, or what the key named sets.
    void SetCtrlToSpcDatabase(const cell_handler::cell_control_param_t& params,
                              const cell_handler::cell_control_param_t& previous,
                              const std::string& changedKey);
    cell_handler::cell_control_param_t setPreparedSIMparams(const cell_handler::cell_control_param_t& params);
    bool checkIntermodulation();
    int cell_work_start(bool onlyIdentify);
    void GetOnlyModelVerIMEI();
    void joinCellWorkThread();
    void ClearRuntimeNodes();
    void ClearExceptReport();
    void ClearVvalueRuntime();

    cell_handler::CellHandlerT& engine() { return _engine; }

  private:
    std::string readString(const std::string& key, const std::string& fallback = {});
    void readSettings(cell_handler::cell_control_param_t& params);
    std::string tableKey(const std::string& name) const;
    void writeState(const std::string& state);
    void writeReport(const std::string& report);
    int spcGet(const std::string& name, std::string& value);
    void spcSet(const std::string& name, const std::string& value);
    // Whether a value of the store can become a setting; said when it cannot.
    bool takeable(const std::string& name, const std::string& stored);
    std::string readSpc(const std::string& name);
    void takeStoredSettings(cell_handler::cell_control_param_t& settings);
    // Takes into the settings what the store holds where the setting is as last exchanged.
    void takeStoreChanges(const cell_handler::cell_control_param_t& previous,
                          cell_handler::cell_control_param_t& settings, const std::string& changedKey);
    void stopWatch();

    std::shared_ptr<zek::NotificationCenter> _centre;
    ConfigUtil& _config;
    Poco::Logger& _logger;
    cell_handler::CellHandlerT _engine;
    std::thread _worker;
    std::atomic<bool> _stop{false};
    int _powerState = 2;
    std::vector<std::pair<std::string, std::string>> _variables;
    Poco::Thread _control;
    cSpcLib _spc{3};
    // The control thread's identification and the handlers share the client.
    std::mutex _spcMutex;
    std::atomic<bool> _firstRun{true};
    bool _tr9 = false;
    // Re-initialisations and intermodulation checks never overlap.
    std::recursive_mutex _handlerMutex;
    std::unique_ptr<Poco::NObserver<CellHandlerSubsystem, SysReinitNotification>> _reinitObserver;
    std::unique_ptr<Poco::NObserver<CellHandlerSubsystem, CellCheckNotification>> _checkObserver;
    // The subscription to the store's watch (0: none).
    cSpcStoreWatch::Id _watch = 0;
};
