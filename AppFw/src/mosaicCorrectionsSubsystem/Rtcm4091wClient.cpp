/*
 * Turns each text written to this terminal into one RTCM 3 frame and posts it on the RTCM 3
 * centre. The constructor fetches that centre, writeImpl turns away texts that are too long, and
 * buildFrame lays out the bytes and closes them with the checksum.
 */
#include "mosaicCorrectionsSubsystem/Rtcm4091wClient.h"

#include <Poco/Logger.h>
#include <Poco/Timestamp.h>

#include "config/ConfigUtil.h"
#include "loggers/DebugLogger.h"
#include "mosaicCorrectionsSubsystem/Rtcm3Frame.h"
#include "notification/CorrectionNotifications.h"
#include "notification/NotificationCenter.h"
#include "notification/NotificationType.h"
#include "util/StringUtils.h"

namespace {
constexpr int kTerminalPort = 29;  // a number no named port uses
constexpr unsigned kMessage = 4091;
constexpr unsigned char kSubType = 120;
constexpr auto kType = util::notification::RTCM3_4091w;
}  // namespace

Rtcm4091wClient::Rtcm4091wClient()
    : ConnectionController("Rtcm4091wClient", "ref_a"),
      _logger(DebugLogger::getInstance().getLogger("Rtcm4091wClient")) {
    ConfigUtil::getInstance().getNotificationCenter(eMsgType::RTCMv3, _rtcm3Centre);
    setPortType(static_cast<ConnectionPORTS>(kTerminalPort));
}

Rtcm4091wClient::~Rtcm4091wClient() = default;

Rtcm4091wClient& Rtcm4091wClient::getInstance() {
    // Function-local statics are made once even when two threads ask first together.
    static Rtcm4091wClient instance;
    // A second static, so that initialize runs once on a fully constructed object. Threads that
    // arrive meanwhile wait here until it has returned; if it throws, the next call tries again.
    static const bool initialised = [] {
        instance.initialize(false);
        return true;
    }();
    (void)initialised;
    return instance;
}

std::string Rtcm4091wClient::buildFrame(const std::string& text) {
    const std::size_t n = std::min(text.size(), kMaxText);
    // Six bytes precede the text inside the payload: three for message number and station, then
    // sub-type, a zero and the text's length. "abc" gives length 9 and a frame of 15 bytes.
    const std::size_t length = n + 6;
    std::string frame;
    frame.reserve(n + 12);
    frame += static_cast<char>(RTCMv3::kPreamble);
    frame += static_cast<char>((length >> 8) & 0x03);
    frame += static_cast<char>(length & 0xFF);
    // Message number (12 bits) and reference station id 0 (12 bits).
    frame += static_cast<char>(kMessage >> 4);
    frame += static_cast<char>((kMessage & 0x0F) << 4);
    frame += '\0';
    frame += static_cast<char>(kSubType);
    frame += '\0';
    // The length has one byte, which is why n must not pass 255.
    frame += static_cast<char>(n);
    frame.append(text, 0, n);
    // Taken before the CRC bytes are appended, so it covers everything from the preamble to the
    // end of the text, the same range checkFrame sums. The CRC follows with its highest byte
    // first.
    const unsigned crc = RTCMv3::checksum(frame.data(), static_cast<unsigned>(frame.size()));
    frame += static_cast<char>((crc >> 16) & 0xFF);
    frame += static_cast<char>((crc >> 8) & 0xFF);
    frame += static_cast<char>(crc & 0xFF);
    return frame;
}

void Rtcm4091wClient::writeImpl(const std::string& text) {
    if (_logger.trace())
        _logger.trace("Rtcm4091wClient::writeImpl(" + util::sanitize(text) + ")");
    // buildFrame would silently cut the text at kMaxText, so the length is tested before it is
    // called; exactly 255 bytes still go out.
    if (text.size() > kMaxText) {
        // A cut text would reach the far end as a different, broken message.
        _logger.warning("Rtcm4091wClient::writeImpl - text of " + std::to_string(text.size()) +
                        " bytes is longer than one message carries (" + std::to_string(kMaxText) +
                        "); not sent");
        return;
    }
    std::string frame = buildFrame(text);
    if (_logger.trace())
        _logger.trace("Rtcm4091wClient::writeImpl - publishing 4091w");
    if (!_rtcm3Centre)
        return;
    _rtcm3Centre->postNotification(new RTCMv3::Notification(kType, std::move(frame), Poco::Timestamp()));
}
