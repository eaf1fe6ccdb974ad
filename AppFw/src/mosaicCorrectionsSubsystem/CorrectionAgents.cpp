#include "mosaicCorrectionsSubsystem/CorrectionAgents.h"

#include <Poco/Logger.h>
#include <fmt/format.h>

#include "loggers/DebugLogger.h"
#include "mosaicCorrectionsSubsystem/Rtcm3Frame.h"
#include "platform/Clock.h"

namespace {

char printable(char c) {
    return c >= 0x20 && c < 0x7F ? c : '.';
}

// For a rig without the positioning subsystem.
class NoPositioning : public CorrectionsPositioningIF {
  public:
    std::string unpackEncryptedRTCM(std::string_view) override { return {}; }
    void rtcm3MessageReceived() override {}
    void decodeRvs(ConnectionPORTS, std::string_view) override {}
    void resetRvsDecoderStatus(bool, ConnectionPORTS) override {}
};

std::atomic<CorrectionsPositioningIF*> s_positioning{nullptr};

}  // namespace

CorrectionsPositioningIF& correctionsPositioning() {
    static NoPositioning none;
    CorrectionsPositioningIF* p = s_positioning.load();
    return p != nullptr ? *p : none;
}

void setCorrectionsPositioning(CorrectionsPositioningIF* positioning) {
    s_positioning = positioning;
}

void FramingErrorLog::note(std::size_t bytes) {
    // Only counted: a run of preambles notes every byte, and the clock is read once a read.
    ++_errors;
    ++_unreportedErrors;
    _unreportedBytes += bytes;
}

void FramingErrorLog::flush() {
    if (_unreportedErrors == 0)
        return;
    const auto now = platform::clock().now();
    if (now - _lastReport >= std::chrono::seconds(1))
        report(now);
}

void FramingErrorLog::report(std::chrono::steady_clock::time_point now) {
    _logger.warning(fmt::format("{} - {} framing errors, {} bytes skipped ({} errors since the start)", _what,
                                _unreportedErrors, _unreportedBytes, _errors));
    _unreportedErrors = 0;
    _unreportedBytes = 0;
    _lastReport = now;
}

RTCM3CorrectionsAgent::RTCM3CorrectionsAgent(MosaicCorrectionsIF& corrections,
                                             CorrectionsPositioningIF& positioning)
    : _logger(DebugLogger::getInstance().getLogger("RTCM3CorrectionsAgent")),
      _positioning(positioning),
      _corrections(corrections),
      _framing(_logger, "RTCM3CorrectionsAgent::process()") {}

void RTCM3CorrectionsAgent::processMsg(std::string_view bytes) {
    if (_logger.trace())
        _logger.trace("processMsg(): incoming message with size=" + std::to_string(bytes.size()));
    _buffer.append(bytes.data(), bytes.size());
    validateAndSend();
}

void RTCM3CorrectionsAgent::validateAndSend() {
    std::size_t dropped = 0;
    // Consumed bytes are erased once at the end, so a chunk of many frames is not shifted per frame;
    // the erase also runs when the module refuses the decoder and the exception leaves, so that
    // the refused frames stay at the head and are tried again with the next chunk.
    std::size_t pos = 0;
    struct Erase {
        std::string& buffer;
        std::size_t& pos;
        ~Erase() { buffer.erase(0, pos); }
    } erase{_buffer, pos};
    // A run of good frames goes to the module in one write (whole frames, in their order): one
    // lock and one send for a chunk rather than one per frame, so that ports do not queue on
    // each other frame by frame. `runStart` is where the run's first frame lies.
    _outgoing.clear();
    std::size_t runStart = 0;
    std::size_t runFrames = 0;
    const auto sendRun = [&] {
        if (runFrames == 0)
            return;
        const std::size_t end = pos;
        pos = runStart;
        _corrections.sendCorrection(eMsgType::RTCMv3, _outgoing);
        pos = end;
        _outgoing.clear();
        for (; runFrames > 0; --runFrames)
            _positioning.rtcm3MessageReceived();
    };
    while (_buffer.size() - pos > 2) {
        const std::string_view rest(_buffer.data() + pos, _buffer.size() - pos);
        if (static_cast<unsigned char>(rest[0]) != RTCMv3::kPreamble) {
            sendRun();
            if (_logger.trace()) {
                _logger.trace(std::string("RTCM3CorrectionsAgent::process() - dropping '") +
                              printable(rest[0]) + "'");
            }
            ++pos;
            ++dropped;
            continue;
        }
        if (dropped != 0) {
            _framing.note(dropped);
            dropped = 0;
        }
        std::size_t length = 0;
        const auto check = RTCMv3::checkFrame(rest, length);
        if (check == RTCMv3::FrameCheck::BadHeader) {
            sendRun();
            // Only the false preamble goes: the byte after it may itself be a real one.
            _framing.note(1);
            ++pos;
            continue;
        }
        if (check == RTCMv3::FrameCheck::NeedMore)
            break;
        if (check == RTCMv3::FrameCheck::Good) {
            if (_logger.trace())
                _logger.trace("RTCM3CorrectionsAgent::process() - CRC OK. msglen = " +
                              std::to_string(length));
            if (runFrames == 0)
                runStart = pos;
            appendForModule(rest.substr(0, length), _outgoing);
            ++runFrames;
            pos += length;
            _resyncing = false;
            _crcErrors.absent(_logger);
            continue;
        }
        sendRun();
        _positioning.rtcm3MessageReceived();
        // A wrong CRC may mean a false preamble with good frames behind it: step one byte on.
        if (!_resyncing) {
            _crcErrors.occurs(_logger, [length] {
                return fmt::format(
                    "RTCM3CorrectionsAgent::process() - CRC error. Resynchronising after a {}-byte "
                    "candidate.",
                    length);
            });
            _corrections.incrementErrorCount();
            _resyncing = true;
        }
        ++pos;
    }
    if (dropped != 0)
        _framing.note(dropped);
    sendRun();
    _framing.flush();
}

