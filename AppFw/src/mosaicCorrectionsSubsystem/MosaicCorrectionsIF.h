#pragma once

#include <cstdint>
#include <string_view>

#include "notification/MsgType.h"

// The GNSS module's corrections input as the correction agents of the ports see it.
class MosaicCorrectionsIF {
  public:
    virtual ~MosaicCorrectionsIF() = default;
    // Writes one framed correction message into the module's corrections connection.
    virtual void processCorrectionMessage(std::string_view message) = 0;
    // Makes the module decode its corrections connection as `type` (CMR, RTCMv2 or RTCMv3);
    // throws std::runtime_error when the module refuses.
    virtual void setMosaicDecoder(eMsgType type) = 0;
    virtual void clearErrorCount() = 0;
    virtual void incrementErrorCount() = 0;
    virtual std::int32_t getErrorCount() = 0;
    // Decoder check, switch and write of one message as one step, so that a message of another
    // port's stream type cannot reach the module between this message's switch and its write.
    virtual void sendCorrection(eMsgType type, std::string_view message) = 0;
};
