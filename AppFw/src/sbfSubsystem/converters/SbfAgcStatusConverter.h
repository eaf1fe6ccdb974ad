#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <Poco/AutoPtr.h>
#include <Poco/Logger.h>

#include "notification/NotificationCenter.h"
#include "sbfSubsystem/converters/SbfConverterBase.h"
#include "util/SBFUtils.h"
#include "zekMessages/StatusZekMsgs.h"

using ReceiverStatus_2_1_t = ReceiverStatusRecord;
using QualityInd_1_0_t = QualityIndRecord;

// The AGC and quality status of the module, from ReceiverStatus (revision 1) and QualityInd
// (revision 0) of equal TOW; Msg builds the text ("XX") or binary ("xx") form. Only the latest
// accepted block of each kind is kept, and nothing is posted before both are there.
template <class Msg, std::uint32_t TYPE>
class SbfAgcStatusConverter : public SbfConverter {
  public:
    void subscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) override;
    void unsubscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) override;

    void convertSbfBlock(const Poco::AutoPtr<SbfNotificationReceiverStatus>& notification);
    void convertSbfBlock(const Poco::AutoPtr<SbfNotificationQualityInd>& notification);
    void publishZekMessage();

    const Msg& message() const { return _msg; }

  protected:
    // `warnBadQuality`: whether a refused QualityInd is worth a warning.
    SbfAgcStatusConverter(const char* className, Msg msg, bool warnBadQuality);

  private:
    std::string _className;
    Poco::Logger& _logger;
    Msg _msg;
    bool _warnBadQuality;
    std::string _noCentreText;
    std::shared_ptr<ReceiverStatus_2_1_t> _lastReceiverStatus;
    std::shared_ptr<QualityInd_1_0_t> _lastQualityInd;
    std::uint32_t _receiverStatusTow = 0;
    std::uint32_t _qualityIndTow = 0;
};

// "XX", the status line in text.
class SbfConverterXX : public SbfAgcStatusConverter<TOLK::XXZekMsg, 255> {
  public:
    explicit SbfConverterXX(TOLK::XXZekMsg::UptimeText uptime = {});
};

// "xx", the same status in binary records.
class SbfConverterxx : public SbfAgcStatusConverter<TOLK::xxZekMsg, 273> {
  public:
    explicit SbfConverterxx(TOLK::XXZekMsg::UptimeText uptime = {});
};
