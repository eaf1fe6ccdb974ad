#include "lowPowerModeSubsystem/LpmEntries.h"

#include <Poco/Util/Application.h>
#include <fmt/format.h>

#include "config/ConfigUtil.h"
#include "imuSubsystem/ImuSubsystem.h"
#include "mosaicSubsystem/MosaicControllerIF.h"
#include "platform/CommandRunner.h"
#include "tolkParser/TolkShell.h"

namespace {

std::string attributeKey(const std::string& nodeKey, const char* name) { return fmt::format("{}[@{}]", nodeKey, name); }

MosaicControllerIF& module() { return Poco::Util::Application::instance().getSubsystem<MosaicControllerIF>(); }

}  // namespace

bool LpmEntry::parseParameters(Poco::Logger& logger, const std::string& nodeKey, EntryParams& p) {
    ConfigUtil& config = ConfigUtil::getInstance();
    struct Field {
        const char* name;
        std::string* value;
        std::string* key;
        bool required;
    };
    const Field fields[] = {{"query", &p.query, &p.queryKey, true},
                            {"command", &p.command, &p.commandKey, true},
                            {"onValue", &p.onValue, &p.onValueKey, true},
                            {"offValue", &p.offValue, &p.offValueKey, true},
                            {"order", &p.order, &p.orderKey, false}};
    for (const Field& f : fields) {
        *f.key = attributeKey(nodeKey, f.name);
        if (!f.required && !config.has(*f.key)) {
            continue;
        }
        if (config.getString(*f.key, *f.value) != 0) {
            logger.error(fmt::format("LpmEntry::parseParameters(): Failed to get {} for TOLK entry", *f.key));
            return true;
        }
    }
    return false;
}

bool LpmSubsystem::parseParameters(Poco::Logger& logger, const std::string& nodeKey, EntryParams& p) {
    ConfigUtil& config = ConfigUtil::getInstance();
    const std::string commandKey = attributeKey(nodeKey, "command");
    if (config.getString(commandKey, p.command) != 0) {
        logger.error(fmt::format("LpmSubsystem::parseParameters: Failed to get {} for subsystem entry", commandKey));
        return true;
    }
    const std::string orderKey = attributeKey(nodeKey, "order");
    if (config.has(orderKey)) {
        config.getString(orderKey, p.order);
    }
    return false;
}

LpmEntry::LpmEntry(Poco::Logger& logger, const EntryParams& p, const char* className)
    : _logger(logger),
      _query(p.query),
      _command(p.command),
      _onValue(p.onValue),
      _offValue(p.offValue),
      _offValueKey(p.offValueKey),
      _order(p.order),
      _className(className) {}

int LpmEntry::restoreToOffStateIfOn() {
    if (!_on) {
        return 0;
    }
    _logger.trace(fmt::format("{}::restoreToOffStateIfOn(): Restoring to off state", _className));
    if (executeLpmOff() == 1) {
        _logger.error(fmt::format("{}::restoreToOffStateIfOn(): Failed to restore to off state", _className));
        return 1;
    }
    return 0;
}

// --- TOLK parameters ---

LpmCommandPtr LpmEntryTolk::create(Poco::Logger& logger, const std::string& nodeKey) {
    EntryParams params;
    if (parseParameters(logger, nodeKey, params)) {
        return std::nullopt;
    }
    return std::make_unique<LpmEntryTolk>(logger, params);
}

