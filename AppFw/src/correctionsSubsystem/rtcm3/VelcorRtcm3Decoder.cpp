#include "correctionsSubsystem/rtcm3/VelcorRtcm3Decoder.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <mutex>

#include <Poco/AutoPtr.h>
#include <fmt/format.h>

#include "config/ConfigUtil.h"
#include "ephemeris/Crc24q.h"
#include "notification/MsgNotification.h"
#include "zekMessages/ZekFrame.h"

namespace {

constexpr int kText = 100;
constexpr int kSentry = 112;
constexpr int kWd = 120;
constexpr std::uint32_t kSaType = 231;
constexpr std::uint32_t kWdType = 272;

std::shared_ptr<Poco::NotificationCenter> receiverCentre() {
    std::shared_ptr<Poco::NotificationCenter> centre;
    if (ConfigUtil::getInstance().getNotificationCenter(eMsgType::ZEK, centre) != 0) {
        centre.reset();
    }
    return centre;
}

Poco::Timestamp wholeSecondNow() {
    Poco::Timestamp now;
    return Poco::Timestamp(now.epochMicroseconds() / 1000000 * 1000000);
}

void postOn(const std::shared_ptr<Poco::NotificationCenter>& centre, std::string text, std::uint32_t type,
            Poco::Timestamp stamp) {
    if (!centre) {
        return;
    }
    if (type == kSaType) {
        centre->postNotification(Poco::AutoPtr<Poco::Notification>(new ZekNotification<kSaType>(std::move(text), stamp)));
    } else {
        centre->postNotification(Poco::AutoPtr<Poco::Notification>(new ZekNotification<kWdType>(std::move(text), stamp)));
    }
}

void appendLe(std::string& out, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(v >> (8 * i) & 0xFF));
}

// A frame is whole when its length field matches its size and its CRC-24Q is right.
bool frameIsWhole(std::string_view frame) {
    if (frame.size() < 6 || static_cast<unsigned char>(frame[0]) != 0xD3) return false;
    const auto* b = reinterpret_cast<const unsigned char*>(frame.data());
    const std::size_t length = static_cast<std::size_t>((b[1] & 3) << 8 | b[2]);
    if (length + 6 != frame.size()) return false;
    const unsigned crc = crc24q(0, frame.data(), static_cast<unsigned>(length + 3) * 8);
    const std::size_t n = frame.size();
    return crc == (static_cast<unsigned>(b[n - 3]) << 16 | static_cast<unsigned>(b[n - 2]) << 8 | b[n - 1]);
}

}  // namespace

VelcorRtcm3Decoder::VelcorRtcm3Decoder(Poco::Logger& logger)
    : _logger(logger), _centre(receiverCentre()), _words(new int[1029 / 4 + 2]) {}

bool VelcorRtcm3Decoder::openFrame(std::string_view frame, HEADER& header, int& messageNumber) {
    if (!frameIsWhole(frame) || frame.size() > 1029) {
        return false;
    }
    _wordCount = static_cast<int>(frame.size() / 4 + 1);
    for (int w = 0; w < _wordCount; ++w) {
        std::uint32_t v = 0;
        for (int k = 0; k < 4; ++k) {
            const std::size_t i = static_cast<std::size_t>(4 * w + k);
            v = v << 8 | (i < frame.size() ? static_cast<unsigned char>(frame[i]) : 0u);
        }
        _words[w] = static_cast<int>(v);
    }
    // Bounded by the end of the payload.
    _reader.init(_words.get(), 14, static_cast<std::int64_t>(frame.size() - 3) * 8);
    header.length = static_cast<std::int16_t>(_reader.read_u(10));
    messageNumber = static_cast<int>(_reader.read_u(12));
    return true;
}

bool VelcorRtcm3Decoder::decode(std::string_view frame) {
    HEADER header;
    int number = 0;
    if (!openFrame(frame, header, number)) {
        return false;
    }
    header.refStationId = static_cast<std::int16_t>(_reader.read_u(12));
    if (number == 1033) {
        decode_RcvAntDesc(header, _reader);
        return true;
    }
    return false;
}

bool VelcorRtcm3Decoder::decodeVelcor(std::string_view frame) {
    HEADER header;
    int number = 0;
    if (!openFrame(frame, header, number)) {
        return false;
    }
    header.refStationId = static_cast<std::int16_t>(_reader.read_u(12));
    const unsigned low = _reader.read_u(8);
    const int subtype = static_cast<int>(low + 256 * _reader.read_u(8));
    if (_reader.error) {
        return false;
    }
    if (_logger.information()) {
        _logger.information(fmt::format("\nDec rtcm\nxLength {}\nxRefId {}\nmsgId {}\n", header.length,
                                        header.refStationId, subtype));
    }
    switch (subtype) {
        case kText:
            decodeVelcorText(header, _reader);
            return true;
        case kSentry:
            decodeVelcorSentry(header, _reader);
            return true;
        case kWd:
            if (_logger.trace()) {
                _logger.trace("VelcorRtcm3Decoder::decodeVelcor() - found 4091 subtype 120");
            }
            rtcm_parser::Rtcm4091wPublisher().publishMessage(frame);
            return false;
        default:
            return false;
    }
}

