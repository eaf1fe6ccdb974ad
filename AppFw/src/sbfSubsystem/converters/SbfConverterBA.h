#pragma once

#include <cstdint>
#include <memory>

#include <Poco/AutoPtr.h>

#include "notification/NotificationCenter.h"
#include "sbfSubsystem/converters/SbfNavConverter.h"

namespace TOLK {

// "BA" payload: a BeiDou almanac (45 bytes).
struct BDSAlmanac : IZekMsgType {
    std::uint8_t Sv = 0;
    std::int32_t Toa = 0;
    float RootA = 0, Ecc = 0, ArgPer = 0, M0 = 0, Omega0 = 0, OmegaDot = 0, Deltai = 0, A0 = 0, A1 = 0;
    std::uint8_t WNa = 0;
    std::int16_t Hea = 0;
    std::uint8_t WNaCnt = 0;
    unsigned char cs = 0;
    void appendTo(std::string& out) const {
        putU8(out, Sv);
        putI32(out, Toa);
        for (float v : {RootA, Ecc, ArgPer, M0, Omega0, OmegaDot, Deltai, A0, A1})
            putF32(out, v);
        putU8(out, WNa);
        putI16(out, Hea);
        putU8(out, WNaCnt);
    }
};

class BDSAlmZekMsg : public AbstractZekMsgType<BDSAlmanac>::FixDataZekMsgType {
  public:
    BDSAlmZekMsg() : FixDataZekMsgType(ZekMsgTypes::ZEK_BA) {}
};

}  // namespace TOLK

// BeiDou satellite number 1..63 of an SBF BeiDou PRN (141..180, 223..245); 0 for any other.
std::uint8_t beidouSatelliteNumber(std::uint8_t prn);

// "BA": the almanacs of every BeiDou satellite seen, republished on each BDSAlm block.
class SbfConverterBA : public SbfNavConverter {
  public:
    SbfConverterBA();
    void subscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) override;
    void unsubscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) override;
    void convertSbfBlock(const Poco::AutoPtr<SbfNotificationBdsAlm>& notification);

  private:
    TOLK::BDSAlmZekMsg _baMsg;
};