int LpmEntryTolk::saveCurrentState() {
    _logger.trace("LpmEntryTolk::saveCurrentState(): Querying current state: " + _query);
    try {
        TolkShell shell;
        const auto [ok, value] = TolkShell::processResponse(shell.processTolkCommand(_query));
        if (!ok) {
            _logger.error(fmt::format("LpmEntryTolk::saveCurrentState(): failed to get response for {}", _query));
            return 1;
        }
        _offValue = value;
        if (ConfigUtil::getInstance().setString(_offValueKey, _offValue, true) != 0) {
            _logger.error(fmt::format("LpmEntryTolk::saveCurrentState(): failed to set offValue for {}", _offValueKey));
            return 1;
        }
        _logger.trace(fmt::format("SetParLpm() saved query result of \"{}\" from command \"{}\" to config path \"{}\"",
                                  _offValue, _query, _offValueKey));
        return 0;
    } catch (const std::exception& e) {
        _logger.error(std::string("LpmEntryTolk::saveCurrentState(): Failed to save current state: ") + e.what());
        return 1;
    }
}

int LpmEntryTolk::executeLpmOn() {
    _on = true;
    const std::string line = fmt::format("{},{}", _command, _onValue);
    _logger.trace("LpmEntryTolk::executeLpmOn(): Executing LPM On command: " + line);
    try {
        TolkShell shell;
        if (shell.processTolkCommand(line).empty()) {
            return 0;
        }
        _logger.error(fmt::format("LpmEntryTolk::executeLpmOn(): failed to set onValue for {}", line));
    } catch (const std::exception& e) {
        _logger.error(std::string("LpmEntryTolk::executeLpmOn(): Failed to execute LPM On: ") + e.what());
    }
    return 1;
}

int LpmEntryTolk::executeLpmOff() {
    const std::string line = fmt::format("{},{}", _command, _offValue);
    _logger.trace("LpmEntryTolk::executeLpmOff(): Executing LPM Off command: " + line);
    try {
        TolkShell shell;
        const std::string reply = shell.processTolkCommand(line);
        if (reply.empty()) {
            _on = false;
            return 0;
        }
        _logger.error(fmt::format("LpmEntryTolk::executeLpmOff(): failed to set offValue for {}: {}", line, reply));
    } catch (const std::exception& e) {
        _logger.error(std::string("LpmEntryTolk::executeLpmOff(): Failed to execute LPM Off: ") + e.what());
    }
    return 1;
}


// --- GNSS-module settings ---

LpmCommandPtr LpmEntryMosaic::create(Poco::Logger& logger, const std::string& nodeKey) {
    EntryParams params;
    if (parseParameters(logger, nodeKey, params)) {
        return std::nullopt;
    }
    return std::make_unique<LpmEntryMosaic>(logger, params);
}

int LpmEntryMosaic::saveCurrentState() {
    try {
        std::vector<std::string> replies;
        if (module().sendMsg(_query, replies, false) != 0) {
            _logger.error("LpmEntryMosaic::saveCurrentState(): failed get the query response to " + _command);
            return 1;
        }
        for (const auto& r : replies) {
            _logger.trace("LpmEntryMosaic::saveCurrentState(): response: " + r);
        }
        // The acknowledgement echoes the query; the second line is "name, value".
        const std::size_t comma = replies.size() < 2 ? std::string::npos : replies[1].find(", ");
        if (replies.size() < 2 || replies[0].find("$R: " + _query) == std::string::npos || comma == std::string::npos) {
            _logger.error("LpmEntryMosaic::saveCurrentState(): Invalid response to query: " + _query);
            return 1;
        }
        _offValue = replies[1].substr(comma + 2);
        _logger.trace("LpmEntryMosaic::saveCurrentState(): offValue: " + _offValue);
        if (ConfigUtil::getInstance().setString(_offValueKey, _offValue, true) != 0) {
            _logger.error("LpmEntryMosaic::saveCurrentState(): Failed to save offValue to " + _offValueKey);
            return 1;
        }
        return 0;
    } catch (const std::exception& e) {
        _logger.error(std::string("LpmEntryMosaic::saveCurrentState(): Failed to execute query: ") + e.what());
        return 1;
    }
}

