#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <Poco/AutoPtr.h>
#include <Poco/NObserver.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/serial_port.hpp>

#include "connections/OutputQueue.h"
#include "connections/SerialConnectionController.h"
#include "notification/NotificationCenter.h"
#include "notification/SysNotification.h"

// The USB device port: an asynchronous serial port that follows the USB cable. Reads and writes
// are chains of asynchronous operations run by the port's I/O thread; writers only queue.
class UsbSerialConnectionController : public SerialConnectionController {
  public:
    explicit UsbSerialConnectionController(std::string terminalName);
    ~UsbSerialConnectionController() override;

    void Plug(const Poco::AutoPtr<SysUpdateUSBCableNotification>& notification);
    void open() override;
    void close() override;

    // Pause after a read that failed for another reason than closing the port.
    static constexpr std::chrono::seconds kReadErrorBackOff{1};
    // The output waiting for a host that does not read: a reading host takes it at once, so this
    // much behind means it has stopped, and what comes beyond it is dropped whole.
    static constexpr std::size_t kOutputBound = 1024 * 1024;
    std::size_t queuedOutput() const override { return outputBound.held(); }
    std::size_t outputLimit() const override { return outputBound.limit(); }

  protected:
    void writeImpl(const std::string& data) override;
    bool waitForRelayRoom(std::size_t bytes, std::string& why) override;
    void stopRelayWait() override;
    void wakeRelayWait() override;
    void run() override;

  private:
    void readAsync();
    void onDataRead(const unsigned char* data, unsigned length);
    void onError(const boost::system::error_code& error);
    // Starts writing the first queued message; the caller holds writeQueueMutex.
    void writeAsync();
    void writeNextPiece();
    void saveConnectedState();
    // The path of the device last opened, for the I/O thread's log lines.
    std::string devicePath();

    std::mutex ioMutex;
    std::condition_variable ioCondition;
    boost::asio::io_context ioContext;
    // Guards the device object itself: open, close and the start of every operation on it. Taken
    // last, after _modeMutex and writeQueueMutex.
    std::mutex portMutex;
    boost::asio::serial_port serialPort;
    std::string openedPath;
    std::vector<std::uint8_t> readBuffer;
    std::deque<std::string> writeQueue;
    connections::OutputBound outputBound{"UsbSerialConnectionController", kOutputBound,
                                         "the host does not read"};
    std::size_t writtenOfFirst = 0;
    std::mutex writeQueueMutex;
    std::shared_ptr<zek::NotificationCenter> systemCentre;
    std::unique_ptr<Poco::NObserver<UsbSerialConnectionController, SysUpdateUSBCableNotification>>
        plugObserver;
};
