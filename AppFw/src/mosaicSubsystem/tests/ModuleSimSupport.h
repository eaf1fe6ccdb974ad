#pragma once

#include <memory>
#include <mutex>
#include <string>

#include <Poco/Channel.h>
#include <Poco/Message.h>

#include "gnsssim/Simulator.h"

namespace modulesim {

// Collects a logger's lines, to check what reached the log.
class LogLines : public Poco::Channel {
  public:
    void log(const Poco::Message& msg) override {
        std::lock_guard<std::mutex> lock(_m);
        _text += msg.getText() + "\n";
    }
    std::string all() {
        std::lock_guard<std::mutex> lock(_m);
        return _text;
    }

  private:
    std::mutex _m;
    std::string _text;
};

// A simulated module on free loopback ports, logging in with the test passwords pw1 and pw2.
inline std::unique_ptr<gnsssim::Simulator> startModule() {
    gnsssim::SimSettings s;
    s.commandPort = 0;
    s.sbfPort = 0;
    s.nmeaPort = 0;
    s.login.password1 = "pw1";
    s.login.password2 = "pw2";
    auto sim = std::make_unique<gnsssim::Simulator>(s);
    sim->start();
    return sim;
}

}  // namespace modulesim
