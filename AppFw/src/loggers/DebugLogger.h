#pragma once

#include <mutex>
#include <set>
#include <string>

#include <Poco/AutoPtr.h>
#include <Poco/Channel.h>
#include <Poco/Logger.h>

// Process-wide registry of the named diagnostic loggers (levels 1 fatal to 8 trace).
class DebugLogger {
public:
    static DebugLogger& getInstance();
    virtual ~DebugLogger();

    // Builds the main log output once; later calls return at once.
    void initialize();
    // The logger of the name with its configured level; the default logger for an empty name.
    Poco::Logger& getLogger(const std::string& name);
    // Sets the level of one logger, or of every logger for an empty name or "all".
    void setDebugLevel(const std::string& name, int level);
    static bool isValidLevel(int level) { return level >= 1 && level <= 8; }

    static const std::string s_defaultLoggerName;

private:
    DebugLogger() = default;
    int configuredLevel(const std::string& name);

    std::mutex _mutex;
    bool _initialized = false;
    int _defaultLevel = 0;
    Poco::AutoPtr<Poco::Channel> _mainChannel;
    std::set<std::string> _names;
};