int LpmEntryMosaic::executeLpmOn() {
    _on = true;
    try {
        std::vector<std::string> replies;
        if (module().sendMsg(fmt::format("{},{}", _command, _onValue), replies, false) == 0) {
            for (const auto& r : replies) {
                _logger.trace("LpmEntryMosaic::executeLpmOn(): response: " + r);
            }
            return 0;
        }
        _logger.error("LpmEntryMosaic::executeLpmOn(): failed to set onValue for " + _command);
    } catch (const std::exception& e) {
        _logger.error(std::string("LpmEntryMosaic::executeLpmOn(): Failed to execute LPM On: ") + e.what());
    }
    return 1;
}

int LpmEntryMosaic::executeLpmOff() {
    try {
        std::vector<std::string> replies;
        if (module().sendMsg(fmt::format("{},{}", _command, _offValue), replies, false) == 0) {
            for (const auto& r : replies) {
                _logger.trace("LpmEntryMosaic::executeLpmOff(): response: " + r);
            }
            _on = false;
            return 0;
        }
        _logger.error("LpmEntryMosaic::executeLpmOff(): failed to set offValue for " + _command);
    } catch (const std::exception& e) {
        _logger.error(std::string("LpmEntryMosaic::executeLpmOff(): Failed to execute LPM Off: ") + e.what());
    }
    return 1;
}


// --- IMU ---

const std::array<LpmSubsystemImu::CommandStruct, 1> LpmSubsystemImu::_validCommands = {
    CommandStruct{"stop", ImuCommands::stop}};

LpmCommandPtr LpmSubsystemImu::create(Poco::Logger& logger, const std::string& nodeKey) {
    LpmSubsystem::EntryParams params;
    if (LpmSubsystem::parseParameters(logger, nodeKey, params)) {
        return std::nullopt;
    }
    for (const auto& row : _validCommands) {
        if (params.command == row.name) {
            return std::make_unique<LpmSubsystemImu>(logger, row.command, params.order);
        }
    }
    return std::nullopt;
}

LpmSubsystemImu::LpmSubsystemImu(Poco::Logger& logger, ImuCommands command, std::string order)
    : _logger(logger), _command(command), _order(std::move(order)) {}

int LpmSubsystemImu::executeLpmOn() {
    try {
        auto& imu = Poco::Util::Application::instance().getSubsystem<ImuSubsystem>();
        _on = true;
        _logger.trace("LpmSubsystemImu::executeLpmOn(): Executing LPM On command: stop which calls stop() on "
                      "ImuSubsystem");
        if (_command == ImuCommands::stop) {
            imu.stop();
        }
        _logger.trace("LpmSubsystemImu::executeLpmOn(): Imu stop() returned.");
        return 0;
    } catch (const std::exception& e) {
        _on = true;
        _logger.error(std::string("LpmSubsystemImu::executeLpmOn(): Failed to execute LPM On: ") + e.what());
        return 1;
    }
}

int LpmSubsystemImu::executeLpmOff() {
    try {
        auto& imu = Poco::Util::Application::instance().getSubsystem<ImuSubsystem>();
        _logger.trace("LpmSubsystemImu::executeLpmOff(): Executing LPM Off command: stop which calls start() on "
                      "ImuSubsystem");
        if (_command == ImuCommands::stop) {
            imu.start();
        }
        _on = false;
        return 0;
    } catch (const std::exception& e) {
        _logger.error(std::string("LpmSubsystemImu::executeLpmOff(): Failed to execute LPM Off: ") + e.what());
        return 1;
    }
}

int LpmSubsystemImu::restoreToOffStateIfOn() {
    if (!_on) {
        return 0;
    }
    _logger.trace("LpmSubsystemImu::restoreToOffStateIfOn(): Restoring to off state");
    if (executeLpmOff() == 1) {
        _logger.error("LpmSubsystemImu::restoreToOffStateIfOn(): Failed to restore to off state");
        return 1;
    }
    return 0;
}

// --- shell ---

