#include "sbfSubsystem/converters/SbfConverterTX.h"

#include "util/CivilTime.h"

#include <chrono>
#include <ctime>
#include <iterator>

#include <fmt/format.h>

#include "loggers/DebugLogger.h"
#include "sbfSubsystem/CorrectionPorts.h"
#include "sbfSubsystem/converters/RtcmTranslator.h"
#include "sbfSubsystem/converters/SbfConverterRT.h"

namespace {

const char* const kEmptyReport = ",TEXT,0,@";

// Port letter of the current RTCM 3 port and the path it is logged with; '#' for any other.
std::pair<char, const char*> txPortLetter(ConnectionPORTS port) {
    switch (port) {
    case PORT_BLE_A:
        return {'i', "ble/a"};
    case PORT_BTC_A:
        return {'O', "btc/a"};
    case PORT_BTSP_A:
        return {'N', "btsp/a"};
    case PORT_BTSVC_A:
        return {'P', "btsvc/a"};
    case PORT_SER_A:
        return {'A', "ser/a"};
    case PORT_SER_B:
        return {'B', "ser/b"};
    case PORT_SER_C:
        return {'C', "ser/c"};
    case PORT_SER_D:
        return {'D', "ser/d"};
    case PORT_USB_A:
        return {'U', "usb/a"};
    default:
        return {'#', nullptr};
    }
}

}  // namespace

SbfConverterTX::SbfConverterTX()
    : _logger(DebugLogger::getInstance().getLogger("SbfConverterTX")) {}

void SbfConverterTX::subscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) {
    fetchZekCenter();
    subscribeObserver<SbfNotificationDiffCorrIn, SbfConverterTX>("DiffCorrIn", sbfCenter, _logger);
    subscribeObserver<SbfNotificationPvtCartesian, SbfConverterTX>("PvtCartesian", sbfCenter, _logger);
}

void SbfConverterTX::unsubscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) {
    unsubscribeObserver<SbfNotificationDiffCorrIn, SbfConverterTX>("DiffCorrIn", sbfCenter, _logger);
    unsubscribeObserver<SbfNotificationPvtCartesian, SbfConverterTX>("PvtCartesian", sbfCenter, _logger);
}

void SbfConverterTX::convertSbfBlock(const Poco::AutoPtr<SbfNotificationDiffCorrIn>& notification) {
    _timestamp = notification->timestamp;
    const sbf::BlockView block = blockView(*notification);
    convertDiffCorrInBlock(block);
    SbfConverterRT::convertSbfToRT(block, &_rtMsg);
    publishZekMessage();
}

void SbfConverterTX::convertSbfBlock(const Poco::AutoPtr<SbfNotificationPvtCartesian>& notification) {
    _timestamp = notification->timestamp;
    publishZekMessage();
}

void SbfConverterTX::convertDiffCorrInBlock(const sbf::BlockView& block) {
    const std::uint16_t id = block.id().value_or(0);
    if ((id & 0x1FFF) != 5919) {
        _blockLines.occursWithId(_logger, Poco::Message::PRIO_CRITICAL,
                                 "SbfConverterTX::convertSbfBlock - Unexpected block header ID", id);
        return;
    }
    if (_logger.trace())
        _logger.trace("SbfConverterTX::convertSbfBlock - DiffCorrIn received!");
    const auto mode = block.u1(14);
    const auto source = block.u1(15);
    if (!mode || !source)
        return;
    if (*source == 9) {
        _port1033 = _port4091 = 'n';
    } else if (*source == 15) {
        _port1033 = _port4091 = 'M';
    } else {
        const ConnectionPORTS port = correctionPorts::currentRtcm3Port();
        const auto [letter, path] = txPortLetter(port);
        _port1033 = _port4091 = letter;
        if (!path) {
            // A TCP or NTRIP port is a port like any other, only without a letter of its own:
            // every frame it brings is no fault. No port at all is reported once a minute.
            const auto now = std::chrono::steady_clock::now();
            if (port != PORT_NONE) {
                if (_logger.information())
                    _logger.information("SbfConverterTX: convertDiffCorrInBlock() default");
            } else if (!_noPortReported || now - _noPortLogged >= std::chrono::minutes(1)) {
                _noPortReported = true;
                _noPortLogged = now;
                _logger.warning("SbfConverterTX: convertDiffCorrInBlock() default");
            }
        } else if (_logger.information())
            _logger.information(std::string("SbfConverterTX: convertDiffCorrInBlock() ") + path);
    }
    if (*mode == 2 && block.size() > 16)
        constructTheTextStringInRTCM3(block.data() + 16, block.size() - 16);
}

