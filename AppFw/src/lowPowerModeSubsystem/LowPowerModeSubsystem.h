#pragma once

#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <Poco/Logger.h>

#include "framework/BrandelSubsystem.h"
#include "lowPowerModeSubsystem/LpmCommandBase.h"

class ConfigUtil;

// The low-power mode: a configured list of entries (extra.lpmCommands) saved, switched on in
// order and switched off in the reverse order; /par/lpm switches it.
class LowPowerModeSubsystem : public BrandelSubsystem {
public:
    static const std::string _lpmPath;
    static const std::string _lpmConfigPath;

    LowPowerModeSubsystem();
    const char* name() const override;
    void initialize(Poco::Util::Application& app) override;
    void uninitialize() override;
    void start() override;

    // True when every entry saved its state and switched on; after a failed switch-on the entries
    // that were reached are switched back.
    bool enableLpm();
    // True when every entry switched off.
    bool disableLpm();
    bool saveCurrentState(bool ignoreErrors);
    void restoreToOffStateOnError();
    void loadCommands();

private:
    using Entries = std::list<std::unique_ptr<LpmCommandBase>>;
    template <class F>
    void forEachOnOrder(F f);
    template <class F>
    bool forEachOffOrder(F f);

    bool _ignoreErrors = false;
    bool _performStartupValidation = false;
    ConfigUtil& _config;
    Poco::Logger& _logger;
    Entries _unorderedCommands;
    std::map<std::string, Entries> _orderedCommands;
    // Switches may come from two terminals at once.
    std::mutex _switchLock;
};
