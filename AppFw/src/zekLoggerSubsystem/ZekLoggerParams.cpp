#include "zekLoggerSubsystem/ZekLoggerParams.h"

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include <fmt/format.h>
#include <Poco/Checksum.h>
#include <Poco/Logger.h>
#include <Poco/Path.h>

#include "config/ConfigUtil.h"
#include "platform/RootPath.h"
#include "zekLoggerSubsystem/FilePermissions.h"

namespace zeklog {

namespace {

// The message sets live under "msg.<set>" in the TOLK store.
std::string messageSetPath(const std::string& set) { return fmt::format("msg.{}", set); }

}  // namespace

ZekLoggerParams::ZekLoggerParams(const std::string& loggerId, const std::string& sectionPath)
    : LoggerParams(loggerId, sectionPath) {
    if (diagnosticLogger.trace()) {
        diagnosticLogger.trace(fmt::format("ZekLoggerParams::ZekLoggerParams({}, {})", loggerId, sectionPath));
    }
}

std::string ZekLoggerParams::getAppConfigZekLoggerPath(const std::string& loggerId) {
    return fmt::format("zek_loggers.logger_{}", loggerId);
}

void ZekLoggerParams::readConfig() {
    auto& config = ConfigUtil::getInstance();
    auto& log = diagnosticLogger;
    const std::string& id = name;
    const std::string& section = configPath;
    if (log.trace()) log.trace("ZekLoggerParams::readConfig()");

    if (config.getBool(section + ".disabled", disabled) != 0) {
        log.critical(fmt::format("LoggerParams::readConfig(): Missing {}.disabled in the '{}' logger section", section, id));
    }
    if (disabled) {
        if (log.debug()) log.debug(fmt::format("LoggerParams::readConfig(): Logger '{}' is disabled. Skipping", id));
        return;
    }

    if (config.getString(section + ".tolkParameterBasePath", tolkParameterBasePath) != 0) {
        log.critical(fmt::format("ZekLoggerParams::readConfig(): Missing {}.tolkParameterBasePath in the '{}' logger section",
                                 section, id));
    }
    const std::string& base = tolkParameterBasePath;

    std::string directory;
    if (config.getString(section + ".directory_name", directory) != 0) {
        log.critical(fmt::format("ZekLoggerParams::readConfig(): Missing {}.directory_name in the '{}' logger section", section, id));
    } else {
        // "~" is the receiver's home under the root folder (not the home of whoever runs us), and an
        // absolute folder lies under the root folder too.
        directoryName = platform::resolve(directory);
    }
    const auto readPerms = [&](const char* key, std::filesystem::perms& field) {
        std::string text;
        if (config.getString(section + "." + key, text) != 0) {
            log.error(fmt::format("LoggerParams::readConfig(): Missing {}.{} in the '{}' logger section, using default value of {}({})",
                                  section, key, id, permsToOctal(field), permsToString(field)));
            return;
        }
        if (text.empty()) return;
        const auto perms = stringToPerms(text);
        if (perms == std::filesystem::perms::none || perms == std::filesystem::perms::unknown) {
            log.error(fmt::format("LoggerParams::readConfig(): Invalid {}.{} in the '{}' logger section, using default value of {}({})",
                                  section, key, id, permsToOctal(field), permsToString(field)));
            return;
        }
        field = perms;
        if (log.debug()) {
            log.debug(fmt::format("LoggerParams::readConfig(): {} set to {}({})", key, permsToOctal(field), permsToString(field)));
        }
    };
    readPerms("directory_permissions", directoryPermissions);
    readPerms("file_permissions", filePermissions);

    if (config.getString(section + ".file_name_template", fileNameTemplate) != 0) {
        log.critical(fmt::format("ZekLoggerParams::readConfig(): Missing {}.file_name_template in the '{}' logger section", section, id));
    }
    if (config.getBool(section + ".clean_on_start", cleanOnStart) != 0) {
        log.critical(fmt::format("ZekLoggerParams::readConfig(): Missing {}.clean_on_start in the '{}' logger section", section, id));
    }
    if (config.getString(section + ".message_stream", messageStream) != 0) {
        log.critical(fmt::format("ZekLoggerParams::readConfig(): Missing {}.message_stream in the '{}' logger section", section, id));
    }
    unsigned unused = 0;
    if (config.getUInt(section + ".afrm_total_size_mb", unused) != 0) {
        log.critical(fmt::format("ZekLoggerParams::readConfig(): Missing {}.afrm_total_size_mb in the '{}' logger section", section, id));
    }
    if (config.getBool(base + "rot.rmold", afrmRemoveOld) != 0) {
        log.critical(fmt::format("ZekLoggerParams::readConfig(): Missing {}rot.rmold in the '{}' logger section", base, id));
    }

    std::string groupName;
    if (config.getString(section + ".group", groupName) != 0) {
        log.critical(fmt::format("LoggerParams::readConfig(): Missing {}.groupName in the '{}' logger section", section, id));
    }
    int gid = groupName.empty() ? -1 : getGroupIdFromName(groupName);
    if (gid == -1) {
        if (groupName.empty()) log.error("getgrnam failed");
        if (log.warning()) log.warning(fmt::format("LoggerParams::readConfig(): could not find logger groupId from {}", groupName));
        gid = static_cast<int>(::getgid());
    }
    groupId = gid;

    if (config.getBool(base + "imp." + id, imp) != 0) {
        log.critical(fmt::format("ZekLoggerParams::readConfig(): Missing {}.imp in the '{}' logger section", base, id));
    }
    int signedValue = globalRotationCount;
    if (config.getInt(base + "rot.sc.count", signedValue) != 0) {
        log.critical(fmt::format("ZekLoggerParams::readConfig(): Missing {}.rot.sc.count", base));
    }
    globalRotationCount = signedValue;
    if (config.getBool(base + "rot.mode", afrmRotMode) != 0) {
        log.critical(fmt::format("ZekLoggerParams::readConfig(): Missing {}rot.mode in the '{}' logger section", base, id));
    }
    unsigned value = afrmPeriodSeconds;
    if (config.getUInt(base + "rot.sc.period", value) != 0) {
        log.critical(fmt::format("ZekLoggerParams::readConfig(): Missing {}rot.sc.period in the '{}' logger section", base, id));
    }
    afrmPeriodSeconds = value;
    if (config.getBool(base + id + ".enabled", enabled) != 0) {
        log.critical(fmt::format("LoggerParams::readConfig(): Missing {}.enabled in the '{}' logger section", section, id));
    }
    if (log.debug()) {
        log.debug(fmt::format("ZekLoggerParams::readConfig(): Logger '{}' is {}", id, enabled ? "enabled" : "disabled"));
    }
    if (config.getString(base + id + ".dev", device) != 0) {
        log.critical(fmt::format("ZekLoggerParams::readConfig(): Not enough parameters or incorrect dev syntax in the '{}' logger section", id));
    }
    if (config.getString(base + id + ".msgset", messageSet) != 0) {
        log.critical(fmt::format("ZekLoggerParams::readConfig(): Not enough parameters or incorrect msgset syntax in the '{}' logger section", id));
    }
    if (!messageSet.empty()) {
        createMessageSetIdHash();
    } else {
        log.critical(fmt::format("ZekLoggerParams::readConfig(): Empty ZEK message set in the '{}' logger section", id));
    }
    if (config.getString(base + id + ".path", loggerPath) != 0) {
        log.critical(fmt::format("ZekLoggerParams::readConfig(): Not enough parameters or incorrect path syntax in the '{}' logger section", id));
    }
    if (config.getString(base + id + ".prefix", filenamePrefix) != 0) {
        log.critical(fmt::format(
            "ZekLoggerParams::readConfig(): Not enough parameters or incorrect fileNamePrefix syntax in the '{}' logger section", id));
    }
    value = afrmFileCount;
    if (config.getUInt(base + id + ".quota.num", value) != 0) {
        log.critical(fmt::format("ZekLoggerParams::readConfig(): Missing {} in the '{}' logger section", base + id + ".quota.num", id));
    }
    afrmFileCount = value;
    value = 0;
    if (config.getUInt(base + id + ".quota.size", value) != 0) {
        log.critical(fmt::format("ZekLoggerParams::readConfig(): Missing {}quota.size in the '{}' logger ", base, id));
    } else {
        afrmTotalSize = static_cast<std::uint64_t>(value) << 20;
    }
    value = 0;
    if (config.getUInt(base + id + ".quota.time", value) != 0) {
        log.critical(fmt::format("ZekLoggerParams::readConfig(): Missing {}quota.time in the '{}' logger section", base, id));
    }
    afrmMaxTimeSpan = static_cast<std::int32_t>(static_cast<std::uint32_t>(value * 3600u));
    signedValue = afrmRotCount;
    if (config.getInt(base + id + ".rot.count", signedValue) != 0) {
        log.critical(fmt::format("ZekLoggerParams::readConfig(): Missing {}{}.rot.count in the '{}' logger section", base, id, id));
    }
    afrmRotCount = signedValue;
    signedValue = afrmRemainingCount;
    if (config.getInt(base + id + ".rot.remaining_count", signedValue) != 0) {
        log.critical(fmt::format("ZekLoggerParams::readConfig(): Missing {}.rot.remaining_count in the '{}' logger section", base, id));
    }
    afrmRemainingCount = signedValue;
    double seconds = 1.0;
    if (config.getDouble(base + id + ".sc.period", seconds) != 0) {
        log.critical(fmt::format("ZekLoggerParams::readConfig(): Missing {} in the '{}' logger section", base + id + ".sc.period", id));
    }
    std::uint32_t msecs = 1000;
    if (seconds != 0.0) {
        const double ms = std::trunc(seconds * 1000.0);
        if (!(ms > 0.0)) {
            msecs = 0;
        } else if (ms >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())) {
            msecs = std::numeric_limits<std::uint32_t>::max();
        } else {
            msecs = static_cast<std::uint32_t>(ms);
        }
    }
    setMsgLoggingPeriodMsecs(msecs);

