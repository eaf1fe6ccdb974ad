#pragma once

#include <string>
#include <string_view>

#include "connections/ConnectionTypes.h"

// What the correction agents need of the positioning engines. The program installs the
// positioning subsystem with setCorrectionsPositioning(); a rig without it gets a form that does
// nothing.
class CorrectionsPositioningIF {
  public:
    virtual ~CorrectionsPositioningIF() = default;
    // An RTCM 3 frame of the encrypted-correction kind: the 16-bit little-endian value at byte 6
    // lies between 103 and 110.
    static bool isCrypMsg(std::string_view frame) {
        if (frame.size() < 8)
            return false;
        const unsigned value = static_cast<unsigned char>(frame[6]) |
                               (static_cast<unsigned>(static_cast<unsigned char>(frame[7])) << 8);
        return value >= 103 && value <= 110;
    }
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
