// How calder's servers run: an I/O context whose handlers may fail one at a time, and a thread
// that must last as long as the program.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include <boost/asio/io_context.hpp>

namespace zek::calder {

// Runs the context until it is stopped or out of work. What one handler throws (a failed
// allocation included) is logged and its operation's objects are let go, so its connection
// closes; the other handlers go on.
void runHandlers(boost::asio::io_context& io, const char* server);

// A server's thread: when its body ends before stop() was asked, by a return or an exception,
// `ended` is called with why, so that the program ends and its monitor starts it again rather
// than stay alive and deaf.
class ServerThread {
  public:
    using Ended = std::function<void(const std::string& why)>;
    ServerThread() = default;
    ServerThread(std::string name, std::function<void()> body, Ended ended);
    ServerThread(ServerThread&&) = default;
    ServerThread& operator=(ServerThread&&) = default;
    ~ServerThread();

    // Its ending from now on is asked for.
    void stopping();
    void join();
    bool joinable() const { return m_thread.joinable(); }

  private:
    std::shared_ptr<std::atomic<bool>> m_stopping = std::make_shared<std::atomic<bool>>(false);
    std::thread m_thread;
};

}  // namespace zek::calder