    if (directoryName.empty() || fileNameTemplate.empty() || messageStream.empty()) {
        log.critical(fmt::format("ZekLoggerParams::readConfig(): Empty string parameters in the '{}' logger section", id));
    }
    validateAfrmPeriodParam();
}

void ZekLoggerParams::createMessageSetIdHash() {
    auto& config = ConfigUtil::getInstance();
    const std::string setPath = messageSetPath(messageSet);
    std::vector<std::string> families;
    config.enumerate(setPath, families);
    Poco::Checksum crc(Poco::Checksum::TYPE_CRC32);
    std::uint64_t sum = 0;
    for (const auto& family : families) {
        std::vector<std::string> messages;
        config.enumerate(fmt::format("{}.{}", setPath, family), messages);
        for (const auto& message : messages) crc.update(message.data(), static_cast<unsigned>(message.size()));
        sum += (static_cast<std::uint64_t>(messages.size()) << 32) + crc.checksum();
    }
    setZekMessageIds(sum);
}

int ZekLoggerParams::writeParLogNRotCount(const std::string& loggerId, int count) {
    auto& log = diagnosticLogger;
    if (log.trace()) log.trace(fmt::format("ZekLoggerParams::writeParLogNRotCount({})", count));
    const std::string countKey = fmt::format("par.log.{}.rot.count", loggerId);
    const std::string remainingKey = fmt::format("par.log.{}.rot.remaining_count", loggerId);
    auto& config = ConfigUtil::getInstance();
    if (config.setInt(countKey, count, true) != 0 || config.setInt(remainingKey, count, true) != 0) {
        log.error(fmt::format("ZekLoggerParams::writeParLogNRotCount({}): Failed to write to the {} in configuration file", count, countKey));
        return 1;
    }
    afrmRotCount = count;
    afrmRemainingCount = count;
    return 0;
}

