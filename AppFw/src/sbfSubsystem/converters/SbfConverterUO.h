#pragma once

#include <cstdint>
#include <memory>

#include <Poco/AutoPtr.h>

#include "notification/NotificationCenter.h"
#include "sbfSubsystem/converters/SbfNavConverter.h"

namespace TOLK {

// "UO" payload: the GPS-to-UTC offset parameters (23 bytes).
struct UTCtoGPSTimeOffset : IZekMsgType {
    double a0 = 0;
    float a1 = 0;
    std::uint32_t tot = 0;
    std::uint16_t wnt = 0;
    std::int8_t dtls = 0;
    std::uint8_t dn = 0;
    std::uint16_t wnlsf = 0;
    std::int8_t dtlsf = 0;
    unsigned char cs = 0;
    void appendTo(std::string& out) const {
        putF64(out, a0);
        putF32(out, a1);
        putU32(out, tot);
        putU16(out, wnt);
        putI8(out, dtls);
        putU8(out, dn);
        putU16(out, wnlsf);
        putI8(out, dtlsf);
    }
};

class UTCtoGPSTimeOffsetZekMsg : public AbstractZekMsgType<UTCtoGPSTimeOffset>::FixDataZekMsgType {
  public:
    UTCtoGPSTimeOffsetZekMsg() : FixDataZekMsgType(ZekMsgTypes::ZEK_UO) {}
};

}  // namespace TOLK

// A GPSUtc block without its 8-byte header, filled field by field.
struct gpUtc_1_0_t {
    std::uint32_t TOW = 0;
    std::uint16_t WNc = 0;
    std::uint8_t PRN = 0;
    std::uint8_t Reserved = 0;
    float A_1 = 0;
    double A_0 = 0;
    std::uint32_t t_ot = 0;
    std::uint8_t WN_t = 0;
    std::int8_t DEL_t_LS = 0;
    std::uint8_t WN_LSF = 0;
    std::uint8_t DN = 0;
    std::int8_t DEL_t_LSF = 0;
};

// "UO": the GPS-to-UTC offset of every GPSUtc block.
class SbfConverterUO : public SbfNavConverter {
  public:
    static constexpr std::size_t kUtcBytes = 37;

    SbfConverterUO();
    void subscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) override;
    void unsubscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) override;
    void convertSbfBlock(const Poco::AutoPtr<SbfNotificationGpsUtc>& notification);

    // The 8-bit reference week of the UTC parameters as a week modulo 1024: in the current week's
    // 256-week span unless that puts it more than 240 weeks away. Pure; any thread may call it.
    static int restoreWeekNumber(const gpUtc_1_0_t& body);
    // The body of a GPSUtc block long enough for it (kUtcBytes), read field by field.
    static gpUtc_1_0_t readGpsUtc(const sbf::BlockView& block);

  private:
    TOLK::UTCtoGPSTimeOffsetZekMsg _uoMsg;
};
