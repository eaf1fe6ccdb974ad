#pragma once

#include <memory>

#include <Poco/AutoPtr.h>
#include <Poco/Logger.h>

#include "notification/NotificationCenter.h"
#include "sbfSubsystem/converters/SbfConverterAB.h"
#include "sbfSubsystem/converters/SbfConverterBase.h"

namespace TOLK {

// "BL" payload: the baseline vector as SBF gives it, its solution type and the second of week.
struct BaseLine : IZekMsgType {
    double x = 0, y = 0, z = 0;
    float sigma = 0;
    std::uint8_t solType = 0;
    std::int32_t time = 0;
    unsigned char cs = 0;
    void appendTo(std::string& out) const {
        putF64(out, x);
        putF64(out, y);
        putF64(out, z);
        putF32(out, sigma);
        putU8(out, solType);
        putI32(out, time);
    }
};

class BLZekMsg : public AbstractZekMsgType<BaseLine>::FixDataZekMsgType {
  public:
    BLZekMsg() : FixDataZekMsgType(ZekMsgTypes::ZEK_BL) {}
};

}  // namespace TOLK

// "BL" from every BaseVectorCart block while its solution is differential or RTK; otherwise the
// cached BL is withdrawn.
class SbfConverterBL : public SbfConverter {
  public:
    SbfConverterBL();
    void subscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) override;
    void unsubscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) override;

    void convertSbfBlock(const Poco::AutoPtr<SbfNotificationBaseVectorCart>& notification);
    void convert(const sbf::BlockView& block, std::uint32_t flags);

    // Solution type of an SBF PVT mode; flag bit 0x1 marks the moving-base codes of RTK.
    static std::uint8_t solutionType(std::uint8_t mode, std::uint32_t flags);

    const TOLK::BLZekMsg& message() const { return _blMsg; }

  private:
    Poco::Logger& _logger;
    TOLK::BLZekMsg _blMsg;
};
