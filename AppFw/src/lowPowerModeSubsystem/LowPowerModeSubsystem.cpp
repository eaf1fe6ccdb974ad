#include "lowPowerModeSubsystem/LowPowerModeSubsystem.h"

#include <iostream>
#include <regex>
#include <vector>

#include <fmt/format.h>

#include "config/ConfigUtil.h"
#include "loggers/DebugLogger.h"
#include "lowPowerModeSubsystem/LpmEntries.h"

const std::string LowPowerModeSubsystem::_lpmPath = "par.lpm";
const std::string LowPowerModeSubsystem::_lpmConfigPath = "extra.lpmCommands";

LowPowerModeSubsystem::LowPowerModeSubsystem()
    : _config(ConfigUtil::getInstance()), _logger(DebugLogger::getInstance().getLogger("LowPowerModeSubsystem")) {
    loadCommands();
}

const char* LowPowerModeSubsystem::name() const { return "LowPowerModeSubsystem"; }

void LowPowerModeSubsystem::initialize(Poco::Util::Application&) {}

void LowPowerModeSubsystem::uninitialize() {}

void LowPowerModeSubsystem::loadCommands() {
    for (const auto& [attribute, flag] :
         {std::pair<const char*, bool*>{"ignoreErrors", &_ignoreErrors},
          std::pair<const char*, bool*>{"performStartupValidation", &_performStartupValidation}}) {
        const std::string key = fmt::format("{}[@{}]", _lpmPath, attribute);
        bool value = false;
        if (_config.has(key) && _config.getBool(key, value) == 0) {
            *flag = value;
            _logger.debug(fmt::format("LowPowerModeSubsystem::initialize(): {} flag is set to ({})", key, *flag));
        } else {
            _logger.warning(fmt::format("LowPowerModeSubsystem::initialize(): failed to get {} flag. Default of ({}) is "
                                        "being used",
                                        key, *flag));
        }
    }
    std::vector<std::string> names;
    if (_config.enumerate(_lpmConfigPath, names) != 0) {
        _logger.error("LowPowerModeSubsystem::initialize(): failed to enumerate entries");
        names.clear();
    }
    static const std::regex kComment("comment");
    for (const auto& name : names) {
        const std::string nodeKey = fmt::format("{}.{}", _lpmConfigPath, name);
        if (std::regex_search(name, kComment)) {
            std::string text;
            _config.getString(nodeKey + "[@text]", text);
            _logger.information(fmt::format("LowPowerModeSubsystem::LowPowerModeSubsystem(): Processing section [{}]", text));
            continue;
        }
        LpmCommandPtr entry = LpmCommandFactory::createCommand(_logger, name, nodeKey);
        if (!entry || !*entry) {
            if (_ignoreErrors) {
                _logger.warning("LowPowerModeSubsystem::initialize(): failed to create command. Ignored.");
            } else {
                _logger.error("LowPowerModeSubsystem::initialize(): failed to create command");
            }
            continue;
        }
        const std::string order = (*entry)->order();
        if (order.empty()) {
            _unorderedCommands.push_back(std::move(*entry));
        } else {
            _orderedCommands[order].push_back(std::move(*entry));
        }
    }
}

// Unordered entries in list order, then the groups by ascending key, each in list order.
template <class F>
void LowPowerModeSubsystem::forEachOnOrder(F f) {
    const auto walk = [&f](Entries& list) {
        for (auto it = list.begin(); it != list.end();) {
            it = f(list, it);
        }
    };
    walk(_unorderedCommands);
    for (auto& [key, group] : _orderedCommands) {
        walk(group);
    }
}

// Groups by descending key, each in list order, then the unordered entries backwards; stops when
// f answers false.
template <class F>
bool LowPowerModeSubsystem::forEachOffOrder(F f) {
    for (auto g = _orderedCommands.rbegin(); g != _orderedCommands.rend(); ++g) {
        for (auto& entry : g->second) {
            if (!f(*entry)) {
                return false;
            }
        }
    }
    for (auto it = _unorderedCommands.rbegin(); it != _unorderedCommands.rend(); ++it) {
        if (!f(**it)) {
            return false;
        }
    }
    return true;
}

bool LowPowerModeSubsystem::saveCurrentState(bool ignoreErrors) {
    _logger.trace("LowPowerModeSubsystem::saveCurrentState(): enter");
    bool ok = true;
    forEachOnOrder([&](Entries& list, Entries::iterator it) {
        if (!ok || (*it)->saveCurrentState() == 0) {
            return std::next(it);
        }
        if (!ignoreErrors) {
            _logger.error("LowPowerModeSubsystem::saveCurrentState(): command failed to save current state. ");
            ok = false;
            return list.end();
        }
        _logger.warning("LowPowerModeSubsystem::saveCurrentState(): command failed to save current state. Command is "
                        "ignored and removed.");
        return list.erase(it);
    });
    return ok;
}

bool LowPowerModeSubsystem::enableLpm() {
    std::lock_guard<std::mutex> lock(_switchLock);
    _logger.trace("LowPowerModeSubsystem::enableLpm(): Enabling Low Power Mode");
    if (!saveCurrentState(_ignoreErrors)) {
        return false;
    }
    bool failed = false;
    forEachOnOrder([&](Entries& list, Entries::iterator it) {
        if (failed || (*it)->executeLpmOn() == 0) {
            return failed ? list.end() : std::next(it);
        }
        failed = true;
        return list.end();
    });
    if (failed) {
        restoreToOffStateOnError();
        return false;
    }
    return true;
}

bool LowPowerModeSubsystem::disableLpm() {
    std::lock_guard<std::mutex> lock(_switchLock);
    _logger.trace("LowPowerModeSubsystem::disableLpm(): Disabling Low Power Mode");
    return forEachOffOrder([](LpmCommandBase& entry) { return entry.executeLpmOff() == 0; });
}

void LowPowerModeSubsystem::restoreToOffStateOnError() {
    forEachOffOrder([this](LpmCommandBase& entry) {
        if (entry.restoreToOffStateIfOn() != 0) {
            _logger.error("LowPowerModeSubsystem::restoreToOffStateOnError(): failed to restore to off state");
        }
        return true;
    });
}

void LowPowerModeSubsystem::start() {
    std::lock_guard<std::mutex> lock(_switchLock);
    if (!_performStartupValidation) {
        _logger.trace("LowPowerModeSubsystem::start(): Skipping startup validation");
        return;
    }
    // With the mode on the present values are the low-power ones: saving them as the off values
    // would leave nothing to switch back to.
    bool on = false;
    if (_config.getBool(_lpmPath, on) == 0 && on) {
        _logger.warning("LowPowerModeSubsystem::start(): low power mode is on; start-up validation skipped, the stored "
                        "off values are kept");
        return;
    }
    _logger.trace("LowPowerModeSubsystem::start(): Performing startup validation");
    if (!saveCurrentState(false)) {
        const char* text = "LowPowerModeSubsystem::start(): Failed start-up validation. Check the log for failed commands.";
        std::cerr << text << std::endl;
        _logger.critical(text);
    }
}
