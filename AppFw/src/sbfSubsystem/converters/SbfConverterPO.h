#pragma once

#include <cstdint>
#include <memory>

#include <Poco/AutoPtr.h>
#include <Poco/Logger.h>

#include "notification/NotificationCenter.h"
#include "sbfSubsystem/converters/SbfConverterBase.h"

namespace TOLK {

// "PO" payload: ECEF position, its sigma and the solution type (29 bytes).
struct PosCartesian : IZekMsgType {
    double x = 0;
    double y = 0;
    double z = 0;
    float pSigma = 0;
    std::uint8_t solType = 0;
    unsigned char cs = 0;
    void appendTo(std::string& out) const {
        putF64(out, x);
        putF64(out, y);
        putF64(out, z);
        putF32(out, pSigma);
        putU8(out, solType);
    }
};

class PosCartesianZekMsg : public AbstractZekMsgType<PosCartesian>::FixDataZekMsgType {
  public:
    PosCartesianZekMsg() : FixDataZekMsgType(ZekMsgTypes::ZEK_PO) {}
};

}  // namespace TOLK

// "PO" from PVTCartesian and PosCovCartesian of one epoch.
class SbfConverterPO : public SbfConverter {
  public:
    SbfConverterPO();
    void subscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) override;
    void unsubscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) override;

    void convertSbfBlock(const Poco::AutoPtr<SbfNotificationPvtCartesian>& notification);
    void convertSbfBlock(const Poco::AutoPtr<SbfNotificationPosCovCartesian>& notification);
    // False, with the record untouched, for a block of another number or too short.
    bool convertPvtCartesianBlock(const sbf::BlockView& block);
    bool convertPosCovCartesianBlock(const sbf::BlockView& block);
    void publishZekMessage();

    const TOLK::PosCartesianZekMsg& message() const { return _posMsg; }

  private:
    enum Input { kPvt, kPosCov };

    Poco::Logger& _logger;
    TOLK::PosCartesianZekMsg _posMsg;
    SbfEpochTags<2> _tags;
};
