#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include <Poco/AutoPtr.h>

#include "notification/NotificationCenter.h"
#include "sbfSubsystem/converters/SbfNavConverter.h"

namespace TOLK {

// "DE" payload: a BeiDou ephemeris with its satellite's ionosphere coefficients (155 bytes).
struct BDSEphemeris : IZekMsgType {
    std::uint8_t Sv = 0;
    std::int32_t Sow = 0;
    std::int16_t WN = 0;
    std::uint8_t URAI = 0;
    std::uint8_t SatH1 = 0;
    float fTgd1 = 0;
    std::uint8_t IODC = 0;
    std::int32_t Toc = 0;
    float A0 = 0, A1 = 0, A2 = 0;
    std::uint8_t IODE = 0;
    std::int32_t Toe = 0;
    double RootA = 0, Ecc = 0, ArgPer = 0;
    float Deln = 0;
    double M0 = 0, Omega0 = 0;
    float OmegaDot = 0;
    double Incl0 = 0;
    float IDOT = 0, Cuc = 0, Cus = 0, Crc = 0, Crs = 0, Cic = 0, Cis = 0, fTgd2 = 0;
    std::array<float, 4> fAlpha{};
    std::array<float, 4> fBeta{};
    unsigned char cs = 0;
    void appendTo(std::string& out) const {
        putU8(out, Sv);
        putI32(out, Sow);
        putI16(out, WN);
        putU8(out, URAI);
        putU8(out, SatH1);
        putF32(out, fTgd1);
        putU8(out, IODC);
        putI32(out, Toc);
        for (float v : {A0, A1, A2})
            putF32(out, v);
        putU8(out, IODE);
        putI32(out, Toe);
        for (double v : {RootA, Ecc, ArgPer})
            putF64(out, v);
        putF32(out, Deln);
        putF64(out, M0);
        putF64(out, Omega0);
        putF32(out, OmegaDot);
        putF64(out, Incl0);
        for (float v : {IDOT, Cuc, Cus, Crc, Crs, Cic, Cis, fTgd2})
            putF32(out, v);
        for (float v : fAlpha)
            putF32(out, v);
        for (float v : fBeta)
            putF32(out, v);
    }
};

class BDSEphemerisZekMsg : public AbstractZekMsgType<BDSEphemeris>::FixDataZekMsgType {
  public:
    BDSEphemerisZekMsg() : FixDataZekMsgType(ZekMsgTypes::ZEK_DE) {}
};

}  // namespace TOLK

// "DE": a BeiDou satellite's BDSNav and BDSIon joined by PRN; each publication carries every
// satellite converted so far.
class SbfConverterDE : public SbfNavConverter {
  public:
    static constexpr std::size_t kNavBytes = 140;
    static constexpr std::size_t kIonBytes = 48;

    SbfConverterDE();
    void subscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) override;
    void unsubscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) override;
    void convertSbfBlock(const Poco::AutoPtr<SbfNotificationBdsNav>& notification);
    void convertSbfBlock(const Poco::AutoPtr<SbfNotificationBdsIon>& notification);

    std::size_t heldNavBlocks() const { return _bdsNavBlocks.size(); }
    std::size_t heldIonBlocks() const { return _bdsIonBlocks.size(); }

  private:
    // Held copies of the first bytes of a block, in order of arrival, at most one per PRN; the
    // vectors keep their capacity, so a full set of satellites holds without allocating.
    template <std::size_t Size>
    struct Held {
        std::uint8_t prn = 0;
        std::array<std::uint8_t, Size> bytes{};
    };
    template <std::size_t Size>
    static void replaceOrAdd(const sbf::BlockView& b, std::vector<Held<Size>>& held);
    void findMatchingBlocksAndPublish();
    void processMatchedBlock(const SbfNavFields& nav, const SbfNavFields& ion);

    TOLK::BDSEphemerisZekMsg _deMsg;
    std::vector<Held<kNavBytes>> _bdsNavBlocks;
    std::vector<Held<kIonBytes>> _bdsIonBlocks;
};
