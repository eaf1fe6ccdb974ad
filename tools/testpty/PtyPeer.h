// A pty for the helper programs' tests: the program opens the slave side (through a link in the
// root's /dev, or as its standard input and output), and a scripted peer on the master side
// records every byte and answers.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace helpertest {

class PtyPeer {
  public:
    // Takes what has come and not yet been consumed; erases what it consumed from the front and
    // returns the bytes to answer (empty for none).
    using Responder = std::function<std::string(std::string& pending)>;

    PtyPeer();
    ~PtyPeer();
    PtyPeer(const PtyPeer&) = delete;
    PtyPeer& operator=(const PtyPeer&) = delete;

    // The slave's /dev/pts path, and a link to it (the parent folders are made).
    const std::string& slavePath() const { return _slavePath; }
    void linkAs(const std::string& path) const;
    // A descriptor of the slave side, kept open by the peer (raw mode).
    int slaveFd() const { return _slave; }

    void respond(Responder responder);
    // Bytes from the peer's side, unasked.
    void send(const std::string& bytes) const;
    // Every byte received so far.
    std::string received() const;
    bool waitReceived(const std::string& text,
                      std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

  private:
    void loop();

    int _master = -1;
    int _slave = -1;
    std::string _slavePath;
    mutable std::mutex _mutex;
    mutable std::condition_variable _changed;
    Responder _responder;
    std::string _all;
    std::string _pending;
    bool _stop = false;
    std::thread _thread;
};

// Splits the pending bytes into commands ending in CR (empty ones dropped) and answers each with
// the reply the function gives.
PtyPeer::Responder answerCommands(std::function<std::string(const std::string& command)> reply);

// Runs a helper's entry point with a memory stream for its messages; returns what it wrote.
std::string captured(const std::function<int(std::FILE*)>& run, int& status);

}  // namespace helpertest
