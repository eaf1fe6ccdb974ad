#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "config/ConfigUtil.h"

#include "jobProgrammingSubsystem/JobTimes.h"
#include "tolkInterpreter/CommandSet.h"

// Tells the job parts that a configuration value changed; the scheduler's command set keeps it.
class ConfigNotificationDispatcher {};

// A text setting read once, when the variable is made; its value is copied under its own lock.
template <class T>
class ConfigVar {
  public:
    explicit ConfigVar(const std::string& key) {
        T value{};
        ConfigUtil::getInstance().getString(key, value);
        _value = std::move(value);
    }
    T value() const {
        std::lock_guard<std::mutex> lock(_mutex);
        return _value;
    }

  private:
    mutable std::mutex _mutex;
    T _value{};
};

// The time of the earliest pending job and the time left until it, as the job monitor stores them.
struct SessStatTimeNext : ConfigVar<std::string> {
    static constexpr const char* kSessStartTimeNextPathStr = "par.sess.stat.time.next";
    SessStatTimeNext() : ConfigVar(kSessStartTimeNextPathStr) {}
};
struct SessStatTimeDelta : ConfigVar<std::string> {
    static constexpr const char* kSessStartTimeNextPathStr = "par.sess.stat.time.delta";
    SessStatTimeDelta() : ConfigVar(kSessStartTimeNextPathStr) {}
};

// The programmed jobs. Until jobs are scheduled it keeps their command set and its factory reset.
class JobScheduler {
  public:
    JobScheduler();
    // The job command texts back to empty and both status times to "__d__h__m__s".
    void resetToFactoryDefaults();

  private:
    std::mutex _mutex;
    ConfigNotificationDispatcher _dispatcher;
    std::unique_ptr<CommandSet> _commands;
};
