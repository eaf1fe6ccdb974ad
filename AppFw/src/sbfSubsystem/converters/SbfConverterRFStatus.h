#pragma once

#include <memory>

#include <Poco/AutoPtr.h>
#include <Poco/Logger.h>

#include "notification/NotificationCenter.h"
#include "sbfSubsystem/converters/SbfConverterBase.h"
#include "zekMessages/StatusZekMsgs.h"

// "X1", the module's RF status flags and bands, from every RFStatus block.
class SbfConverterRFStatus : public SbfConverter {
  public:
    SbfConverterRFStatus();
    void subscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) override;
    void unsubscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) override;

    void convertSbfBlock(const Poco::AutoPtr<SbfNotificationRFStatus>& notification);

    const TOLK::X1ZekMsg& message() const { return _x1Msg; }

  private:
    Poco::Logger& _logger;
    TOLK::X1ZekMsg _x1Msg;
};

// Traces QualityInd blocks; the indicators reach the messages through XX and xx.
class SbfConverterQualityInd : public SbfConverter {
  public:
    SbfConverterQualityInd();
    void subscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) override;
    void unsubscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) override;

    void convertSbfBlock(const Poco::AutoPtr<SbfNotificationQualityInd>& notification);

  private:
    Poco::Logger& _logger;
};
