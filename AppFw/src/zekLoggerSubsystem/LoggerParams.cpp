/*
 * Loads the settings of one logger from its configuration section and writes the enabled flag
 * back. readConfig() reads key after key under configPath, converts units, splits the file name
 * template and resolves the group, then checks the result as a whole. Problems go to a diagnostic
 * logger named after the logger and do not stop the reading, so one pass reports everything that
 * is wrong. LogFileWriter later uses the permissions and the group id when it opens a file.
 */
#include "zekLoggerSubsystem/LoggerParams.h"

#include <grp.h>

#include <fmt/format.h>
#include <Poco/Logger.h>

#include "config/ConfigUtil.h"
#include "loggers/DebugLogger.h"
#include "platform/RootPath.h"
#include "zekLoggerSubsystem/FilePermissions.h"

namespace zeklog {

// Each logger gets its own diagnostic channel: parameters for "raw" report under
// "LoggerParams_raw".
LoggerParamsBase::LoggerParamsBase(const std::string& loggerName)
    : name(loggerName), diagnosticLogger(DebugLogger::getInstance().getLogger("LoggerParams_" + loggerName)) {}

LoggerParams::LoggerParams(const std::string& loggerName, const std::string& path)
    : LoggerParamsBase(loggerName), configPath(path) {
    if (diagnosticLogger.trace()) {
        diagnosticLogger.trace(fmt::format("LoggerParams::LoggerParams({}, {})", name, configPath));
    }
}

// Written out by hand, so a field added to LoggerParams has to be added to this list too, or
// copies will carry its default value.
LoggerParams::LoggerParams(const LoggerParams& other) : LoggerParamsBase(other), configPath(other.configPath),
      messageStream(other.messageStream), device(other.device), messageSet(other.messageSet),
      zekMessageIds(other.zekMessageIds), msgLoggingPeriodMsecs(other.msgLoggingPeriodMsecs), imp(other.imp) {
    if (diagnosticLogger.trace()) {
        diagnosticLogger.trace("LoggerParams::LoggerParams(const LoggerParams& other)");
    }
}

// On entry field holds the default, and it is overwritten only by a valid setting. A missing key
// and an unreadable text are logged, while an empty text keeps the default silently.
void LoggerParams::readPermissions(const std::string& key, std::filesystem::perms& field) {
    std::string text;
    if (ConfigUtil::getInstance().getString(configPath + "." + key, text) != 0) {
        diagnosticLogger.error(fmt::format(
            "LoggerParams::readConfig(): Missing {}.{} in the '{}' logger section, using default value of {}({})",
            configPath, key, name, permsToOctal(field), permsToString(field)));
        return;
    }
    if (text.empty()) {
        return;
    }
    const auto perms = stringToPerms(text);
    // No permissions at all is also the mark of a failed conversion, so a mode of 000 cannot be
    // configured; it is treated as invalid.
    if (perms == std::filesystem::perms::none) {
        diagnosticLogger.error(fmt::format(
            "LoggerParams::readConfig(): Invalid {}.{} in the '{}' logger section, using default value of {}({})",
            configPath, key, name, permsToOctal(field), permsToString(field)));
        return;
    }
    field = perms;
    if (diagnosticLogger.debug()) {
        diagnosticLogger.debug(fmt::format("LoggerParams::readConfig(): {} set to {}({})", key, permsToOctal(field),
                                           permsToString(field)));
    }
}

// Returns nothing, so a caller cannot tell from the call whether keys were missing; that shows in
// the diagnostic log alone. The closing checks depend on values read before them and have to stay
// at the end.
void LoggerParams::readConfig() {
    auto& config = ConfigUtil::getInstance();
    if (diagnosticLogger.trace()) {
        diagnosticLogger.trace("LoggerParams::readConfig()");
    }
    const auto missing = [&](const char* key) {
        diagnosticLogger.critical(fmt::format("LoggerParams::readConfig(): Missing {}.{} in the '{}' logger section",
                                              configPath, key, name));
    };
    const auto key = [&](const char* k) { return configPath + "." + k; };

    if (config.getBool(key("disabled"), disabled) != 0) missing("disabled");
    if (config.getBool(key("enabled"), enabled) != 0) missing("enabled");
    std::string directory;
    if (config.getString(key("directory_name"), directory) != 0) {
        missing("directory_name");
    } else {
        // "~" is the receiver's home under the root folder (not the home of whoever runs us), and an
        // absolute folder lies under the root folder too.
        directoryName = platform::resolve(directory);
    }
    readPermissions("directory_permissions", directoryPermissions);
    readPermissions("file_permissions", filePermissions);

    if (config.getString(key("file_name_template"), fileNameTemplate) != 0) {
        missing("file_name_template");
    } else {
        const auto underscore = fileNameTemplate.find('_');
        if (underscore == std::string::npos) {
            diagnosticLogger.critical(fmt::format("LoggerParams::readConfig(): ill-formed {}.file_name_template in "
                                                  "the '{}' logger section. Prefix must be followed by a '_'.",
                                                  configPath, name));
        }
        // Splits at the first underscore: "raw_{}.log" gives the prefix "raw" and the template
        // "{}_{}.log", whose first placeholder stands where the prefix was. Without an underscore
        // the whole text becomes the prefix and the template is just "{}".
        filenamePrefix = fileNameTemplate.substr(0, underscore);
        fileNameTemplate = "{}" + (underscore == std::string::npos ? std::string() : fileNameTemplate.substr(underscore));
    }

    if (config.getBool(key("clean_on_start"), cleanOnStart) != 0) missing("clean_on_start");
    if (config.getString(key("message_stream"), messageStream) != 0) missing("message_stream");
    if (config.getBool(key("afrm_enabled"), afrmEnabled) != 0) missing("afrm_enabled");
    // Starts from the field's present value, so that a read which leaves the variable alone also
    // leaves the setting alone.
    unsigned value = afrmPeriodSeconds;
    if (config.getUInt(key("afrm_period_seconds"), value) != 0) missing("afrm_period_seconds");
    afrmPeriodSeconds = value;
    // Has to be loaded afresh, or a missing file count could pick up the period read just before.
    value = afrmFileCount;
    if (config.getUInt(key("afrm_file_count"), value) != 0) missing("afrm_file_count");
    afrmFileCount = value;
    unsigned totalMb = 0;
    if (config.getUInt(key("afrm_total_size_mb"), totalMb) != 0) {
        missing("afrm_total_size_mb");
    } else {
        // Widened before multiplying: 4096 MB is 4294967296 bytes, which would wrap to 0 in 32
        // bits.
        afrmTotalSize = static_cast<std::uint64_t>(totalMb) * 1048576u;
    }
    if (config.getBool(key("afrm_remove_old"), afrmRemoveOld) != 0) missing("afrm_remove_old");
    unsigned hours = 0;
    if (config.getUInt(key("afrm_max_time_span_hours"), hours) != 0) missing("afrm_max_time_span");
    // The setting is in hours and the field in seconds: 24 becomes 86400.
    afrmMaxTimeSpan = static_cast<std::int32_t>(hours * 3600u);

    // Optional: a configuration stored before the bound existed keeps the default.
    if (config.has(key("queue_limit_kb"))) {
        unsigned kb = 0;
        if (config.getUInt(key("queue_limit_kb"), kb) == 0) {
            // Widened for the same reason as the total size; from 4194304 KiB on, a 32-bit product
            // would wrap.
            queueLimitBytes = static_cast<std::uint64_t>(kb) * 1024u;
        } else {
            diagnosticLogger.error(
                fmt::format("LoggerParams::readConfig(): bad {}.queue_limit_kb in the '{}' logger "
                            "section, using {} KiB",
                            configPath, name, queueLimitBytes / 1024u));
        }
    }

    std::string groupName;
    if (config.getString(key("group"), groupName) != 0 && groupName.empty()) {
        missing("groupName");
    }
    // An empty name is not looked up. Without a group id the field keeps what it held, and if that
    // is negative, LogFileWriter::open() refuses to open any file for this logger.
    const int gid = groupName.empty() ? -1 : getGroupIdFromName(groupName);
    if (gid != -1) {
        groupId = gid;
    } else {
        if (groupName.empty()) {
            diagnosticLogger.error("getgrnam failed");
        }
        diagnosticLogger.critical(
            fmt::format("LoggerParams::readConfig(): could not find logger groupId from {}", groupName));
    }

    if (directoryName.empty() || fileNameTemplate.empty() || messageStream.empty()) {
        diagnosticLogger.critical(
            fmt::format("LoggerParams::readConfig(): Empty string parameters in the '{}' logger section", name));
    }
    validateAfrmPeriodParam();
    // Zero stands for "not set", and the capacity then follows the total size. This has to come
    // after afrm_total_size_mb has been read.
    if (maxLoggerCapacity == 0) {
        maxLoggerCapacity = afrmTotalSize;
    }
}

// Accepts 60 seconds to 86400, one day, both ends included. Anything else is replaced by one hour
// and not moved to the nearer limit: 30 becomes 3600, not 60.
void LoggerParams::validateAfrmPeriodParam() {
    if (afrmPeriodSeconds < 60 || afrmPeriodSeconds > 86400) {
        diagnosticLogger.error(fmt::format("LoggerParams::validateAfrmPeriodParam(): Config error: logger '{}' rotation "
                                           "period parameter {} seconds(s) is incorrect. Default value {} will be used.",
                                           name, afrmPeriodSeconds, 3600));
        afrmPeriodSeconds = 3600;
    }
}

// Returns -1 both when the group does not exist and when the lookup fails. The entry lies in
// storage that the C library reuses on the next lookup, so the id is copied out and the pointer is
// not kept.
int LoggerParams::getGroupIdFromName(const std::string& groupName) {
    const group* entry = ::getgrnam(groupName.c_str());
    if (entry == nullptr) {
        diagnosticLogger.error("getgrnam failed");
        return -1;
    }
    return static_cast<int>(entry->gr_gid);
}

// Builds the key of a setting from a base path that is itself configured for the logger. The base
// is joined to the name without a separator and must bring its own: "a.b." with "raw" and
// "enabled" gives "a.b.raw.enabled". An empty result means that no base path could be read.
std::string LoggerParams::getTolkLoggerPath(const std::string& loggerName, const std::string& setting) {
    std::string base;
    if (ConfigUtil::getInstance().getString("zek_loggers.logger_" + loggerName + ".tolkParameterBasePath", base) != 0) {
        return {};
    }
    return base + loggerName + "." + setting;
}

// Returns 0 when the flag was stored and 1 when it was not.
int LoggerParams::WriteEnable(bool enable) {
    const std::string key = getTolkLoggerPath(name, "enabled");
    // Takes effect in memory first and is not undone if storing fails, so after a result of 1 the
    // running value and the configuration may differ.
    enabled = enable;
    // The empty key is tested first, so that nothing is written under a key that could not be
    // built.
    if (key.empty() || ConfigUtil::getInstance().setBool(key, enable, true) != 0) {
        diagnosticLogger.error(fmt::format("LoggerParams::writeEnabled({}): Failed to write to the {} in configuration file",
                                           enable ? "true" : "false", key));
        return 1;
    }
    return 0;
}

}  // namespace zeklog
