#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "connections/PortServices.h"
#include "mosaicCorrectionsSubsystem/CorrectionsPositioningIF.h"
#include "mosaicCorrectionsSubsystem/MosaicCorrectionsIF.h"
#include "util/StretchedLine.h"

namespace Poco {
class Logger;
}

// The correction agents of one port. They run on the port's reading thread, which the port
// serialises, and are never shared between ports, so they take no locks of their own.
using CorrectionsAgentBase = connections::CorrectionsAgentIF;

// Counts the framing errors of one stream and logs them at most once a second with the counts
// since the last line: a port that is fed garbage (or a flood of preambles) must not cost a log
// line per byte.
class FramingErrorLog {
  public:
    FramingErrorLog(Poco::Logger& logger, std::string what) : _logger(logger), _what(std::move(what)) {}
    // One error that cost `bytes` bytes of the stream; counted, not yet logged.
    void note(std::size_t bytes);
    // Logs what is still unreported once its second has passed; called once a read.
    void flush();
    std::uint64_t errors() const { return _errors; }

  private:
    void report(std::chrono::steady_clock::time_point now);

    Poco::Logger& _logger;
    std::string _what;
    std::uint64_t _errors = 0;
    std::uint64_t _unreportedErrors = 0;
    std::uint64_t _unreportedBytes = 0;
    std::chrono::steady_clock::time_point _lastReport{};
};

// Cuts RTCM 3 frames out of a byte stream and writes each good one to the module.
class RTCM3CorrectionsAgent : public CorrectionsAgentBase {
  public:
    RTCM3CorrectionsAgent(MosaicCorrectionsIF& corrections, CorrectionsPositioningIF& positioning);
    void processMsg(std::string_view bytes) override;
    // Cuts and sends every complete frame in the buffer.
    void validateAndSend();
    // Sends one complete frame, unwrapping encrypted-correction frames.
    void sendMsg(std::string_view frame);
    std::size_t buffered() const { return _buffer.size(); }
    // Bytes skipped and false preambles since the agent was made.
    std::uint64_t framingErrors() const { return _framing.errors(); }

  private:
    // What goes to the module for a frame (an encrypted one unwrapped), appended to `out`.
    void appendForModule(std::string_view frame, std::string& out);

    Poco::Logger& _logger;
    CorrectionsPositioningIF& _positioning;
    MosaicCorrectionsIF& _corrections;
    std::string _buffer;
    std::string _outgoing;  // the run of whole frames for one write, its room kept
    FramingErrorLog _framing;
    // Set from a CRC failure until the next good frame: one run of resynchronisation counts as
    // one error, however many false candidates it passes.
    bool _resyncing = false;
    // A noisy link breaks frames between good ones: its CRC errors are said once a stretch.
    StretchedLine _crcErrors{"RTCM3CorrectionsAgent::process() - CRC error", Poco::Message::PRIO_ERROR};
};

// RTCM 2 and CMR are passed as they arrive; the module frames them itself.
class Rtcm2CorrectionsAgent : public CorrectionsAgentBase {
  public:
    explicit Rtcm2CorrectionsAgent(MosaicCorrectionsIF& corrections) : _corrections(corrections) {}
    void processMsg(std::string_view bytes) override;

  private:
    MosaicCorrectionsIF& _corrections;
};

class CmrCorrectionsAgent : public CorrectionsAgentBase {
  public:
    explicit CmrCorrectionsAgent(MosaicCorrectionsIF& corrections) : _corrections(corrections) {}
    void processMsg(std::string_view bytes) override;

  private:
    MosaicCorrectionsIF& _corrections;
};

// Finds CRC-checked RTCM 3 frames in an arbitrary byte stream and passes them to its own RTCM 3
// agent, every complete frame of a call in stream order.
class AutoCorrectionsAgent : public CorrectionsAgentBase {
  public:
    enum ScanResult : int { kNone = 0, kIncomplete = 1, kFrame = 2 };
    AutoCorrectionsAgent(MosaicCorrectionsIF& corrections, CorrectionsPositioningIF& positioning);
    void processMsg(std::string_view bytes) override;
    // 0: no candidate; 1: a candidate begins at `start` but is incomplete; 2: a complete frame with
    // a correct CRC lies at `start`, `length` bytes long. A preamble whose reserved bits are set is
    // no candidate.
    int scanForRtcm(std::string_view buffer, unsigned& start, unsigned& length);
    // The buffer holds at most one incomplete candidate between calls (at most 1028 bytes).
    std::size_t buffered() const { return _buffer.size(); }
    std::uint64_t framingErrors() const { return _framing.errors(); }

  private:
    std::string _buffer;
    Poco::Logger& _logger;
    FramingErrorLog _framing;
    RTCM3CorrectionsAgent _rtcm3;
};

// Hands the receiver's own message format to the positioning engines for its port.
class RvsMessagesAgent : public connections::RvsAgentIF {
  public:
    RvsMessagesAgent(ConnectionPORTS port, CorrectionsPositioningIF& positioning);
    void processMsg(std::string_view bytes) override;
    void setPort(ConnectionPORTS port) override;
    void turnOn() override;
    void turnOff() override;

  private:
    ConnectionPORTS _port;
    CorrectionsPositioningIF& _positioning;
};

// The five agents of one port over the given corrections input.
connections::PortAgents makeCorrectionAgents(MosaicCorrectionsIF& corrections,
                                             CorrectionsPositioningIF& positioning);
