#include "commandShell/LoggerCommandHandlers.h"

#include <memory>
#include <vector>

#include <Poco/String.h>
#include <Poco/Timestamp.h>
#include <fmt/format.h>

#include "commandShell/CommandShellException.h"
#include "config/ConfigUtil.h"
#include "notification/MsgNotification.h"
#include "notification/NotificationCenter.h"

namespace cmdshell {

MainControllerCommandHandler::MainControllerCommandHandler(MainControllerIF& controller, std::ostream& out)
    : _controller(controller), _out(out) {}

void MainControllerCommandHandler::addHelp(std::ostringstream& help) {
    help << fmt::format("  {} [{} | {}]   - Interaction with the {}.\n", _rootCommand, _startCommand,
                        _stopCommand, _componentName);
}

bool MainControllerCommandHandler::handleCommand(const std::string& command, std::istringstream& arguments) {
    if (command != _rootCommand) {
        return false;
    }
    std::string sub;
    arguments >> sub;
    if (sub != _startCommand && sub != _stopCommand) {
        throw CommandShellException("Unknown ", _componentName, " command: ", sub);
    }
    _out << "Not implemented yet. Requires support from the MainController class.\n";
    _out.flush();
    return true;
}

ZekLoggersCommandHandler::ZekLoggersCommandHandler(std::ostream& out) : _out(out) {}

void ZekLoggersCommandHandler::addHelp(std::ostringstream& help) {
    help << fmt::format("  {} {} <N>   - Send [{}, {}] megabytes of dummy ZEK messages, one megabyte each, to {}.\n",
                        _rootCommand, _sendDummyCommand, 1, 100, _componentName);
}

bool ZekLoggersCommandHandler::handleCommand(const std::string& command, std::istringstream& arguments) {
    if (command != _rootCommand) {
        return false;
    }
    std::string sub;
    arguments >> sub;
    if (sub != _sendDummyCommand) {
        throw CommandShellException("Unknown ", _componentName, " command: ", sub);
    }
    handleSendDummy(arguments);
    return true;
}

void ZekLoggersCommandHandler::handleSendDummy(std::istringstream& arguments) const {
    unsigned megabytes = 0;
    // A sign would wrap to a huge unsigned value; it is no size.
    arguments >> std::ws;
    if (arguments.peek() == '-' || !(arguments >> megabytes)) {
        throw CommandShellException(_componentName, ": the message size is not an integer");
    }
    if (megabytes < 1 || megabytes > 100) {
        throw CommandShellException(_componentName, ": the message size is out of range");
    }
    std::shared_ptr<zek::NotificationCenter> center;
    if (ConfigUtil::getInstance().getNotificationCenter(eMsgType::ZEK, center) != 0 || !center) {
        throw CommandShellException(_componentName, ": no receiver-message centre is registered");
    }
    // Streamed a megabyte at a time: one message of the whole size held up to 100 MB per call
    // (and as much again in every logger that copied it) on a board of a few hundred.
    for (unsigned i = 0; i < megabytes; ++i) {
        std::string message(1048576u, '\0');
        message[0] = '~';
        message[1] = '~';
        center->postNotification(new ZekNotification<228>(std::move(message), Poco::Timestamp()));
    }
}

const std::map<int, std::string> DebugLoggersCommandHandler::_levelNumbersToNames = {
    {0, "none"},   {1, "fatal"},       {2, "critical"}, {3, "error"}, {4, "warning"},
    {5, "notice"}, {6, "information"}, {7, "debug"},    {8, "trace"}};

DebugLoggersCommandHandler::DebugLoggersCommandHandler(std::ostream& out) : _out(out) {}

void DebugLoggersCommandHandler::addHelp(std::ostringstream& help) {
    help << fmt::format("  {} {}   - List all possible debug levels.\n", _rootCommand, _listLevelsCommand);
    help << fmt::format("  {} {}   - List all debug loggers with their levels.\n", _rootCommand,
                        _listLoggersCommand);
    help << fmt::format("  {} {} <logger> <level>   - Set the logging level for the debug logger.\n",
                        _rootCommand, _setLevelCommand);
    help
        << "    It is enough to enter the first few letters of the logger name, provided that such a name is "
           "unambiguous.\n";
    help << "    The search of the logger is case insensitive. Both of these statements do not apply to "
            "logger "
            "aliases.\n";
    help
        << "    The logging level is set both for the specified logger itself and for all its descendants.\n";
    help << "    If the level is set to zero, the logger is effectively disabled.\n";
}

bool DebugLoggersCommandHandler::handleCommand(const std::string& command, std::istringstream& arguments) {
    if (command != _rootCommand) {
        return false;
    }
    std::string sub;
    arguments >> sub;
    if (sub == _listLevelsCommand) {
        handleListLevels();
    } else if (sub == _listLoggersCommand) {
        handleListLoggers();
    } else if (sub == _setLevelCommand) {
        handleSetLevel(arguments);
    } else {
        throw CommandShellException("Unknown ", _componentName, " command: ", sub);
    }
    return true;
}

void DebugLoggersCommandHandler::handleListLevels() const {
    std::ostringstream text;
    for (const auto& [number, name] : _levelNumbersToNames) {
        text << "  " << number << " : " << name << '\n';
    }
    _out << text.str();
    _out.flush();
}

void DebugLoggersCommandHandler::addLevelInfo(const Poco::Logger::Ptr& logger, std::ostream& stream) {
    if (!logger) {
        return;
    }
    const int level = logger->getLevel();
    const auto name = _levelNumbersToNames.find(level);
    stream << level << " (" << (name == _levelNumbersToNames.end() ? std::string("???") : name->second)
           << ")";
}

void DebugLoggersCommandHandler::handleListLoggers() const {
    std::vector<std::string> names;
    Poco::Logger::names(names);
    std::ostringstream text;
    for (const auto& name : names) {
        text << "  ";
        if (name.empty()) {
            text << _rootLoggerAlias << " (an alias)";
        } else {
            text << name;
        }
        text << " : ";
        addLevelInfo(Poco::Logger::has(name), text);
        text << '\n';
    }
    _out << text.str();
    _out.flush();
}

void DebugLoggersCommandHandler::handleSetLevel(std::istringstream& arguments) const {
    std::string word;
    arguments >> word;
    Poco::Logger::Ptr logger = findLoggerByName(word);
    int level = 0;
    if (!(arguments >> level)) {
        throw CommandShellException(_componentName, ": the log level number is not an integer");
    }
    if (level < 0 || level > 8) {
        throw CommandShellException(_componentName, ": the log level number is out of range");
    }
    logger->setLevel(level);
    Poco::Logger::setLevel(logger->name(), level);
}

Poco::Logger::Ptr DebugLoggersCommandHandler::findLoggerByName(const std::string& word) const {
    if (word.empty()) {
        throw CommandShellException(_componentName, ": the logger name must not be empty");
    }
    if (word == _rootLoggerAlias) {
        return Poco::Logger::Ptr(&Poco::Logger::root(), true);
    }
    std::vector<std::string> names;
    Poco::Logger::names(names);
    Poco::Logger::Ptr found;
    for (const auto& name : names) {
        if (name.size() < word.size() || Poco::icompare(name, 0, word.size(), word) != 0) {
            continue;
        }
        Poco::Logger::Ptr logger = Poco::Logger::has(name);
        if (found) {
            throw CommandShellException(_componentName, ": the logger name '", word, "' is ambiguous");
        }
        found = logger;
        if (name == word) {
            break;
        }
    }
    if (!found) {
        throw CommandShellException(_componentName, ": there is no logger with the name '", word, "'");
    }
    return found;
}

}  // namespace cmdshell
