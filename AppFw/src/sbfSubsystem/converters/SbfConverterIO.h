#pragma once

#include <cstdint>
#include <memory>

#include <Poco/AutoPtr.h>

#include "notification/NotificationCenter.h"
#include "sbfSubsystem/converters/SbfNavConverter.h"
#include "util/StretchedLine.h"

namespace TOLK {

// "IO" payload: the GPS ionosphere coefficients with the UTC parameters' reference time and
// 8-bit week (38 bytes).
struct IonoParams : IZekMsgType {
    std::uint32_t tot = 0;
    std::uint16_t wn = 0;
    float alpha0 = 0, alpha1 = 0, alpha2 = 0, alpha3 = 0;
    float beta0 = 0, beta1 = 0, beta2 = 0, beta3 = 0;
    unsigned char cs = 0;
    void appendTo(std::string& out) const {
        putU32(out, tot);
        putU16(out, wn);
        for (float v : {alpha0, alpha1, alpha2, alpha3, beta0, beta1, beta2, beta3})
            putF32(out, v);
    }
};

class IonoParamsZekMsg : public AbstractZekMsgType<IonoParams>::FixDataZekMsgType {
  public:
    IonoParamsZekMsg() : FixDataZekMsgType(ZekMsgTypes::ZEK_IO) {}
};

}  // namespace TOLK

// "IO" from GPSIon and GPSUtc of one epoch: published when both inputs carry the same time of day.
class SbfConverterIO : public SbfNavConverter {
  public:
    SbfConverterIO();
    void subscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) override;
    void unsubscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) override;
    void convertSbfBlock(const Poco::AutoPtr<SbfNotificationGpsIon>& notification);
    void convertSbfBlock(const Poco::AutoPtr<SbfNotificationGpsUtc>& notification);
    void publishZekMessage();

  private:
    enum Input { kIon, kUtc };
    // Records the epoch of an accepted block with a valid time and publishes a matching pair.
    void gate(Input input, const SbfNotification& n, const char* notificationName);

    TOLK::IonoParamsZekMsg _ioMsg;
    SbfEpochTags<2> _tags;
    bool _recorded[2] = {false, false};
    // Blocks without a time come until the module knows it.
    StretchedLine _noTime[2] = {
        {"SbfConverterIO::convertIOBlock - TOW or WNc values not available in SBF header.",
         Poco::Message::PRIO_WARNING},
        {"SbfConverterIO::convertUOBlock - TOW or WNc values not available in SBF header.",
         Poco::Message::PRIO_WARNING}};
};
