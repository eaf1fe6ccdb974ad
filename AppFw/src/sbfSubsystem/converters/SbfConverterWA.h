#pragma once

#include <cstdint>
#include <memory>

#include <Poco/AutoPtr.h>

#include "notification/NotificationCenter.h"
#include "sbfSubsystem/converters/SbfNavConverter.h"

namespace TOLK {

// "WA" payload: an SBAS almanac (38 bytes).
struct WAASAlm : IZekMsgType {
    std::uint8_t WAAS_PRN = 0;
    std::uint8_t GPS_PRN = 0;
    std::uint8_t id = 0;
    std::uint8_t healthS = 0;
    std::uint32_t tod = 0;
    std::int32_t xg = 0, yg = 0, zg = 0;
    float vxg = 0, vyg = 0, vzg = 0;
    std::uint32_t tow = 0;
    std::uint16_t wn = 0;
    unsigned char cs = 0;
    void appendTo(std::string& out) const {
        for (std::uint8_t v : {WAAS_PRN, GPS_PRN, id, healthS})
            putU8(out, v);
        putU32(out, tod);
        for (std::int32_t v : {xg, yg, zg})
            putI32(out, v);
        for (float v : {vxg, vyg, vzg})
            putF32(out, v);
        putU32(out, tow);
        putU16(out, wn);
    }
};

class WAASAlmZekMsg : public AbstractZekMsgType<WAASAlm>::FixDataZekMsgType {
  public:
    WAASAlmZekMsg() : FixDataZekMsgType(ZekMsgTypes::ZEK_WA) {}
};

}  // namespace TOLK

// Metres truncated toward zero into 32 bits: the nearest bound beyond the range, 0 for a NaN.
std::int32_t truncatedMetres(double metres);

// "WA": the almanacs of every SBAS satellite seen, republished on each GEOAlm block.
class SbfConverterWA : public SbfNavConverter {
  public:
    SbfConverterWA();
    void subscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) override;
    void unsubscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) override;
    void convertSbfBlock(const Poco::AutoPtr<SbfNotificationGEOAlm>& notification);

  private:
    TOLK::WAASAlmZekMsg _waMsg;
};
