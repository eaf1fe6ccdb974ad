#pragma once

#include <memory>

#include <Poco/AutoPtr.h>

#include "notification/NotificationCenter.h"
#include "sbfSubsystem/converters/SbfConverterGE.h"

namespace TOLK {

// "QE" payload: a QZSS ephemeris, laid out as the GPS one (122 bytes).
struct QZSSEphemeris : GPSEphemeris {};

class QZSSEphemerisZekMsg : public AbstractZekMsgType<QZSSEphemeris>::FixDataZekMsgType {
  public:
    QZSSEphemerisZekMsg() : FixDataZekMsgType(ZekMsgTypes::ZEK_QE) {}
};

}  // namespace TOLK

// "QE": the ephemerides of every QZSS satellite seen, keyed by the receiver's satellite index.
class SbfConverterQE : public SbfNavConverter {
  public:
    SbfConverterQE();
    void subscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) override;
    void unsubscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) override;
    void convertSbfBlock(const Poco::AutoPtr<SbfNotificationQZSNav>& notification);

  private:
    TOLK::QZSSEphemerisZekMsg _currentMsg;
};
