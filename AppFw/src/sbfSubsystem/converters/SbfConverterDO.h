#pragma once

#include <memory>

#include <Poco/AutoPtr.h>
#include <Poco/Logger.h>

#include "notification/NotificationCenter.h"
#include "sbfSubsystem/converters/SbfConverterBase.h"

namespace TOLK {

// "DO" payload: the receiver clock drift in s/s.
struct RcvTimeOffsetDot : IZekMsgType {
    float val = 0;
    unsigned char cs = 0;
    void appendTo(std::string& out) const { putF32(out, val); }
};

class RcvTimeOffsetDotZekMsg : public AbstractZekMsgType<RcvTimeOffsetDot>::FixDataZekMsgType {
  public:
    RcvTimeOffsetDotZekMsg() : FixDataZekMsgType(ZekMsgTypes::ZEK_DO) {}
};

}  // namespace TOLK

// "DO" from every PVTCartesian block whose clock drift is known.
class SbfConverterDO : public SbfConverter {
  public:
    SbfConverterDO();
    void subscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) override;
    void unsubscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) override;

    void convertSbfBlock(const Poco::AutoPtr<SbfNotificationPvtCartesian>& notification);

    const TOLK::RcvTimeOffsetDotZekMsg& message() const { return _doMsg; }

  private:
    Poco::Logger& _logger;
    TOLK::RcvTimeOffsetDotZekMsg _doMsg;
};
