#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include <Poco/AutoPtr.h>
#include <Poco/Logger.h>

#include "notification/NotificationCenter.h"
#include "notification/SysNotification.h"
#include "sbfSubsystem/converters/SbfConverterBase.h"

namespace TOLK {

// "XA"/"XB" payload: the sub-second part of an event time in ms and ns, and the time scale.
struct ExtEvent : IZekMsgType {
    std::int32_t ms = 0;
    std::int32_t ns = 0;
    std::uint8_t tScale = 0;
    unsigned char cs = 0;
    void appendTo(std::string& out) const {
        putI32(out, ms);
        putI32(out, ns);
        putU8(out, tScale);
    }
};

class ExtEventAZekMsg : public AbstractZekMsgType<ExtEvent>::FixDataZekMsgType {
  public:
    ExtEventAZekMsg() : FixDataZekMsgType(ZekMsgTypes::ZEK_XA) {}
};
class ExtEventBZekMsg : public AbstractZekMsgType<ExtEvent>::FixDataZekMsgType {
  public:
    ExtEventBZekMsg() : FixDataZekMsgType(ZekMsgTypes::ZEK_XB) {}
};

}  // namespace TOLK

// "XA" and "XB", the time tags of events on inputs A and B from ExtEvent blocks, each posted
// while its input's switch is on.
class SbfConverterXAXB : public SbfConverter {
  public:
    SbfConverterXAXB();
    // Also takes both switches from the stored settings, so that events stay reported after a
    // restart, and takes them again whenever those settings are re-read.
    void subscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) override;
    void unsubscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) override;

    void convertSbfBlock(const Poco::AutoPtr<SbfNotificationExtEvent>& notification);
    void onReinit(const Poco::AutoPtr<SysReinitNotification>& notification);
    static void loadSwitches();

    // Written by the set handlers of the inputs on a terminal's thread.
    static std::atomic<bool> enableEventAIn;
    static std::atomic<bool> enableEventBIn;

    const TOLK::ExtEventAZekMsg& messageA() const { return _xaMsg; }
    const TOLK::ExtEventBZekMsg& messageB() const { return _xbMsg; }

  private:
    Poco::Logger& _logger;
    std::shared_ptr<zek::NotificationCenter> _systemCenter;
    TOLK::ExtEventAZekMsg _xaMsg;
    TOLK::ExtEventBZekMsg _xbMsg;
};
