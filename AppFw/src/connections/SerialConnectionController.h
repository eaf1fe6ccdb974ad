#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "connections/ConnectionController.h"
#include "connections/OutputQueue.h"
#include "connections/SerialPort.h"

// A port on a serial device: a reader thread routes what arrives; what the port writes waits in
// its bounded output queue for a writer thread of its own, so a line that stalls or is slower
// than its output holds up nobody else. The reader starts with start(), after construction, so
// it never meets a half-built object.
class SerialConnectionController : public ConnectionController {
  public:
    SerialConnectionController(const std::string& loggerName, std::string terminalName);
    explicit SerialConnectionController(std::string terminalName);
    SerialConnectionController();
    ~SerialConnectionController() override;

    // Starts the reader thread; once.
    void start();
    // Stores the device path; false when it is the stored one already.
    bool setPortName(const std::string& name);
    const std::string& getPortName() const { return portName; }
    virtual void open();
    virtual void close();
    bool isConnected() const { return connected.load(); }
    serial::SerialPort& device() { return serialDevice; }

    // KiB of output a serial port holds for a line that does not take it (read at each open).
    static constexpr const char* kOutputLimitKey = "velcor_config.serial_output_limit_kb";
    static constexpr std::size_t kDefaultOutputLimit = 64 * 1024;
    // What the port's output holds, and its bound, in bytes.
    virtual std::size_t queuedOutput() const { return output.bound().held(); }
    virtual std::size_t outputLimit() const { return output.bound().limit(); }

  protected:
    void writeImpl(const std::string& data) override;
    bool waitForRelayRoom(std::size_t bytes, std::string& why) override;
    void stopRelayWait() override;
    void wakeRelayWait() override;
    virtual void run();
    virtual void onThreadStart();
    virtual void onReadEvent() {}
    // Pause between closing a port whose reads fail and opening it again.
    virtual std::chrono::milliseconds readFailurePause() const { return std::chrono::milliseconds(10); }
    // Stops and joins the reader; subclasses with their own reader state call it first.
    void stopReader();

    std::string portName;
    std::atomic<bool> running{true};
    std::atomic<bool> connected{false};
    std::thread readerThread;

  private:
    void pause(std::chrono::milliseconds length);
    // The writer's sink: one message onto the device.
    void writeToDevice(const std::string& data);
    void readOutputLimit();

    serial::SerialPort serialDevice;
    std::mutex readerMutex;
    std::condition_variable wakeCondition;
    // Last of the members: its writer uses the device, and goes first.
    connections::OutputQueue output;
};
