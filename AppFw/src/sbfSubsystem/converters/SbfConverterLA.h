#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include <Poco/AutoPtr.h>

#include "notification/NotificationCenter.h"
#include "sbfSubsystem/converters/SbfNavConverter.h"

namespace TOLK {

// "LA" payload: a Galileo almanac with the week count from GALUtc (47 bytes).
struct GalileoAlmanac : IZekMsgType {
    std::uint8_t nSvNum = 0;
    float fDelRootA = 0, fEcc = 0, fDeltai = 0, fOmega0 = 0, fOmegaDot = 0, fArgPer = 0, fM0 = 0, fAf0 = 0,
          fAf1 = 0;
    std::uint8_t nHealS = 0;
    std::int32_t lToa = 0;
    std::uint8_t nIODa = 0;
    std::uint8_t nWNa = 0;
    std::uint8_t nSignalFl = 0;
    std::int16_t xWNaCnt = 0;
    unsigned char cs = 0;
    void appendTo(std::string& out) const {
        putU8(out, nSvNum);
        for (float v : {fDelRootA, fEcc, fDeltai, fOmega0, fOmegaDot, fArgPer, fM0, fAf0, fAf1})
            putF32(out, v);
        putU8(out, nHealS);
        putI32(out, lToa);
        putU8(out, nIODa);
        putU8(out, nWNa);
        putU8(out, nSignalFl);
        putI16(out, xWNaCnt);
    }
};

class GalileoAlmanacZekMsg : public AbstractZekMsgType<GalileoAlmanac>::FixDataZekMsgType {
  public:
    GalileoAlmanacZekMsg() : FixDataZekMsgType(ZekMsgTypes::ZEK_LA) {}
};

}  // namespace TOLK

// The three health pairs of a Galileo almanac health word, each kept only when its flag is set.
std::uint8_t galileoAlmanacHealth(std::uint16_t health);

// "LA": Galileo almanacs. Until the first GALUtc gives the week count they are held; from then on
// each is published at once with every satellite published so far.
class SbfConverterLA : public SbfNavConverter {
  public:
    static constexpr std::size_t kAlmBytes = 61;

    SbfConverterLA();
    void subscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) override;
    void unsubscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) override;
    void convertSbfBlock(const Poco::AutoPtr<SbfNotificationGALAlm>& notification);
    void convertSbfBlock(const Poco::AutoPtr<SbfNotificationGALUtc>& notification);

  private:
    struct Held {
        bool held = false;
        std::array<std::uint8_t, kAlmBytes> bytes{};
    };
    void processMatchedBlock(const SbfNavFields& alm);

    TOLK::GalileoAlmanacZekMsg _laMsg;
    std::array<Held, 36> _pendingAlmBlocks{};  // by satellite number - 1
    bool _haveUtc = false;
    std::int16_t _wnaCount = 0;
};
