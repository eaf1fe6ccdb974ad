#pragma once

#include <cstdint>
#include <memory>

#include <Poco/AutoPtr.h>
#include <Poco/Logger.h>
#include <Poco/Timestamp.h>

#include "notification/NotificationCenter.h"
#include "sbf/Sbf.h"
#include "sbfSubsystem/SbfNotification.h"
#include "sbfSubsystem/converters/SbfConverterBase.h"
#include "zekMessages/ZekMsgBuilders.h"

// UTC date and time of the last SBF block stamped; all zero when that block had no valid time.
struct UtcTimeComponents {
    std::int32_t second = 0;
    std::int32_t minute = 0;
    std::int32_t hour = 0;
    std::int32_t day = 0;
    std::int32_t month = 0;
    std::int32_t year = 0;  // two digits
};

// A consistent copy of the shared UTC record; readable from any thread.
UtcTimeComponents getSbfRTUtcTime();

// "~~" once per measurement epoch, and the epoch stamp every multi-input converter pairs its
// inputs with.
class SbfConverterRT : public SbfConverter {
  public:
    SbfConverterRT();
    void subscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) override;
    void unsubscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) override;

    void convertSbfBlock(const Poco::AutoPtr<SbfNotificationEndOfMeas>& notification);
    void publishZekMessage();

    // Stamps `record` with the time of day of the block header (TOW mod one day) and updates
    // the shared UTC record; a header without time, or a block too short to hold one, leaves
    // `record` as it was. The pointer form expects at least the 14-byte time header.
    static void convertSbfToRT(const sbf::BlockView& block, TOLK::RcvTimeZekMsg* record);
    static void convertSbfToRT(const unsigned char* block, TOLK::RcvTimeZekMsg* record);
    static void gpsToUtcComponents(std::uint16_t week, std::uint32_t towMs);
    // Distance of two times of day in ms, across midnight: 23:59:59.5 and 00:00:00.5 are 1 s apart.
    static std::uint32_t timeOfDayDistance(std::uint32_t a, std::uint32_t b);
    static Poco::Logger& getLoggerInstance();

    const TOLK::RcvTimeZekMsg& message() const { return _message; }

  private:
    TOLK::RcvTimeZekMsg _message;
};

// SBF satellite number to the receiver's satellite index. Never created by the SBF subsystem.
class SbfConverterSI : public SbfConverter {
  public:
    void subscribe(std::shared_ptr<zek::NotificationCenter>) override {}
    void unsubscribe(std::shared_ptr<zek::NotificationCenter>) override {}
    void publishZekMessage() {}
    static unsigned char convertSvidToUsi(unsigned char svid);
};
