// Fuzz target: the module's NMEA byte stream through the sentence scanner, then typing, rewriting
// with the receiver's own solution, time stamping and joining as the publisher does.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <Poco/AutoPtr.h>
#include <Poco/NotificationQueue.h>

#include "FuzzConfig.h"
#include "nmeaSubsystem/NmeaNotificationPublisher.h"
#include "nmeaSubsystem/NmeaSentenceScanner.h"
#include "notification/NotificationCenter.h"
#include "notificationCacheSubsystem/NotificationCacheSubsystem.h"

namespace {

// A fixed RTK solution, so that GGA, RMC, VTG and GLL are rewritten rather than passed on.
struct Solution : ReceiverSolutionIF {
    double getLat() const override { return 0.8; }
    double getLon() const override { return -0.3; }
    double getAlt() const override { return 123.4; }
    unsigned getNumberSV() const override { return 17; }
    unsigned getSolutionType() const override { return 4; }
    float getSOG() const override { return 1.5f; }
    std::string getNMEAModeIndicator() const override { return "R"; }
    float getHdop() const override { return 0.9f; }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    loadShippedConfigForFuzzing();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Poco::AutoPtr<NotificationCacheSubsystem> cache(new NotificationCacheSubsystem);
    auto centre = std::make_shared<zek::NotificationCenter>();
    auto queue = std::make_shared<Poco::NotificationQueue>();
    NmeaNotificationPublisher publisher(centre, queue, cache.get(), std::make_shared<Solution>());
    NmeaSentenceScanner scanner(
        [&](std::string&& sentence) {
            Poco::AutoPtr<NmeaMsgNotification> n(new NmeaMsgNotification(std::move(sentence), Poco::Timestamp()));
            publisher.publish(*n);
        },
        [](const std::string&) {});
    // Two feeds, so a sentence split across reads is seen too.
    const std::size_t half = size / 2;
    scanner.feed(reinterpret_cast<const char*>(data), half);
    scanner.feed(reinterpret_cast<const char*>(data) + half, size - half);
    return 0;
}
