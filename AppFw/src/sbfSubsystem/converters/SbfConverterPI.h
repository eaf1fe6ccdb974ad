#pragma once

#include <cstdint>
#include <memory>

#include <Poco/AutoPtr.h>
#include <Poco/Logger.h>

#include "notification/NotificationCenter.h"
#include "sbfSubsystem/converters/SbfConverterBase.h"

namespace TOLK {

// "PI" payload: flags of the kind of solution (bit 0 RTK, 4 receiver's own, 9 SBAS, 10 DGNSS).
struct PosInfo : IZekMsgType {
    std::uint16_t bfield = 0;
    unsigned char cs = 0;
    void appendTo(std::string& out) const { putU16(out, bfield); }
};

class PosInfoZekMsg : public AbstractZekMsgType<PosInfo>::FixDataZekMsgType {
  public:
    PosInfoZekMsg() : FixDataZekMsgType(ZekMsgTypes::ZEK_PI) {}
};

}  // namespace TOLK

// "PI" from every PVTCartesian block of a known revision.
class SbfConverterPI : public SbfConverter {
  public:
    SbfConverterPI();
    void subscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) override;
    void unsubscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) override;

    void convertSbfBlock(const Poco::AutoPtr<SbfNotificationPvtCartesian>& notification);
    void publishZekMessage();

    const TOLK::PosInfoZekMsg& message() const { return _posInfo; }

  private:
    Poco::Logger& _logger;
    TOLK::PosInfoZekMsg _posInfo;
    bool _flag0 = false;
    bool _flag4 = false;
    bool _flag9 = false;
    bool _flag10 = false;
};
