#pragma once

#include <memory>

#include <Poco/AutoPtr.h>

#include "notification/NotificationCenter.h"
#include "sbfSubsystem/converters/SbfConverterGA.h"

namespace TOLK {

// "QA" payload: a QZSS almanac, laid out as the GPS one (46 bytes).
struct QZSSAlm : GPSAlm {};

class QZSSAlmZekMsg : public AbstractZekMsgType<QZSSAlm>::FixDataZekMsgType {
  public:
    QZSSAlmZekMsg() : FixDataZekMsgType(ZekMsgTypes::ZEK_QA) {}
};

}  // namespace TOLK

// "QA": the almanacs of every QZSS satellite seen (numbered 1 to 7).
class SbfConverterQA : public SbfNavConverter {
  public:
    SbfConverterQA();
    void subscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) override;
    void unsubscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) override;
    void convertSbfBlock(const Poco::AutoPtr<SbfNotificationQZSAlm>& notification);

  private:
    TOLK::QZSSAlmZekMsg _currentMsg;
};