bool LpmSystemShell::parseParameters(Poco::Logger& logger, const std::string& nodeKey, EntryParams& p) {
    ConfigUtil& config = ConfigUtil::getInstance();
    // The order key is the node's own attribute, as for the other kinds.
    const std::pair<std::string, std::string*> fields[] = {{attributeKey(nodeKey, "onCommand"), &p.onCommand},
                                                           {attributeKey(nodeKey, "offCommand"), &p.offCommand},
                                                           {attributeKey(nodeKey, "order"), &p.order}};
    for (const auto& [key, value] : fields) {
        if (!config.has(key) || config.getString(key, *value) != 0) {
            logger.warning(fmt::format("LpmSystemShell::parseParameters(): failed to get {}.", key));
            value->clear();
            continue;
        }
        logger.trace(fmt::format("LpmSystemShell::parseParameters(): {} = {}", key, *value));
    }
    return false;
}

LpmCommandPtr LpmSystemShell::create(Poco::Logger& logger, const std::string& nodeKey) {
    EntryParams params;
    parseParameters(logger, nodeKey, params);
    return std::make_unique<LpmSystemShell>(logger, params);
}

LpmSystemShell::LpmSystemShell(Poco::Logger& logger, const EntryParams& p)
    : _logger(logger), _onCommand(p.onCommand), _offCommand(p.offCommand), _order(p.order) {}

int LpmSystemShell::executeCommand(const std::string& commandLine) {
    _logger.trace(fmt::format("LpmSystemShell::executeCommand(): Executing command: {}", commandLine));
    try {
        // The runner reports a child ended by signal N as 128 + N, so that counts as a failure.
        const int status = platform::commandRunner().runShell(commandLine);
        if (status == 0) {
            _logger.trace("LpmSystemShell::executeCommand(): Command executed successfully!");
            return 0;
        }
        _logger.error(fmt::format("LpmSystemShell::executeCommand(): Command failed with exit code: {}",
                                  status < 0 ? 255 : status));
    } catch (const std::exception& e) {
        _logger.error(fmt::format("LpmSystemShell::executeCommand(): Error executing command: {}", e.what()));
    }
    return 1;
}

int LpmSystemShell::executeLpmOn() {
    _on = true;
    return executeCommand(_onCommand);
}

int LpmSystemShell::executeLpmOff() {
    const int result = executeCommand(_offCommand);
    if (result == 0) {
        _on = false;
    }
    return result;
}

int LpmSystemShell::restoreToOffStateIfOn() { return _on ? executeLpmOff() : 0; }

// --- factory ---

LpmCommandPtr LpmCommandFactory::createCommand(Poco::Logger& logger, const std::string& name, const std::string& nodeKey) {
    using Create = LpmCommandPtr (*)(Poco::Logger&, const std::string&);
    struct Kind {
        const char* prefix;
        const char* unknown;
        std::vector<std::pair<std::string, Create>> types;
    };
    static const Kind kinds[] = {
        {"entry", "Unknown entry type: ", {{"tolk", &LpmEntryTolk::create}, {"mosaic", &LpmEntryMosaic::create}}},
        {"subsystem", "Unknown subsystem type: ", {{"imu", &LpmSubsystemImu::create}}},
        {"system", "Unknown subsystem type: ", {{"shell", &LpmSystemShell::create}}},
    };
    for (const Kind& kind : kinds) {
        if (name.rfind(kind.prefix, 0) != 0) {
            continue;
        }
        const std::string typeKey = fmt::format("{}[@type]", nodeKey);
        std::string type;
        if (ConfigUtil::getInstance().getString(typeKey, type) != 0) {
            logger.error(fmt::format("LpmCommandFactory::createCommand(): failed to get type for {}", typeKey));
            return std::nullopt;
        }
        for (const auto& [typeName, create] : kind.types) {
            if (type == typeName) {
                return create(logger, nodeKey);
            }
        }
        logger.error(kind.unknown + type);
        return std::nullopt;
    }
    logger.error("Invalid entry type: " + name);
    return std::nullopt;
}
