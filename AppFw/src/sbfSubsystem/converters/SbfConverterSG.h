#pragma once

#include <cstdint>
#include <memory>

#include <Poco/AutoPtr.h>
#include <Poco/Logger.h>

#include "notification/NotificationCenter.h"
#include "sbfSubsystem/converters/SbfConverterBase.h"

namespace TOLK {

// "SG" payload: horizontal and vertical RMS of position and velocity, solution type (17 bytes).
struct Rms : IZekMsgType {
    float hposRms = 0;
    float vposRms = 0;
    float hvelRms = 0;
    float vvelRms = 0;
    std::uint8_t solType = 0;
    unsigned char cs = 0;
    void appendTo(std::string& out) const {
        putF32(out, hposRms);
        putF32(out, vposRms);
        putF32(out, hvelRms);
        putF32(out, vvelRms);
        putU8(out, solType);
    }
};

class RmsZekMsg : public AbstractZekMsgType<Rms>::FixDataZekMsgType {
  public:
    RmsZekMsg() : FixDataZekMsgType(ZekMsgTypes::ZEK_SG) {}
};

}  // namespace TOLK

// "SG" from PosCovGeodetic and VelCovGeodetic of one epoch.
class SbfConverterSG : public SbfConverter {
  public:
    SbfConverterSG();
    void subscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) override;
    void unsubscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) override;

    void convertSbfBlock(const Poco::AutoPtr<SbfNotificationVelCovGeodetic>& notification);
    void convertSbfBlock(const Poco::AutoPtr<SbfNotificationPosCovGeodetic>& notification);
    // False, with the record untouched, for a block of another number or too short.
    bool convertVelCovGeodeticBlock(const sbf::BlockView& block);
    bool convertPosCovGeodeticBlock(const sbf::BlockView& block, std::uint32_t flags);
    void publishZekMessage();

    const TOLK::RmsZekMsg& message() const { return _rmsMsg; }

  private:
    enum Input { kVelCov, kPosCov };

    Poco::Logger& _logger;
    SbfEpochTags<2> _tags;
    TOLK::RmsZekMsg _rmsMsg;
};
