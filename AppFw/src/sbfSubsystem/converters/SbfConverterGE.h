#pragma once

#include <cstdint>
#include <memory>

#include <Poco/AutoPtr.h>

#include "notification/NotificationCenter.h"
#include "sbfSubsystem/converters/SbfNavConverter.h"

namespace TOLK {

// "GE" payload: a GPS broadcast ephemeris in the block's own units (122 bytes).
struct GPSEphemeris : IZekMsgType {
    std::uint8_t sv = 0;
    std::uint32_t tow = 0;
    std::uint8_t flags = 0;
    std::int16_t iodc = 0;
    std::int32_t toc = 0;
    std::int8_t ura = 0;
    std::uint8_t healthS = 0;
    std::int16_t wn = 0;
    float tgd = 0, af2 = 0, af1 = 0, af0 = 0;
    std::int32_t toe = 0;
    std::int16_t iode = 0;
    double rootA = 0, ecc = 0, m0 = 0, omega0 = 0, inc0 = 0, argPer = 0;
    float deln = 0, omegaDot = 0, incDot = 0;
    float crc = 0, crs = 0, cuc = 0, cus = 0, cic = 0, cis = 0;
    unsigned char cs = 0;
    void appendTo(std::string& out) const {
        putU8(out, sv);
        putU32(out, tow);
        putU8(out, flags);
        putI16(out, iodc);
        putI32(out, toc);
        putI8(out, ura);
        putU8(out, healthS);
        putI16(out, wn);
        for (float v : {tgd, af2, af1, af0})
            putF32(out, v);
        putI32(out, toe);
        putI16(out, iode);
        for (double v : {rootA, ecc, m0, omega0, inc0, argPer})
            putF64(out, v);
        for (float v : {deln, omegaDot, incDot, crc, crs, cuc, cus, cic, cis})
            putF32(out, v);
    }
};

class GPSEphemerisZekMsg : public AbstractZekMsgType<GPSEphemeris>::FixDataZekMsgType {
  public:
    GPSEphemerisZekMsg() : FixDataZekMsgType(ZekMsgTypes::ZEK_GE) {}
};

}  // namespace TOLK

// Fills an ephemeris record from a GPSNav-layout block (GPSNav and QZSNav share it); false when
// the two issues of data differ (subframes of two issues mixed), the record is then incomplete.
bool fillGpsEphemeris(const SbfNavFields& f, TOLK::GPSEphemeris& e);
// Bytes of a GPSNav-layout block that the ephemeris reads.
constexpr std::size_t kGpsNavBytesRead = 136;

// "GE": the ephemerides of every GPS satellite seen, republished on each GPSNav block.
class SbfConverterGE : public SbfNavConverter {
  public:
    SbfConverterGE();
    void subscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) override;
    void unsubscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) override;
    void convertSbfBlock(const Poco::AutoPtr<SbfNotificationGpsNav>& notification);

  private:
    TOLK::GPSEphemerisZekMsg _geMsg;
};