void VelcorRtcm3Decoder::decodeVelcorSentry(const HEADER& header, BitReader& r) {
    SENTRY s;
    s.refStationId = header.refStationId;
    s.lEpochTime = r.read_u(27);
    s.uAlertStatus = static_cast<std::uint8_t>(r.read_u(4));
    s.lRx = r.read_s(24);
    s.lRy = r.read_s(24);
    s.lRz = r.read_s(24);
    s.uPosRms3D = static_cast<std::uint16_t>(r.read_u(10));
    if (header.length > 20) s.uAlertCounterJm = static_cast<std::uint16_t>(r.read_u(14));
    if (header.length > 22) s.uAlertCounterMv = static_cast<std::uint16_t>(r.read_u(14));
    if (r.error) {
        return;
    }
    if (_logger.information()) {
        _logger.information(fmt::format(
            "Sentry data Message 4091a\nlEpochTime  {}\nuAlertStatus  {}\nlRx  {}\nlRy  {}\nlRz  {}\nuPosRms3D  {}\n"
            "uAlertCounterJm  {}\nuAlertCounterMv  {}\n",
            s.lEpochTime, s.uAlertStatus, s.lRx, s.lRy, s.lRz, s.uPosRms3D, s.uAlertCounterJm, s.uAlertCounterMv));
    }
    std::string msg = "SA01A";
    appendLe(msg, s.lEpochTime, 4);
    appendLe(msg, static_cast<std::uint16_t>(s.refStationId), 2);
    appendLe(msg, s.uAlertStatus, 1);
    appendLe(msg, static_cast<std::uint32_t>(s.lRx), 4);
    appendLe(msg, static_cast<std::uint32_t>(s.lRy), 4);
    appendLe(msg, static_cast<std::uint32_t>(s.lRz), 4);
    appendLe(msg, s.uPosRms3D, 2);
    appendLe(msg, s.uAlertCounterJm, 2);
    appendLe(msg, s.uAlertCounterMv, 2);
    msg.push_back(static_cast<char>(TOLK::tolkChecksum(msg)));
    msg.push_back('\n');
    _lastSentry = msg;
    postOn(_centre, std::move(msg), kSaType, wholeSecondNow());
}

void VelcorRtcm3Decoder::decodeVelcorText(const HEADER& header, BitReader& r) {
    const unsigned count = r.read_u(8);
    std::string body;
    if (count == 0) {
        body = ",TEXT,0,@";
    } else {
        std::string text = "\"";
        for (unsigned i = 0; i < std::min(count, 90u); ++i) {
            text.push_back(static_cast<char>(r.read_u(8)));
        }
        text.push_back('"');
        if (r.error) {
            return;
        }
        body = fmt::format(",TEXT,{:0>1},{}{},@", _antennaText.empty() ? 1 : 2, _antennaText,
                           create_TX_msg(text, 'N', header.refStationId));
    }
    std::string msg = fmt::format("TX{:03X}", (body.size() + 2) & 0xFFF) + body;
    msg += fmt::format("{:02X}\n", TOLK::tolkChecksum(msg));
    _lastText = std::move(msg);
}

void VelcorRtcm3Decoder::decode_RcvAntDesc(const HEADER& header, BitReader& r) {
    auto readText = [&r]() {
        unsigned n = r.read_u(8);
        if (n > 31) n = 0;
        std::string s;
        for (unsigned i = 0; i < n; ++i) s.push_back(static_cast<char>(r.read_u(8)));
        return s;
    };
    const std::string descriptor = readText();
    const unsigned setup = r.read_u(8);
    const std::string serial = readText();
    if (r.error) {
        return;
    }
    _antennaText =
        create_TX_msg(fmt::format("ANT:{},SET:{},SER:{}", descriptor, setup, serial), 'T', header.refStationId);
}

std::string VelcorRtcm3Decoder::create_TX_msg(std::string_view text, char kind, short id) {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm utc{};
    gmtime_r(&now, &utc);
    return fmt::format("{}{:0>2}/{:0>2},{:0>2}:{:0>2}:{:0>2},{},{},{},{:0>4}{}", "{", utc.tm_mon + 1, utc.tm_mday,
                       utc.tm_hour, utc.tm_min, utc.tm_sec, text, kind, "M", id, "}");
}

namespace rtcm_parser {

namespace {
std::shared_ptr<Poco::NotificationCenter>& sharedCentre() {
    static std::shared_ptr<Poco::NotificationCenter> centre;
    return centre;
}
}  // namespace

Rtcm4091wPublisher::Rtcm4091wPublisher() {
    static std::once_flag fetched;
    std::call_once(fetched, [] { sharedCentre() = receiverCentre(); });
}

std::string Rtcm4091wPublisher::buildMessage(const std::string_view& frame) {
    if (frame.size() < 9) return {};
    const std::size_t length = static_cast<unsigned char>(frame[8]);
    // The text must end before the CRC.
    if (length == 0 || 9 + length + 3 > frame.size()) return {};
    std::string msg = fmt::format("wd{:03X}", length + 2);
    msg.append(frame.substr(9, length));
    msg += fmt::format("{:02X}\n", TOLK::tolkChecksum(msg));
    return msg;
}

void Rtcm4091wPublisher::publishMessage(const std::string_view& frame) {
    std::string msg = buildMessage(frame);
    if (!msg.empty()) {
        postOn(sharedCentre(), std::move(msg), kWdType, Poco::Timestamp());
    }
}

}  // namespace rtcm_parser
