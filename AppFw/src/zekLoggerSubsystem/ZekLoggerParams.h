#pragma once

#include <string>

#include "zekLoggerSubsystem/LoggerParams.h"

namespace zeklog {

// The settings of one receiver-message logger ("a" or "b"): its section of the application
// configuration joined with its TOLK parameters par.log.*. Built afresh for every change, read,
// changed by at most one write and handed to the logger, which keeps its own copy.
class ZekLoggerParams : public LoggerParams {
  public:
    ZekLoggerParams(const std::string& loggerId, const std::string& sectionPath);
    explicit ZekLoggerParams(const LoggerParams& params) : LoggerParams(params) {}

    // "zek_loggers.logger_<id>".
    static std::string getAppConfigZekLoggerPath(const std::string& loggerId);

    // Never fails: a missing key is logged and its field keeps its value.
    void readConfig() override;
    // A change detector for the content of the message set (names and counts per family).
    void createMessageSetIdHash();

    // Each stores its TOLK key with a save request and updates the record; 0 or 1.
    int writeParLogNRotCount(const std::string& loggerId, int count);
    int writePrefix(const std::string& prefix);
    int writePath(const std::string& path);
    void writeImp(bool imp);
    void writeMessageSet(const std::string& messageSet);
    int writeQuotaSizeMB(unsigned megabytes);
    int writeMessageLoggerPeriodMseconds(unsigned milliseconds);

    std::string tolkParameterBasePath;
};

}  // namespace zeklog
