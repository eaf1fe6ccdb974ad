#pragma once

#include <cstdint>
#include <memory>

#include <Poco/AutoPtr.h>

#include "notification/NotificationCenter.h"
#include "sbfSubsystem/converters/SbfNavConverter.h"

namespace TOLK {

// "WO" payload: SBAS network time and UTC offset (30 bytes). dn, wnlsf, dtlsf and utcsi are
// fixed values; the web decoder reads them so.
struct WAASTime : IZekMsgType {
    double a0wnt = 0;
    float a1wnt = 0;
    std::uint32_t tot = 0;
    std::uint16_t wnt = 0;
    std::int8_t dtls = 0;
    std::uint8_t dn = 1;
    std::uint16_t wnlsf = 1;
    std::int8_t dtlsf = 1;
    std::uint8_t utcsi = 0;
    std::uint32_t tow = 0;
    std::uint16_t wn = 0;
    unsigned char cs = 0;
    void appendTo(std::string& out) const {
        putF64(out, a0wnt);
        putF32(out, a1wnt);
        putU32(out, tot);
        putU16(out, wnt);
        putI8(out, dtls);
        putU8(out, dn);
        putU16(out, wnlsf);
        putI8(out, dtlsf);
        putU8(out, utcsi);
        putU32(out, tow);
        putU16(out, wn);
    }
};

class WAASTimeZekMsg : public AbstractZekMsgType<WAASTime>::FixDataZekMsgType {
  public:
    WAASTimeZekMsg() : FixDataZekMsgType(ZekMsgTypes::ZEK_WO) {}
};

}  // namespace TOLK

// "WO": one message per GEONetworkTime block.
class SbfConverterWO : public SbfNavConverter {
  public:
    SbfConverterWO();
    void subscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) override;
    void unsubscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) override;
    void convertSbfBlock(const Poco::AutoPtr<SbfNotificationGEONetworkTime>& notification);

  private:
    TOLK::WAASTimeZekMsg _woMsg;
};
