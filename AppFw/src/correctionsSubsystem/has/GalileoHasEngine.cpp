/*
 * Gathers Galileo HAS pages by message id, restores each full set with Reed-Solomon and passes the
 * result to the RTCM 3 front end. Pages are filed on the caller's thread under the engine's mutex,
 * and a completed set is copied into a small ring queue. A worker thread copies it out again and
 * decodes with the mutex released. That works because the converter's page side and decoding side
 * share no mutable state.
 */
#include "correctionsSubsystem/has/GalileoHasEngine.h"

#include <cstring>

#include "correctionsSubsystem/DecoderUtils.h"
#include "correctionsSubsystem/NavDecoder.h"
#include "correctionsSubsystem/rtcm3/RTCM3_Decoder.h"

namespace {

constexpr int kHasRtcmHeaderBits = 36;
constexpr int kHasMessageNumber = 4081;
constexpr double kWeek = 604800.0;
constexpr double kSlotAge = 150.0;

}  // namespace

HasConverter::HasConverter() = default;

// Old page ids and bytes stay in place; a pageCount of 0 keeps them from being read.
void HasConverter::restart(Slot& slot, int expected, double pageTime) {
    slot.pagesExpected = static_cast<std::uint8_t>(expected);
    slot.pageCount = 0;
    slot.firstPageTime = pageTime;
}

bool HasConverter::putData(const unsigned* words, int wordCount, double pageTime) {
    if (words == nullptr || wordCount <= 0 || static_cast<std::int64_t>(wordCount) * 32 < kPageBits) {
        return false;
    }
    // Bits 0 to 13 are skipped; 24 header bits and 53 data bytes then end exactly at 14 + 24 + 424
    // = 462.
    _reader.init(reinterpret_cast<const int*>(words), 14, kPageBits);
    const unsigned status = _reader.read_u(2);
    _reader.read_u(2);
    const unsigned type = _reader.read_u(2);
    const unsigned mid = _reader.read_u(5);
    const int expected = static_cast<int>(_reader.read_u(5)) + 1;
    const unsigned pageId = _reader.read_u(8);
    // Page ids count from 1, and id - 1 later indexes the codeword, so 0 must not get through.
    if (status > 1 || type != 1 || pageId == 0) {
        return false;
    }
    // Late pages of the last five completed messages are refused, or they would open a new set
    // under the same id. The initial 33 matches no 5-bit id.
    for (int recent : _recentMids) {
        if (recent == static_cast<int>(mid)) {
            return false;
        }
    }
    Slot& slot = _slots[mid];
    if (slot.pageCount > 0) {
        // Undoes the week rollover: first page at 604790 and this one at 5 give -604785, corrected
        // to 15 seconds.
        double age = pageTime - slot.firstPageTime;
        if (age > kWeek / 2) {
            age -= kWeek;
        } else if (age < -kWeek / 2) {
            age += kWeek;
        }
        if (age < kSlotAge && slot.pagesExpected == expected) {
            for (int i = 0; i < slot.pageCount; ++i) {
                if (slot.pageIds[i] == pageId) {
                    return false;
                }
            }
        } else {
            restart(slot, expected, pageTime);
        }
    } else if (slot.pagesExpected != expected) {
        restart(slot, expected, pageTime);
    }
    if (slot.pageCount >= slot.pagesExpected) {
        return false;
    }
    slot.pageIds[slot.pageCount] = static_cast<std::uint8_t>(pageId);
    for (std::uint8_t& b : slot.pages[slot.pageCount]) {
        b = static_cast<std::uint8_t>(_reader.read_u(8));
    }
    ++slot.pageCount;
    if (slot.pageCount < slot.pagesExpected) {
        return false;
    }
    _currentMid = static_cast<int>(mid);
    for (int i = 0; i < 4; ++i) {
        _recentMids[i] = _recentMids[i + 1];
    }
    _recentMids[4] = static_cast<int>(mid);
    // The pages leave the slot with the message, so the slot is free for the next one of its id.
    _completed.mid = static_cast<std::uint8_t>(mid);
    // Any distinct page ids count towards the total, parity pages included; checkFrame() finds out
    // whether they suffice.
    _completed.size = slot.pagesExpected;
    _completed.count = slot.pageCount;
    std::memcpy(_completed.ids, slot.pageIds, slot.pageCount);
    std::memcpy(_completed.pages, slot.pages, static_cast<std::size_t>(slot.pageCount) * HasPages::kPageBytes);
    slot.pageCount = 0;
    slot.pagesExpected = 0;
    slot.firstPageTime = 0;
    return true;
}