int ZekLoggerParams::writePrefix(const std::string& prefix) {
    auto& log = diagnosticLogger;
    if (log.trace()) log.trace(fmt::format("ZekLoggerParams::writePrefix({}, {})", name, prefix));
    const std::string key = fmt::format("par.log.{}.prefix", name);
    if (ConfigUtil::getInstance().setString(key, prefix, true) != 0) {
        log.error(fmt::format("ZekLoggerParams::writePrefix({}): Failed to write to the {} in configuration file", prefix, key));
        return 1;
    }
    filenamePrefix = prefix;
    return 0;
}

int ZekLoggerParams::writePath(const std::string& path) {
    auto& log = diagnosticLogger;
    if (log.trace()) log.trace(fmt::format("ZekLoggerParams::writePath({}, {})", name, path));
    const std::string key = fmt::format("par.log.{}.path", name);
    if (ConfigUtil::getInstance().setString(key, path, true) != 0) {
        log.error(fmt::format("ZekLoggerParams::writePath({}): Failed to write to the {} in configuration file", path, key));
        return 1;
    }
    setPath(path);
    return 0;
}

void ZekLoggerParams::writeImp(bool on) {
    auto& log = diagnosticLogger;
    if (log.trace()) log.trace(fmt::format("ZekLoggerParams::writeImp({})", on));
    imp = on;
    const std::string key = fmt::format("par.log.imp.{}", name);
    if (ConfigUtil::getInstance().setBool(key, on, true) != 0) {
        log.error(fmt::format("ZekLoggerParams::writeImp({}): Failed to write to the {} in configuration file", on, key));
    }
}

