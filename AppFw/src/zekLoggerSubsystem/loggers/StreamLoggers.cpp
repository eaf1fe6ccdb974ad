/*
 * Records raw byte streams and posted notifications to log files, each stream through its own
 * MessageLoggerBase queue and worker. SBF, IMU and correction producers reach their logger through
 * a static interface pointer set by the constructor, and their bytes are copied into recycled
 * records. The RTCM and black box loggers instead observe a notification centre while enabled and
 * queue the posted object itself. The enable and disable callbacks given to the base switch the
 * intake by a flag or an observer. Destructors withdraw those callbacks first and stop the worker
 * last.
 */
#include "zekLoggerSubsystem/loggers/StreamLoggers.h"

#include <memory>
#include <mutex>

#include "config/ConfigUtil.h"
#include "notification/KindObserver.h"
#include "notification/NotificationCenter.h"

namespace zeklog {

const std::string SbfMessageLogger::sbfLoggerName = "SbfMessageLogger";
const std::string ImuMessageLogger::_imuLoggerName = "ImuMessageLogger";
const std::string CorrectionsLogger::correctionsLoggerName = "CorrectionsLogger";
const std::string RtcmMessageLogger::rtcmLoggerName = "RtcmMessageLogger";
const std::string BlackBoxMessageLogger::blackboxLoggerName = "BlkBoxMsgLogger";

// Loaded by producers on their own threads, hence atomic. A null value means there is no logger to
// hand bytes to.
std::atomic<SbfMessageLoggerIF*> SbfMessageLogger::_sbfMessageLoggerIF{nullptr};
std::atomic<ImuMessageLoggerIF*> ImuMessageLogger::_imuMessageLoggerIF{nullptr};
std::atomic<CorrectionsLoggerIF*> CorrectionsLogger::_correctionsLoggerIF{nullptr};

void* StreamRecordSpares::take(std::size_t size) {
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // Until a first record has come back _recordSize is 0, so early requests go to the heap. A
        // request of another size must too, because the kept blocks all have the one recorded
        // size.
        if (size == _recordSize && !_records.empty()) {
            void* record = _records.back();
            _records.pop_back();
            return record;
        }
    }
    return ::operator new(size);
}

void StreamRecordSpares::give(void* record, std::size_t size) noexcept {
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // The first record given back fixes the size for good. Each record type has its own
        // spares, so its later records match.
        if (_recordSize == 0)
            _recordSize = size;
        // The constructor reserved room for kKept entries, so push_back does not reallocate here
        // and cannot throw out of this noexcept method. The 513th spare goes to the heap instead.
        if (size == _recordSize && _records.size() < kKept) {
            _records.push_back(record);
            return;
        }
    }
    ::operator delete(record);
}

std::string StreamRecordSpares::takeBuffer() {
    std::lock_guard<std::mutex> lock(_mutex);
    if (_buffers.empty())
        return {};
    // The string still holds the bytes of its former record along with its capacity. The record's
    // constructor overwrites them with assign, which allocates only if the new bytes need more
    // room.
    std::string buffer = std::move(_buffers.back());
    _buffers.pop_back();
    return buffer;
}

void StreamRecordSpares::giveBuffer(std::string&& buffer) noexcept {
    // A short record's bytes live in the string itself: nothing to keep.
    if (buffer.capacity() <= std::string().capacity())
        return;
    std::lock_guard<std::mutex> lock(_mutex);
    // Returning without moving leaves the buffer with the dying record, whose destructor frees it.
    if (_buffers.size() >= kKept)
        return;
    _buffers.push_back(std::move(buffer));
}

namespace {

std::shared_ptr<zek::NotificationCenter> centre(eMsgType type) {
    std::shared_ptr<zek::NotificationCenter> found;
    ConfigUtil::getInstance().getNotificationCenter(type, found);
    return found;
}

}  // namespace

// ---- SBF ----

std::shared_mutex& SbfMessageLogger::pointerMutex() {
    static std::shared_mutex m;
    return m;
}

SbfMessageLogger::SbfMessageLogger(LoggerParams& params)
    : MessageLoggerBase(params, sbfLoggerName, [this] { _accepting = true; }, [this] { _accepting = false; }) {
    // Exclusive against forward(), so no producer is between reading the pointer and using it
    // while it changes.
    std::unique_lock<std::shared_mutex> lock(pointerMutex());
    _sbfMessageLoggerIF = this;
}

SbfMessageLogger::~SbfMessageLogger() {
    withdrawCallbacks();
    {
        // Waits until every forward() already inside a logger has returned. Later ones find null,
        // so the worker can then be stopped with no forwarded call in progress.
        std::unique_lock<std::shared_mutex> lock(pointerMutex());
        // A logger constructed later may have put itself here, and its pointer must survive this
        // destructor.
        if (_sbfMessageLoggerIF.load() == this) _sbfMessageLoggerIF = nullptr;
    }
    stopWorker();
}

void SbfMessageLogger::logMessage(std::string_view bytes) {
    // Tested before the record is built, so a disabled logger costs a producer one atomic load and
    // no copy.
    if (!_accepting.load()) return;
    MessageLoggerBase::logMessage(new SbfNotification(bytes));
}

