#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <Poco/AutoPtr.h>
#include <Poco/Logger.h>

#include "notification/NotificationCenter.h"
#include "sbfSubsystem/converters/SbfConverterBase.h"

namespace TOLK {

// "PG" payload: geodetic position, its sigma and the solution type (29 bytes).
struct GeoPos : IZekMsgType {
    double lat = 0;
    double lon = 0;
    double alt = 0;
    float pSigma = 0;
    std::uint8_t solType = 0;
    unsigned char cs = 0;
    void appendTo(std::string& out) const {
        putF64(out, lat);
        putF64(out, lon);
        putF64(out, alt);
        putF32(out, pSigma);
        putU8(out, solType);
    }
};

class GeoPosZekMsg : public AbstractZekMsgType<GeoPos>::FixDataZekMsgType {
  public:
    GeoPosZekMsg() : FixDataZekMsgType(ZekMsgTypes::ZEK_PG) {}
};

}  // namespace TOLK

// "PG" from PVTGeodetic and PosCovGeodetic of one epoch; keeps the latest latitude, longitude
// and height, and records each epoch's, for the NMEA rewriting.
class SbfConverterPG : public SbfConverter {
  public:
    SbfConverterPG();
    void subscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) override;
    void unsubscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) override;

    void convertSbfBlock(const Poco::AutoPtr<SbfNotificationPvtGeodetic>& notification);
    void convertSbfBlock(const Poco::AutoPtr<SbfNotificationPosCovGeodetic>& notification);
    // False (record untouched) for a block of another number or too short for its fields.
    bool convertPvtGeodeticBlock(const Poco::AutoPtr<SbfNotificationPvtGeodetic>& notification);
    bool convertPosCovGeodeticBlock(const Poco::AutoPtr<SbfNotificationPosCovGeodetic>& notification);
    void publishZekMessage();

    static double getLat();
    static double getLon();
    static double getAlt();
    static void setLat(double v);
    static void setLon(double v);
    static void setAlt(double v);

    const TOLK::GeoPosZekMsg& message() const { return _geoPos; }

  private:
    enum Input { kPvt, kPosCov };
    void recordEpoch(const sbf::BlockView& block);

    Poco::Logger& _logger;
    SbfEpochTags<2> _tags;
    TOLK::GeoPosZekMsg _geoPos;

    static double _lat;
    static double _lon;
    static double _alt;
    static std::mutex _latMutex;
    static std::mutex _lonMutex;
    static std::mutex _altMutex;
};
