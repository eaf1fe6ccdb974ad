#pragma once

#include <cstdint>
#include <memory>

#include <Poco/AutoPtr.h>
#include <Poco/Logger.h>

#include "notification/NotificationCenter.h"
#include "sbfSubsystem/converters/SbfConverterBase.h"

namespace TOLK {

// "VG" payload: north, east and up velocity, its sigma and the solution type (17 bytes). The
// field names are those the web decoder uses.
struct GeoVel : IZekMsgType {
    float lat = 0;
    float lon = 0;
    float alt = 0;
    float sigma = 0;
    std::uint8_t solType = 0;
    unsigned char cs = 0;
    void appendTo(std::string& out) const {
        putF32(out, lat);
        putF32(out, lon);
        putF32(out, alt);
        putF32(out, sigma);
        putU8(out, solType);
    }
};

class GeoVelZekMsg : public AbstractZekMsgType<GeoVel>::FixDataZekMsgType {
  public:
    GeoVelZekMsg() : FixDataZekMsgType(ZekMsgTypes::ZEK_VG) {}
};

}  // namespace TOLK

// "VG" from PVTGeodetic and VelCovGeodetic of one epoch.
class SbfConverterVG : public SbfConverter {
  public:
    SbfConverterVG();
    void subscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) override;
    void unsubscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) override;

    void convertSbfBlock(const Poco::AutoPtr<SbfNotificationPvtGeodetic>& notification);
    void convertSbfBlock(const Poco::AutoPtr<SbfNotificationVelCovGeodetic>& notification);
    // False, with the record untouched, for a block of another number or too short.
    bool convertPvtGeodeticBlock(const Poco::AutoPtr<SbfNotificationPvtGeodetic>& notification);
    bool convertVelCovGeodeticBlock(const Poco::AutoPtr<SbfNotificationVelCovGeodetic>& notification);
    void publishZekMessage();

    const TOLK::GeoVelZekMsg& message() const { return _geoVelMsg; }

  private:
    enum Input { kPvt, kVelCov };

    Poco::Logger& _logger;
    SbfEpochTags<2> _tags;
    TOLK::GeoVelZekMsg _geoVelMsg;
};
