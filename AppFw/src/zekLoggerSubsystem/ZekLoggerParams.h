#pragma once

#include "zekLoggerSubsystem/LoggerParams.h"

namespace zeklog {

// The settings of one receiver-message logger, as the logging subsystem reads them afresh for a
// reconfiguration; a running logger takes only their LoggerParams part.
class ZekLoggerParams : public LoggerParams {
  public:
    using LoggerParams::LoggerParams;
    explicit ZekLoggerParams(const LoggerParams& params) : LoggerParams(params) {}
};

}  // namespace zeklog
