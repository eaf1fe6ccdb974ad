#include "loggers/DebugLogger.h"

#include <Poco/AsyncChannel.h>
#include <Poco/ConsoleChannel.h>
#include <Poco/FormattingChannel.h>
#include <Poco/PatternFormatter.h>

#include "config/ConfigUtil.h"

const std::string DebugLogger::s_defaultLoggerName = "BrandelLogger";

DebugLogger& DebugLogger::getInstance() {
    static DebugLogger instance;
    return instance;
}

DebugLogger::~DebugLogger() {
    if (auto* async = dynamic_cast<Poco::AsyncChannel*>(_mainChannel.get())) {
        async->close();
    }
}

void DebugLogger::initialize() {
    std::lock_guard<std::mutex> lock(_mutex);
    if (_initialized) {
        return;
    }
    _initialized = true;
    int level = 0;
    if (ConfigUtil::getInstance().getInt("debug_config.all_level", level) == 0 && isValidLevel(level)) {
        _defaultLevel = level;
    }
    Poco::AutoPtr<Poco::PatternFormatter> formatter(
        new Poco::PatternFormatter("[%Y-%m-%d %H:%M:%S.%i] [%s] [%p] %t"));
    Poco::AutoPtr<Poco::Channel> console(new Poco::ConsoleChannel);
    Poco::AutoPtr<Poco::Channel> formatting(new Poco::FormattingChannel(formatter, console));
    _mainChannel = new Poco::AsyncChannel(formatting);
    Poco::Logger::root().setChannel(_mainChannel);
}

int DebugLogger::configuredLevel(const std::string& name) {
    int level = 0;
    const std::string key = "debug_config." + name + "_level";
    ConfigUtil& config = ConfigUtil::getInstance();
    if (config.has(key) && config.getInt(key, level) == 0 && isValidLevel(level)) {
        return level;
    }
    return _defaultLevel;
}

Poco::Logger& DebugLogger::getLogger(const std::string& name) {
    const std::string& loggerName = name.empty() ? s_defaultLoggerName : name;
    Poco::Logger& logger = Poco::Logger::get(loggerName);
    std::lock_guard<std::mutex> lock(_mutex);
    _names.insert(loggerName);
    if (_mainChannel) {
        logger.setChannel(_mainChannel);
    }
    logger.setLevel(configuredLevel(loggerName));
    return logger;
}

void DebugLogger::setDebugLevel(const std::string& name, int level) {
    std::lock_guard<std::mutex> lock(_mutex);
    if (name.empty() || name == "all") {
        _defaultLevel = level;
        Poco::Logger::root().setLevel(level);
        for (const auto& n : _names) {
            Poco::Logger::get(n).setLevel(level);
        }
        return;
    }
    Poco::Logger::get(name).setLevel(level);
}
