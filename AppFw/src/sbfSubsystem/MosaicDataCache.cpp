#include "sbfSubsystem/MosaicDataCache.h"

#include <cstdio>
#include <exception>
#include <iostream>

#include <Poco/Exception.h>
#include <Poco/Util/Application.h>
#include <fmt/format.h>

#include "config/ConfigUtil.h"
#include "loggers/DebugLogger.h"
#include "mosaicSubsystem/MosaicControllerIF.h"
#include "platform/Clock.h"

namespace {

// The first registered subsystem that commands the module; 28 when there is none or it throws.
int sendThroughApplication(const std::string& command, std::vector<std::string>& replies) {
    try {
        for (auto& subsystem : Poco::Util::Application::instance().subsystems()) {
            if (auto* module = dynamic_cast<MosaicControllerIF*>(subsystem.get())) {
                return module->sendMsg(command, replies, false);
            }
        }
        throw Poco::NotFoundException("no module command subsystem");
    } catch (const Poco::Exception& e) {
        std::cerr << e.displayText();
    } catch (const std::exception& e) {
        std::cerr << e.what();
    } catch (...) {
        std::cerr << "Unknown failure." << std::endl;
    }
    return 28;
}

bool isLineSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string trimmed(const std::string& text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && isLineSpace(text[begin]))
        ++begin;
    while (end > begin && isLineSpace(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

std::string fcnKey(int slotNumber) {
    return fmt::format("extra.fcnmap._{}", slotNumber);
}

}  // namespace

MosaicDataCache& MosaicDataCache::getInstance() {
    static MosaicDataCache instance;
    return instance;
}

MosaicDataCache::MosaicDataCache()
    : logger(DebugLogger::getInstance().getLogger("MosaicDataCache")), sender(sendThroughApplication) {
    fillDefaultNames();
    for (auto& entry : fcnTable)
        entry.store(0);
    // The stored numbers stand until the module's measurements say otherwise; this runs before any
    // converter can call SetFcn.
    if (ConfigUtil::getInstance().has(fcnKey(1))) {
        InitFCNMap();
    }
}

void MosaicDataCache::fillDefaultNames() {
    struct Range {
        char letter;
        int first;
        int last;
    };
    static constexpr Range ranges[] = {{'G', 1, 32}, {'R', 1, 30},    {'E', 1, 36}, {'C', 1, 63},
                                       {'S', 120, 158}, {'J', 1, 7}, {'I', 1, 14}};
    satelliteUsage.clear();
    for (const auto& range : ranges) {
        for (int n = range.first; n <= range.last; ++n) {
            satelliteUsage[fmt::format("{}{:02d}", range.letter, n)] = false;
        }
    }
}

bool MosaicDataCache::isBaseStationValid() {
    std::lock_guard<std::mutex> lock(baseStationMutex);
    return baseStation.valid;
}

bool MosaicDataCache::BaseStationXYZ(double& x, double& y, double& z) {
    std::lock_guard<std::mutex> lock(baseStationMutex);
    if (baseStation.valid) {
        x = baseStation.x;
        y = baseStation.y;
        z = baseStation.z;
    }
    return baseStation.valid;
}

bool MosaicDataCache::BaseStationGeo(std::string& latitude, std::string& longitude, double& height) {
    std::lock_guard<std::mutex> lock(baseStationMutex);
    if (baseStation.valid) {
        latitude = baseStation.latitude;
        longitude = baseStation.longitude;
        height = baseStation.height;
    }
    return baseStation.valid;
}

void MosaicDataCache::SetBaseStation(const double& x, const double& y, const double& z, const std::string& latitude,
                                     const std::string& longitude, const double& height) {
    std::lock_guard<std::mutex> lock(baseStationMutex);
    baseStation = BaseStationCache{true, x, y, z, latitude, longitude, height};
}

void MosaicDataCache::initSatelliteUsage() {
    CommandSender send;
    {
        std::lock_guard<std::mutex> lock(senderMutex);
        send = sender;
    }
    std::vector<std::string> replies;
    if (send("gsu", replies) != 0) {
        logger.error("SendMosaicCommand() failed");
        return;
    }
    if (replies.size() >= 2) {
        extractSatelliteData(replies[1]);
        satelliteUsageLoaded.store(true);
        return;
    }
    logger.error("Failed to provide proper response from Mosaic. No satellites detected");
}

void MosaicDataCache::extractSatelliteData(const std::string& line) {
    const std::size_t comma = line.find(',');
    const std::string rest = comma == std::string::npos ? std::string() : trimmed(line.substr(comma + 1));
    std::lock_guard<std::mutex> lock(satelliteMutex);
    for (auto& entry : satelliteUsage)
        entry.second = false;
    std::size_t start = 0;
    while (start <= rest.size() && !rest.empty()) {
        std::size_t plus = rest.find('+', start);
        if (plus == std::string::npos)
            plus = rest.size();
        // The module pads and ends its lines; "R05 " or "E11\r" is the satellite R05 or E11, and
        // "none" lists no satellite at all.
        const std::string name = trimmed(rest.substr(start, plus - start));
        if (!name.empty() && name != "none")
            satelliteUsage[name] = true;
        start = plus + 1;
    }
}

void MosaicDataCache::loadIfDue() {
    if (satelliteUsageLoaded.load())
        return;
    const auto now = platform::clock().now().time_since_epoch();
    if (anyFailedQuery.load()) {
        const auto since = now - std::chrono::steady_clock::duration(lastFailedQuery.load());
        if (since < std::chrono::milliseconds(retrySpacingMs.load()))
            return;
    }
    // One query at a time: the others go on with the list as it is rather than wait for the module.
    bool expected = false;
    if (!queryRunning.compare_exchange_strong(expected, true))
        return;
    initSatelliteUsage();
    if (!satelliteUsageLoaded.load()) {
        lastFailedQuery.store(platform::clock().now().time_since_epoch().count());
        anyFailedQuery.store(true);
    }
    queryRunning.store(false);
}

bool MosaicDataCache::getSatelliteUsage(const std::string& name) {
    loadIfDue();
    std::lock_guard<std::mutex> lock(satelliteMutex);
    return satelliteUsage.try_emplace(name, false).first->second;
}

std::string MosaicDataCache::getResponseString() {
    loadIfDue();
    std::lock_guard<std::mutex> lock(satelliteMutex);
    std::string text;
    for (const auto& [name, used] : satelliteUsage) {
        if (!used)
            continue;
        if (!text.empty())
            text += '+';
        text += name;
    }
    return text;
}

void MosaicDataCache::SetFcn(int slotIndex, int fcn) {
    if (slotIndex < 0 || slotIndex > 29 || fcn < -7 || fcn > 13)
        return;
    auto& entry = fcnTable[static_cast<std::size_t>(slotIndex)];
    if (entry.load() == fcn)
        return;
    entry.store(fcn);
    ConfigUtil::getInstance().setInt(fcnKey(slotIndex + 1), fcn, true);
}

void MosaicDataCache::InitFCNMap() {
    ConfigUtil& config = ConfigUtil::getInstance();
    for (int slot = 1; slot <= 30; ++slot) {
        // A missing key leaves 0, the number of a slot never measured.
        int value = 0;
        config.getInt(fcnKey(slot), value);
        fcnTable[static_cast<std::size_t>(slot - 1)].store(value);
    }
}

int MosaicDataCache::fcn(int slotIndex) const {
    if (slotIndex < 0 || slotIndex > 29)
        return 0;
    return fcnTable[static_cast<std::size_t>(slotIndex)].load();
}

void MosaicDataCache::setCommandSender(CommandSender newSender) {
    std::lock_guard<std::mutex> lock(senderMutex);
    sender = newSender ? std::move(newSender) : CommandSender(sendThroughApplication);
}

void MosaicDataCache::setQueryRetrySpacing(std::chrono::milliseconds spacing) {
    retrySpacingMs.store(spacing.count());
}

void MosaicDataCache::resetForTesting() {
    {
        std::lock_guard<std::mutex> lock(satelliteMutex);
        fillDefaultNames();
    }
    satelliteUsageLoaded.store(false);
    anyFailedQuery.store(false);
    std::lock_guard<std::mutex> lock(baseStationMutex);
    baseStation = BaseStationCache{};
}
