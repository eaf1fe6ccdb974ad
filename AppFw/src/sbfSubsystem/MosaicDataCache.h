#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace Poco {
class Logger;
}

// The last reference-station position the module reported.
struct BaseStationCache {
    bool valid = false;
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
    std::string latitude;
    std::string longitude;
    double height = 0.0;
};

// Module data that several components share: which satellites the module is told to use, the
// reference station it last reported and the GLONASS frequency numbers it measures.
class MosaicDataCache {
  public:
    // Sends one module command and collects its reply lines; 0 on success.
    using CommandSender = std::function<int(const std::string& command, std::vector<std::string>& replies)>;

    static MosaicDataCache& getInstance();
    MosaicDataCache(const MosaicDataCache&) = delete;
    MosaicDataCache& operator=(const MosaicDataCache&) = delete;

    bool isBaseStationValid();
    bool BaseStationXYZ(double& x, double& y, double& z);
    bool BaseStationGeo(std::string& latitude, std::string& longitude, double& height);
    void SetBaseStation(const double& x, const double& y, const double& z, const std::string& latitude,
                        const std::string& longitude, const double& height);

    // Reads the usage list from the module ("gsu").
    void initSatelliteUsage();
    // Replaces the usage flags from the second reply line of "ssu", "setSatelliteUsage" or "gsu".
    void extractSatelliteData(const std::string& line);
    bool getSatelliteUsage(const std::string& name);
    // The used satellites joined by "+".
    std::string getResponseString();

    void SetFcn(int slotIndex, int fcn);
    void InitFCNMap();
    int fcn(int slotIndex) const;

    bool isSatelliteUsageLoaded() const { return satelliteUsageLoaded.load(); }

    // For tests and tools: how commands reach the module (default: the application's module
    // controller), the least time between two "gsu" queries while none succeeded, and a fresh
    // state (usage list as constructed, not loaded, no base station).
    void setCommandSender(CommandSender sender);
    void setQueryRetrySpacing(std::chrono::milliseconds spacing);
    void resetForTesting();

  private:
    MosaicDataCache();
    void fillDefaultNames();
    // Queries the module unless a query is running or the last one failed too recently.
    void loadIfDue();

    std::map<std::string, bool> satelliteUsage;
    std::atomic<bool> satelliteUsageLoaded{false};
    std::mutex satelliteMutex;
    Poco::Logger& logger;
    std::mutex baseStationMutex;
    BaseStationCache baseStation;
    std::array<std::atomic<int>, 30> fcnTable{};

    std::mutex senderMutex;
    CommandSender sender;
    std::atomic<bool> queryRunning{false};
    std::atomic<std::chrono::steady_clock::rep> lastFailedQuery{0};
    std::atomic<bool> anyFailedQuery{false};
    std::atomic<std::chrono::milliseconds::rep> retrySpacingMs{5000};
};
