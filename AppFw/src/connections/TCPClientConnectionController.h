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
#include "connections/OutputQueue.h"

// The outgoing TCP terminal. Connect() only records what the configuration asks for; the port's
// own thread connects (with a time-out, retrying with back-off while enabled) and reads, so a
// command that changes the settings never waits for the network. Output waits in the port's
// bounded queue for a writer of its own, so a server that stops reading holds up only this port.
class TCPClientConnectionController : public ConnectionController {
  public:
    explicit TCPClientConnectionController(std::string terminalName);
    ~TCPClientConnectionController() override;

    // Brings the connection in line with par.net.tcpc.*; true when a connection is (being) kept.
    bool Connect(const std::string& changedKey);
    bool isConnected() const { return connected.load(); }

    static std::chrono::milliseconds& connectTimeout();
    static std::chrono::milliseconds& maxBackoff();

    // The output held for a server that does not read; beyond it messages are dropped whole.
    static constexpr std::size_t kOutputBound = 1024 * 1024;
    std::size_t queuedOutput() const { return output.bound().held(); }

  protected:
    void writeImpl(const std::string& data) override;
    bool waitForRelayRoom(std::size_t bytes, std::string& why) override;
    void stopRelayWait() override;
    void wakeRelayWait() override;

  private:
    void run();
    bool connectOnce(const std::string& address, unsigned short port, unsigned timeoutMs);
    void dropSocket();
    // The writer's sink: one message onto the connection it was queued for.
    void send(const std::string& data);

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
    connections::OutputQueue output;
};
