#pragma once

#include <map>
#include <ostream>
#include <sstream>
#include <string>

#include <Poco/Logger.h>

#include "commandShell/ShellCommandHandlerIF.h"

class MainControllerIF;

namespace cmdshell {

// "mc": a placeholder for controlling the controller.
class MainControllerCommandHandler : public ShellCommandHandlerIF {
  public:
    MainControllerCommandHandler(MainControllerIF& controller, std::ostream& out);
    void addHelp(std::ostringstream& help) override;
    bool handleCommand(const std::string& command, std::istringstream& arguments) override;

    static constexpr const char* _componentName = "Main Controller";
    static constexpr const char* _rootCommand = "mc";
    static constexpr const char* _startCommand = "start";
    static constexpr const char* _stopCommand = "stop";

  private:
    [[maybe_unused]] MainControllerIF& _controller;
    std::ostream& _out;
};

// "tl send N": posts an N MiB dummy receiver message to load the data loggers.
class ZekLoggersCommandHandler : public ShellCommandHandlerIF {
  public:
    explicit ZekLoggersCommandHandler(std::ostream& out);
    void addHelp(std::ostringstream& help) override;
    bool handleCommand(const std::string& command, std::istringstream& arguments) override;
    void handleSendDummy(std::istringstream& arguments) const;

    static constexpr const char* _componentName = "ZEK Loggers";
    static constexpr const char* _rootCommand = "tl";
    static constexpr const char* _sendDummyCommand = "send";

  private:
    [[maybe_unused]] std::ostream& _out;
};

// "dl": lists levels and loggers and changes a logger's level in memory.
class DebugLoggersCommandHandler : public ShellCommandHandlerIF {
  public:
    explicit DebugLoggersCommandHandler(std::ostream& out);
    void addHelp(std::ostringstream& help) override;
    bool handleCommand(const std::string& command, std::istringstream& arguments) override;
    void handleListLevels() const;
    void handleListLoggers() const;
    void handleSetLevel(std::istringstream& arguments) const;
    Poco::Logger::Ptr findLoggerByName(const std::string& name) const;
    static void addLevelInfo(const Poco::Logger::Ptr& logger, std::ostream& stream);

    static constexpr const char* _componentName = "Debug Loggers";
    static constexpr const char* _rootCommand = "dl";
    static constexpr const char* _listLevelsCommand = "lstlv";
    static constexpr const char* _listLoggersCommand = "lstlg";
    static constexpr const char* _setLevelCommand = "setlv";
    static constexpr const char* _rootLoggerAlias = "root";
    static const std::map<int, std::string> _levelNumbersToNames;

  private:
    std::ostream& _out;
};

}  // namespace cmdshell
