#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <shared_mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <Poco/AutoPtr.h>
#include <Poco/Notification.h>

#include "notification/CorrectionNotifications.h"
#include "notification/MsgNotification.h"
#include "zekLoggerSubsystem/loggers/MessageLoggerBase.h"
#include "zekLoggerSubsystem/loggers/StreamLoggerIF.h"

namespace zeklog {

// Thrown by the parameter and logger-creation code; the message is its parts written in order.
class LoggerParamsException : public std::runtime_error {
  public:
    template <typename... Parts>
    explicit LoggerParamsException(const Parts&... parts) : std::runtime_error(join(parts...)) {}

  private:
    template <typename... Parts>
    static std::string join(const Parts&... parts) {
        std::ostringstream out;
        (out << ... << parts);
        return out.str();
    }
};

// One queued record of a byte stream.
class StreamRecord : public Poco::Notification {
  public:
    explicit StreamRecord(std::string bytes) : _bytes(std::move(bytes)) {}
    const std::string& getMessage() const { return _bytes; }

  protected:
    std::string _bytes;
};

// The storage of records let go, kept for the next ones: a logger fed at the block rate
// allocates nothing per record once its records and their buffers have grown to the stream's
// sizes. Producers take and the logger's worker gives back, each under a short lock.
class StreamRecordSpares {
  public:
    StreamRecordSpares() {
        _records.reserve(kKept);
        _buffers.reserve(kKept);
    }
    void* take(std::size_t size);
    void give(void* record, std::size_t size) noexcept;
    std::string takeBuffer();
    void giveBuffer(std::string&& buffer) noexcept;

  private:
    // More than a gathering pause of every stream holds; beyond it storage goes back to the heap.
    static constexpr std::size_t kKept = 512;
    std::mutex _mutex;
    std::vector<void*> _records;
    std::vector<std::string> _buffers;
    std::size_t _recordSize = 0;
};

template <class R>
class RecycledStreamRecord : public StreamRecord {
  public:
    explicit RecycledStreamRecord(std::string_view bytes) : StreamRecord(spares().takeBuffer()) {
        _bytes.assign(bytes.data(), bytes.size());
    }
    explicit RecycledStreamRecord(std::string bytes) : StreamRecord(std::move(bytes)) {}

    static void* operator new(std::size_t size) { return spares().take(size); }
    static void operator delete(void* record, std::size_t size) noexcept { spares().give(record, size); }

  protected:
    ~RecycledStreamRecord() override { spares().giveBuffer(std::move(_bytes)); }

  private:
    // Never destroyed: a record may outlive every static of the program.
    static StreamRecordSpares& spares() {
        static auto* kept = new StreamRecordSpares;
        return *kept;
    }
};

class SbfNotification : public RecycledStreamRecord<SbfNotification> {
    using RecycledStreamRecord::RecycledStreamRecord;
};
class ImuNotification : public RecycledStreamRecord<ImuNotification> {
    using RecycledStreamRecord::RecycledStreamRecord;
};
class CorrectionsNotification : public RecycledStreamRecord<CorrectionsNotification> {
    using RecycledStreamRecord::RecycledStreamRecord;
};

// Raw SBF blocks as the module sent them.
class SbfMessageLogger : public MessageLoggerBase<SbfNotification>, public SbfMessageLoggerIF {
  public:
    static const std::string sbfLoggerName;
    // Null unless a logger exists.
    static std::atomic<SbfMessageLoggerIF*> _sbfMessageLoggerIF;

    explicit SbfMessageLogger(LoggerParams& params);
    ~SbfMessageLogger() override;
    int LoggerEnable(LoggerEnableMode mode) override { return MessageLoggerBase::LoggerEnable(mode); }
    bool isEnabled() const override { return isRunning(); }
    void logMessage(std::string_view bytes) override;

    // Hands the bytes to the logger that exists now, if any; a logger is never destroyed while
    // a call is inside it.
    static void forward(std::string_view bytes);

  private:
    static std::shared_mutex& pointerMutex();
    std::atomic<bool> _accepting{false};
};

// Records of the IMU.
class ImuMessageLogger : public MessageLoggerBase<ImuNotification>, public ImuMessageLoggerIF {
  public:
    static const std::string _imuLoggerName;
    static std::atomic<ImuMessageLoggerIF*> _imuMessageLoggerIF;

    explicit ImuMessageLogger(LoggerParams& params);
    ~ImuMessageLogger() override;
    void deinitialize() override {}
    int LoggerEnable(LoggerEnableMode mode) override { return MessageLoggerBase::LoggerEnable(mode); }
    bool isEnabled() const override { return isRunning(); }
    void enable(bool on) override;
    void logMessage(std::string_view bytes) override;

  private:
    std::atomic<bool> _accepting{false};
};

// The correction bytes written to the GNSS module.
class CorrectionsLogger : public MessageLoggerBase<CorrectionsNotification>, public CorrectionsLoggerIF {
  public:
    static const std::string correctionsLoggerName;
    static std::atomic<CorrectionsLoggerIF*> _correctionsLoggerIF;

    explicit CorrectionsLogger(LoggerParams& params);
    ~CorrectionsLogger() override;
    void deinitialize() override {}
    int LoggerEnable(LoggerEnableMode mode) override { return MessageLoggerBase::LoggerEnable(mode); }
    bool isEnabled() const override { return isRunning(); }
    void logCorrection(const std::string& bytes) override;
    void logCorrection(std::string_view bytes) override;

  private:
    std::atomic<bool> _accepting{false};
};

// Every RTCM 3 frame posted on the RTCM 3 centre.
class RtcmMessageLogger : public MessageLoggerBase<RTCMv3::Notification> {
  public:
    static const std::string rtcmLoggerName;

    explicit RtcmMessageLogger(LoggerParams& params);
    ~RtcmMessageLogger() override;
    void deinitialize() override {}
    int LoggerEnable(LoggerEnableMode mode) override { return MessageLoggerBase::LoggerEnable(mode); }
    void onMessage(const Poco::AutoPtr<RTCMv3::Notification>& n);

  private:
    void observe(bool on);
    Poco::Logger& _streamLogger;
    std::atomic<bool> _observing{false};
};

// A black box: every receiver message posted on the receiver-message centre.
class BlackBoxMessageLogger : public MessageLoggerBase<ZekMsgNotification> {
  public:
    static const std::string blackboxLoggerName;

    explicit BlackBoxMessageLogger(LoggerParams& params);
    ~BlackBoxMessageLogger() override;
    void onMessage(const Poco::AutoPtr<ZekMsgNotification>& n);

  private:
    void observe(bool on);
    Poco::Logger& _streamLogger;
    std::atomic<bool> _observing{false};
};

}  // namespace zeklog
