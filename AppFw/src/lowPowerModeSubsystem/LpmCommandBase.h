#pragma once

#include <memory>
#include <optional>
#include <string>

#include <Poco/Logger.h>

// One entry of the low-power command list: saves the state it changes, switches it to its
// low-power value and back. Results: 0 success, 1 failure.
class LpmCommandBase {
  public:
    virtual ~LpmCommandBase() = default;
    virtual std::string order() const = 0;
    virtual int saveCurrentState() = 0;
    virtual int executeLpmOn() = 0;
    virtual int executeLpmOff() = 0;
    virtual int restoreToOffStateIfOn() = 0;
};

using LpmCommandPtr = std::optional<std::unique_ptr<LpmCommandBase>>;

// Base of the entries configured by query, command, onValue, offValue and order.
class LpmEntry : public LpmCommandBase {
  public:
    struct EntryParams {
        std::string query, queryKey;
        std::string command, commandKey;
        std::string onValue, onValueKey;
        std::string offValue, offValueKey;
        std::string order, orderKey;
    };
    // True on failure.
    static bool parseParameters(Poco::Logger& logger, const std::string& nodeKey, EntryParams& params);

    std::string order() const override { return _order; }
    // Switches off an entry that is marked on.
    int restoreToOffStateIfOn() override;

  protected:
    LpmEntry(Poco::Logger& logger, const EntryParams& params, const char* className);

    Poco::Logger& _logger;
    std::string _query, _command, _onValue, _offValue, _offValueKey, _order;
    bool _on = false;
    const char* _className;
};

// Base of the entries that act on another subsystem.
class LpmSubsystem : public LpmCommandBase {
  public:
    struct EntryParams {
        std::string command;
        std::string order;
    };
    // True on failure.
    static bool parseParameters(Poco::Logger& logger, const std::string& nodeKey, EntryParams& params);
};
