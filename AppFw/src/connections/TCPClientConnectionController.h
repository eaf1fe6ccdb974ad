#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <Poco/Net/StreamSocket.h>

#include "connections/ConnectionController.h"

// The outgoing TCP terminal. Connect() only records what the configuration asks for; the port's
// own thread connects (with a time-out, retrying with back-off while enabled) and reads, so a
// command that changes the settings never waits for the network.
class TCPClientConnectionController : public ConnectionController {
  public:
    explicit TCPClientConnectionController(std::string terminalName);
    ~TCPClientConnectionController() override;

    // Brings the connection in line with par.net.tcpc.*; true when a connection is (being) kept.
    bool Connect(const std::string& changedKey);
    bool isConnected() const { return connected.load(); }

    static std::chrono::milliseconds& connectTimeout();
    static std::chrono::milliseconds& maxBackoff();

  protected:
    void writeImpl(const std::string& data) override;

  private:
    void run();
    bool connectOnce(const std::string& address, unsigned short port, unsigned timeoutMs);
    void dropSocket();

    std::mutex stateMutex;
    std::condition_variable wakeCondition;
    std::atomic<bool> running{true};
    std::atomic<bool> connected{false};
    bool enabled = false;
    // Raised on every change, so the thread drops a connection made with older settings.
    unsigned generation = 0;
    std::shared_ptr<Poco::Net::StreamSocket> socket;
    std::string serverAddress;
    unsigned short serverPort = 0;
    unsigned sendTimeoutMs = 0;
    std::thread readerThread;
};
