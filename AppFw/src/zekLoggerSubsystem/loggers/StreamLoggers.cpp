#include "zekLoggerSubsystem/loggers/StreamLoggers.h"

#include <memory>
#include <mutex>

#include <Poco/NotificationCenter.h>

#include "config/ConfigUtil.h"
#include "notification/KindObserver.h"

namespace zeklog {

const std::string SbfMessageLogger::sbfLoggerName = "SbfMessageLogger";
const std::string ImuMessageLogger::_imuLoggerName = "ImuMessageLogger";
const std::string CorrectionsLogger::correctionsLoggerName = "CorrectionsLogger";
const std::string RtcmMessageLogger::rtcmLoggerName = "RtcmMessageLogger";
const std::string BlackBoxMessageLogger::blackboxLoggerName = "BlkBoxMsgLogger";

std::atomic<SbfMessageLoggerIF*> SbfMessageLogger::_sbfMessageLoggerIF{nullptr};
std::atomic<ImuMessageLoggerIF*> ImuMessageLogger::_imuMessageLoggerIF{nullptr};
std::atomic<CorrectionsLoggerIF*> CorrectionsLogger::_correctionsLoggerIF{nullptr};

namespace {

std::shared_ptr<Poco::NotificationCenter> centre(eMsgType type) {
    std::shared_ptr<Poco::NotificationCenter> found;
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
    std::unique_lock<std::shared_mutex> lock(pointerMutex());
    _sbfMessageLoggerIF = this;
}

SbfMessageLogger::~SbfMessageLogger() {
    withdrawCallbacks();
    {
        std::unique_lock<std::shared_mutex> lock(pointerMutex());
        if (_sbfMessageLoggerIF.load() == this) _sbfMessageLoggerIF = nullptr;
    }
    stopWorker();
}

void SbfMessageLogger::logMessage(std::string_view bytes) {
    if (!_accepting.load()) return;
    MessageLoggerBase::logMessage(new SbfNotification(std::string(bytes)));
}

void SbfMessageLogger::forward(std::string_view bytes) {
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
    MessageLoggerBase::logMessage(new ImuNotification(std::string(bytes)));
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
    MessageLoggerBase::logMessage(new CorrectionsNotification(bytes));
}

void CorrectionsLogger::logCorrection(std::string_view bytes) {
    if (!_accepting.load()) return;
    MessageLoggerBase::logMessage(new CorrectionsNotification(std::string(bytes)));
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
    if (!c) return;
    KindObserver<RtcmMessageLogger, RTCMv3::Notification> observer(*this, &RtcmMessageLogger::onMessage);
    // Added once however often the logger is enabled; removing waits for a running onMessage.
    if (on && !_observing.exchange(true)) {
        c->addObserver(observer);
    } else if (!on && _observing.exchange(false)) {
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
    MessageLoggerBase::logMessage(n);
}

}  // namespace zeklog
