#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace zeklog {

// The settings that a reconfiguration of a receiver-message logger changes, each set only when
// the proposed value differs from the logger's own; applied and logged in declaration order.
struct ConfigDiff {
    std::optional<std::uint32_t> afrmFileCount;
    std::optional<std::chrono::duration<std::int32_t>> afrmMaxTimeSpan;
    std::optional<std::uint32_t> afrmPeriodSeconds;
    std::optional<std::int32_t> afrmRemainingCount;
    std::optional<bool> afrmRemoveOld;
    std::optional<std::uint32_t> afrmRotCount;
    std::optional<bool> afrmRotMode;
    std::optional<std::uint64_t> afrmTotalSize;
    std::optional<bool> cleanOnStart;
    std::optional<std::string> filenamePrefix;
    std::optional<std::uint32_t> globalRotationCount;
    std::optional<bool> imp;
    std::optional<bool> loggingEnabled;
    std::optional<std::string> loggerPath;
    std::optional<std::string> zekMessageSet;
    std::optional<std::uint32_t> zekMessageLoggingPeriod;
    std::optional<std::uint64_t> zekMessageIds;

    bool empty() const {
        return !(afrmFileCount || afrmMaxTimeSpan || afrmPeriodSeconds || afrmRemainingCount || afrmRemoveOld ||
                 afrmRotCount || afrmRotMode || afrmTotalSize || cleanOnStart || filenamePrefix ||
                 globalRotationCount || imp || loggingEnabled || loggerPath || zekMessageSet ||
                 zekMessageLoggingPeriod || zekMessageIds);
    }
};

}  // namespace zeklog
