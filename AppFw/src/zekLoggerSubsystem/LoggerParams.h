#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace Poco {
class Logger;
}

namespace zeklog {

// The settings of one data logger that the log file engine reads.
class LoggerParamsBase {
  public:
    explicit LoggerParamsBase(const std::string& name);

    std::string name;
    bool disabled = false;
    bool enabled = false;
    std::string loggerPath;
    std::string directoryName;
    std::filesystem::perms directoryPermissions = std::filesystem::perms(0775);
    // Owner and the logger's group: a log holds positions and corrections of the user's work.
    std::filesystem::perms filePermissions = std::filesystem::perms(0640);
    std::string fileNameTemplate;
    std::string filenamePrefix;
    bool cleanOnStart = false;
    bool afrmEnabled = true;
    std::uint32_t afrmPeriodSeconds = 3600;
    std::uint32_t afrmFileCount = 24;
    std::uint64_t afrmTotalSize = 0;
    std::uint64_t maxLoggerCapacity = 0;
    bool afrmRemoveOld = true;
    std::int32_t afrmMaxTimeSpan = 0;
    // The bound of the logger's queue: what the disk has not taken beyond it is dropped.
    std::uint64_t queueLimitBytes = kDefaultQueueLimitKb * 1024u;
    static constexpr std::uint64_t kDefaultQueueLimitKb = 4096;
    bool afrmRotMode = true;
    std::int32_t globalRotationCount = 0;
    std::int32_t afrmRotCount = 0;
    std::int32_t afrmRemainingCount = 0;
    // Naming state of the present hour: the last counter suffix used, -1 for none.
    std::int32_t fileNameCounter = -1;
    std::uint32_t fileNameCounterHour = 0;
    // The place in the logger's order that the next file it makes takes (its collection keeps it
    // past every file it finds).
    std::uint64_t fileSequence = 0;
    std::int32_t groupId = -1;
    Poco::Logger& diagnosticLogger;
};

// The settings record of one logger section "zek_loggers.logger_<name>".
class LoggerParams : public LoggerParamsBase {
  public:
    LoggerParams(const std::string& name, const std::string& configPath);
    LoggerParams(const LoggerParams& other);
    virtual ~LoggerParams() = default;

    // Reads the section; a missing or bad key is reported and the field keeps its value.
    virtual void readConfig();
    void validateAfrmPeriodParam();
    int getGroupIdFromName(const std::string& groupName);
    // The TOLK parameter key of a logger's setting, empty when the section names no base.
    static std::string getTolkLoggerPath(const std::string& loggerName, const std::string& setting);
    // Sets enabled (in memory in any case) and writes it to its TOLK parameter; 0 or 1.
    int WriteEnable(bool enable);

    const std::string& getMessageStream() const { return messageStream; }
    unsigned getMsgLoggingPeriodMsecs() const { return msgLoggingPeriodMsecs; }
    void setMsgLoggingPeriodMsecs(unsigned msecs) { msgLoggingPeriodMsecs = msecs; }
    void setMessageSet(const std::string& set) { messageSet = set; }
    void setPath(const std::string& path) { loggerPath = path; }
    void setZekMessageIds(unsigned long long ids) { zekMessageIds = ids; }

    std::string configPath;
    std::string messageStream;
    std::string device;
    std::string messageSet;
    std::uint64_t zekMessageIds = 0;
    std::uint32_t msgLoggingPeriodMsecs = 0;
    bool imp = false;

  private:
    void readPermissions(const std::string& key, std::filesystem::perms& field);
};

}  // namespace zeklog
