#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <Poco/AutoPtr.h>
#include <Poco/Logger.h>

#include "notification/NotificationCenter.h"
#include "sbfSubsystem/converters/SbfConverterBase.h"

// "RP": the reference station whose corrections the rover takes in: base position (datum,
// latitude and longitude in degrees, minutes and seconds, ellipsoidal height), antenna height,
// data link, station id, the base's antenna, receiver and firmware, and the physical station id.
// The empty RP when inputs are stale or no data link is identified. Posted only on change.
class SbfConverterRP : public SbfConverter {
  public:
    SbfConverterRP();
    void subscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) override;
    void unsubscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) override;

    void convertSbfBlock(const Poco::AutoPtr<SbfNotificationDiffCorrIn>& notification);
    void convertSbfBlock(const Poco::AutoPtr<SbfNotificationPvtCartesian>& notification);
    void convertSbfBlock(const Poco::AutoPtr<SbfNotificationBaseStation>& notification);
    void convertSbfBlock(const Poco::AutoPtr<SbfNotificationInputLink>& notification);

    void convertPvtCartesianBlock(const sbf::BlockView& block);
    void convertDiffCorrInBlock(const sbf::BlockView& block);
    void convertBaseStationBlock(const sbf::BlockView& block);
    void publishZekMessage();
    void getDataLinkIdentifier();
    void resetBaseStationData();

    // The maker label of a receiver type descriptor, in double quotes.
    std::string classifyReceiverType(const std::string& descriptor) const;

    // WGS-84 latitude and longitude (radians) and height of an ECEF position.
    static void ecefToGeodetic(double x, double y, double z, double& latitude, double& longitude, double& height);
    // "N53d20m41.289731s" (latitude) or "W002d38m25.776217s" (longitude) of an angle in radians.
    static std::string dmsText(double angle, bool latitude);

    // Milliseconds of a monotonic clock; tests drive their own.
    void setClock(std::function<std::int64_t()> clock) { _clock = std::move(clock); }

  private:
    void translateRTCMDataFromRTCM3(const unsigned char* frame, std::size_t size);
    bool post();

    Poco::Logger& _logger;
    std::function<std::int64_t()> _clock;
    TOLK::RcvTimeZekMsg _pvtTime;
    TOLK::RcvTimeZekMsg _diffCorrInTime;
    bool _rtk = false;
    std::optional<std::int64_t> _lastDiffCorrIn;
    const unsigned _formatDigit = 1;
    std::string _datum;
    std::string _latitude;
    std::string _longitude;
    float _ellipsoidalHeight = 0;
    char _antennaHeightFlag = 'N';
    float _antennaHeight = 0;
    char _fixedFlag = 'N';
    float _fixed1 = 0, _fixed2 = 0;
    // First character of the DL converter's texts; empty when the text is.
    std::string _dataLinkType;
    std::string _dataLinkIdentifier;
    std::uint16_t _referenceStation = 0;
    std::uint16_t _lastPublishedStation = 65535;
    std::string _antennaDescriptor;
    std::string _receiverTypeDescriptor;
    std::string _receiverTypeForRp;
    std::string _firmwareVersion;
    std::string _physicalStation;
    std::atomic<bool> _seen1032{false};
    std::optional<std::int64_t> _last1032;
    TOLK::RPZekMsg _rpMsg;
    std::string _lastPosted;
};
