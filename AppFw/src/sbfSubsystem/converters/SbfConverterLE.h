#pragma once

#include <cstdint>
#include <memory>

#include <Poco/AutoPtr.h>

#include "notification/NotificationCenter.h"
#include "sbfSubsystem/converters/SbfNavConverter.h"

namespace TOLK {

// "LE" payload: a Galileo I/NAV or F/NAV ephemeris (129 bytes).
struct GalileoEphemeris : IZekMsgType {
    std::uint8_t nSvNum = 0;
    std::int32_t lTow = 0;
    std::int16_t xWN = 0;
    std::uint8_t nHealS = 0;
    std::uint8_t nDatValS = 0;
    float fBGDE1E5a = 0, fBGDE1E5b = 0;
    std::int32_t lToc = 0;
    double dAf0 = 0;
    float fAf1 = 0, fAf2 = 0;
    std::int16_t xIODnav = 0;
    double dM0 = 0;
    float fDeln = 0;
    double dEcc = 0, dRootA = 0, dOmega0 = 0, dIncl0 = 0, dArgPer = 0;
    float fOmegaDot = 0, fIDOT = 0, fCuc = 0, fCus = 0, fCrc = 0, fCrs = 0, fCic = 0, fCis = 0;
    std::int32_t lToe = 0;
    std::uint8_t nSISA = 0;
    std::uint8_t nSignalFl = 0;
    unsigned char cs = 0;
    void appendTo(std::string& out) const {
        putU8(out, nSvNum);
        putI32(out, lTow);
        putI16(out, xWN);
        putU8(out, nHealS);
        putU8(out, nDatValS);
        putF32(out, fBGDE1E5a);
        putF32(out, fBGDE1E5b);
        putI32(out, lToc);
        putF64(out, dAf0);
        putF32(out, fAf1);
        putF32(out, fAf2);
        putI16(out, xIODnav);
        putF64(out, dM0);
        putF32(out, fDeln);
        for (double v : {dEcc, dRootA, dOmega0, dIncl0, dArgPer})
            putF64(out, v);
        for (float v : {fOmegaDot, fIDOT, fCuc, fCus, fCrc, fCrs, fCic, fCis})
            putF32(out, v);
        putI32(out, lToe);
        putU8(out, nSISA);
        putU8(out, nSignalFl);
    }
};

class GalileoEphemerisZekMsg : public AbstractZekMsgType<GalileoEphemeris>::FixDataZekMsgType {
  public:
    GalileoEphemerisZekMsg() : FixDataZekMsgType(ZekMsgTypes::ZEK_LE) {}
};

}  // namespace TOLK

// Health status (bits 0-5) and data validity (bits 0-2) of E1-B, E5b and E5a from Health_OSSOL,
// each kept only when its group is marked valid.
std::uint8_t galileoHealthStatus(std::uint16_t healthOssol);
std::uint8_t galileoDataValidity(std::uint16_t healthOssol);
// Galileo week of a GPS week count: (WNc - 1024) remainder 4096.
std::int16_t galileoWeek(std::uint16_t wnc);

// "LE": the ephemerides of every Galileo satellite seen, republished on each GALNav block.
class SbfConverterLE : public SbfNavConverter {
  public:
    SbfConverterLE();
    void subscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) override;
    void unsubscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) override;
    void convertSbfBlock(const Poco::AutoPtr<SbfNotificationGALNav>& notification);

  private:
    TOLK::GalileoEphemerisZekMsg _currentMsg;
};
