#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <Poco/Logger.h>

#include "notification/NotificationCenter.h"
#include "util/BitFields.h"

// The maker's RTCM 3 messages outside the decoder kernel: 4091 sentry alerts become the receiver
// message "SA", texts are composed into a "TX" text, subtype 120 goes to the "wd" publisher, and the
// antenna part of 1033 is kept for the next text. Every frame is checked (length field, CRC-24Q)
// before it is read, and every read is bounded by the payload.
class VelcorRtcm3Decoder {
  public:
    // Verdict of a base station's integrity monitor (4091 subtype 112).
    struct SENTRY {
        std::int16_t refStationId = 0;
        std::int32_t lRx = 0;
        std::int32_t lRy = 0;
        std::int32_t lRz = 0;
        std::uint32_t lEpochTime = 0;
        std::uint16_t uPosRms3D = 0;
        std::uint8_t uAlertStatus = 0;
        std::uint16_t uAlertCounterJm = 0;
        std::uint16_t uAlertCounterMv = 0;
    };

    // Free text (4091 subtype 100).
    struct TEXT_MSG {
        std::int16_t refStationId = 0;
        std::string text;
    };

    struct HEADER {
        std::int16_t length = 0;
        std::int16_t refStationId = 0;
    };

    explicit VelcorRtcm3Decoder(Poco::Logger& logger);

    // Messages 1021 to 1027 ("CT") and 1033 (antenna text); false for other messages and for
    // damaged frames.
    bool decode(std::string_view frame);
    // Message 4091: true for subtypes 100 and 112.
    bool decodeVelcor(std::string_view frame);

    void decode_RcvAntDesc(const HEADER& header, BitReader& reader);
    void decodeVelcorSentry(const HEADER& header, BitReader& reader);
    void decodeVelcorText(const HEADER& header, BitReader& reader);
    // Messages 1021 to 1027, posted as the receiver message "CT".
    void decodeTransformation(int number, const HEADER& header, BitReader& reader);
    static std::string create_TX_msg(std::string_view text, char kind, short id);

    const std::string& antennaText() const { return _antennaText; }
    // The "TX" message composed from the last text (posted nowhere).
    const std::string& lastTextMessage() const { return _lastText; }
    // The "SA" message built from the last sentry alert.
    const std::string& lastSentryMessage() const { return _lastSentry; }

  private:
    // Checks the frame and starts the reader on its length field; false for a damaged frame.
    bool openFrame(std::string_view frame, HEADER& header, int& messageNumber);
    void post(std::string text, std::uint32_t type);

    std::string _antennaText;
    Poco::Logger& _logger;
    std::shared_ptr<zek::NotificationCenter> _centre;
    std::unique_ptr<int[]> _words;
    int _wordCount = 0;
    BitReader _reader;
    std::string _lastText;
    std::string _lastSentry;
};

namespace rtcm_parser {

// Posts the text of a 4091 subtype-120 frame as the receiver message "wd".
class Rtcm4091wPublisher {
  public:
    Rtcm4091wPublisher();
    void publishMessage(const std::string_view& frame);
    // The message text of a frame, empty when it carries no text or its length does not fit.
    static std::string buildMessage(const std::string_view& frame);
};

}  // namespace rtcm_parser
