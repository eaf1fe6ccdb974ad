#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <Poco/AutoPtr.h>
#include <Poco/JSON/Object.h>
#include <Poco/NotificationQueue.h>
#include <Poco/Runnable.h>
#include <Poco/Thread.h>

#include "framework/BrandelSubsystem.h"

namespace Poco {
class Logger;
}
class ConfigUtil;
class MsgNotification;
class MsgNotificationManager;
class NotificationCacheSubsystem;

// Knows the country the receiver stands in, from its own "PG" positions and a GeoJSON file of
// country polygons, and tells the UHF radio ports of every change so that they obey its rules.
class RegionRestrictionsSubsystem : public BrandelSubsystem, public Poco::Runnable {
  public:
    class RegionRestrictionsClient {
      public:
        virtual ~RegionRestrictionsClient() = default;
        virtual void onCountryChanged(const std::string& countryCode) = 0;
    };

    struct Geopoint {
        double x;  // longitude, degrees
        double y;  // latitude, degrees
    };

    static constexpr const char* KRegionRestrictionsEnable = "par.regionrestrictions.enable";
    static constexpr const char* KRegionRestrictionsGeoJsonPath = "par.regionrestrictions.geojsonFilepath";
    static constexpr const char* KRegionRestrictionsDefaultGeoJsonPath =
        "/home/root/application/etc/Brandel/countries-maritime-500m.geo.json";
    static constexpr const char* KRegionRestrictionsPollingInterval = "par.regionrestrictions.pollingIntervalSec";
    static constexpr const char* KRegionRestrictionsDistanceThresholdKm =
        "par.regionrestrictions.distanceThresholdkm";
    static constexpr const char* KRegionRestrictionsLastEvaluatedLocationLatitude =
        "par.regionrestrictions.lastEvaluatedLocation.latitude";
    static constexpr const char* KRegionRestrictionsLastEvaluatedLocationLongitude =
        "par.regionrestrictions.lastEvaluatedLocation.longitude";

    // Without a cache the application's is used once initialize creates the position subscriber.
    explicit RegionRestrictionsSubsystem(NotificationCacheSubsystem* cache = nullptr);
    ~RegionRestrictionsSubsystem() override;

    const char* name() const override;
    void initialize(Poco::Util::Application& app) override;
    // Ends the thread: the start delay, the queue wait and the injection port all give way.
    void uninitialize() override;
    void start() override {}
    void stop() override {}
    void run() override;

    // The settings part of initialize, without the thread.
    void configure();
    void init();
    void receivePGMessage(const Poco::AutoPtr<MsgNotification>& notification);
    void processPGMessage(const std::string& message);
    bool haveWeMovedSignificantly(double latitude, double longitude);
    std::string findCountry(double latitude, double longitude, Poco::JSON::Object::Ptr root);
    static bool isPointInsidePolygon(Geopoint& point, const std::vector<Geopoint>& ring);
    void addClient(RegionRestrictionsClient* client);
    void removeClient(RegionRestrictionsClient* client);
    void notifyClients(const std::string& countryCode);
    // Runs the built-in test positions through the position path and prints a verdict for each;
    // only while the subsystem is enabled, without an injection port and its thread not reading.
    void injectTestData();

    std::string currentCountryCode() const;
    bool isEnabled() const { return enabled; }
    bool isCountryKnown() const { return countryKnown; }
    std::uint16_t injectionPort() const { return pgInjectionTestPort; }
    // The port actually listened on (the configured one, or the system's pick for 0 in tests).
    std::uint16_t listeningPort() const { return _listeningPort; }
    unsigned pollingInterval() const { return pollingIntervalSec; }
    bool isPollingSubscribed() const { return pollingSubscribed; }

  private:
    void serveInjectionPort();
    void handleLine(std::string& buffer, std::size_t end);
    bool sleepFor(int seconds);
    MsgNotificationManager& manager();

    Poco::Logger& _logger;
    ConfigUtil& _config;
    Poco::Thread _thread;
    bool running = false;
    std::string geoJsonPath;
    unsigned pollingIntervalSec = 360;
    bool pollingSubscribed = false;
    unsigned distanceThresholdKm = 10;
    double currentLatitude = 0, currentLongitude = 0;
    double lastEvaluatedLatitude = 0, lastEvaluatedLongitude = 0;
    std::string currentCountry;
    std::atomic<bool> countryKnown{false};
    bool enabled = false;
    std::uint16_t pgInjectionTestPort = 0;
    std::string _bindAddress = "127.0.0.1";
    int _startDelaySec = 60;
    std::atomic<std::uint16_t> _listeningPort{0};
    mutable std::mutex clientsMutex;
    std::vector<RegionRestrictionsClient*> clients;
    NotificationCacheSubsystem* _cache;
    std::unique_ptr<MsgNotificationManager> msgManager;
    Poco::NotificationQueue positionQueue;
    std::atomic<bool> _stopping{false};
    std::mutex _sleepMutex;
    std::condition_variable _sleepCv;
};
