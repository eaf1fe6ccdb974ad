#pragma once

#include <memory>

#include <Poco/AutoPtr.h>
#include <Poco/Logger.h>

#include "notification/NotificationCenter.h"
#include "sbfSubsystem/converters/SbfConverterBase.h"

namespace TOLK {

// "TO" payload: the receiver clock offset in seconds.
struct RcvTimeOffset : IZekMsgType {
    double val = 0;
    unsigned char cs = 0;
    void appendTo(std::string& out) const { putF64(out, val); }
};

class RcvTimeOffsetZekMsg : public AbstractZekMsgType<RcvTimeOffset>::FixDataZekMsgType {
  public:
    RcvTimeOffsetZekMsg() : FixDataZekMsgType(ZekMsgTypes::ZEK_TO) {}
};

}  // namespace TOLK

// "TO" from every PVTCartesian block whose clock bias is known.
class SbfConverterTO : public SbfConverter {
  public:
    SbfConverterTO();
    void subscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) override;
    void unsubscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) override;

    void convertSbfBlock(const Poco::AutoPtr<SbfNotificationPvtCartesian>& notification);

    const TOLK::RcvTimeOffsetZekMsg& message() const { return _toMsg; }

  private:
    Poco::Logger& _logger;
    TOLK::RcvTimeOffsetZekMsg _toMsg;
};