bool HasConverter::checkFrame(const HasPages& m) {
    // Stays 0 until every column has decoded, so messageLength() is 0 after a failure.
    _decodedPages = 0;
    if (m.mid > 31 || m.size == 0 || m.size > HasPages::kMaxPages || m.count < m.size) {
        return false;
    }
    _lastDecodedMid = m.mid;
    const int erasures = _rs.setErasurePositions(m.ids, m.count, m.size, _erasures);
    if (erasures < 0) {
        return false;
    }
    for (int column = 0; column < HasPages::kPageBytes; ++column) {
        // Each column of the pages is one codeword. Missing positions stay zero, including the
        // unused information positions from m.size to 31.
        std::memset(_codeword, 0, sizeof _codeword);
        for (int k = 0; k < m.count; ++k) {
            _codeword[m.ids[k] - 1] = m.pages[k][column];
        }
        // The erasures are the same for all columns, so only column 0 is flagged as the start of a
        // new message.
        if (_rs.decode<223>(_state, _codeword, _erasures, erasures, m.size, column == 0) < 0) {
            return false;
        }
        for (int p = 0; p < m.size; ++p) {
            _decoded[p][column] = _codeword[p];
        }
    }
    _decodedPages = m.size;
    return true;
}

int HasConverter::gen_rtcm_ssr() {
    _frameLength = 0;
    // Writing starts after the 24-bit frame header and the 12-bit message number.
    _writer.init(_words, static_cast<int>(std::size(_words)), kHasRtcmHeaderBits,
                 static_cast<std::int64_t>(std::size(_words)) * 32);
    for (int p = 0; p < _decodedPages; ++p) {
        for (std::uint8_t b : _decoded[p]) {
            _writer.write(b, 8);
        }
    }
    _frameLength = closeRtcm3Frame(_writer, _words, kHasMessageNumber, _frame);
    return _frameLength == 0 ? 0 : _frameLength - 3;
}

bool HasConverter::process(const HasPages& message) {
    _frameLength = 0;
    if (!checkFrame(message)) {
        return false;
    }
    // 19 pages give 1007 bytes and fit the 1023-byte limit; 20 give 1060. Long messages succeed
    // with frameLength() 0, which sends the caller to message().
    return _decodedPages >= kLongMessagePages || gen_rtcm_ssr() != 0;
}

// _worker is the last member declared, so the thread starts when all the others are ready.
GalileoHasEngine::GalileoHasEngine(std::shared_ptr<NAV_Decoder> frontEnd)
    : _frontEnd(std::move(frontEnd)), _worker(&GalileoHasEngine::decodeHasMsg, this) {}

// The worker tests _stop first, so messages still queued are discarded; call drain() before if
// they matter.
GalileoHasEngine::~GalileoHasEngine() {
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _stop = true;
    }
    _wake.notify_all();
    _worker.join();
}

void GalileoHasEngine::putData(const unsigned* words, int wordCount, double timeOfWeek) {
    std::lock_guard<std::mutex> lock(_mutex);
    if (!_converter.putData(words, wordCount, timeOfWeek)) {
        return;
    }
    // A full queue gives up its oldest message: with _head 3, the head moves to 0 and the new set
    // goes into slot 3.
    if (_pending == kQueueSize) {
        _head = (_head + 1) % kQueueSize;
        --_pending;
        ++_dropped;
    }
    _queue[(_head + _pending) % kQueueSize] = _converter.completed();
    ++_pending;
    _wake.notify_one();
}

void GalileoHasEngine::decodeHasMsg() {
    std::unique_lock<std::mutex> lock(_mutex);
    for (;;) {
        _wake.wait(lock, [this] { return _stop || _pending > 0; });
        if (_stop) {
            return;
        }
        _work = _queue[_head];
        _head = (_head + 1) % kQueueSize;
        --_pending;
        // With the queue empty but a message still in work, this flag keeps drain() waiting.
        _busy = true;
        lock.unlock();
        deliver();
        lock.lock();
        _busy = false;
        if (_pending == 0) {
            _idle.notify_all();
        }
    }
}

// Runs without _mutex, so putData() isn't held up by decoding. A restored message counts as
// decoded even if no front end takes it.
void GalileoHasEngine::deliver() {
    if (!_converter.process(_work)) {
        ++_failed;
        return;
    }
    ++_decodedCount;
    if (!_frontEnd) {
        return;
    }
    if (_converter.frameLength() != 0) {
        _frontEnd->putData(_converter.frame(), _converter.frameLength());
        return;
    }
    // Too long for an RTCM 3 frame: straight to the HAS decoder, under the front end's lock.
    std::lock_guard<std::mutex> feed(_frontEnd->feedMutex());
    // With any other kernel, or none, the long message is dropped.
    if (auto* rtcm = dynamic_cast<RTCM3_Decoder*>(_frontEnd->kernel())) {
        rtcm->decodeHasMessage(_converter.message(), _converter.messageLength());
    }
}

void GalileoHasEngine::drain() {
    std::unique_lock<std::mutex> lock(_mutex);
    _idle.wait(lock, [this] { return _pending == 0 && !_busy; });
}

std::uint32_t GalileoHasEngine::droppedMessages() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _dropped;
}

// Atomic, unlike _dropped, because the worker counts outside the mutex.
std::uint32_t GalileoHasEngine::decodedMessages() const {
    return _decodedCount;
}

std::uint32_t GalileoHasEngine::failedMessages() const {
    return _failed;
}
