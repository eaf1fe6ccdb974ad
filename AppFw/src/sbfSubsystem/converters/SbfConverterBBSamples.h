#pragma once

#include <memory>

#include <Poco/AutoPtr.h>
#include <Poco/Logger.h>

#include "notification/NotificationCenter.h"
#include "sbfSubsystem/converters/SbfConverterBase.h"

// "BB", one burst of baseband samples with its sampling and LO frequencies, per BBSamples block.
class SbfConverterBBSamples : public SbfConverter {
  public:
    // The three hex digits of the length hold 2 N + 19 up to 4095.
    static constexpr std::size_t kMaxSamples = 2038;

    SbfConverterBBSamples();
    void subscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) override;
    void unsubscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) override;

    void convertSbfBlock(const Poco::AutoPtr<SbfNotificationBBSamples>& notification);

    const TOLK::BBZekMsg& message() const { return _bbMsg; }

  private:
    Poco::Logger& _logger;
    TOLK::BBZekMsg _bbMsg;
};
