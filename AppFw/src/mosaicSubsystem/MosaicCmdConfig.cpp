#include "mosaicSubsystem/MosaicCmdConfig.h"

#include <algorithm>
#include <cctype>
#include <map>

#include <fmt/format.h>

#include "config/ConfigUtil.h"
#include "loggers/DebugLogger.h"
#include "mosaicSubsystem/MosaicControllerIF.h"
#include "sbfSubsystem/MosaicDataCache.h"

namespace {

const char* const kSection = "extra.mosaic_cmds";

// The settings that the TOLK set handlers send for the user and that nothing else sends or
// restores: elevation masks, satellite and signal selection, multipath and interference
// mitigation, the VRS network mode, the RAIM levels, the use of differential corrections, the
// rover PVT mode, the tracking health mask and the CMR station number.
// Short and long forms share one key, so the newest setting is the one replayed.
const std::map<std::string, std::string>& allowList() {
    static const std::map<std::string, std::string> names = [] {
        const std::pair<const char*, const char*> pairs[] = {
            {"sem", "setElevationMask"},      {"ssu", "setSatelliteUsage"},  {"sst", "setSatelliteTracking"},
            {"snt", "setSignalTracking"},     {"snu", "setSignalUsage"},     {"smm", "setMultipathMitigation"},
            {"swbi", "setWBIMitigation"},     {"snrc", "setNetworkRTKConfig"}, {"srl", "setRAIMLevels"},
            {"sdca", "setDiffCorrUsage"},     {"spm", "setPVTMode"},         {"shm", "setHealthMask"},
            {"sc2f", "setCMRv2Formatting"},
        };
        std::map<std::string, std::string> table;
        for (const auto& [shortName, longName] : pairs) {
            table[shortName] = longName;
            table[longName] = longName;
        }
        return table;
    }();
    return names;
}

std::string trim(const std::string& text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && blank(text[begin]))
        ++begin;
    while (end > begin && blank(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

std::string commandName(const std::string& command) {
    return trim(command.substr(0, command.find(',')));
}

// Keys become element names of the configuration file.
bool usableKey(const std::string& key) {
    return !key.empty() && std::all_of(key.begin(), key.end(), [](unsigned char c) { return std::isalnum(c); });
}

}  // namespace

MosaicCmdConfig::MosaicCmdConfig(MosaicControllerIF& link)
    : link(link), logger(DebugLogger::getInstance().getLogger("MosaicCmdConfig")) {}

std::string MosaicCmdConfig::storedCommandName(const std::string& name) {
    const auto it = allowList().find(name);
    return it == allowList().end() ? std::string() : it->second;
}

void MosaicCmdConfig::addMsg(const std::vector<std::string>& replyLines) {
    if (!configured.load() || replyLines.size() < 2)
        return;
    const std::string& first = replyLines[0];
    if (first.rfind("$R: ", 0) != 0)
        return;
    const std::string longName = storedCommandName(commandName(first.substr(4)));
    if (longName.empty())
        return;
    // The module answers with the whole resulting setting after the first comma of line two.
    const std::string& echo = replyLines[1];
    const std::size_t comma = echo.find(',');
    if (comma == std::string::npos)
        return;
    const std::string rest = trim(echo.substr(comma + 1));
    std::string key = longName;
    if (longName == "setElevationMask") {
        // One mask per kind (tracking, PVT), each replayed.
        key += trim(rest.substr(0, rest.find(',')));
    }
    if (!usableKey(key)) {
        logger.warning(fmt::format("Not storing a {} reply with an unexpected first argument", longName));
        return;
    }
    if (ConfigUtil::getInstance().addString(std::string(kSection) + "." + key, longName + ", " + rest) != 0) {
        DebugLogger::getInstance().getLogger("MosaicController_subsystem").error("Unable to store command:" + key);
        return;
    }
    logger.debug(fmt::format("writing config: key({})", key));
}

void MosaicCmdConfig::configureMosaic() {
    ConfigUtil& config = ConfigUtil::getInstance();
    std::vector<std::string> names;
    config.enumerate(kSection, names);
    std::vector<std::string> reply;
    for (const auto& name : names) {
        const std::string key = std::string(kSection) + "." + name;
        std::string command;
        config.getString(key, command);
        const std::string longName = storedCommandName(commandName(command));
        if (longName.empty()) {
            // Left by an older rule that also kept outputs and quiet commands (passwords): never
            // sent, and taken out of the file.
            logger.warning(fmt::format("MosaicCmdConfig::configureMosaic(): dropping stored command {}", name));
            config.remove(key);
            continue;
        }
        logger.debug(fmt::format("MosaicCmdConfig::configureMosaic(): sending command: {}", longName));
        link.sendMsg(command, reply, true);
        if (longName == "setSatelliteUsage" && reply.size() >= 2) {
            MosaicDataCache::getInstance().extractSatelliteData(reply[1]);
        }
    }
    configured.store(true);
}
