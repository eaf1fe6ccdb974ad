#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <Poco/AutoPtr.h>
#include <Poco/Logger.h>

#include "notification/NotificationCenter.h"
#include "sbfSubsystem/converters/SbfConverterBase.h"

// "RN": the antenna and receiver type descriptors of the reference station (RTCM 3 message
// 1033) while a data link is identified and corrections are fresh; an empty RN otherwise. Posted
// only when its text changes.
class SbfConverterRN : public SbfConverter {
  public:
    SbfConverterRN();
    void subscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) override;
    void unsubscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) override;

    void convertSbfBlock(const Poco::AutoPtr<SbfNotificationDiffCorrIn>& notification);
    void convertSbfBlock(const Poco::AutoPtr<SbfNotificationInputLink>& notification);
    void convertDiffCorrInBlock(const sbf::BlockView& block);
    void publishZekMessage();

    const TOLK::RefStationZekMsg& message() const { return _rnMsg; }

  private:
    void getReferenceStationFromRTCM3(const unsigned char* frame, std::size_t size);
    void generateEmptyRNMsg();
    void logAndNotifyRNMsg();
    void resetBaseStationData();

    Poco::Logger& _logger;
    TOLK::RcvTimeZekMsg _inputLinkTime;
    TOLK::RcvTimeZekMsg _diffCorrInTime;
    TOLK::RefStationZekMsg _rnMsg;
    std::string _antenna;
    std::uint8_t _antennaCount = 0;
    std::string _receiver;
    std::uint8_t _receiverCount = 0;
    std::string _lastPosted;
};
