#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include <Poco/AutoPtr.h>
#include <Poco/Logger.h>

#include "notification/NotificationCenter.h"
#include "sbfSubsystem/converters/SbfConverterBase.h"

class CorrectionSink;

// Hands the corrections the module echoes in DiffCorrIn blocks to the receiver's own engines:
// RTCM 2 frames rebuilt in the serial byte format, RTCM 3 frames as received. Posts no message.
class SbfCorrectionsHandler : public SbfConverter {
  public:
    SbfCorrectionsHandler();
    void subscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) override;
    void unsubscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) override;

    void handleCorrBlock(const Poco::AutoPtr<SbfNotificationDiffCorrIn>& notification);
    // The block's bytes as its Length covers them.
    void handleBlock(const sbf::BlockView& block);

    // Where the corrections go; `subscribe` takes the application's positioning subsystem.
    void setPositioningCorrection(CorrectionSink* sink) { _positioningCorrection = sink; }

    // One RTCM 2 word as stored in the block, rebuilt as five serial bytes.
    static void rtcm2WordBytes(std::uint32_t word, unsigned char* out);

  private:
    Poco::Logger& _logger;
    std::array<unsigned char, 168> _rtcm2Buffer{};
    CorrectionSink* _positioningCorrection = nullptr;
};