void ZekLoggerParams::writeMessageSet(const std::string& set) {
    auto& log = diagnosticLogger;
    if (log.trace()) log.trace(fmt::format("ZekLoggerParams::writeMessageSet({})", set));
    const std::string key = fmt::format("{}{}.{}", tolkParameterBasePath, name, "msgset");
    if (ConfigUtil::getInstance().setString(key, set, true) != 0) {
        log.error(fmt::format("ZekLoggerParams::writeMessageSet({}): Failed to write to the {} in configuration file", set, key));
        return;
    }
    setMessageSet(set);
}

int ZekLoggerParams::writeQuotaSizeMB(unsigned megabytes) {
    auto& log = diagnosticLogger;
    if (log.trace()) log.trace(fmt::format("ZekLoggerParams::writeQuotaSizeMB({})", megabytes));
    const std::string key = fmt::format("{}{}.quota.size", tolkParameterBasePath, name);
    if (ConfigUtil::getInstance().setUInt(key, megabytes, true) != 0) {
        log.error(fmt::format("ZekLoggerParams::writeQuotaSizeMB({}): Failed to write to the {} in configuration file", megabytes, key));
        return 1;
    }
    afrmTotalSize = static_cast<std::uint64_t>(megabytes) << 20;
    return 0;
}

int ZekLoggerParams::writeMessageLoggerPeriodMseconds(unsigned milliseconds) {
    auto& log = diagnosticLogger;
    if (log.trace()) log.trace(fmt::format("ZekLoggerParams::writeMessageLoggerPeriodMseconds({})", milliseconds));
    if (milliseconds > 86400000u) {
        log.error(fmt::format("ZekLoggerParams::writeMessageLoggerPeriodMseconds({}): The interval is too large (>86400)", milliseconds));
        return 1;
    }
    const double seconds = milliseconds / 1000.0;
    const std::string key = fmt::format("{}{}.{}", tolkParameterBasePath, name, "sc.period");
    if (ConfigUtil::getInstance().setDouble(key, seconds, true) != 0) {
        log.error(fmt::format("ZekLoggerParams::writeMessageLoggerPeriodMseconds({}secs): Failed to write to the {} in configuration file",
                              seconds, key));
        return 1;
    }
    setMsgLoggingPeriodMsecs(milliseconds);
    return 0;
}

}  // namespace zeklog
