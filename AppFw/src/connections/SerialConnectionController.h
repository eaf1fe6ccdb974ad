#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "connections/ConnectionController.h"
#include "connections/SerialPort.h"

// A port on a serial device: a reader thread routes what arrives, writes go to the device.
// The reader starts with start(), after construction, so it never meets a half-built object.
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

  protected:
    void writeImpl(const std::string& data) override;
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

    serial::SerialPort serialDevice;
    std::mutex readerMutex;
    std::condition_variable wakeCondition;
};
