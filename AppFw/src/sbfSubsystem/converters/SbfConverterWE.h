#pragma once

#include <cstdint>
#include <memory>

#include <Poco/AutoPtr.h>

#include "notification/NotificationCenter.h"
#include "sbfSubsystem/converters/SbfNavConverter.h"

namespace TOLK {

// "WE" payload: an SBAS ephemeris (70 bytes).
struct WAASEphemeris : IZekMsgType {
    std::uint8_t WAAS_PRN = 0;
    std::uint8_t GPS_PRN = 0;
    std::uint8_t iod = 0;
    std::uint8_t acc = 0;
    std::uint32_t tod = 0;
    double xg = 0, yg = 0, zg = 0;
    float vxg = 0, vyg = 0, vzg = 0, vvxg = 0, vvyg = 0, vvzg = 0;
    float agf0 = 0, agf1 = 0;
    std::uint32_t tow = 0;
    std::uint16_t wn = 0;
    unsigned char cs = 0;
    void appendTo(std::string& out) const {
        for (std::uint8_t v : {WAAS_PRN, GPS_PRN, iod, acc})
            putU8(out, v);
        putU32(out, tod);
        for (double v : {xg, yg, zg})
            putF64(out, v);
        for (float v : {vxg, vyg, vzg, vvxg, vvyg, vvzg, agf0, agf1})
            putF32(out, v);
        putU32(out, tow);
        putU16(out, wn);
    }
};

class WAASEphemerisZekMsg : public AbstractZekMsgType<WAASEphemeris>::FixDataZekMsgType {
  public:
    WAASEphemerisZekMsg() : FixDataZekMsgType(ZekMsgTypes::ZEK_WE) {}
};

}  // namespace TOLK

// "WE": the ephemerides of every SBAS satellite seen, republished on each GEONav block.
class SbfConverterWE : public SbfNavConverter {
  public:
    SbfConverterWE();
    void subscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) override;
    void unsubscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) override;
    void convertSbfBlock(const Poco::AutoPtr<SbfNotificationGEONav>& notification);

  private:
    TOLK::WAASEphemerisZekMsg _weMsg;
};
