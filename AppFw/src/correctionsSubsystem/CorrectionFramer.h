#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "correctionsSubsystem/rtcm2/Decoder.h"

// Cuts the module's correction byte stream into RTCM 3, RTCM 2 and CMR frames and checks each.
// A frame that fails its checks costs its first byte only: the search goes on with the bytes
// already read, so one bad byte loses one frame, never the stream. Work per byte is bounded by
// the largest frame.
class CorrectionFramer {
  public:
    class Sink {
      public:
        virtual ~Sink() = default;
        // Each frame comes in the framer's own buffer, which the sink may take or swap for one
        // of its own: the framer fills whatever it holds afterwards with the next frame.
        // The whole RTCM 3 frame: header, payload, CRC.
        virtual void rtcm3(std::string& frame) = 0;
        // The decoded data bytes of an RTCM 2 frame: two header words, then 3 bytes per word.
        virtual void rtcm2(std::string& data) = 0;
        // The whole CMR frame: STX, status, type, length, data, checksum, ETX.
        virtual void cmr(std::string& frame) = 0;
        // The first fault of a run of bad bytes, or a sink's own exception.
        virtual void fault(const char* text) = 0;
    };

    struct Counters {
        std::uint64_t frames = 0;
        std::uint64_t badBytes = 0;    // bytes dropped in the search for a frame
        std::uint64_t badRuns = 0;     // runs of such bytes between good frames
        std::uint64_t sinkFaults = 0;  // frames whose hand-over threw
    };

    // Largest frames: RTCM 3 1029 bytes, RTCM 2 165, CMR 261.
    static constexpr std::size_t kCapacity = 4096;

    explicit CorrectionFramer(Sink& sink) : _sink(sink) {}

    void feed(const void* data, std::size_t size);
    // Room for the next receive, filled in place and then committed; spaceSize is its size once
    // space has made it.
    unsigned char* space();
    std::size_t spaceSize() const { return kCapacity - _end; }
    void commit(std::size_t size);

    // A new connection: the bytes in flight are dropped; the RTCM 2 word chain stays.
    void restart();

    const Counters& counters() const { return _counters; }
    // Bytes held waiting for the rest of a frame.
    std::size_t pending() const { return _end - _start; }

  private:
    enum class Step { Frame, Bad, More };
    void process();
    Step tryRtcm3(const unsigned char* p, std::size_t avail, std::size_t& used, const char*& fault);
    Step tryRtcm2(const unsigned char* p, std::size_t avail, std::size_t& used, const char*& fault);
    Step tryCmr(const unsigned char* p, std::size_t avail, std::size_t& used, const char*& fault);
    void deliver(void (Sink::*to)(std::string&), const unsigned char* data, std::size_t size);

    Sink& _sink;
    Counters _counters;
    // The frame handed to the sink; its capacity is kept, or the sink's is swapped in.
    std::string _frame;
    RTCMv2::Decoder _rtcm2;
    bool _inBadRun = false;
    bool _havePrevious = false;
    unsigned char _previous = 0;
    std::size_t _start = 0, _end = 0;
    unsigned char _buffer[kCapacity];
    unsigned char _rtcm2Data[6 + 3 * 31];
};
