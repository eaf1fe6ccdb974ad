#pragma once

#include <memory>

#include <Poco/AutoPtr.h>
#include <Poco/Logger.h>

#include "notification/NotificationCenter.h"
#include "sbfSubsystem/converters/SbfConverterBase.h"

namespace TOLK {

// "ha" payload: heading and pitch with their standard deviations, radians (16 bytes).
struct HeadP : IZekMsgType {
    float heading = 0;
    float pitch = 0;
    float hrms = 0;
    float prms = 0;
    unsigned char cs = 0;
    void appendTo(std::string& out) const {
        putF32(out, heading);
        putF32(out, pitch);
        putF32(out, hrms);
        putF32(out, prms);
    }
};

class HeadPZekMsg : public AbstractZekMsgType<HeadP>::FixDataZekMsgType {
  public:
    HeadPZekMsg() : FixDataZekMsgType(ZekMsgTypes::ZEK_ha) {}
};

}  // namespace TOLK

// "ha" from AttEuler and AttCovEuler of one epoch.
class SbfConverterha : public SbfConverter {
  public:
    SbfConverterha();
    void subscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) override;
    void unsubscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) override;

    void convertSbfBlock(const Poco::AutoPtr<SbfNotificationAttEuler>& notification);
    void convertSbfBlock(const Poco::AutoPtr<SbfNotificationAttCovEuler>& notification);
    // False, with the record untouched, for a block of another number or too short.
    bool convertAttEulerBlock(const sbf::BlockView& block);
    bool convertAttCovEulerBlock(const sbf::BlockView& block);
    void publishZekMessage();

    const TOLK::HeadPZekMsg& message() const { return _headPMsg; }

  private:
    enum Input { kAttEuler, kAttCovEuler };

    Poco::Logger& _logger;
    SbfEpochTags<2> _tags;
    TOLK::HeadPZekMsg _headPMsg;
};