void SbfConverterTX::constructTheTextStringInRTCM3(const unsigned char* frame, std::size_t size) {
    if (frame[0] != 0xD3) {
        _blockLines.occurs(_logger, Poco::Message::PRIO_WARNING, "SbfConverterTX : preamble is not correct");
        return;
    }
    // The frame comes from a base or caster: only a whole one with a right CRC is read.
    const auto length = RtcmTranslator::checkedFrameLength(frame, size);
    if (!length) {
        _blockLines.occurs(_logger, Poco::Message::PRIO_WARNING,
                           "SbfConverterTX : RTCM 3 frame damaged or cut off, not read");
        return;
    }
    if (_logger.information())
        _logger.information("SbfConverterTX : length of rtcm message is " + std::to_string(*length));
    const unsigned char* p = frame + 3;
    const std::size_t len = *length;
    const unsigned name = RtcmTranslator::getRTCMNameFromRTCMv3(p, len);
    if (_logger.information())
        _logger.information("SbfConverterTX : rtcm message name is " + std::to_string(name));
    if (name == 1033) {
        if (!RtcmTranslator::fits1033(p, len)) {
            _blockLines.occurs(_logger, Poco::Message::PRIO_WARNING,
                               "SbfConverterTX : 1033 counters reach past the message, not read");
            return;
        }
        const auto station = RtcmTranslator::getReferenceStationIdentifierFromRTCM1033(p, len);
        if (_logger.information())
            _logger.information("SbfConverterTx : rtcm referenceStationIdentifier is " + std::to_string(station));
        const auto n = RtcmTranslator::getAntennaDescriptorCounterFromRTCM1033(p, len);
        const auto m = RtcmTranslator::getAntennaSerialNumberCounterFromRTCM1033(p, len, n);
        const std::string text =
            fmt::format("\"ANT:{},SET:{},SER:{}\"",
                        cleanBaseText(RtcmTranslator::getAntennaDescriptorFromRTCM1033(p, len, n)),
                        unsigned(RtcmTranslator::getAntennaSetupIDFromRTCM1033(p, len, n)),
                        cleanBaseText(RtcmTranslator::getAntennaSerialNumberFromRTCM1033(p, len, n, m)));
        _station = static_cast<std::uint16_t>(station);
        {
            std::lock_guard<std::mutex> lock(_mutex1033);
            _textRtcm1033 = text;
        }
        _time1033 = _clock();
    } else if (name == 4091) {
        const std::string raw = RtcmTranslator::fits4091(p, len) ? RtcmTranslator::getTextFromRTCM4091(p, len) : "";
        if (raw.empty()) {
            if (_logger.information())
                _logger.information("SbfConverterTX : rtcm4091Text is empty");
            return;
        }
        const std::string text = cleanBaseText(raw);
        if (_logger.information())
            _logger.information("SbfConverterTX : rtcm4091Text is " + text);
        {
            std::lock_guard<std::mutex> lock(_mutex4091);
            _textRtcm4091 = "\"" + text + "\"";
        }
        _station = static_cast<std::uint16_t>(RtcmTranslator::getReferenceStationIDFromRTCM4091(p, len));
        _time4091 = _clock();
    } else {
        if (_logger.information())
            _logger.information("SbfConverterTX : rtcm message name is not 1033 or 4091 current rtcm name is " +
                                std::to_string(name));
    }
}

void SbfConverterTX::appendGroup(std::string& out, const Poco::Timestamp& time, const std::string& text, char kind,
                                char port) const {
    const std::tm utc = zek::civil::utcFromSeconds(zek::civil::floorDiv(time.epochMicroseconds(), 1000000));
    fmt::format_to(std::back_inserter(out), "{{{:0>2}/{:0>2},{:0>2}:{:0>2}:{:0>2},{},{},{},{:0>4}}}", utc.tm_mon + 1,
                   utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, text, kind, port, _station);
}

void SbfConverterTX::publishZekMessage() {
    std::string& t1033 = _copy1033;
    std::string& t4091 = _copy4091;
    {
        std::lock_guard<std::mutex> lock(_mutex1033);
        t1033 = _textRtcm1033;
    }
    {
        std::lock_guard<std::mutex> lock(_mutex4091);
        t4091 = _textRtcm4091;
    }
    // Written in place into the message's body.
    std::string& body = _txMsg.body;
    body.clear();
    const auto out = std::back_inserter(body);
    if (!t1033.empty() && !t4091.empty()) {
        _textCount = 2;
        if (_logger.information())
            _logger.information("SbfConverterTX::convertSbfBlock - sending combined message");
        fmt::format_to(out, ",TEXT,{},", unsigned(_textCount));
        appendGroup(body, _time1033, t1033, 'T', _port1033);
        body += ',';
        appendGroup(body, _time4091, t4091, 'N', _port4091);
        body += ",@";
    } else if (!t1033.empty()) {
        _textCount = 1;
        if (_logger.information())
            _logger.information("SbfConverterTX::convertSbfBlock - Only textRtcm1033 is available");
        fmt::format_to(out, ",TEXT,{},", unsigned(_textCount));
        appendGroup(body, _time1033, t1033, 'T', _port1033);
        body += ",@";
    } else if (!t4091.empty()) {
        _textCount = 1;
        if (_logger.information())
            _logger.information("SbfConverterTX::convertSbfBlock - Only textRtcm4091 is available");
        fmt::format_to(out, ",TEXT,{},", unsigned(_textCount));
        appendGroup(body, _time4091, t4091, 'N', _port4091);
        body += ",@";
    } else {
        if (_logger.information())
            _logger.information("SbfConverterTX::convertSbfBlock - textRtcm1033 or textRtcm4091 both are not available");
        body = kEmptyReport;
    }
    _txMsg.setLengthFromBody();
    _txMsg.generateZekMessage();
    postZek<243>(_txMsg.zekMsg, _logger, "SbfConverterTX::convertSbfBlock - _zekNotifCenter is not available");
}