void SbfMessageLogger::forward(std::string_view bytes) {
    // Held across the whole call, not just the load, since that is what keeps the destructor
    // waiting. Being shared, it lets several producers forward at once.
    std::shared_lock<std::shared_mutex> lock(pointerMutex());
    if (SbfMessageLoggerIF* logger = _sbfMessageLoggerIF.load()) logger->logMessage(bytes);
}

// ---- IMU ----

ImuMessageLogger::ImuMessageLogger(LoggerParams& params)
    : MessageLoggerBase(params, _imuLoggerName, [this] { _accepting = true; },
                        [this] {
                            _accepting = false;
                            // The next record after an enable starts a new file.
                            CloseLogFile(EntityCollectionIF::EntityClosed);
                        }) {
    _imuMessageLoggerIF = this;
}

ImuMessageLogger::~ImuMessageLogger() {
    withdrawCallbacks();
    if (_imuMessageLoggerIF.load() == this) _imuMessageLoggerIF = nullptr;
    stopWorker();
}

void ImuMessageLogger::enable(bool on) { LoggerEnable(on ? ENABLE : DISABLE); }

void ImuMessageLogger::logMessage(std::string_view bytes) {
    if (!_accepting.load()) return;
    MessageLoggerBase::logMessage(new ImuNotification(bytes));
}

// ---- corrections ----

CorrectionsLogger::CorrectionsLogger(LoggerParams& params)
    : MessageLoggerBase(params, correctionsLoggerName, [this] { _accepting = true; }, [this] { _accepting = false; }) {
    _correctionsLoggerIF = this;
}

CorrectionsLogger::~CorrectionsLogger() {
    withdrawCallbacks();
    if (_correctionsLoggerIF.load() == this) _correctionsLoggerIF = nullptr;
    stopWorker();
}

void CorrectionsLogger::logCorrection(const std::string& bytes) {
    if (!_accepting.load()) return;
    // The explicit view selects the constructor that fills a recycled buffer. Passing the string
    // itself would pick the std::string constructor and copy into a new one.
    MessageLoggerBase::logMessage(new CorrectionsNotification(std::string_view(bytes)));
}

void CorrectionsLogger::logCorrection(std::string_view bytes) {
    if (!_accepting.load()) return;
    MessageLoggerBase::logMessage(new CorrectionsNotification(bytes));
}

// ---- RTCM 3 ----

RtcmMessageLogger::RtcmMessageLogger(LoggerParams& params)
    : MessageLoggerBase(params, rtcmLoggerName, [this] { observe(true); }, [this] { observe(false); }),
      _streamLogger(DebugLogger::getInstance().getLogger(rtcmLoggerName)) {}

RtcmMessageLogger::~RtcmMessageLogger() {
    withdrawCallbacks();
    stopWorker();
}

void RtcmMessageLogger::observe(bool on) {
    auto c = centre(eMsgType::RTCMv3);
    // Without a centre _observing stays as it was, so a later enable can still add the observer.
    if (!c) return;
    KindObserver<RtcmMessageLogger, RTCMv3::Notification> observer(*this, &RtcmMessageLogger::onMessage);
    // Added once however often the logger is enabled; removing waits for a running onMessage.
    if (on && !_observing.exchange(true)) {
        c->addObserver(observer);
    } else if (!on && _observing.exchange(false)) {
        // Reached with on false and _observing true, which the exchange clears. A second disable
        // reads false and removes nothing.
        c->removeObserver(observer);
    }
}

void RtcmMessageLogger::onMessage(const Poco::AutoPtr<RTCMv3::Notification>& n) {
    if (!n) {
        _streamLogger.error("Received null message in RtcmMessageLogger::onMessage");
        return;
    }
    // A posted notification never changes, so the queue holds it rather than a copy.
    MessageLoggerBase::logMessage(n);
}

// ---- black box ----

BlackBoxMessageLogger::BlackBoxMessageLogger(LoggerParams& params)
    : MessageLoggerBase(params, blackboxLoggerName, [this] { observe(true); }, [this] { observe(false); }),
      _streamLogger(DebugLogger::getInstance().getLogger(blackboxLoggerName)) {}

BlackBoxMessageLogger::~BlackBoxMessageLogger() {
    withdrawCallbacks();
    stopWorker();
}

void BlackBoxMessageLogger::observe(bool on) {
    auto c = centre(eMsgType::ZEK);
    if (!c) return;
    KindObserver<BlackBoxMessageLogger, ZekMsgNotification> observer(*this, &BlackBoxMessageLogger::onMessage);
    // Two enables in a row add one observer: the first exchange returns false and adds, the second
    // returns true and does nothing.
    if (on && !_observing.exchange(true)) {
        c->addObserver(observer);
    } else if (!on && _observing.exchange(false)) {
        c->removeObserver(observer);
    }
}

void BlackBoxMessageLogger::onMessage(const Poco::AutoPtr<ZekMsgNotification>& n) {
    if (!n) {
        _streamLogger.error("Received null message in BlackBoxMessageLogger::onMessage");
        return;
    }
    // The queue shares the posted object by reference count, so no message bytes are copied here.
    MessageLoggerBase::logMessage(n);
}

}  // namespace zeklog
