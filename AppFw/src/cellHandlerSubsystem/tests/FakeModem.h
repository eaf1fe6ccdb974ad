// A cellular modem on a pseudo-terminal: answers AT commands from a script, records every command
// and announces its start-up until the receiver first writes to it.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "PtyPeer.h"

namespace celltest {

class FakeModem {
  public:
    // `link` is the full path of the device link (under the root folder).
    explicit FakeModem(const std::string& link) {
        _peer.linkAs(link);
        _answers = {{"AT+CGMM", {"PLS83-W"}},
                    {"AT+CGMR", {"REVISION 01.100"}},
                    {"AT+CGSN", {"351234567890123"}},
                    {"AT+CMEE=2", {""}},
                    {"AT+CCID", {"+CCID: 8946000000000000001"}},
                    {"AT+CPIN?", {"+CPIN: READY"}},
                    {"AT+CREG?", {"+CREG: 0,1"}},
                    {"AT+CSQ", {"+CSQ: 17,99"}},
                    {"AT+COPS?", {"+COPS: 0,0,\"Velnet\",7"}}};
        _peer.respond(helpertest::answerCommands([this](const std::string& command) { return reply(command); }));
        _announcer = std::thread([this] {
            for (int i = 0; i < 60 && !_stopAnnouncing.load() && _peer.received().empty(); ++i) {
                _peer.send(i % 2 == 0 ? "\r\n^SYSSTART\r\n" : "\r\n+CIEV: prov,0,\"fallb3gpp\"\r\n");
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
    }
    ~FakeModem() {
        _stopAnnouncing.store(true);
        _announcer.join();
    }

    // Replies to a command, one per asking; the last one stays. "" answers a bare OK; a reply
    // holding "ERROR" goes without OK.
    void answer(const std::string& command, std::vector<std::string> replies) {
        std::lock_guard<std::mutex> lock(_mutex);
        _answers[command] = std::move(replies);
    }
    void setSilent(bool silent) { _silent.store(silent); }
    void setEcho(bool echo) { _echo.store(echo); }
    // Bytes put in front of every answer.
    void setPrefix(const std::string& prefix) {
        std::lock_guard<std::mutex> lock(_mutex);
        _prefix = prefix;
    }
    std::vector<std::string> commands() const {
        std::lock_guard<std::mutex> lock(_mutex);
        return _commands;
    }
    std::size_t count(const std::string& command) const {
        std::size_t n = 0;
        for (const auto& c : commands()) {
            n += c == command ? 1 : 0;
        }
        return n;
    }
    std::string received() const { return _peer.received(); }

  private:
    std::string reply(const std::string& command) {
        std::lock_guard<std::mutex> lock(_mutex);
        _commands.push_back(command);
        if (_silent.load()) {
            return {};
        }
        std::string out = _prefix;
        if (_echo.load()) {
            out += command + "\r";
        }
        auto it = _answers.find(command);
        if (it == _answers.end() || it->second.empty()) {
            return out + "\r\nERROR\r\n";
        }
        std::string body = it->second.front();
        if (it->second.size() > 1) {
            it->second.erase(it->second.begin());
        }
        if (body.find("ERROR") != std::string::npos) {
            return out + "\r\n" + body + "\r\n";
        }
        return out + (body.empty() ? std::string() : "\r\n" + body + "\r\n") + "\r\nOK\r\n";
    }

    mutable std::mutex _mutex;
    std::map<std::string, std::vector<std::string>> _answers;
    std::vector<std::string> _commands;
    std::string _prefix;
    std::atomic<bool> _silent{false};
    std::atomic<bool> _echo{false};
    std::atomic<bool> _stopAnnouncing{false};
    std::thread _announcer;
    // Last: its thread answers from the members above, so it ends before they go.
    helpertest::PtyPeer _peer;
};

}  // namespace celltest
