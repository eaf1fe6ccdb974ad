#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

#include <Poco/AutoPtr.h>
#include <Poco/Logger.h>
#include <Poco/Notification.h>
#include <Poco/NotificationQueue.h>
#include <Poco/Runnable.h>
#include <Poco/Thread.h>

#include "loggers/DebugLogger.h"

// A named worker thread that calls one callback with each posted value, in posting order, so a
// thread that must not block (the receiver-message thread) can hand off slow work.
template <class T>
class DeferredProcedureCall : public Poco::Runnable {
  public:
    using Callback = std::function<void(const T&)>;

    template <class U>
    class DeferredNotification : public Poco::Notification {
      public:
        explicit DeferredNotification(const U& value) : _value(value) {}
        const U& value() const { return _value; }

      private:
        U _value;
    };

    DeferredProcedureCall(const std::string& name, Callback callback)
        : _callback(std::move(callback)), _logger(DebugLogger::getInstance().getLogger(name)) {
        _thread.setName(name);
    }
    DeferredProcedureCall(const DeferredProcedureCall&) = delete;
    DeferredProcedureCall& operator=(const DeferredProcedureCall&) = delete;

    ~DeferredProcedureCall() override {
        if (_running.load()) {
            stop();
        }
    }

    // Only while stopped.
    void setCallback(Callback callback) { _callback = std::move(callback); }

    void start() {
        if (_running.exchange(true)) {
            static const std::string kText = "DeferredProcedureCall thread is already running";
            _logger.critical(kText);
            throw std::runtime_error(kText);
        }
        _thread.start(*this);
    }

    // The queue's size right after; a value posted while stopped is dropped.
    int post(const T& value) {
        if (_running.load()) {
            _queue.enqueueNotification(new DeferredNotification<T>(value));
        }
        return _queue.size();
    }

    // Values the worker has taken so far: one that stands still while values wait is a worker
    // that has stopped, however deep the queue.
    std::uint64_t taken() const { return _taken.load(std::memory_order_relaxed); }

    // Drops what waits; a callback already running finishes.
    void clear() {
        if (_running.load()) {
            _queue.clear();
        }
    }

    // Never from the callback: it would wait for itself.
    void stop() {
        if (_running.exchange(false)) {
            // A wake-up only reaches a worker already waiting; one that has just seen the flag set
            // and not yet begun to wait would sleep on. An empty notification wakes it either way.
            _queue.enqueueNotification(new Poco::Notification);
            _thread.join();
        }
    }

    void run() override {
        DebugLogger::logThreadId(__FILE__, __LINE__);
        for (;;) {
            if (!_running.load()) {
                _queue.clear();
                return;
            }
            Poco::AutoPtr<Poco::Notification> notification(_queue.waitDequeueNotification());
            if (notification.isNull()) {
                continue;
            }
            if (!_running.load()) {
                continue;
            }
            auto* deferred = dynamic_cast<DeferredNotification<T>*>(notification.get());
            if (deferred != nullptr)
                _taken.fetch_add(1, std::memory_order_relaxed);
            if (deferred != nullptr && _callback) {
                _callback(deferred->value());
            }
        }
    }

  private:
    Poco::Thread _thread;
    std::atomic<bool> _running{false};
    std::atomic<std::uint64_t> _taken{0};
    Poco::NotificationQueue _queue;
    Callback _callback;
    Poco::Logger& _logger;
};
