#pragma once

#include <string>
#include <string_view>

#include "connections/ConnectionTypes.h"

// What the correction agents need of the positioning engines. The positioning subsystem installs
// its own form with setCorrectionsPositioning(); until then a form that does nothing stands in.
class CorrectionsPositioningIF {
  public:
    virtual ~CorrectionsPositioningIF() = default;
    // An RTCM 3 frame of the encrypted-correction kind: the 16-bit little-endian value at byte 6
    // lies between 103 and 110.
    static bool isCrypMsg(std::string_view frame);
    // The plain RTCM bytes inside an encrypted frame; empty when there is nothing to pass on.
    virtual std::string unpackEncryptedRTCM(std::string_view frame) = 0;
    virtual void rtcm3MessageReceived() = 0;
    virtual void decodeRvs(ConnectionPORTS port, std::string_view bytes) = 0;
    virtual void resetRvsDecoderStatus(bool on, ConnectionPORTS port) = 0;
};

CorrectionsPositioningIF& correctionsPositioning();
// Installs the positioning engines' form; nullptr puts the stand-in back. The object must outlive
// every port.
void setCorrectionsPositioning(CorrectionsPositioningIF* positioning);
