#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/tests/ConfigTestSupport.h"
#include "jobProgrammingSubsystem/JobTimes.h"
#include "notification/MsgNotification.h"
#include "notification/NotificationCenter.h"
#include "tolkInterpreter/TermFeedbackIF.h"
#include "util/GpsClock.h"

namespace jobtest {

// Session keys of every job, the scheduler's and the status values, as the shipped file has them.
inline std::string sessionXml(const std::string& extra = "") {
    std::string jobs, active, statActive, statCount, cmds;
    for (int i = 0; i < 16; ++i) {
        const std::string n = "_" + std::to_string(i);
        jobs += "<" + n + "><spec></spec><cmds>0</cmds><count>0</count><port>/dev/null</port><type>at_time</type></" +
                n + ">";
        active += "<" + n + ">off</" + n + ">";
        statActive += "<" + n + ">off</" + n + ">";
        statCount += "<" + n + ">0</" + n + ">";
        cmds += "<" + n + "></" + n + ">";
    }
    return "<config><par><sess><mode>off</mode><restart>off</restart><active>" + active + "</active><cmds>" + cmds +
           "</cmds><job>" + jobs + "</job><stat><job>-1</job><active>" + statActive + "</active><count>" + statCount +
           "</count><time><next>__d__h__m__s</next><delta>__d__h__m__s</delta></time></stat></sess>" + extra +
           "</par></config>";
}

// Simulated GPS time, moved by the test; the epoch-end centre the monitor listens to.
class SimulatedTime {
  public:
    explicit SimulatedTime(GpsTimePoint start) : _now(start) {
        util::gpsclock::setForTesting([this] {
            std::lock_guard<std::mutex> lock(_mutex);
            return _now;
        });
        ConfigUtil::getInstance().setNotificationCenter(eMsgType::ZEK, _center);
    }
    ~SimulatedTime() {
        util::gpsclock::setForTesting({});
        ConfigUtil::getInstance().setNotificationCenter(eMsgType::ZEK, nullptr);
    }
    GpsTimePoint now() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _now;
    }
    void advance(std::chrono::seconds by) {
        std::lock_guard<std::mutex> lock(_mutex);
        _now += by;
    }
    void epochEnd() { _center->postNotification(new ZekNotification<181>("", Poco::Timestamp())); }
    // One epoch a second: the clock moves, then the epoch ends.
    void runEpochs(int count) {
        for (int i = 0; i < count; ++i) {
            advance(std::chrono::seconds(1));
            epochEnd();
        }
    }
    std::shared_ptr<zek::NotificationCenter> center() { return _center; }

  private:
    std::mutex _mutex;
    GpsTimePoint _now;
    std::shared_ptr<zek::NotificationCenter> _center = std::make_shared<zek::NotificationCenter>();
};

// Values the worker delivered; waitFor blocks until that many arrived.
template <class T>
class Recorder {
  public:
    void add(const T& v) {
        std::lock_guard<std::mutex> lock(_mutex);
        _values.push_back(v);
        _cv.notify_all();
    }
    bool waitFor(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock<std::mutex> lock(_mutex);
        return _cv.wait_for(lock, timeout, [&] { return _values.size() >= n; });
    }
    std::vector<T> values() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _values;
    }

  private:
    std::mutex _mutex;
    std::condition_variable _cv;
    std::vector<T> _values;
};

// A port that records the texts handed to it, from the monitor's worker.
class RecordingPort : public TermFeedbackIF {
  public:
    explicit RecordingPort(std::string name) : _name(std::move(name)) {}
    void initialize(bool) override {}
    void subscribe(const subscription_t&) override {}
    void unsubscribe(const subscription_t&) override {}
    void unsubscribeAll() override {}
    int syncWithMosaic() override { return 0; }
    const std::string& getTerm() const override { return _name; }
    void writeInto(const std::string&) override {}
    std::vector<subscription_t> getMessages() override { return {}; }
    void processInto(const std::string& text) override {
        if (onText) {
            onText();
        }
        texts.add(text);
    }

    Recorder<std::string> texts;
    std::function<void()> onText;

  private:
    std::string _name;
};

inline std::string stored(const std::string& key) {
    std::string value = "<missing>";
    ConfigUtil::getInstance().getString(key, value);
    return value;
}

// Week 2000, Sunday 00:00:00 GPS time.
inline GpsTimePoint weekStart() { return GpsTimePoint(std::chrono::seconds(315964800LL + 2000LL * 604800LL)); }

}  // namespace jobtest
