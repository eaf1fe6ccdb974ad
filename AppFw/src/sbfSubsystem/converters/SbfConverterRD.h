#pragma once

#include <memory>

#include <Poco/AutoPtr.h>
#include <Poco/Logger.h>

#include "notification/NotificationCenter.h"
#include "sbfSubsystem/converters/SbfConverterBase.h"

// "RD", the GPS calendar date of the epochs, posted when it changes (at start and at each GPS
// midnight); `convertSbfToRD` dates any SBF block for other components.
class SbfConverterRD : public SbfConverter {
  public:
    SbfConverterRD();
    void subscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) override;
    void unsubscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) override;
    void convertSbfBlock(const Poco::AutoPtr<SbfNotificationEndOfMeas>& notification);
    void publishZekMessage();

    // Fills `record` with the date of the block header (GPS time, no leap seconds) and frames
    // it; a header without time (or a block too short for one) only clears the validity flag.
    // Uses nothing but its arguments: callable from any thread with a record of one's own.
    static void convertSbfToRD(const sbf::BlockView& block, TOLK::RcvDateZekMsg* record);
    static void convertSbfToRD(const unsigned char* block, TOLK::RcvDateZekMsg* record);

    const TOLK::RcvDateZekMsg& current() const { return _current; }

  private:
    TOLK::RcvDateZekMsg _current;
    Poco::Logger& _logger;
    TOLK::RcvDateZekMsg _lastPosted;
};