void RTCM3CorrectionsAgent::appendForModule(std::string_view frame, std::string& out) {
    if (CorrectionsPositioningIF::isCrypMsg(frame)) {
        const std::string plain = _positioning.unpackEncryptedRTCM(frame);
        if (!plain.empty()) {
            appendForModule(plain, out);
            return;
        }
    }
    out.append(frame.data(), frame.size());
}

void RTCM3CorrectionsAgent::sendMsg(std::string_view frame) {
    std::string out;
    appendForModule(frame, out);
    _corrections.sendCorrection(eMsgType::RTCMv3, out);
}

void Rtcm2CorrectionsAgent::processMsg(std::string_view bytes) {
    _corrections.sendCorrection(eMsgType::RTCMv2, bytes);
}

void CmrCorrectionsAgent::processMsg(std::string_view bytes) {
    _corrections.sendCorrection(eMsgType::CMR, bytes);
}

AutoCorrectionsAgent::AutoCorrectionsAgent(MosaicCorrectionsIF& corrections,
                                           CorrectionsPositioningIF& positioning)
    : _logger(DebugLogger::getInstance().getLogger("AutoCorrectionsAgent")),
      _framing(_logger, "AutoCorrectionsAgent::scanForRtcm()"),
      _rtcm3(corrections, positioning) {}

void AutoCorrectionsAgent::processMsg(std::string_view bytes) {
    if (_logger.trace())
        _logger.trace("AutoCorrectionsAgent::WriteMsg() - msg.size() = " + std::to_string(bytes.size()));
    _buffer.append(bytes.data(), bytes.size());
    std::size_t pos = 0;
    while (pos < _buffer.size()) {
        unsigned start = 0, length = 0;
        const std::string_view rest(_buffer.data() + pos, _buffer.size() - pos);
        const int result = scanForRtcm(rest, start, length);
        if (result == kNone) {
            pos = _buffer.size();
        } else if (result == kIncomplete) {
            // What lies before the candidate holds no frame (the scan passed it), so it is dropped
            // here rather than held by the RTCM 3 agent behind a false preamble.
            pos += start;
            break;
        } else {
            _rtcm3.processMsg(rest.substr(start, length));
            pos += start + length;
        }
    }
    _buffer.erase(0, pos);
    _framing.flush();
}

int AutoCorrectionsAgent::scanForRtcm(std::string_view buffer, unsigned& start, unsigned& length) {
    for (std::size_t i = 0; i < buffer.size(); ++i) {
        if (static_cast<unsigned char>(buffer[i]) != RTCMv3::kPreamble)
            continue;
        std::size_t frameLength = 0;
        switch (RTCMv3::checkFrame(buffer.substr(i), frameLength)) {
            case RTCMv3::FrameCheck::NeedMore:
                if (_logger.trace())
                    _logger.trace("scanForRtcm() - Found possible RTCM message, but not enough data");
                start = static_cast<unsigned>(i);
                return kIncomplete;
            case RTCMv3::FrameCheck::Good:
                start = static_cast<unsigned>(i);
                length = static_cast<unsigned>(frameLength);
                return kFrame;
            case RTCMv3::FrameCheck::BadCrc:
                _framing.note(1);
                break;
            case RTCMv3::FrameCheck::BadHeader:
                break;
        }
    }
    start = static_cast<unsigned>(buffer.size());
    return kNone;
}

RvsMessagesAgent::RvsMessagesAgent(ConnectionPORTS port, CorrectionsPositioningIF& positioning)
    : _port(port), _positioning(positioning) {}

void RvsMessagesAgent::processMsg(std::string_view bytes) {
    _positioning.decodeRvs(_port, bytes);
}

void RvsMessagesAgent::setPort(ConnectionPORTS port) {
    _positioning.resetRvsDecoderStatus(false, PORT_NONE);
    _port = port;
    _positioning.resetRvsDecoderStatus(true, port);
}

void RvsMessagesAgent::turnOn() {
    _positioning.resetRvsDecoderStatus(true, _port);
}

void RvsMessagesAgent::turnOff() {
    _positioning.resetRvsDecoderStatus(false, PORT_NONE);
}

connections::PortAgents makeCorrectionAgents(MosaicCorrectionsIF& corrections,
                                             CorrectionsPositioningIF& positioning) {
    connections::PortAgents a;
    a.autoAgent = std::make_unique<AutoCorrectionsAgent>(corrections, positioning);
    a.cmrAgent = std::make_unique<CmrCorrectionsAgent>(corrections);
    a.rtcm2Agent = std::make_unique<Rtcm2CorrectionsAgent>(corrections);
    a.rtcm3Agent = std::make_unique<RTCM3CorrectionsAgent>(corrections, positioning);
    // The port binds it to its number and switches it off once constructed.
    a.rvsAgent = std::make_unique<RvsMessagesAgent>(PORT_NONE, positioning);
    return a;
}
