#pragma once

#include <array>
#include <string>

#include "lowPowerModeSubsystem/LpmCommandBase.h"

// A TOLK parameter, through an internal terminal made for each command line.
class LpmEntryTolk : public LpmEntry {
  public:
    static LpmCommandPtr create(Poco::Logger& logger, const std::string& nodeKey);
    LpmEntryTolk(Poco::Logger& logger, const EntryParams& params) : LpmEntry(logger, params, "LpmEntryTolk") {}
    int saveCurrentState() override;
    int executeLpmOn() override;
    int executeLpmOff() override;
};

// A GNSS-module setting, through the module command interface.
class LpmEntryMosaic : public LpmEntry {
  public:
    static LpmCommandPtr create(Poco::Logger& logger, const std::string& nodeKey);
    LpmEntryMosaic(Poco::Logger& logger, const EntryParams& params) : LpmEntry(logger, params, "LpmEntryMosaic") {}
    int saveCurrentState() override;
    int executeLpmOn() override;
    int executeLpmOff() override;
};

// Stops the IMU for low power and starts it again.
class LpmSubsystemImu : public LpmSubsystem {
  public:
    enum class ImuCommands { stop = 0 };
    struct CommandStruct {
        const char* name;
        ImuCommands command;
    };
    static const std::array<CommandStruct, 1> _validCommands;

    static LpmCommandPtr create(Poco::Logger& logger, const std::string& nodeKey);
    LpmSubsystemImu(Poco::Logger& logger, ImuCommands command, std::string order);
    std::string order() const override { return _order; }
    int saveCurrentState() override { return 0; }
    int executeLpmOn() override;
    int executeLpmOff() override;
    int restoreToOffStateIfOn() override;

  private:
    Poco::Logger& _logger;
    ImuCommands _command;
    std::string _order;
    bool _on = false;
};

// A configured shell command line for low power on and one for off.
class LpmSystemShell : public LpmCommandBase {
  public:
    struct EntryParams {
        std::string onCommand;
        std::string offCommand;
        std::string order;
    };
    static LpmCommandPtr create(Poco::Logger& logger, const std::string& nodeKey);
    // Never fails: missing keys leave empty fields.
    static bool parseParameters(Poco::Logger& logger, const std::string& nodeKey, EntryParams& params);
    LpmSystemShell(Poco::Logger& logger, const EntryParams& params);
    std::string order() const override { return _order; }
    int saveCurrentState() override { return 0; }
    int executeLpmOn() override;
    int executeLpmOff() override;
    int restoreToOffStateIfOn() override;
    int executeCommand(const std::string& commandLine);

  private:
    Poco::Logger& _logger;
    std::string _onCommand, _offCommand, _order;
    bool _on = false;
};

struct LpmCommandFactory {
    static LpmCommandPtr createCommand(Poco::Logger& logger, const std::string& name, const std::string& nodeKey);
};
