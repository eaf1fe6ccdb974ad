#pragma once

#include <memory>

#include <Poco/AutoPtr.h>
#include <Poco/Logger.h>

#include "notification/NotificationCenter.h"
#include "sbfSubsystem/converters/SbfConverterBase.h"

// "ST", the solution time, solution type and correction age, from every PVTCartesian block.
class SbfConverterST : public SbfConverter {
  public:
    SbfConverterST();
    void subscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) override;
    void unsubscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) override;

    void convertSbfBlock(const Poco::AutoPtr<SbfNotificationPvtCartesian>& notification);

    const TOLK::SolutionTimeZekMsg& message() const { return _stMsg; }

  private:
    Poco::Logger& _logger;
    TOLK::SolutionTimeZekMsg _stMsg;
};
