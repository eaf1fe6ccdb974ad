#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include <Poco/AutoPtr.h>
#include <Poco/Channel.h>
#include <Poco/Logger.h>

class ConfigUtil;

// Process-wide registry of the named diagnostic loggers (levels 1 fatal to 8 trace). The main
// output is a rotating file or the console behind an asynchronous channel; loggers whose level
// key says ramBased="true" keep their messages in a RAM ring buffer instead.
// The text with each control byte but tab written as "\xHH", as every log line is written.
std::string escapeControlBytes(std::string_view text);

class DebugLogger {
  public:
    static DebugLogger& getInstance();
    virtual ~DebugLogger();
    DebugLogger(const DebugLogger&) = delete;
    DebugLogger& operator=(const DebugLogger&) = delete;

    // Builds the main log output once; later calls return at once.
    void initialize();
    // The logger of the name with its configured level and channel, re-applied on every call;
    // the default logger, unchanged, for an empty name.
    Poco::Logger& getLogger(const std::string& name);
    // Sets the level of one logger, or of every logger and the default for an empty name or "all".
    void setDebugLevel(const std::string& name, int level);
    // Moves every named logger to the file (true) or console output.
    void updateLogging(bool toFile);
    static Poco::Logger& getConsoleLogger(std::string& name);
    Poco::Logger& getFileLogger(std::string& name);
    static void flushLogger(const std::string& name);
    static void flushAll();
    // Writes the line past the writer thread of the main output and returns once it is out: for
    // the last lines before the program ends itself, which the writer would not get to.
    static void writeNow(Poco::Logger& logger, Poco::Message::Priority priority, const std::string& text);
    static bool isValidLevel(int level) { return level >= 1 && level <= 8; }

    // Thread naming and reporting; file and line are the caller's.
    static void setAndLogThreadName(const std::string& name, const char* file, int line);
    static void logStdThreadId(std::thread& thread, const std::string& name, const char* file, int line);
    static void logThreadId(const char* file, int line);

    static const std::string s_defaultLoggerName;

    // The writer thread in front of an output, with its queue bounded: lines beyond the bound are
    // dropped and counted rather than kept until memory runs out.
    static Poco::AutoPtr<Poco::Channel> makeAsync(const Poco::AutoPtr<Poco::Channel>& target);
    static constexpr std::size_t kQueueBound = 4096;

  private:
    DebugLogger();
    int levelFor(const std::string& key, bool& missing);

    ConfigUtil& _config;
    std::atomic<int> _defaultLevel{0};
    bool _logToFile = false;
    std::atomic<bool> _initialized{false};
    Poco::AutoPtr<Poco::Channel> _consoleChannel;
    Poco::AutoPtr<Poco::Channel> _consoleFormatting;
    Poco::AutoPtr<Poco::Channel> _consoleAsync;
    Poco::AutoPtr<Poco::Channel> _fileChannel;
    Poco::AutoPtr<Poco::Channel> _fileFormatting;
    Poco::AutoPtr<Poco::Channel> _fileAsync;
    Poco::AutoPtr<Poco::Channel> _mainChannel;
    std::mutex _namesMutex;
    std::set<std::string> _names;
};
