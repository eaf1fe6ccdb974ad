#pragma once

#include <cstdint>
#include <memory>

#include <Poco/AutoPtr.h>

#include "notification/NotificationCenter.h"
#include "sbfSubsystem/converters/SbfNavConverter.h"

namespace TOLK {

// "GA" payload: a GPS almanac, the week modulo 1024 (46 bytes). QZSS's "QA" shares it.
struct GPSAlm : IZekMsgType {
    std::uint8_t sv = 0;
    std::int16_t wna = 0;
    std::int32_t toa = 0;
    std::uint8_t healthA = 0;
    std::uint8_t healthS = 0;
    std::uint8_t config = 0;
    float af1 = 0, af0 = 0, rootA = 0, ecc = 0, m0 = 0, omega0 = 0, argPer = 0, deli = 0, omegaDot = 0;
    unsigned char cs = 0;
    void appendTo(std::string& out) const {
        putU8(out, sv);
        putI16(out, wna);
        putI32(out, toa);
        putU8(out, healthA);
        putU8(out, healthS);
        putU8(out, config);
        for (float v : {af1, af0, rootA, ecc, m0, omega0, argPer, deli, omegaDot})
            putF32(out, v);
    }
};

class GPSAlmZekMsg : public AbstractZekMsgType<GPSAlm>::FixDataZekMsgType {
  public:
    GPSAlmZekMsg() : FixDataZekMsgType(ZekMsgTypes::ZEK_GA) {}
};

}  // namespace TOLK

// The almanac week modulo 1024: the 8-bit WN_a placed in the 1024-week span of the full week
// closest to it.
std::int16_t almanacWeekModulo1024(std::uint16_t wnc, std::uint8_t wnA);

// The orbit and clock of a GPSAlm-layout block (GPSAlm and QZSAlm share it): toa to omegaDot.
void fillAlmanacOrbit(const SbfNavFields& f, TOLK::GPSAlm& a);

// "GA": the almanacs of every GPS satellite seen, republished on each GPSAlm block.
class SbfConverterGA : public SbfNavConverter {
  public:
    SbfConverterGA();
    void subscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) override;
    void unsubscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) override;
    void convertSbfBlock(const Poco::AutoPtr<SbfNotificationGpsAlm>& notification);

  private:
    TOLK::GPSAlmZekMsg _gaMsg;
};
