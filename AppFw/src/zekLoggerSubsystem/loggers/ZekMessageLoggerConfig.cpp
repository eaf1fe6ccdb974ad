#include "zekLoggerSubsystem/loggers/ZekMessageLoggerConfig.h"

#include <fmt/format.h>
#include <Poco/Logger.h>

#include "zekLoggerSubsystem/loggers/ZekMessageLogger.h"

namespace zeklog {

namespace {

const char* trueFalse(bool value) { return value ? "true" : "false"; }

// A changed value as the change lines show it.
int shownChange(bool value) { return value ? 1 : 0; }
std::string shownChange(std::chrono::duration<std::int32_t> span) { return ZekMessageLogger::toString(span); }
template <typename T>
const T& shownChange(const T& value) {
    return value;
}

// Sets `member` to the proposed value where it differs from the current one.
template <typename T, typename V>
void noteChange(std::optional<T>& member, const V& current, const V& proposed) {
    if (!(current == proposed)) member = static_cast<T>(proposed);
}

}  // namespace

std::string ZekMessageLogger::toString(LoggerTransition transition) {
    switch (transition) {
        case TransitionToEnable: return "TransitionToEnable";
        case TransitionToDisable: return "TransitionToDisable";
        case NoTransition: return "NoTransition";
    }
    return "Unknown";
}

std::string ZekMessageLogger::toString(std::chrono::duration<std::int32_t> span) {
    const std::int64_t total = span.count();
    return fmt::format("{}d {:02}:{:02}:{:02}", total / 86400, total % 86400 / 3600, total % 3600 / 60, total % 60);
}

ConfigDiff ZekMessageLogger::createConfigDiff(const LoggerParams& current, const LoggerParams& proposed) const {
    ConfigDiff diff;
    noteChange(diff.afrmFileCount, current.afrmFileCount, proposed.afrmFileCount);
    if (current.afrmMaxTimeSpan != proposed.afrmMaxTimeSpan) {
        diff.afrmMaxTimeSpan = std::chrono::duration<std::int32_t>(proposed.afrmMaxTimeSpan);
    }
    noteChange(diff.afrmPeriodSeconds, current.afrmPeriodSeconds, proposed.afrmPeriodSeconds);
    noteChange(diff.afrmRemainingCount, current.afrmRemainingCount, proposed.afrmRemainingCount);
    noteChange(diff.afrmRemoveOld, current.afrmRemoveOld, proposed.afrmRemoveOld);
    noteChange(diff.afrmRotCount, current.afrmRotCount, proposed.afrmRotCount);
    noteChange(diff.afrmRotMode, current.afrmRotMode, proposed.afrmRotMode);
    noteChange(diff.afrmTotalSize, current.afrmTotalSize, proposed.afrmTotalSize);
    noteChange(diff.cleanOnStart, current.cleanOnStart, proposed.cleanOnStart);
    noteChange(diff.filenamePrefix, current.filenamePrefix, proposed.filenamePrefix);
    noteChange(diff.globalRotationCount, current.globalRotationCount, proposed.globalRotationCount);
    noteChange(diff.imp, current.imp, proposed.imp);
    noteChange(diff.loggingEnabled, current.enabled, proposed.enabled);
    noteChange(diff.loggerPath, current.loggerPath, proposed.loggerPath);
    noteChange(diff.zekMessageSet, current.messageSet, proposed.messageSet);
    noteChange(diff.zekMessageLoggingPeriod, current.getMsgLoggingPeriodMsecs(), proposed.getMsgLoggingPeriodMsecs());
    noteChange(diff.zekMessageIds, current.zekMessageIds, proposed.zekMessageIds);
    return diff;
}

int ZekMessageLogger::UpdateZekConfig(const ZekLoggerParams& newParams) {
    const std::string context = fmt::format("LoggerBase::UpdateZekConfig({}, LoggerParams&)", _params.name);
    if (_logger.trace()) _logger.trace(context);
    const bool wasEnabled = _params.enabled;
    const ConfigDiff diff = createConfigDiff(_params, newParams);
    if (diff.empty()) return 0;
    if (_logger.debug()) {
        _logger.debug(fmt::format("{}: loggerName: {}, newLogParams.getLoggingEnabled(): {}", context, _params.name,
                                  trueFalse(newParams.enabled)));
    }
    if (const int result = applyConfigDiff(diff, _params); result != 0) return result;

    const bool shouldEnable = evaluateLoggerEnableConditions(diff, _params, newParams);
    const bool shouldDisable = evaluateLoggerDisableConditions(diff, _params, newParams);
    int result = 0;
    if (shouldEnable && shouldDisable) {
        _logger.warning(fmt::format("{}: shouldEnableLogger: {}, shouldDisableLogger: {}", context,
                                    trueFalse(shouldEnable), trueFalse(shouldDisable)));
        if (_logger.debug()) {
            _logger.debug("Both enable and disable conditions met. Disabling takes precedence. Disabling the logger.");
        }
        result = handleLoggingStateTransition(TransitionToDisable, diff);
    } else if (shouldEnable && !wasEnabled) {
        result = handleLoggingStateTransition(TransitionToEnable, diff);
    } else if (shouldDisable && wasEnabled) {
        result = handleLoggingStateTransition(TransitionToDisable, diff);
    }

    bool updateLimits = false;
    if (diff.afrmFileCount || diff.afrmMaxTimeSpan) {
        if (_logger.debug()) _logger.debug(fmt::format("{}: Changes need to take effect immediately.", context));
        updateLimits = true;
    }
    if (diff.afrmRemoveOld.value_or(false)) scheduleFutureRotation();
    if (updateLimits || diff.afrmTotalSize || diff.afrmPeriodSeconds) {
        if (_logger.debug()) _logger.debug(fmt::format("{}: Updating collection limits now.", context));
        _resourceController.updateCollectionLimits();
    }
    return result;
}

int ZekMessageLogger::applyConfigDiff(const ConfigDiff& diff, LoggerParams& params) {
    const std::string context = fmt::format("LoggerBase::applyConfigDiff({}, LoggerParams&)", params.name);
    // Writes a held value into the parameters, then logs it (flags as 0 or 1).
    const auto take = [&](const auto& member, auto&& assign, const char* what) {
        if (!member) return;
        assign(*member);
        if (_logger.information()) {
            _logger.information(fmt::format("{}: The {} has been changed to '{}'.", context, what, shownChange(*member)));
        }
    };
    using Span = std::chrono::duration<std::int32_t>;
    take(diff.afrmFileCount, [&](std::uint32_t v) { params.afrmFileCount = v; }, "AFRM file count");
    take(diff.afrmMaxTimeSpan, [&](Span v) { params.afrmMaxTimeSpan = v.count(); }, "AFRM max time span");
    take(diff.afrmPeriodSeconds, [&](std::uint32_t v) { params.afrmPeriodSeconds = v; }, "AFRM period seconds");
    take(diff.afrmRemainingCount, [&](std::int32_t v) { params.afrmRemainingCount = v; }, "AFRM remaining count");
    take(diff.afrmRemoveOld, [&](bool v) { params.afrmRemoveOld = v; }, "AFRM remove old");
    take(diff.afrmRotCount, [&](std::uint32_t v) { params.afrmRotCount = static_cast<std::int32_t>(v); },
         "AFRM rot count");
    take(diff.afrmRotMode, [&](bool v) { params.afrmRotMode = v; }, "AFRM rot mode");
    take(diff.afrmTotalSize, [&](std::uint64_t v) { params.afrmTotalSize = v; }, "AFRM total size");
    take(diff.cleanOnStart, [&](bool v) { params.cleanOnStart = v; }, "clean on start");
    take(diff.filenamePrefix, [&](const std::string& v) { params.filenamePrefix = v; }, "filename prefix");
    take(diff.globalRotationCount, [&](std::uint32_t v) { params.globalRotationCount = static_cast<std::int32_t>(v); },
         "global rotation count");
    take(diff.imp, [&](bool v) { params.imp = v; }, "IMP");
    take(diff.loggingEnabled, [&](bool v) { params.enabled = v; }, "logging enabled");
    take(diff.loggerPath, [&](const std::string& v) { params.setPath(v); }, "logger path");
    take(diff.zekMessageSet, [&](const std::string& v) { params.setMessageSet(v); }, "ZEK message set");
    take(diff.zekMessageLoggingPeriod, [&](std::uint32_t v) { params.setMsgLoggingPeriodMsecs(v); },
         "ZEK message logging period");
    take(diff.zekMessageIds, [&](std::uint64_t v) { params.setZekMessageIds(v); }, "ZEK message IDs");
    updateRotationCount(diff, params);
    if (diff.zekMessageSet || diff.zekMessageIds || diff.zekMessageLoggingPeriod) return onUpdateFilter();
    return 0;
}

void ZekMessageLogger::updateRotationCount(const ConfigDiff& diff, LoggerParams& params) {
    const std::string context = fmt::format("LoggerBase::updateRotationCount({}, LoggerParams&)", params.name);
    std::int32_t count = 0;
    if (diff.globalRotationCount) {
        count = static_cast<std::int32_t>(*diff.globalRotationCount);
        if (_logger.debug()) {
            _logger.debug(fmt::format("{}: The global AFRM rotation count has been changed to '{}'.", context,
                                      *diff.globalRotationCount));
        }
        // A new global count overrides the logger's own, also one changed in the same update.
        params.globalRotationCount = count;
        params.afrmRotCount = count;
    } else if (diff.afrmRotCount) {
        count = static_cast<std::int32_t>(*diff.afrmRotCount);
        if (_logger.debug()) {
            _logger.debug(fmt::format("{}: The AFRM rotation count has been changed to '{}'.", context, *diff.afrmRotCount));
        }
        params.afrmRotCount = count;
    } else {
        return;
    }
    std::lock_guard<std::mutex> lock(_rotCountMutex);
    _logRotCount = count == 0 ? -1 : count;
    if (_logger.debug()) {
        _logger.debug(fmt::format("{}: The _logRotCount has been changed to '{}'.", context, _logRotCount));
    }
}

bool ZekMessageLogger::evaluateLoggerEnableConditions(const ConfigDiff& diff, const LoggerParams& params,
                                                      const LoggerParams& proposed) const {
    if (diff.afrmRotMode.value_or(false) && params.imp) {
        if (_logger.information()) {
            _logger.information("IMP is enabled and the AFRM rotation mode has been changed to 'true'. Logger is being "
                                "enabled.");
        }
        return true;
    }
    if (proposed.enabled && _logger.debug()) _logger.debug("The logger will be enabled.");
    return proposed.enabled;
}

bool ZekMessageLogger::evaluateLoggerDisableConditions(const ConfigDiff& diff, const LoggerParams& params,
                                                       const LoggerParams& proposed) const {
    if (diff.afrmRotMode && !*diff.afrmRotMode && params.imp) {
        if (_logger.information()) {
            _logger.information("IMP is enabled and the AFRM rotation mode has been changed to 'false'. Logger is being "
                                "disabled.");
        }
        return true;
    }
    if (diff.loggingEnabled && !proposed.enabled) {
        if (_logger.debug()) _logger.debug("The logger will be disabled. Case (1,2)");
        return true;
    }
    return false;
}

int ZekMessageLogger::handleLoggingStateTransition(LoggerTransition transition, const ConfigDiff& diff) {
    const std::string context = fmt::format("LoggerBase::handleLoggingStateTransition({}, LoggerParams&)", _params.name);
    std::string reason;
    if (diff.loggingEnabled) {
        reason = "Logging explicitly " + toString(transition);
    } else if (diff.afrmRotMode) {
        reason = "AFRM rotation mode changed";
    } else if (diff.imp) {
        reason = "IMP flag changed";
    } else if (diff.globalRotationCount || diff.afrmRotCount) {
        reason = "Rotation count changed";
    } else {
        reason = "Unknown reason";
    }
    const auto failed = [&](int code) {
        _logger.error(fmt::format("{}: Failed to {} the logger. Reason: {}", context, toString(transition), reason));
        return code;
    };
    switch (transition) {
        case TransitionToEnable: {
            if (const int r = _params.WriteEnable(true); r != 0) return failed(r);
            _resourceController.resume();
            const int r = _loggerEnable(ENABLE);
            if (_logger.information()) {
                _logger.information(fmt::format("{}: Logger has been enabled. Reason: {}", context, reason));
            }
            return r != 0 ? failed(r) : 0;
        }
        case TransitionToDisable: {
            if (const int r = _params.WriteEnable(false); r != 0) return failed(r);
            const int r = _loggerEnable(DISABLE);
            _resourceController.suspend();
            _resourceController.closeActive(EntityCollectionIF::EntityClosed);
            if (_logger.information()) {
                _logger.information(fmt::format("{}: Logger has been disabled. Reason: {}", context, reason));
            }
            return r != 0 ? failed(r) : 0;
        }
        case NoTransition:
            break;
    }
    if (_logger.debug()) _logger.debug(fmt::format("{}: No transition required. Reason: {}", context, reason));
    return 0;
}

}  // namespace zeklog
