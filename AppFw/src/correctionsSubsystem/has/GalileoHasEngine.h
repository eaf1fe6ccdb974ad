#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "correctionsSubsystem/has/ReedSolomon.h"
#include "util/BitFields.h"

class NAV_Decoder;

// A complete set of pages of one HAS message, copied out of its slot for decoding.
struct HasPages {
    static constexpr int kMaxPages = 32;
    static constexpr int kPageBytes = 53;
    std::uint8_t mid = 0;
    std::uint8_t size = 0;  // information pages
    std::uint8_t count = 0;
    std::uint8_t ids[kMaxPages] = {};
    std::uint8_t pages[kMaxPages][kPageBytes] = {};
};

// Collects Galileo HAS pages into messages, restores them from any large enough set of pages and
// wraps them as RTCM 3 message 4081.
class HasConverter {
  public:
    static constexpr int kPageBits = 462;  // reserved, header and page data
    static constexpr int kFrameBytes = 1704;
    // From this many pages on the body no longer fits the 10-bit RTCM 3 length.
    static constexpr int kLongMessagePages = 20;

    HasConverter();

    // Files one page (wordCount 32-bit words, MSB first) at pageTime seconds of week; true when it
    // completed a message, which completed() then holds.
    bool putData(const unsigned* words, int wordCount, double pageTime);
    const HasPages& completed() const { return _completed; }

    // Restores a message and, up to 19 pages, frames it; true on success.
    bool process(const HasPages& message);
    bool checkFrame(const HasPages& message);
    int gen_rtcm_ssr();

    const unsigned char* frame() const { return _frame; }
    int frameLength() const { return _frameLength; }
    const unsigned char* message() const { return &_decoded[0][0]; }
    int messageLength() const { return _decodedPages * HasPages::kPageBytes; }
    int currentMid() const { return _currentMid; }
    int lastDecodedMid() const { return _lastDecodedMid; }

  private:
    struct Slot {
        std::uint8_t pageCount = 0;
        std::uint8_t pagesExpected = 0;
        std::uint8_t pageIds[HasPages::kMaxPages] = {};
        std::uint8_t pages[HasPages::kMaxPages][HasPages::kPageBytes] = {};
        double firstPageTime = 0;
    };
    void restart(Slot& slot, int expected, double pageTime);

    // Page side (the caller's thread).
    int _currentMid = 33;
    int _recentMids[5] = {33, 33, 33, 33, 33};
    Slot _slots[32];
    HasPages _completed;
    BitReader _reader;

    // Decoding side (the worker).
    int _lastDecodedMid = 33;
    ReedSolomon _rs{32, 223, 29};
    ReedSolomon::DecodeState<223> _state;
    unsigned char _codeword[ReedSolomon::kN] = {};
    unsigned char _erasures[ReedSolomon::kN] = {};
    std::uint8_t _decoded[HasPages::kMaxPages][HasPages::kPageBytes] = {};
    int _decodedPages = 0;
    int _words[427] = {};
    BitWriter _writer;
    unsigned char _frame[kFrameBytes] = {};
    int _frameLength = 0;
};

// Feeds restored HAS messages into the RTCM 3 front end from a worker thread of its own.
class GalileoHasEngine {
  public:
    static constexpr int kQueueSize = 4;

    explicit GalileoHasEngine(std::shared_ptr<NAV_Decoder> frontEnd);
    ~GalileoHasEngine();
    GalileoHasEngine(const GalileoHasEngine&) = delete;
    GalileoHasEngine& operator=(const GalileoHasEngine&) = delete;

    // One E6-B page; pages under HasConverter::kPageBits are refused.
    void putData(const unsigned* words, int wordCount, double timeOfWeek);

    // Blocks until every queued message has been handled (tests and shutdown).
    void drain();
    std::uint32_t droppedMessages() const;
    std::uint32_t decodedMessages() const;
    std::uint32_t failedMessages() const;

  private:
    void decodeHasMsg();
    void deliver();

    HasConverter _converter;
    std::shared_ptr<NAV_Decoder> _frontEnd;

    mutable std::mutex _mutex;
    std::condition_variable _wake;
    std::condition_variable _idle;
    HasPages _queue[kQueueSize];
    int _head = 0;
    int _pending = 0;
    bool _busy = false;
    bool _stop = false;
    HasPages _work;
    std::uint32_t _dropped = 0;
    std::atomic<std::uint32_t> _decodedCount{0};
    std::atomic<std::uint32_t> _failed{0};
    std::thread _worker;
};
